// The walk over the mail file's calendar documents.
#include "qvnotes/ota_bulk_wrapper.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/ota_cal_doc.h"
#include "qvnotes/reference_ids.h"
#include "qvnotes/time_date.h"
#include "series_access.h"
#include "walk_trace.h"

namespace qvnotes {

namespace {

// Searches return document notes only.
constexpr notes::WORD kDocumentsOnly = notes::NOTE_CLASS_DOCUMENT;

// Signed comparisons on seconds since 1970: an unread value counts as 0.
bool overlapsWindow(std::int32_t windowStart, std::int32_t windowEnd, std::int64_t start, std::int64_t end) {
  // A non-positive bound leaves that side open. With a window of 100 to 200, an item from 50 to
  // 150 overlaps. One from 201 to 300 does not, because its start is past 200.
  return (windowStart <= 0 || end >= windowStart) && (windowEnd <= 0 || start <= windowEnd);
}

// The stored unsigned seconds are reinterpreted as signed 32-bit, and an absent value gives 0.
std::int64_t signedTime(const std::optional<std::uint32_t>& value) {
  return value ? static_cast<std::int32_t>(*value) : 0;
}

// What identifies the mail file and its state for a remembered selection;
// false when the file cannot tell.
bool describeMailFile(notes::DBHANDLE db, OTACBulkWrapper::Selection* out) {
  // The path, database ID and modified time are all required; the non-data modified time is read
  // and discarded, and only the canonical path is kept.
  char canonical[notes::MAXPATH] = {};
  char expanded[notes::MAXPATH] = {};
  notes::TIMEDATE nonData{};
  if (notes::NSFDbPathGet(db, canonical, expanded) != notes::NOERROR ||
      notes::NSFDbIDGet(db, &out->database) != notes::NOERROR ||
      notes::NSFDbModifiedTime(db, &out->modified, &nonData) != notes::NOERROR) {
    return false;
  }
  out->path = canonical;
  return true;
}

// A remembered result is reusable only when the formula, path, database ID and data modified time
// all match, the last two compared bytewise.
bool sameSearch(const OTACBulkWrapper::Selection& a, const OTACBulkWrapper::Selection& b) {
  return a.formula == b.formula && a.path == b.path &&
         std::memcmp(&a.database, &b.database, sizeof a.database) == 0 &&
         std::memcmp(&a.modified, &b.modified, sizeof a.modified) == 0;
}

}  // namespace

// A window start of zero or less selects every appointment. A start adds a lower date bound on the
// last CalendarDateTime element. An end, when given, adds an upper date bound on CalendarDateTime.
std::string calendarSelectionFormula(std::int32_t windowStart, std::int32_t windowEnd) {
  if (windowStart <= 0) return "Form = \"Appointment\"";
  char formula[256];
  TimeDate start = TimeDateFromUnixTime(windowStart);
  constexpr const char* kFromStart =
      "Form = \"Appointment\" & @IsAvailable(CalendarDateTime) & ( "
      "@Date(@Select(@Elements(CalendarDateTime);CalendarDateTime)) >= @Date(%d;%d;%d) )";
  if (windowEnd <= 0) {
    (void)std::snprintf(formula, sizeof formula, kFromStart, start.GetYear(), start.GetMonth(),
                        start.GetDay());
    return formula;
  }
  TimeDate end = TimeDateFromUnixTime(windowEnd);
  std::string both = std::string(kFromStart) + " & ( @Date(CalendarDateTime) <= @Date(%d;%d;%d) )";
  (void)std::snprintf(formula, sizeof formula, both.c_str(), start.GetYear(), start.GetMonth(),
                      start.GetDay(), end.GetYear(), end.GetMonth(), end.GetDay());
  return formula;
}

// _cursor starts at the end of the empty list.
OTACBulkWrapper::OTACBulkWrapper() : _cursor(_notes.cend()) {}

OTACBulkWrapper::~OTACBulkWrapper() { Clear(); }

// Returns the walker to its state before Init; Init calls it first, so a wrapper can be reused.
void OTACBulkWrapper::Clear() {
  _current.reset();
  _series.reset();
  _notes.clear();
  _cursor = _notes.cend();
  _seen.clear();
  _count = 0;
  _failed = false;
  _mail.Attach(0);
  _stateDb = 0;
}

// The remembered note IDs are reused when the mail file's identity, modified time and formula all
// match. Otherwise the file is searched, and the remembered selection is refreshed if the file
// could be described. A failed search leaves an empty but usable walk and returns its status.
notes::STATUS OTACBulkWrapper::Init(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb, std::int32_t windowStart,
                                    std::int32_t windowEnd, Selection* remembered) {
  walkTrace("OTACBulkWrapper Init %X %X %X %X", mailDb, stateDb, static_cast<unsigned>(windowStart),
            static_cast<unsigned>(windowEnd));
  Clear();
  _mail.Attach(mailDb);
  _stateDb = stateDb;
  _windowStart = windowStart;
  _windowEnd = windowEnd;
  const std::string formulaText = calendarSelectionFormula(windowStart, windowEnd);
  // The file's state is read before the search, so that a change made while
  // it runs makes the next walk search again.
  Selection current;
  current.formula = formulaText;
  const bool described = remembered != nullptr && describeMailFile(mailDb, &current);
  notes::STATUS status = notes::NOERROR;
  if (described && remembered->valid && sameSearch(*remembered, current)) {
    walkTrace("OTACBulkWrapper Init mail file unchanged since the last search");
    _notes = remembered->notes;
  } else {
    // The old selection is invalidated before the search, so a failed search never leaves a stale
    // result marked valid.
    if (remembered != nullptr) remembered->valid = false;
    LmbcsText formula(formulaText);
    status = _mail.SearchByFormula(formula, &_notes, kDocumentsOnly);
    if (status != notes::NOERROR) {
      walkTrace("OTACBulkWrapper Init search failed %u", static_cast<unsigned>(status));
      _notes.clear();
    } else if (described) {
      current.notes = _notes;
      current.valid = true;
      *remembered = std::move(current);
    }
  }
  _cursor = _notes.cbegin();
  // _count starts at the note count and drops by one per note taken, then rises by one per item
  // returned, so it ends as the number sent.
  _count = static_cast<int>(_notes.size());
  _current = std::make_unique<OTACalDoc>(mailDb, stateDb);
  walkTrace("OTACBulkWrapper Init found %d documents", _count);
  return status;
}

// The end time is read only when there is a start bound, and the start only when there is an end
// bound. The unread side stays 0, which overlapsWindow ignores.
bool OTACBulkWrapper::inWindow(OTACalDoc& view) {
  std::int64_t end = _windowStart > 0 ? signedTime(view.GetEndTime()) : 0;
  std::int64_t start = _windowEnd > 0 ? signedTime(view.GetStartTime()) : 0;
  return overlapsWindow(_windowStart, _windowEnd, start, end);
}

// Each call first resumes the open series and returns its next exception, then continues down the
// note list. A note that throws is logged and skipped. A repair that could not be saved ends the
// walk.
OTACalDoc* OTACBulkWrapper::GetNextCalDoc() {
  if (!_current) return nullptr;
  // GetNextRecurEvent drops the series once exhausted, so the list walk takes over.
  if (_series && GetNextRecurEvent() == 1) {
    walkTrace("OTACBulkWrapper GetNextCalDoc success, count is %d", _count);
    return _current.get();
  }
  while (_cursor != _notes.cend()) {
    notes::NOTEID id = *_cursor++;
    --_count;
    walkTrace("OTACBulkWrapper GetNextCalDoc process 0x%X", id);
    try {
      if (takeNote(id)) {
        walkTrace("OTACBulkWrapper GetNextCalDoc success, count is %d", _count);
        return _current.get();
      }
    } catch (const std::exception&) {
      walkTrace("OTACBulkWrapper GetNextCalDoc caused exception processing 0x%X", id);
    }
    // Checked after every note, including one that threw.
    if (_failed) {
      walkTrace("OTACBulkWrapper GetNextCalDoc stopped, a repair could not be saved");
      return nullptr;
    }
  }
  walkTrace("OTACBulkWrapper GetNextCalDoc finished, final count is %d", _count);
  return nullptr;
}

// Each note ID is handled once per walk. Parents and series members also enter _seen, so a series
// reached through any member is sent once.
bool OTACBulkWrapper::takeNote(notes::NOTEID id) {
  if (!_seen.insert(id).second) {
    walkTrace("OTACBulkWrapper GetNextCalDoc already seen 0x%X", id);
    return false;
  }
  if (_current->Open(id, 0, 0) != notes::NOERROR) {
    walkTrace("OTACBulkWrapper GetNextCalDoc 0x%X, can't open", id);
    return false;
  }
  notes::UNID unid{};
  (void)_current->GetUNID(&unid);
  walkTrace("OTACBulkWrapper GetNextCalDoc 0x%X opened as %s", id, unidToText(unid).c_str());
  notes::UNID parentUnid{};
  // A document with a readable $REF is an instance and is handled through its parent.
  if (_current->GetRef(&parentUnid)) return takeInstance(id, parentUnid);
  if (_current->IsCalRecurBase()) {
    walkTrace("OTACBulkWrapper GetNextCalDoc 0x%X is parent", id);
    // A parent with no members or outside the window is skipped.
    if (InitRecurEvent(*_current) != 1) return false;
    ++_count;
    return true;
  }
  if (!_current->ItemIsPresent("CalendarDateTime")) {
    walkTrace("OTACBulkWrapper GetNextCalDoc 0x%X isn't in the calendar", id);
    return false;
  }
  if (!inWindow(*_current)) {
    walkTrace("OTACBulkWrapper GetNextCalDoc 0x%X isn't in the time range", id);
    return false;
  }
  walkTrace("OTACBulkWrapper GetNextCalDoc sending 0x%X", id);
  ++_count;
  return true;
}

bool OTACBulkWrapper::takeInstance(notes::NOTEID id, const notes::UNID& parentUnid) {
  const std::string parentText = unidToText(parentUnid);
  walkTrace("OTACBulkWrapper GetNextCalDoc 0x%X is child to %s", id, parentText.c_str());
  CalendarDocument* instance = _current->GetCalendarDocument();
  // The parent is marked seen now, so its own list entry later does not resend the series; if it
  // is already seen, the series has been sent.
  if (instance != nullptr && !instance->IsRefNull()) {
    notes::NOTEID parentId = 0;
    if (notes::NSFDbGetNoteInfoByUNID(_mail.handle(), &parentUnid, &parentId, nullptr, nullptr, nullptr) ==
        notes::NOERROR) {
      if (_seen.contains(parentId)) {
        walkTrace("OTACBulkWrapper GetNextCalDoc already seen 0x%X, parent to 0x%X", parentId, id);
        return false;
      }
      walkTrace("OTACBulkWrapper GetNextCalDoc 0x%X has parent 0x%X", id, parentId);
      _seen.insert(parentId);
    }
  }
  OTACalDoc parent(_mail.handle(), _stateDb);
  // The parent opens by UNID; when it is missing or not a repeat parent, the repair tries to find
  // or rebuild one into parent's document.
  if (parent.Open(parentUnid, 0) != notes::NOERROR || !parent.IsCalRecurBase()) {
    walkTrace("OTACBulkWrapper GetNextCalDoc finding parent %s for 0x%X", parentText.c_str(), id);
    if (instance == nullptr || !findUnconnectedParent(*instance, *parent.GetCalendarDocument())) {
      walkTrace("OTACBulkWrapper GetNextCalDoc 0x%X, can't find parent doc %s", id, parentText.c_str());
      // Not a series without a parent but a disk that took no more: the
      // entry is not left out of a load that would then pass for whole.
      if (instance != nullptr && instance->RepairNotSaved()) _failed = true;
      return false;
    }
    walkTrace("OTACBulkWrapper GetNextCalDoc 0x%X found parent 0x%X, %s", id, parent.GetNoteID(),
              parentText.c_str());
  }
  // Whether found directly or repaired, the series starts from the parent.
  if (InitRecurEvent(parent) != 1) return false;
  ++_count;
  return true;
}

// Returns 1 with _current on the series parent and the cursor at the first member, or 0 with no
// series. Every member note ID is marked seen, so their own later entries are skipped.
int OTACBulkWrapper::InitRecurEvent(OTACalDoc& parent) {
  const notes::NOTEID parentId = parent.GetNoteID();
  _seen.insert(parentId);
  notes::UNID unid{};
  (void)parent.GetUNID(&unid);
  walkTrace("OTACBulkWrapper InitRecurEvent %s, 0x%X", unidToText(unid).c_str(), parentId);
  _series = std::make_unique<SeriesWalk>(_mail.handle(), _stateDb);
  walkTrace("OTACBulkWrapper InitRecurEvent 0x%X, fetching rpt info", parentId);
  if (parent.GetCalendarDocument() == nullptr || !_series->reconcile(*parent.GetCalendarDocument()) ||
      _series->members().empty() || _series->parent() == nullptr) {
    walkTrace("OTACBulkWrapper InitRecurEvent 0x%X, rpt info fetch failed", parentId);
    _series.reset();
    return 0;
  }
  // first and last skip members without a document. The window test uses the last member's end and
  // the first member's start: with a window start of 1000, a last end of 900 rejects the series.
  const SeriesWalk::Member* first = nullptr;
  const SeriesWalk::Member* last = nullptr;
  for (const SeriesWalk::Member& member : _series->members()) {
    if (member.document == nullptr) continue;
    if (first == nullptr) first = &member;
    last = &member;
    if (member.noteId != 0 && _seen.insert(member.noteId).second) {
      notes::UNID memberUnid{};
      (void)member.document->GetUNID(&memberUnid);
      walkTrace("OTACBulkWrapper InitRecurEvent saw %s, 0x%X", unidToText(memberUnid).c_str(), member.noteId);
    }
  }
  std::int64_t lastEnd = 0;
  std::int64_t firstStart = 0;
  if (_windowStart > 0 && last != nullptr) {
    OTACalDoc view(_mail.handle(), _stateDb);
    view.UseDocument(*last->document, last->index);
    lastEnd = signedTime(view.GetEndTime());
  }
  if (_windowEnd > 0 && first != nullptr) {
    // A failed read leaves firstStart at 0, which passes the end bound.
    notes::TIMEDATE start;
    if (first->document->GetStartDateTime(&start, 0))
      firstStart = static_cast<std::int32_t>(ToUnixTime(start));
  }
  if (!overlapsWindow(_windowStart, _windowEnd, firstStart, lastEnd)) {
    walkTrace("OTACBulkWrapper InitRecurEvent 0x%X isn't in the time range", parentId);
    _series.reset();
    return 0;
  }
  walkTrace("OTACBulkWrapper InitRecurEvent sending rpt parent 0x%X", parentId);
  // The parent goes out first; later calls send the members flagged as exceptions.
  _series->cursor = 0;
  _current->UseDocument(*_series->parent(), 0);
  return 1;
}

// Returns 1 for each exception member with a document that overlaps the window, tested only when a
// bound is set. Returns 0 and drops the series when none remain.
int OTACBulkWrapper::GetNextRecurEvent() {
  const auto& members = _series->members();
  while (_series->cursor < members.size()) {
    const SeriesWalk::Member& member = members[_series->cursor++];
    if (member.document == nullptr || !member.exception) continue;
    if (_windowStart > 0 || _windowEnd > 0) {
      OTACalDoc view(_mail.handle(), _stateDb);
      view.UseDocument(*member.document, member.index);
      if (!overlapsWindow(_windowStart, _windowEnd, signedTime(view.GetStartTime()),
                          signedTime(view.GetEndTime()))) {
        continue;
      }
    }
    _current->UseDocument(*member.document, member.index);
    notes::UNID unid{};
    (void)member.document->GetUNID(&unid);
    walkTrace("OTACBulkWrapper GetNextRecurEvent sending execption %s, 0x%X, %d", unidToText(unid).c_str(),
              member.noteId, member.index);
    ++_count;
    return 1;
  }
  _series.reset();
  return 0;
}

}  // namespace qvnotes
