/*
 * Loads, checks and saves the handheld's state file. readState reads the state file and its
 * journal as a matching pair, retrying until the file it read is still the one at the path after
 * the journal was read. parseState then parses the text strictly, and checkState tests each listed
 * field against the Field tables through checkFields and checkList; replayJournal applies the
 * journal's newer lines. saveState writes the state with the journal sequence spliced in as its
 * first member, and parseState erases that member again, so a state in memory does not carry it.
 * removeStaleTemporaries deletes the temporary files left by writers whose process is gone.
 */
#include "StateFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "StateJournal.h"
#include "kvn/strict_json.h"
#include "win/atomic_file.h"

namespace qvhandheld {
namespace {

// Lives only in the file: saveState inserts it, parseState erases it, and readState refuses a
// state that gains it from a journal line.
constexpr const char* kSequenceField = "journalSequence";

enum class StateKind {
  Bool,
  Text,
  TextOrNull,
  Number,
  Integer,
  NumberList,
  Object,
  Array,
  ObjectOrNull,
  Sequence
};

// Number and Sequence need the parser to have stored the value as unsigned, so -1 fails Number but
// passes Integer, 3.0 fails both, and 4294967296 fails Number while 4294967295 passes.
bool is(const json& value, StateKind kind) {
  switch (kind) {
    case StateKind::Bool:
      return value.is_boolean();
    case StateKind::Text:
      return value.is_string();
    case StateKind::TextOrNull:
      return value.is_string() || value.is_null();
    case StateKind::Number:  // counts, identifiers and times: whole, 0 to 2^32-1
      return value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu;
    case StateKind::Integer:  // signed 32 bits
      return value.is_number_integer() && value.get<std::int64_t>() >= INT32_MIN &&
             value.get<std::int64_t>() <= INT32_MAX;
    case StateKind::NumberList:
      return value.is_array() && std::all_of(value.begin(), value.end(),
                                             [](const json& item) { return is(item, StateKind::Number); });
    case StateKind::Object:
      return value.is_object();
    case StateKind::Array:
      return value.is_array();
    case StateKind::ObjectOrNull:
      return value.is_object() || value.is_null();
    case StateKind::Sequence:
      return value.is_number_unsigned() && value.get<std::uint64_t>() <= kLastJournalSequence;
  }
  // Reached only for a value outside the listed enumerators, which then matches no kind.
  return false;
}

// Wording for the errors checkFields builds; each text states the bound that is tests for the same
// kind.
const char* kindName(StateKind kind) {
  switch (kind) {
    case StateKind::Bool:
      return "true or false";
    case StateKind::Text:
      return "a text";
    case StateKind::TextOrNull:
      return "a text or null";
    case StateKind::Number:
      return "a whole number from 0 to 4294967295";
    case StateKind::Integer:
      return "a whole number from -2147483648 to 2147483647";
    case StateKind::NumberList:
      return "a list of whole numbers from 0 to 4294967295";
    case StateKind::Object:
      return "an object";
    case StateKind::Array:
      return "a list";
    case StateKind::ObjectOrNull:
      return "an object or null";
    case StateKind::Sequence:
      return "a whole number from 0 to 9223372036854775807 (the journal counts on from it)";
  }
  return "?";
}

struct Field {
  const char* name;
  StateKind kind;
};

// The fields the handheld and `show` read, by where they sit. Fields not
// listed are kept as they are; a listed field may be missing.
const Field kTop[] = {{"device", StateKind::Object},   {"itPolicy", StateKind::ObjectOrNull},
                      {"services", StateKind::Array},  {"keys", StateKind::Array},
                      {"bulkLoad", StateKind::Object}, {"calendar", StateKind::Array},
                      {"requests", StateKind::Array},  {"launches", StateKind::Array}};
// Kept apart from kTop because checkState requires every kTop field but itPolicy to be present;
// these are type-checked only when present.
const Field kTopOptional[] = {{"requestCount", StateKind::Number},
                              {"launchCount", StateKind::Number},
                              {kSequenceField, StateKind::Sequence}};
const Field kDevice[] = {
    {"pin", StateKind::Number}, {"passwordAttemptsLeft", StateKind::Number}, {"connects", StateKind::Number}};
const Field kItPolicy[] = {{"length", StateKind::Number}, {"time", StateKind::Number}};
const Field kService[] = {{"serverText", StateKind::Text}, {"body", StateKind::Text}};
const Field kKey[] = {{"service", StateKind::Text}, {"type", StateKind::Number}};
const Field kBulkLoad[] = {{"active", StateKind::Bool},
                           {"uid", StateKind::Text},
                           {"blocks", StateKind::Number},
                           {"completed", StateKind::Number}};
// The nested tables are applied where checkState and checkCalendarParts call them; members not
// listed, such as device.model, which freshState writes, are not checked at all.
const Field kCalendarEntry[] = {{"referenceId", StateKind::Number},
                                {"recurring", StateKind::Bool},
                                {"revision", StateKind::Number},
                                {"sequence", StateKind::Number},
                                {"subject", StateKind::Text},
                                {"location", StateKind::Text},
                                {"body", StateKind::Text},
                                {"bodyTruncated", StateKind::Bool},
                                {"start", StateKind::Number},
                                {"alarm", StateKind::Number},
                                {"end", StateKind::Number},
                                {"allDay", StateKind::Bool},
                                {"busy", StateKind::Number},
                                {"organizer", StateKind::Object},
                                {"attendees", StateKind::Array},
                                {"timeZone", StateKind::Number},
                                {"relatedDate", StateKind::Number},
                                {"parentReferenceId", StateKind::Number},
                                {"excludedDates", StateKind::NumberList},
                                {"includedDates", StateKind::NumberList},
                                {"rule", StateKind::Object}};
const Field kPerson[] = {
    {"address", StateKind::Text}, {"name", StateKind::Text}, {"status", StateKind::Text}};
const Field kRule[] = {{"kind", StateKind::TextOrNull},   {"interval", StateKind::Integer},
                       {"until", StateKind::Number},      {"count", StateKind::Number},
                       {"weekdays", StateKind::Number},   {"weekOfMonth", StateKind::Number},
                       {"dayOfMonth", StateKind::Number}, {"month", StateKind::Number}};
const Field kRequest[] = {{"command", StateKind::Number}, {"length", StateKind::Number}};
const Field kLaunch[] = {{"started", StateKind::Bool}};

// The first field of `object` (at `where`) whose type is wrong, as
// "where.name must be ...".
template <std::size_t N>
std::optional<std::string> checkFields(const json& object, const std::string& where,
                                       const Field (&fields)[N]) {
  // Stops at the first wrong field in table order, so an error names one field; an absent field
  // passes here.
  for (const Field& field : fields) {
    auto found = object.find(field.name);
    if (found != object.end() && !is(*found, field.kind))
      return (where.empty() ? "" : where + ".") + field.name + " must be " + kindName(field.kind);
  }
  return std::nullopt;
}

template <std::size_t N>
std::optional<std::string> checkList(const json& list, const std::string& where, const Field (&fields)[N]) {
  // The caller has already typed the list as an array; a non-object item is refused, e.g. a number
  // at index 2 of keys gives "keys[2] must be an object".
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string at = where + "[" + std::to_string(i) + "]";
    if (!list[i].is_object()) return at + " must be an object";
    if (auto wrong = checkFields(list[i], at, fields)) return wrong;
  }
  return std::nullopt;
}

// The parts of each calendar entry: organizer, attendees and rule.
std::optional<std::string> checkCalendarParts(const json& calendar) {
  // Runs after checkList has typed each entry, so organizer and rule are objects and attendees is
  // a list wherever present.
  for (std::size_t i = 0; i < calendar.size(); ++i) {
    const json& entry = calendar[i];
    std::string at = "calendar[" + std::to_string(i) + "]";
    if (entry.contains("organizer"))
      if (auto wrong = checkFields(entry["organizer"], at + ".organizer", kPerson)) return wrong;
    if (entry.contains("attendees"))
      if (auto wrong = checkList(entry["attendees"], at + ".attendees", kPerson)) return wrong;
    if (entry.contains("rule"))
      if (auto wrong = checkFields(entry["rule"], at + ".rule", kRule)) return wrong;
  }
  return std::nullopt;
}

// Types the top-level fields, then requires their presence, then descends into them, so the
// indexing below only meets members that exist and have the checked kind.
std::optional<std::string> checkState(const json& state) {
  if (!state.is_object()) return "the file must hold an object";
  if (auto wrong = checkFields(state, "", kTop)) return wrong;
  // itPolicy may be absent as well as null, hence the contains test before its nested check.
  for (const Field& field : kTop)
    if (field.kind != StateKind::ObjectOrNull && !state.contains(field.name))
      return std::string(field.name) + " is missing";
  if (auto wrong = checkFields(state, "", kTopOptional)) return wrong;
  if (auto wrong = checkFields(state["device"], "device", kDevice)) return wrong;
  if (state.contains("itPolicy") && state["itPolicy"].is_object())
    if (auto wrong = checkFields(state["itPolicy"], "itPolicy", kItPolicy)) return wrong;
  if (auto wrong = checkFields(state["bulkLoad"], "bulkLoad", kBulkLoad)) return wrong;
  if (auto wrong = checkList(state["services"], "services", kService)) return wrong;
  if (auto wrong = checkList(state["keys"], "keys", kKey)) return wrong;
  if (auto wrong = checkList(state["calendar"], "calendar", kCalendarEntry)) return wrong;
  if (auto wrong = checkCalendarParts(state["calendar"])) return wrong;
  if (auto wrong = checkList(state["requests"], "requests", kRequest)) return wrong;
  return checkList(state["launches"], "launches", kLaunch);
}

// An open file, closed when it goes.
class OpenFile {
 public:
  // A failed open leaves _fd at -1 with errno set, which the caller turns into its message;
  // O_CLOEXEC keeps the descriptor out of child processes.
  explicit OpenFile(const std::string& path) : _fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (_fd >= 0) ::close(_fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  [[nodiscard]] bool isOpen() const { return _fd >= 0; }
  [[nodiscard]] bool status(struct stat& info) const { return ::fstat(_fd, &info) == 0; }
  // The whole of it. False with errno set.
  [[nodiscard]] bool read(std::string& text) const {
    text.clear();
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(_fd, buffer, sizeof buffer);
      if (n > 0)
        text.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0)
        return true;
      else if (errno != EINTR)
        return false;
    }
  }

