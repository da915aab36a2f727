// The reader object itself: construction, the release of what it opened,
// its two log-line writers and its small text utilities.
#include <exception>
#include <mutex>

#include "kvn/diag_log.h"
#include "qvexch/mapi_kvn_calendar.h"
#include "reader_internal.h"

namespace qvexch {

using reader::releaseField;

namespace {

constexpr int kChunk = 4096;
constexpr std::size_t kMaxProfileName = 63;

}  // namespace

MAPIKVNCalendar::MAPIKVNCalendar() = default;

MAPIKVNCalendar::~MAPIKVNCalendar() {
  try {
    releaseAll();
  } catch (const std::exception&) {
    LogExceptionHandled("~MAPIKVNCalendar()");
  }
  if (_loggerStarted) kvn::stopDebugLogger();
}

void MAPIKVNCalendar::releaseAll() {
  while (_walks > 0) endWalk();  // what a walk holds is let go before the store
  releaseField(_rootFolder);
  releaseField(_calendarFolder);
  releaseField(_freeBusyFolder);
  releaseField(_messageStore);
  releaseField(_addressBook);
  if (_syncState) {
    std::lock_guard guard(_lock);
    _syncState->CloseStateDB();
    _syncState.reset();
  }
  // Only a session the reader opened itself is ended here; the plug-in's
  // own session stays usable after the reader is gone.
  if (_ownsSession && _session != nullptr) {
    _session->Logoff(0, 0, 0);
    _session->Release();
  }
  _session = nullptr;
  _ownsSession = false;
  _calendarAvailable = false;
  _issuedIds.clear();
}

void MAPIKVNCalendar::LogMapiFailure(int level, const char* operation, const char* step,
                                     mapi::HRESULT hr) const {
  kvn::diagLog(level, "*** MAPI ***  MAPIKVNCalendar::%s - %s (0x%08lx) failed for %s.", operation, step,
               static_cast<unsigned long>(static_cast<std::uint32_t>(hr)), _userName.c_str());
}

void MAPIKVNCalendar::LogExceptionHandled(const char* operation) const {
  kvn::diagLog(2, "*** MAPI ***  MAPIKVNCalendar::%s - Exception handled for %s.", operation,
               _userName.c_str());
}

void MAPIKVNCalendar::StripLineFeeds(kvn::Buffer& source, kvn::Buffer& target, std::uint32_t* removed) {
  std::uint32_t count = 0;
  source.seek(0, 0);
  target.seek(0, 0);
  std::uint8_t chunk[kChunk];
  for (int n = source.read(chunk, kChunk); n > 0; n = source.read(chunk, kChunk)) {
    for (int i = 0; i + 1 < n; i += 2) {  // an odd last byte of a chunk is dropped
      if (chunk[i] == 0x0A && chunk[i + 1] == 0x00) {
        count += 2;
        continue;
      }
      target.write(chunk + i, 2);
    }
  }
  if (removed != nullptr) *removed = count;
}

std::string MAPIKVNCalendar::privateProfileName(const char* server, const char* user, long now) {
  std::string name = "QuorvelProfile";
  name += server != nullptr ? server : "";
  name += user != nullptr ? user : "";
  name += std::to_string(now);
  if (name.size() > kMaxProfileName) name.resize(kMaxProfileName);
  for (char& c : name) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) c = 'a';
  }
  return name;
}

void MAPIKVNCalendar::trimBlanks(std::u16string& text) {
  const auto first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(u' ') + 1);
  text.erase(0, first);
}

}  // namespace qvexch
