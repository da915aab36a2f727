// The Notes calendar's bulk-load context.
#include "qvnotes/notes_calendar_context.h"

#include <algorithm>
#include <limits>

#include "notes/nsfdb.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/notes_names.h"
#include "qvnotes/notes_session.h"
#include "qvnotes/ota_cal_doc.h"
#include "state_write_batch.h"

namespace qvnotes {

namespace {

constexpr notes::WORD kOpenOptions = 0x0080;
constexpr std::size_t kPathPart = 255;

// The LMBCS network path of a file on a server, from native texts.
bool networkPath(const std::string& server, const std::string& file, std::string* lmbcs) {
  if (server.size() > kPathPart || file.size() > kPathPart) return false;
  char path[2 * kPathPart + 8] = {};
  if (notes::OSPathNetConstruct(nullptr, server.c_str(), file.c_str(), path) != notes::NOERROR) return false;
  lmbcs->clear();
  return TranslateNativeToLMBCS(path, static_cast<int>(std::char_traits<char>::length(path)), lmbcs) > 0;
}

bool openDatabase(const std::string& server, const std::string& file, notes::DBHANDLE* db) {
  std::string path;
  if (!networkPath(server, file, &path)) return false;
  if (openNotesDatabase(path.c_str(), kOpenOptions, db) != notes::NOERROR) {
    *db = 0;
    return false;
  }
  return true;
}

// The server part of an open database's path, as wide text.
std::u16string serverOf(notes::DBHANDLE db) {
  char canonical[kPathPart + 1] = {};
  char expanded[kPathPart + 1] = {};
  if (notes::NSFDbPathGet(db, canonical, expanded) != notes::NOERROR) return {};
  char port[kPathPart + 1] = {};
  char server[kPathPart + 1] = {};
  char file[kPathPart + 1] = {};
  if (notes::OSPathNetParse(expanded, port, server, file) != notes::NOERROR) return {};
  std::u16string wide;
  (void)lmbcsToWide(server, -1, &wide);
  return wide;
}

std::int32_t clampToInt32(std::int64_t seconds) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The mail file's reads during one call of a load share one snapshot, its
// locks taken once rather than for every note read. Not held across calls:
// a change made between two blocks is seen by the next.
class HeldMailReads {
 public:
  explicit HeldMailReads(notes::DBHANDLE db)
      : _db(db), _held(db != 0 && notes::NSFDbHoldReads(db) == notes::NOERROR) {}
  ~HeldMailReads() {
    if (_held) (void)notes::NSFDbReleaseReads(_db);
  }
  HeldMailReads(const HeldMailReads&) = delete;
  HeldMailReads& operator=(const HeldMailReads&) = delete;