 private:
  int _fd;
};

}  // namespace

// Has no journalSequence, so it counts as sequence 0; requestCount and launchCount are left out,
// which checkState accepts.
json freshState(const Profile& profile) {
  return json{
      {"device",
       {{"pin", profile.pin},
        {"model", profile.model},
        {"passwordAttemptsLeft", profile.passwordAttempts},
        {"connects", 0}}},
      {"itPolicy", nullptr},
      {"services", json::array()},
      {"keys", json::array()},
      {"bulkLoad", {{"active", false}, {"uid", ""}, {"blocks", 0}, {"completed", 0}}},
      {"calendar", json::array()},
      {"requests", json::array()},
      {"launches", json::array()},
  };
}

std::optional<json> parseState(const std::string& text, std::string& error, std::uint64_t* sequence) {
  // A key given twice would be read as its last value alone: refused, like any
  // other state that is not as the handheld wrote it.
  kvn::JsonError notJson;
  auto parsed = kvn::parseStrictJson(text, notJson);
  if (!parsed) {
    // A duplicate key reports its own reason; any other parse failure is reported as not JSON.
    error = notJson.duplicateKey ? notJson.reason : "it is not JSON (" + notJson.text() + ")";
    return std::nullopt;
  }
  json state = std::move(*parsed);
  if (auto wrong = checkState(state)) {
    error = *wrong;
    return std::nullopt;
  }
  // A file without the member counts as 0, so every journal line from sequence 1 on is replayed
  // onto it.
  if (sequence != nullptr) *sequence = state.value(kSequenceField, std::uint64_t{0});
  state.erase(kSequenceField);
  return state;
}

