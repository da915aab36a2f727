#include "exchange.h"

#include "kvn/calendar_upload_listener.h"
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
  _settings._autoSignature.setDefault(defaultSignature);
  _initialised = true;
  return kOk;
}

void Exchange::reset() {
  _calendar->release();
  _session = nullptr;
  _settings.reset();
  _sticky = 0;
  _initialised = false;
  _rebuildBlocks = false;
  // The store the folders hold belongs to the ending session.
  _folders.reset();
}

int Exchange::refreshSettings() {
  if (_sticky == kNoRootFolder) return kNoRootFolder;
  if (_session == nullptr || _sticky != 0) return kNotAvailable;
  int r = _settings.refresh(_session);
  if (r == kOk) r = _folders.refresh(_session);
  _sticky = r;
  return r;
}

int Exchange::commitSettings(bool serviceNameOnly) {
  if (_session == nullptr || _sticky != 0) return kNotAvailable;
  int r = _folders.save(_session, _settings);
  if (r == kOk) r = _settings.commit(_session, serviceNameOnly);
  _sticky = r;
  return r;
}

}  // namespace qvexch
