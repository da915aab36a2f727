#include "win/eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "win/codepage.h"
#include "win/error.h"
#include "win/handle.h"

namespace win {
namespace {

class EventSource final : public KernelObject {
 public:
  explicit EventSource(std::u16string name) : _name(std::move(name)) {}
  [[nodiscard]] const std::u16string& name() const { return _name; }

 private:
  std::u16string _name;
};

std::string folder() {
  if (const char* dir = std::getenv("QV_REGISTRY_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
    return std::string(config) + "/quorvel";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/quorvel";
}

std::string utf8(std::u16string_view text) { return ToNarrow(text, CP_UTF8).value_or(std::string()); }
std::u16string utf16(std::string_view text) { return ToWide(text, CP_UTF8).value_or(std::u16string()); }

// One line appended under an advisory lock, so entries of several processes
// never interleave.
bool appendLine(const std::string& line) {
  ::mkdir(folder().c_str(), 0700);
  const int fd = ::open(EventLogFilePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  std::size_t done = 0;
  bool ok = true;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

}  // namespace

std::string EventLogFilePath() { return folder() + "/EventLog.jsonl"; }

HANDLE RegisterEventSourceW(const WCHAR* serverName, const WCHAR* sourceName) {
  if (serverName != nullptr && *serverName != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (sourceName == nullptr || *sourceName == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return RegisterKernelObject(std::make_shared<EventSource>(sourceName));
}

HANDLE RegisterEventSourceA(const char* serverName, const char* sourceName) {
  const std::u16string server = serverName != nullptr ? ToWide(serverName).value_or(u"") : u"";
  const std::u16string source = sourceName != nullptr ? ToWide(sourceName).value_or(u"") : u"";
  return RegisterEventSourceW(server.c_str(), source.c_str());
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, const WCHAR** strings, void* rawData) {
  const auto source = LookupKernelObjectAs<EventSource>(eventLog);
  if (!source) return FALSE;
  if ((numStrings > 0 && strings == nullptr) || (dataSize > 0 && rawData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  nlohmann::json entry;
  entry["source"] = utf8(source->name());
  entry["type"] = type;
  entry["category"] = category;
  entry["eventId"] = eventId;
  auto texts = nlohmann::json::array();
  for (WORD i = 0; i < numStrings; ++i)
    texts.push_back(strings[i] != nullptr ? utf8(strings[i]) : std::string());
  entry["strings"] = std::move(texts);
  if (!appendLine(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
    SetLastError(ERROR_CANTWRITE);
    return FALSE;
  }
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  if (!LookupKernelObjectAs<EventSource>(eventLog)) return FALSE;
  return CloseHandle(eventLog);
}

std::vector<EventLogRecord> ReadEventLog() {
  std::vector<EventLogRecord> records;
  std::ifstream in(EventLogFilePath());
  std::string line;
  while (std::getline(in, line)) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) continue;
    try {
      EventLogRecord record;
      record.source = utf16(entry.at("source").get<std::string>());
      record.type = entry.at("type").get<WORD>();
      record.category = entry.at("category").get<WORD>();
      record.eventId = entry.at("eventId").get<DWORD>();
      for (const auto& text : entry.at("strings")) record.strings.push_back(utf16(text.get<std::string>()));
      records.push_back(std::move(record));
    } catch (const nlohmann::json::exception&) {
      // a damaged line: skipped
    }
  }
  return records;
}

void ClearEventLog() { ::unlink(EventLogFilePath().c_str()); }

}  // namespace win