std::optional<json> readState(const std::string& path, std::string& error, std::uint64_t& sequence,
                              std::string& note) {
  // A handheld that writes the state file whole replaces it, then empties the
  // journal: a state file read before it was replaced and a journal read after
  // it was emptied would miss requests. So the two are read again until the
  // state file read is still the one in place after the journal was read.
  constexpr int kAttempts = 100;
  std::string text, journal;
  const std::string journalFile = journalPath(path);
  // Each pass reopens both files, so a retry sees the replacement state file and the journal as
  // they are now.
  for (int attempt = 0;; ++attempt) {
    // Kept open until the check, so that its inode cannot be another file's.
    const OpenFile state(path);
    // Identity of the file actually read, compared below with whatever the path names once the
    // journal has been read.
    struct stat before {};
    if (!state.isOpen() || !state.status(before) || !state.read(text)) {
      error = "cannot read the state file " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    const OpenFile lines(journalFile);
    // A missing journal means nothing was served since the last whole write and reads as empty;
    // any other open failure is an error.
    if (!lines.isOpen() && errno != ENOENT) {
      error = "cannot read the journal " + journalFile + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (!lines.isOpen()) {
      journal.clear();
    } else if (!lines.read(journal)) {
      error = "cannot read the journal " + journalFile + ": " + std::strerror(errno);
      return std::nullopt;
    }
    struct stat after {};
    // Same inode and device means no whole write replaced the file during the journal read, so
    // text and journal belong together; a failed stat counts as a change and retries.
    if (::stat(path.c_str(), &after) == 0 && after.st_ino == before.st_ino && after.st_dev == before.st_dev)
      break;
    // After 100 passes it gives up rather than spin while the file is replaced faster than it can
    // be read.
    if (attempt + 1 == kAttempts) {
      error = path + " kept changing while it was read";
      return std::nullopt;
    }
  }
  // Parsed only after the loop, so only the matching pair is checked and replayed.
  auto state = parseState(text, error, &sequence);
  if (!state) {
    error = path + " is not a handheld state file: " + error;
    return std::nullopt;
  }
  // Kept to tell below whether any journal line was applied.
  const std::uint64_t held = sequence;
  note.clear();
  if (!replayJournal(journal, *state, sequence, note, error)) {
    error = journalFile + ", " + error;
    return std::nullopt;
  }
  if (!note.empty()) note = journalFile + ": " + note;
  if (sequence != held) {
    // The sequence is the state file's own: set by a line, it would stand in
    // for the real one when the state is next written whole.
    std::optional<std::string> wrong = checkState(*state);
    if (!wrong && state->contains(kSequenceField))
      wrong = std::string(kSequenceField) + " is the state file's own";
    if (wrong) {
      error = path + " with its journal is not a handheld state: " + *wrong;
      return std::nullopt;
    }
  }
  return state;
}

// For callers that need neither the sequence nor the note about a cut last line.
std::optional<json> loadState(const std::string& path, std::string& error) {
  std::uint64_t sequence = 0;
  std::string note;
  return readState(path, error, sequence, note);
}

bool saveState(const std::string& path, const json& state, std::string& error, std::uint64_t sequence,
               std::uint64_t* bytes) {
  // dump(2) indents by two spaces, so a non-empty object begins "{\n" and the member can go in as
  // its first line at the same indent.
  std::string text = state.dump(2) + "\n";
  // Zero writes no member, which parseState reads back as 0 anyway.
  if (sequence != 0) {
    // In front of the state's own members; the state itself is not copied.
    const std::string member = "\"" + std::string(kSequenceField) + "\": " + std::to_string(sequence);
    // With sequence 12 the text begins "{\n  \"journalSequence\": 12,\n" followed by the state's
    // own members.
    if (text.rfind("{\n", 0) == 0)
      text.insert(2, "  " + member + ",\n");
    else
      text = "{\n  " + member + "\n}\n";  // only an empty state has no line break after its brace
  }
  // The state holds the device's keys and password: private to the user.
  win::AtomicWriteOptions options;
  options.mode = 0600;
  // The returned code is an errno value, 0 on success, and goes to strerror as it is.
  if (const int failed = win::WriteFileAtomically(path, text, options); failed != 0) {
    error = "cannot write " + path + ": " + std::strerror(failed);
    return false;
  }
  // The size of exactly the text written, sequence member included.
  if (bytes != nullptr) *bytes = text.size();
  return true;
}

std::vector<std::string> removeStaleTemporaries(const std::string& statePath) {
  namespace fs = std::filesystem;
  std::vector<std::string> removed;
  const fs::path state(statePath);
  // For a state at "data/state.json" the prefix is "state.json.tmp-", matched against names in
  // "data".
  const std::string prefix = state.filename().string() + ".tmp-";
  // A bare file name has no parent path, so the current folder is searched.
  const fs::path folder = state.has_parent_path() ? state.parent_path() : fs::path(".");
  std::error_code failed;
  // Iteration stops quietly at the first directory error; the paths removed so far are still
  // returned.
  for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    // "<pid>-<counter>", both in digits.
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    // Accepts exactly digits, one dash, digits: "123-4" passes, while "-4", "123-", "12a-4" and
    // "1-2-3" are skipped.
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() ||
        rest.find_first_not_of("0123456789-") != std::string::npos ||
        rest.find('-', dash + 1) != std::string::npos)
      continue;
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    // Skips this process's own files and any pid that still exists or cannot be ruled out: signal
    // 0 sends nothing, and only ESRCH means no such process.
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    const std::string path = it->path().string();
    // lstat looks at a symbolic link itself rather than its target, so only regular files owned by
    // this user are removed.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) continue;
    // A failed unlink is skipped silently and the path is not reported.
    if (::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return removed;
}

}  // namespace qvhandheld
