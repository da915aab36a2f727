// The plug-in's entry points: the call table, and the name of its texts
// table for the locale library.
#include "kvn/directives.h"
#include "kvn/server_call_table.h"
#include "kvn/server_settings.h"
#include "plugin_slots.h"

// Returns -1 for a null table. Otherwise it resets the whole table, points the plug-in's entries
// at the qvexch::plugin handlers, and returns 0. Any entry not assigned below keeps the value it
// got from ServerCallTable{}.
extern "C" __attribute__((visibility("default"))) int QVSGetCallTable(kvn::ServerCallTable* table) {
  namespace p = qvexch::plugin;
  if (table == nullptr) return -1;
  *table = kvn::ServerCallTable{};
  table->sessionBegin = &p::sessionBegin;
  table->sessionEnd = &p::sessionEnd;
  table->pickFilterAddressesFirst = &p::pickFilterAddressesFirst;
  table->pickFilterAddressesSecond = &p::pickFilterAddressesSecond;
  table->showSettingsDialog = &p::showSettingsDialog;
  table->refreshSettings = &p::refreshSettings;
  table->getServerStatusRedirectFromSentItems = &p::getServerStatusRedirectFromSentItems;
  table->commitSettings = &p::commitSettings;
  table->getITPolicy = &p::getITPolicy;
  table->getPIN = &p::getPIN;
  table->setPIN = &p::setPIN;
  table->setPendingKey = &p::setPendingKey;
  table->setKeys = &p::setKeys;
  table->getKeys = &p::getKeys;
  table->getKeyExpirationNotificationEnabled = &p::getKeyExpirationNotificationEnabled;
  table->setKeyExpirationNotificationEnabled = &p::setKeyExpirationNotificationEnabled;
  // The table gets the guarded beginDeviceTransaction, which checks initialisation, the callback
  // and readiness. negotiateDeviceServices itself is never placed in the table.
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
  table->getOverrideAddress = &p::getOverrideAddress;
  table->setOverrideAddress = &p::setOverrideAddress;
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
  table->setServerStatusRedirectFromSentItems = &p::setServerStatusRedirectFromSentItems;
  table->getStoredDeviceCapabilities = &p::getStoredDeviceCapabilities;
  // These last two entries come from the kvn library, not from the plug-in's own handlers.
  table->getServerSettings = &kvn::getServerSettings;
  table->getDirectives = &kvn::getDirectives;
  return 0;
}

// The locale library hands this plug-in the texts of its "exchange" table.
extern "C" __attribute__((visibility("default"))) const char* QVILocaleTable() { return "exchange"; }
