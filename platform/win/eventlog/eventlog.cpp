/*
 * Keeps an event log as a JSON Lines file in a per-user folder. RegisterEventSource hands out a
 * kernel handle that holds only the source name; ReportEventW turns each report into one JSON
 * object (source, type, category, eventId, strings) and appends it as one line under an exclusive
 * flock. ReadEventLog reads the whole file under a shared lock and parses each line back into a
 * record, keeping lines that fail as marked records in their place. ClearEventLog deletes the
 * file.
 */
#include "win/eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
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

// QV_REGISTRY_DIR wins, then XDG_CONFIG_HOME/quorvel, then HOME/.config/quorvel; an empty value
// counts as unset, and without HOME the path is relative to the working folder.
std::string folder() {
  if (const char* dir = std::getenv("QV_REGISTRY_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
    return std::string(config) + "/quorvel";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/quorvel";
}

// ToNarrow and ToWide give nullopt only for an unavailable code page; the empty string stands in
// then.
std::string utf8(std::u16string_view text) { return ToNarrow(text, CP_UTF8).value_or(std::string()); }
std::u16string utf16(std::string_view text) { return ToWide(text, CP_UTF8).value_or(std::u16string()); }

// One line appended under an advisory lock, so entries of several processes
// never interleave.
bool appendLine(const std::string& line) {
  ::mkdir(folder().c_str(), 0700);
  // The mkdir result is not checked: an existing folder is the usual case, and any real failure
  // shows when open fails.
  const int fd = ::open(EventLogFilePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  std::size_t done = 0;
  bool ok = true;
  // write may take fewer bytes than asked, so it loops until the whole line is out; a zero or
  // negative count stops with false.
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

// Accepts only unsigned JSON integers within Number's range: -1 is not unsigned and 70000 exceeds
// a WORD's 65535, and either leaves a reason naming the field and the range.
template <typename Number>
bool readNumber(const nlohmann::json& entry, const char* name, Number* out, std::string* damage) {
  const auto found = entry.find(name);
  if (found == entry.end()) {
    *damage = std::string("no ") + name;
    return false;
  }
  if (!found->is_number_unsigned() || found->get<std::uint64_t>() > std::numeric_limits<Number>::max()) {
    *damage = std::string(name) + " is not a number from 0 to " +
              std::to_string(std::numeric_limits<Number>::max());
    return false;
  }
  *out = static_cast<Number>(found->get<std::uint64_t>());
  return true;
}

// Fills the record from one line; the reason it could not, else empty.
std::string parseEntry(const std::string& line, EventLogRecord* record) {
  // With exceptions off (the third argument), malformed text gives a discarded value instead of
  // throwing.
  const auto entry = nlohmann::json::parse(line, nullptr, false);
  if (entry.is_discarded() || !entry.is_object()) return "not a JSON object";
  std::string damage;
  const auto source = entry.find("source");
  if (source == entry.end()) return "no source";
  if (!source->is_string()) return "source is not a text";
  // Fields are checked in the order source, type, category, eventId, strings; the first one
  // missing or of the wrong kind is the reason returned, and record may already be partly filled
  // then.
  record->source = utf16(source->get<std::string>());
  if (!readNumber(entry, "type", &record->type, &damage) ||
      !readNumber(entry, "category", &record->category, &damage) ||
      !readNumber(entry, "eventId", &record->eventId, &damage)) {
    return damage;
  }
  const auto strings = entry.find("strings");
  if (strings == entry.end()) return "no strings";
  if (!strings->is_array()) return "strings is not a list of texts";
  for (const auto& text : *strings) {
    if (!text.is_string()) return "strings is not a list of texts";
    record->strings.push_back(utf16(text.get<std::string>()));
  }
  return {};
}

}  // namespace

std::string EventLogFilePath() { return folder() + "/EventLog.jsonl"; }

// Only the local machine is served: any non-empty server name fails before the source is looked
// at.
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
  // A null narrow argument becomes empty, so the W call sees no server and rejects an empty
  // source.
  const std::u16string server = serverName != nullptr ? ToWide(serverName).value_or(u"") : u"";
  const std::u16string source = sourceName != nullptr ? ToWide(sourceName).value_or(u"") : u"";
  return RegisterEventSourceW(server.c_str(), source.c_str());
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, const WCHAR** strings, void* rawData) {
  // A closed handle or one of another kind returns FALSE here and nothing is written.
  const auto source = LookupKernelObjectAs<EventSource>(eventLog);
  if (!source) return FALSE;
  // A count that promises data must come with its pointer.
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
  // Compact output escapes newlines inside strings, so each report stays exactly one line; replace
  // puts U+FFFD for invalid UTF-8 instead of throwing.
  if (!appendLine(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
    SetLastError(ERROR_CANTWRITE);
    return FALSE;
  }
  return TRUE;
}

// Checks the handle is an event source, so DeregisterEventSource never closes a handle of another
// kind.
BOOL DeregisterEventSource(HANDLE eventLog) {
  if (!LookupKernelObjectAs<EventSource>(eventLog)) return FALSE;
  return CloseHandle(eventLog);
}

std::vector<EventLogRecord> ReadEventLog() {
  std::vector<EventLogRecord> records;
  // No file is an empty log; one that cannot be read says so in a marked entry.
  auto unreadable = [&records](const char* what, int error) {
    EventLogRecord record;
    record.damage = std::string(what) + ": " + std::strerror(error);
    records.push_back(std::move(record));
  };
  const int fd = ::open(EventLogFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is an empty log, not an error.
    if (errno != ENOENT) unreadable("the log cannot be opened", errno);
    return records;
  }
  // A shared lock, so a line being appended is never read half written.
  ::flock(fd, LOCK_SH);
  std::string text;
  char buffer[65536];
  int readError = 0;  // kept here: unlocking, closing and parsing may change errno
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) readError = errno;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);

  std::size_t number = 0;
  // Lines are split on '\n' and numbered from 1; a last line without its newline is still parsed,
  // and a final newline gives no empty line after it.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    EventLogRecord record;
    if (auto damage = parseEntry(line, &record); !damage.empty()) {
      // The reset drops fields parsed before the failure (source is set first), so a damaged
      // record carries only its reason and the raw line.
      record = EventLogRecord();
      record.damage = "line " + std::to_string(number) + ": " + damage;
      record.text = line;
    }
    records.push_back(std::move(record));
  }
  // A read error is reported after the records read before it.
  if (readError != 0) unreadable("the log could not be read to its end", readError);
  return records;
}

// The unlink result is ignored, so clearing a log that does not exist does nothing.
void ClearEventLog() { ::unlink(EventLogFilePath().c_str()); }

}  // namespace win
