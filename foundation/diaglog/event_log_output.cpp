// The event-log output: the source's registration and one entry per event.
#include <string>

#include "kvn/debug_logger.h"
#include "kvn/registry_key_handle.h"
#include "win/codepage.h"
#include "win/eventlog.h"
#include "win/module.h"
#include "win/version.h"

namespace kvn {
namespace {

// Registry path under which each source's key is created, with the source name appended.
constexpr const char* kSourcesKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// Event sources are registered only where the platform id reports the NT family.
bool isNtFamily() {
  win::OSVERSIONINFOA info;
  info.dwOSVersionInfoSize = sizeof info;
  return win::GetVersionExA(&info) && info.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

struct EntryKind {
  win::WORD type;
  win::DWORD defaultId;
};

// Level 4 (detail) never reaches the event log, nor do levels above 5.
bool entryKindFor(std::int32_t level, EntryKind* kind) {
  // Levels 0 and 1 map to errors, 2 to warnings, and 3 and 5 to information; each kind carries a
  // fixed event id used when the caller gives no code.
  switch (level) {
    case 0:
    case 1:
      *kind = {win::EVENTLOG_ERROR_TYPE, 0xEFFF2710u};
      return true;
    case 2:
      *kind = {win::EVENTLOG_WARNING_TYPE, 0xAFFF4E20u};
      return true;
    case 3:
      *kind = {win::EVENTLOG_INFORMATION_TYPE, 0x6FFF7530u};
      return true;
    case 5:
      *kind = {win::EVENTLOG_INFORMATION_TYPE, 0x6FFFC350u};
      return true;
    default:
      return false;
  }
}

}  // namespace

void DebugLogger::RegisterEventSource() {
  // Returns early when the switch is off, a handle already exists, there is no source name or the
  // platform is not NT. If the name conversion fails, the handle stays null and refreshLevelFilter
  // leaves the event log out.
  if (!_settings.eventLogEnabled || _eventSource != nullptr || _sourceName.empty() || !isNtFamily()) return;
  RegisterEventLogSource();
  const auto wide = win::ToWide(_sourceName);
  if (!wide) return;
  _eventSource = win::RegisterEventSourceW(nullptr, wide->c_str());
}

void DebugLogger::RegisterEventLogSource() {
  RegistryKeyHandle key;
  if (key.create((std::string(kSourcesKey) + _sourceName).c_str())) {
    char program[win::MAX_PATH + 1] = {};
    const win::DWORD n = win::GetModuleFileNameA(nullptr, program, win::MAX_PATH);
    // GetModuleFileNameA returns MAX_PATH when it truncates, so the values are written only for a
    // path that fit whole.
    if (n > 0 && n < win::MAX_PATH) {
      key.setDword("TypesSupported", 7);
      key.setString("EventMessageFile", program);
    }
  }
  key.close();  // a failure here still lets the source be used
}

void DebugLogger::DeregisterEventSource() {
  if (_eventSource == nullptr) return;
  win::DeregisterEventSource(_eventSource);
  _eventSource = nullptr;
}

void DebugLogger::ReportEvent(const std::tm&, win::DWORD, std::int32_t level, std::u16string_view text,
                              std::uint32_t code) {
  if (!_settings.eventLogEnabled || (level > _settings.eventLogLevel && level != 5) ||
      _eventSource == nullptr)
    return;
  EntryKind kind{};
  if (!entryKindFor(level, &kind)) return;
  char16_t copy[LogEvent::kTextCapacity];
  // Text is cut to kTextCapacity - 1 characters to leave room for the terminator that ReportEventW
  // needs.
  const std::size_t length =
      text.size() < LogEvent::kTextCapacity ? text.size() : LogEvent::kTextCapacity - 1;
  text.copy(copy, length);
  copy[length] = 0;
  const win::WCHAR* strings[] = {copy};
  // The full 32-bit code is used as the event id, not the 16 bits the console shows.
  win::ReportEventW(_eventSource, kind.type, 0, code != 0 ? code : kind.defaultId, nullptr, 1, 0, strings,
                    nullptr);
}

}  // namespace kvn