 private:
  notes::DBHANDLE _db;
  bool _held;
};

template <typename T>
std::optional<std::vector<T>> nonEmpty(std::vector<T> values) {
  if (values.empty()) return std::nullopt;
  return values;
}

}  // namespace

NotesCalendarContext::NotesCalendarContext() : _stateWrites(std::make_unique<StateWriteBatch>()) {
  // The state documents keep one change checksum per instance, computed on
  // the instance's device view.
  OTACalDoc::installChecksum();
}

NotesCalendarContext::~NotesCalendarContext() {
  _walk.Clear();
  closeDatabases();
}

void NotesCalendarContext::closeDatabases() {
  (void)_stateWrites->end();
  if (_stateDb != 0) (void)closeNotesDatabase(_stateDb);
  _stateDb = 0;
  if (_mailDb != 0) (void)closeNotesDatabase(_mailDb);
  _mailDb = 0;
}

void NotesCalendarContext::reset() {
  _walk.Clear();
  closeDatabases();
  _hashNames.clear();
  _entry = Entry{};
  _started = false;
  _failed = false;
  _count = 0;
  _index = 0;
}

bool NotesCalendarContext::start(NotesSession& session, std::int64_t windowStart) {
  // A start over a start: the earlier databases are not left open.
  _walk.Clear();
  closeDatabases();
  _hashNames.clear();
  _failed = false;
  std::string mailServer;
  std::string mailFile;
  std::string stateFile;
  (void)session.getTextSetting("MailServer", &mailServer);
  (void)session.getTextSetting("MailFile", &mailFile);
  (void)session.getTextSetting("StateDBName", &stateFile);
  if (!openDatabase(mailServer, mailFile, &_mailDb)) return false;
  _mailServer = serverOf(_mailDb);
  HeldMailReads held(_mailDb);  // the search and the walk's first reads
  if (!openDatabase(session.serverName(), stateFile, &_stateDb)) return false;
  if (windowStart == 0) windowStart = -1;
  setLegacyNotesRuntimeFlag(detectLegacyNotesRuntime());
  if (_walk.Init(_mailDb, _stateDb, clampToInt32(windowStart), 0, &_selection) != notes::NOERROR)
    return false;
  _stateWrites->begin(_stateDb);
  _started = true;
  _count = _walk.count();
  return true;
}

bool NotesCalendarContext::fillNext() {
  ++_index;
  HashNameCache::Use names(_hashNames);
  HeldMailReads held(_mailDb);
  OTACalDoc* view = _walk.GetNextCalDoc();
  // The walk grows with the exceptions of a series and shrinks with what it
  // skips; at its end the count is what was sent, so the load ends at once.
  _count = _walk.count();
  if (view == nullptr) {
    _failed = _walk.failed();
    return false;
  }
  const bool marked = view->SetAsProcessed();
  // A batch of entries' state that did not reach the database fails the load
  // as a failed mark does. The last batch is stored with the last entry, so
  // that a load is not ended as sent while its entries' state is lost.
  bool stored = _stateWrites->entryDone();
  if (stored && marked && isLastEntry()) stored = _stateWrites->end();
  if (!stored || !marked) {
    _failed = true;
    return false;
  }
  readEntry(*view);
  return true;
}

void NotesCalendarContext::readEntry(OTACalDoc& view) {
  Entry e;
  e.referenceId = view.GetReferenceID();
  e.allDay = view.IsAllDay();
  if (std::optional<std::vector<HashAttendee>> attendees = view.GetAttendees();
      attendees && !attendees->empty()) {
    std::vector<CalendarAttendeeRecord> records;
    records.reserve(attendees->size());
    for (const HashAttendee& a : *attendees) {
      if (a.text.empty()) continue;
      const auto& [address, name] = resolve(a.text);
      records.push_back({address, name, attendeeStatusIndex(a.statusCode)});
    }
    e.attendees = std::move(records);
  }
  e.truncation = view.GetTruncationFlags();
  e.end = view.GetEndTime();
  e.start = view.GetStartTime();
  if (std::optional<std::u16string> body = view.GetBody()) {
    auto length = static_cast<std::uint32_t>(body->size());
    e.body = CalendarTextRecord{std::move(*body), length};
  }
  e.excluded = nonEmpty(view.GetExcludedDates());
  e.included = nonEmpty(view.GetIncludedDates());
  e.busy = view.GetBusyPriority();
  e.location = view.GetLocation();
  if (std::optional<std::u16string> chair = view.GetChair()) {
    const auto& [address, name] = resolve(*chair);
    e.organizer = CalendarPersonRecord{address, name};
  }
  e.relatedDate = view.GetRelatedDate().value_or(0);
  if (std::optional<RepeatBlock> block = view.GetRecurrence()) {
    CalendarRecurrenceRecord r;
    r.unit = block->unit;
    r.kind = block->unit >= 1 && block->unit <= 4 ? block->unit : 0;
    r.interval = static_cast<std::int32_t>(block->interval);
    r.weekdayMask = static_cast<std::uint8_t>(block->weekdayMask & 0xFF);
    r.weekOfMonth = static_cast<std::uint16_t>(block->weekOfMonth & 0xFFFF);
    r.dayOfMonth = block->dayOfMonth;
    r.month = static_cast<std::uint8_t>(block->month & 0xFF);
    r.end = static_cast<std::int32_t>(block->end);
    e.recurrence = r;
  }
  e.parentReferenceId = view.GetParentReferenceID();
  e.deviceSequence = view.GetDeviceSequence();
  e.serverSequence = view.GetQVHSequence();
  e.subject = view.GetSubject();
  e.alarm = view.GetAlarm();
  _entry = std::move(e);
}

const std::pair<std::u16string, std::u16string>& NotesCalendarContext::resolve(const std::u16string& person) {
  if (auto it = _names.find(person); it != _names.end()) return it->second;
  std::u16string address;
  std::u16string name;
  ++_lookups;
  if (lookupDirectoryEntry(person, _mailServer, &address, &name) != notes::NOERROR) {
    address = person;
    name = person;
  }
  return _names.emplace(person, std::make_pair(std::move(address), std::move(name))).first->second;
}

std::optional<CalendarRecurrenceRecord> NotesCalendarContext::getRecurrence() { return _entry.recurrence; }

std::optional<std::uint32_t> NotesCalendarContext::getRelatedTime() {
  if (_entry.relatedDate == 0) return std::nullopt;
  return _entry.relatedDate;
}

}  // namespace qvnotes
