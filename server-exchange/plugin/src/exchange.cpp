#include "exchange.h"

#include "kvn/calendar_upload_listener.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/results.h"
#include "qvlog/Log.h"

namespace qvexch {

namespace {

class NoCalendar final : public CalendarSource {
 public:
  int initialize(mapi::IMAPISession*, int) override {
    Log(qvlog::kLogFailure, "LM_2061\tThe calendar is not available.");
    return 0;
  }
  int nextBlock(std::uint8_t** block, int* length, const kvn::DeviceCapabilities*,
                kvn::CalendarUploadListener*) override {
    if (block != nullptr) *block = nullptr;
    if (length != nullptr) *length = 0;
    return kvn::kCalendarNoMoreEntries;
  }
};

}  // namespace

CalendarSource& unavailableCalendar() {
  static NoCalendar calendar;
  return calendar;
}

Exchange* Exchange::getInstance() {
  static Exchange facade;
  return &facade;
}

int Exchange::init(mapi::IMAPISession* session, const char* defaultSignature) {
  if (session == nullptr) return kMissingArgument;
  if (_session != nullptr) return kNotAvailable;
  _session = session;
  if (_sticky != 0) return _sticky;
  _defaultSignature = defaultSignature != nullptr ? defaultSignature : "";
  _settings->_autoSignature.setDefault(_defaultSignature.c_str());
  _initialised = true;
  return kOk;
}

void Exchange::reset() {
  _calendar->release();
  _session = nullptr;
  _settings->reset();
  _defaultSignature.clear();
  _sticky = 0;
  _unread = false;
  _read = false;
  _initialised = false;
  _rebuildBlocks = false;
  // The store the folders hold belongs to the ending session.
  _folders.reset();
}

std::unique_ptr<ServerProperties> Exchange::newSettings() const {
  auto settings = std::make_unique<ServerProperties>();
  settings->_autoSignature.setDefault(_defaultSignature.c_str());
  // Not a stored setting: what the last device transaction found.
  settings->_deviceAllowsCalendar = _settings->_deviceAllowsCalendar;
  return settings;
}

int Exchange::refreshSettings() {
  if (_sticky == kNoRootFolder) return kNoRootFolder;
  if (_session == nullptr || _sticky != 0) return kNotAvailable;
  clearStoreFailure();
  // Read into new settings, which replace the ones in use (the unsaved
  // changes with them) only once the settings and the folders were read.
  std::unique_ptr<ServerProperties> read = newSettings();
  int r = read->refresh(_session);
  if (r == kOk) r = _folders.refresh(_session);
  if (r == kOk) {
    _settings = std::move(read);
    _read = true;
    _unread = false;
    return kOk;
  }
  // Another program's lock or the disk's failure passes with its cause:
  // only damage (and what cannot be told from it) stays for the session.
  if (r == kMapiFailure && lastFailurePasses()) {
    _unread = !_read;
    return r;
  }
  _sticky = r;
  return r;
}

int Exchange::commitSettings(bool serviceNameOnly) {
  _droppedFolderChoice = false;
  if (_session == nullptr || _sticky != 0 || _unread) return kNotAvailable;
  clearStoreFailure();
  int r = _folders.save(_session, *_settings);
  if (r == kOk) r = _settings->commit(_session, serviceNameOnly);
  if (r != kOk) {
    // What this commit held goes, so that no later commit writes it over
    // what the mailbox holds by then (a value the user has since put back,
    // another desktop's folders). The program sends its setting changes
    // again with its next commit; a folder choice it does not send again
    // is told to the user.
    _settings->discardChanges();
    _droppedFolderChoice =
        _folders.discardChanges(_settings->_serverStatusRedirectFromSentItems.value() != 0);
  }
  if (r != kOk && !(r == kMapiFailure && lastFailurePasses())) _sticky = r;
  return r;
}

}  // namespace qvexch
