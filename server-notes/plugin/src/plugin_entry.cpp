// The plug-in's entry points. The session's seams get this plug-in's filter
// codec, mail-folder store, calendar services and login dialog (and the
// session its settings dialog) when the program takes the table and again
// when a session begins: not at load time, where the order of the static
// objects of the libraries linked in is not fixed (a seams object built
// after us would drop ours).
#include "kvn/directives.h"
#include "kvn/server_call_table.h"
#include "kvn/server_settings.h"
#include "plugin_slots.h"
#include "qvnotes/account_filters.h"
#include "qvnotes/address_book_dialog.h"
#include "qvnotes/mail_folders.h"
#include "qvnotes/notes_calendar_services.h"
#include "qvnotes/notes_dialogs.h"
#include "qvnotes/session_entry.h"
#include "qvnotes/session_seams.h"
#include "win/module.h"

namespace qvnotes::plugin {
namespace {

void installPluginSeams() {
  setPluginModule(win::ModuleFromAddress(reinterpret_cast<const void*>(&installPluginSeams)));
  static MailFolderStore folders;
  // Services installed from outside (a test double) stay in place.
  if (calendarServices() == nullptr) installCalendarServices(&notesCalendarServices());
  installSettingsDialog(&runNotesSettingsDialog);
  const SessionSeams& installed = sessionSeams();
  if (installed.filters == &accountFilterCodec() && installed.folders == &folders && installed.loginPresenter)
    return;
  SessionSeams seams = installed;
  seams.filters = &accountFilterCodec();
  seams.folders = &folders;
  if (!seams.loginPresenter) seams.loginPresenter = notesLoginPresenterFactory();
  installSessionSeams(std::move(seams));
}

int sessionBegin(win::HWND parent, kvn::LocaleModuleCallback loadLocale, const char* defaultSignature) {
  installPluginSeams();
  return qvnotes::sessionBegin(parent, loadLocale, defaultSignature);
}

}  // namespace
}  // namespace qvnotes::plugin

extern "C" __attribute__((visibility("default"))) int QVSGetCallTable(kvn::ServerCallTable* table) {
  namespace p = qvnotes::plugin;
  if (table == nullptr) return -1;
  p::installPluginSeams();
  *table = kvn::ServerCallTable{};
  table->sessionBegin = &p::sessionBegin;
  table->sessionEnd = &p::sessionEnd;
  table->pickFilterAddressesFirst = &qvnotes::pickAddressesFromDirectory;
  table->pickFilterAddressesSecond = &qvnotes::pickAddressesFromDirectory;
  table->showSettingsDialog = &qvnotes::showSettingsDialog;
  table->refreshSettings = &p::refreshSettings;
  table->getServerStatusRedirectFromSentItems = &p::serverStatusStub;
  table->commitSettings = &p::commitSettings;
  table->getITPolicy = &p::getITPolicy;
  table->getPIN = &p::getPIN;
  table->setPIN = &p::setPIN;
  table->setPendingKey = &p::setPendingKey;
  table->setKeys = &p::setKeys;
  table->getKeys = &p::getKeys;
  table->getKeyExpirationNotificationEnabled = &p::getKeyExpirationNotificationEnabled;
  table->setKeyExpirationNotificationEnabled = &p::setKeyExpirationNotificationEnabled;
  table->beginDeviceTransaction = &p::beginDeviceTransaction;
  table->endDeviceTransaction = &p::endDeviceTransaction;
  table->getFilters = &p::getFilters;
  table->setFilters = &p::setFilters;
  table->getRedirectInboxOnly = &p::getRedirectInboxOnly;
  table->setRedirectInboxOnly = &p::setRedirectInboxOnly;
  table->enumerateFolders = &p::enumerateFolders;
  table->setFolderSelected = &p::setFolderSelected;
  table->getRedirectionEnabled = &p::getRedirectionEnabled;
  table->setRedirectionEnabled = &p::setRedirectionEnabled;
  table->getAutoSignature = &p::getAutoSignature;
  table->setAutoSignature = &p::setAutoSignature;
  table->getEmailAddress = &p::getEmailAddress;
  // 29 and 30 (override address) are not offered by this plug-in.
  table->getRoutingInfo = &p::getRoutingInfo;
  table->getServiceName = &p::getServiceName;
  table->setServiceName = &p::setServiceName;
  table->getSaveInSentItems = &p::getSaveInSentItems;
  table->setSaveInSentItems = &p::setSaveInSentItems;
  table->getAllowOTACalendarSync = &p::getAllowOTACalendarSync;
  table->getNextCicalBlock = &p::getNextCicalBlock;
  table->initializeCalendar = &p::initializeCalendar;
  table->getSyncSentItemsCapable = &p::getSyncSentItemsCapable;
  table->setEnableCalendarSync = &p::setEnableCalendarSync;
  table->getEnableCalendarSync = &p::getEnableCalendarSync;
  table->checkMailServerReady = &p::checkMailServerReady;
  table->setServerStatusRedirectFromSentItems = &p::serverStatusStubWithValue;
  table->getStoredDeviceCapabilities = &p::getStoredDeviceCapabilities;
  table->getServerSettings = &kvn::getServerSettings;
  table->getDirectives = &kvn::getDirectives;
  return 0;
}

// For the calendar library (and test doubles) to install the bulk-load
// services this plug-in drives in slots 37 and 38; returns the previous ones.
extern "C" __attribute__((visibility("default"))) qvnotes::CalendarServices* QVNInstallCalendarServices(
    qvnotes::CalendarServices* services) {
  return qvnotes::installCalendarServices(services);
}
