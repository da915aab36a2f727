// Instance documents made from a repeat parent, in the two calendar
// formats. Everything is made in memory; the caller saves.
#include "qvnotes/instance_documents.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/reference_ids.h"
#include "qvnotes/time_date.h"

namespace qvnotes {

// Removes at most one leading copy of the prefix; other text is returned unchanged.
std::u16string withoutHiddenParentPrefix(std::u16string_view subject) {
  if (subject.starts_with(kHiddenParentPrefix)) subject.remove_prefix(kHiddenParentPrefix.size());
  return std::u16string(subject);
}

namespace {

// Copied from the parent to an older-format instance.
constexpr const char* kOlderInstanceItems[] = {"$Alarm",
                                               "$AlarmDescription",
                                               "$AlarmOffset",
                                               "$AlarmTime",
                                               "$BusyName",
                                               "$BusyPriority",
                                               "$ExpandGroups",
                                               "$NoPurge",
                                               "$PrevBusyName",
                                               "$PublicAccess",
                                               "_ViewIcon",
                                               "AppointmentType",
                                               "Body",
                                               "BookFreeTime",
                                               "Broadcast",
                                               "Chair",
                                               "Duration",
                                               "ExcludeFromView",
                                               "Location",
                                               "Form",
                                               "From",
                                               "OptionalAttendees",
                                               "OrgConfidential",
                                               "ORGDONTDOUBLEBOOK",
                                               "OrgRepeat",
                                               "OrgTable",
                                               "Principal",
                                               "ReminderTime",
                                               "RequiredAttendees",
                                               "SequenceNum",
                                               "Topic",
                                               "Alarms",
                                               "Repeats",
                                               "$CSVersion",
                                               "ApptUNID",
                                               "$AlarmUnit",
                                               "$AlarmSound",
                                               "$SMTPKeepNotesItems",
                                               "$WebFlags",
                                               "BlindCopyTo",
                                               "Categories",
                                               "CopyTo",
                                               "Encrypt",
                                               "EnterBlindCopyTo",
                                               "EnterCopyTo",
                                               "EnterSendTo",
                                               "Logo",
                                               "MailFirstPass",
                                               "MailOptions",
                                               "RepeatFromEnd",
                                               "Resources",
                                               "RoomToReserve",
                                               "SaveOptions",
                                               "SendTo",
                                               "Sign",
                                               "WebCategory",
                                               "WebDateTimeInit",
                                               "Recipients",
                                               "Participants",
                                               "$Orig",
                                               "NoticeType",
                                               "StatusUpdate",
                                               "PostedDate",
                                               "FYIAttendees"};
// Pins the item count at 64, so adding or removing an entry needs this assert changed too; the
// count is also what CreateRepeatInstance passes to CopyProperties.
static_assert(std::size(kOlderInstanceItems) == 64);

// Removed from a newer-format instance, besides every "tmp" item.
constexpr const char* kRepeatItems[] = {"BookFreeTime",    "RepeatAdjust",  "RepeatCustom", "RepeatDates",
                                        "RepeatFor",       "RepeatForUnit", "RepeatHow",    "RepeatInterval",
                                        "RepeatStartDate", "RepeatUnit",    "RepeatUntil",  "RepeatWeekends"};

// Item scan callback that uses only the item name, which is not NUL-terminated, so its length is
// used. Names are only collected here; deleting them is left to the caller after the scan.
notes::STATUS collectRepeatItemNames(notes::WORD /*spare*/, notes::WORD /*itemFlags*/, char* name,
                                     notes::WORD nameLength, void* /*value*/, notes::DWORD /*valueLength*/,
                                     void* context) {
  auto* names = static_cast<std::set<std::string>*>(context);
  std::string item(name, nameLength);
  // The "tmp" prefix test is case-sensitive.
  bool drop = item.starts_with("tmp");
  for (const char* repeat : kRepeatItems) drop = drop || item == repeat;
  // The set keeps one copy of a name that appears on several items.
  if (drop) names->insert(item);
  // Always returns NOERROR, so the scan goes on over every item.
  return notes::NOERROR;
}

// Discards every document made so far through clearDocumentList and returns false, so a caller can
// fail in one statement.
bool failWith(std::vector<CalendarDocument*>& out) {
  clearDocumentList(out);
  return false;
}

TimeDate plusSeconds(const notes::TIMEDATE& value, std::int32_t seconds) {
  TimeDate t(value);
  t.AddSeconds(seconds);
  return t;
}

// Works on a local-time copy, sets its ticks to zero, and converts back; used for appointment type
// "2" related dates.
TimeDate instanceLocalMidnight(const notes::TIMEDATE& value) {
  TimeDate local = LocalCopy(value);
  local.SetTicks(0);
  local.FromLocalTime();
  return local;
}

// An id another person's mail supplies may name a note the user already
// has: such an instance would replace it. Those ids are not used.
bool unidInUse(notes::DBHANDLE db, const notes::UNID& unid) {
  notes::NOTEHANDLE note = 0;
  const notes::STATUS status = notes::NSFNoteOpenByUNID(db, &unid, 0, &note);
  // The note is closed only when it was opened; only the status matters after that.
  if (status == notes::NOERROR) notes::NSFNoteClose(note);
  // A note that cannot be read may still be there: only one that is not (or
  // only its deletion stub) frees the id.
  const notes::STATUS code = notes::ERR(status);
  // Success and every other error count as in use; only not-found and deleted free the id.
  return code != notes::ERR_NOTE_NOT_FOUND && code != notes::ERR_NOTE_DELETED;
}

// Appends copies of `value` until the list reaches `size`; a list already that long is left as it
// is.
template <typename T>
void padTo(std::list<T>& list, std::size_t size, T value) {
  while (list.size() < size) list.push_back(value);
}

template <typename T>
std::list<T> slice(const std::list<T>& list, std::size_t first, std::size_t count) {
  std::list<T> out;
  auto it = std::next(list.begin(), static_cast<std::ptrdiff_t>(first));
  // Gives fewer than `count` values when the list ends first.
  for (std::size_t k = 0; k < count && it != list.end(); ++k, ++it) out.push_back(*it);
  return out;
}

}  // namespace

// --- older format ---------------------------------------------------------------

bool CalendarDocument::CreateInstancesFromRepeatDates(const std::u16string& owner,
                                                      std::vector<CalendarDocument*>& out) {
  ErrorStackEntry entry(&_errorStack, "CreateInstancesFromRepeatDates");
  std::list<notes::TIMEDATE> dates;
  // Unreadable or empty RepeatDates means there is nothing to make, which counts as success.
  if (!GetTimeListProperty("RepeatDates", &dates) || dates.empty()) return true;
  std::list<std::string> ids;
  // Ids that cannot be read are treated as no ids.
  if (GetTextListProperty("RepeatIds", &ids, true) != notes::NOERROR) ids.clear();
  // With ids, each date tries to reuse its id; without them, the UNIDs the new instances got are
  // collected and stored as RepeatIds.
  const bool useIds = !ids.empty();

  std::list<std::string> madeIds;
  std::set<std::string> usedIds;
  auto id = ids.begin();
  for (const notes::TIMEDATE& date : dates) {
    // One id per date; a date past the last id, or whose id is no UNID
    // text, is used twice or names a note that exists, gets a new UNID.
    notes::UNID unid{};
    bool haveUnid = false;
    if (useIds && id != ids.end()) {
      // Ids are deduplicated by their text after parsing, so two spellings of one UNID count as a
      // duplicate. The database is checked only for ids that parse and were not seen before.
      haveUnid =
          parseUnidText(*id, &unid) && usedIds.insert(unidToText(unid)).second && !unidInUse(_db, unid);
      // The iterator advances for every date, including rejected ids, so ids stay paired with
      // dates by position.
      ++id;
    }
    CalendarDocument* instance = CreateRepeatInstance(owner, date, haveUnid ? &unid : nullptr);
    // One failed instance discards all instances made so far.
    if (instance == nullptr) return failWith(out);
    out.push_back(instance);
    if (!useIds) {
      notes::UNID made{};
      (void)instance->GetUNID(&made);
      madeIds.push_back(unidToText(made));
    }
  }
  // Written on the parent only when it had no ids; existing RepeatIds stay as they were even if
  // some dates got new UNIDs.
  if (!useIds) (void)SetTextListProperty("RepeatIds", madeIds, true);
  return true;
}

CalendarDocument* CalendarDocument::CreateRepeatInstance(const std::u16string& owner,
                                                         const notes::TIMEDATE& date,
                                                         const notes::UNID* unid) {
  ErrorStackEntry entry(&_errorStack, "CreateRepeatInstance");
  auto* instance = new CalendarDocument(_db, _state.databaseHandle());
  if (instance->Create() != notes::NOERROR) {
    delete instance;
    return nullptr;
  }
  const std::int32_t duration = GetDuration();
  std::u16string subject;
  if (!GetSubject(&subject)) subject.clear();
  // The instance's subject never carries the hidden-parent prefix.
  subject = withoutHiddenParentPrefix(subject);
  notes::TIMEDATE parentStart{};
  (void)GetStartDateTime(&parentStart, 0);
  // The UNID is set before the items are copied onto the instance.
  if (unid != nullptr) instance->SetUNID(*unid);
  (void)CopyProperties(instance->noteHandle(), kOlderInstanceItems,
                       static_cast<int>(std::size(kOlderInstanceItems)), true);

  notes::UNID parentUnid{};
  (void)GetUNID(&parentUnid);
  (void)instance->SetRef(parentUnid);
  std::uint32_t parentReference = 0;
  (void)GetReferenceID(&parentReference, 0);
  (void)instance->SetParentReferenceID(static_cast<std::int32_t>(parentReference));
  (void)instance->SetSubject(subject);
  (void)instance->SetCalendarDateTime(date);
  (void)instance->SetStartDateTime(date);
  (void)instance->SetTimeProperty("StartDate", &date);
  (void)instance->SetTimeProperty("RepeatStartDate", &parentStart);
  std::string type;
  if (!GetAppointmentType(&type)) type.clear();
  (void)instance->SetRelatedDate(type == "2" ? instanceLocalMidnight(date).toTIMEDATE() : date);
  (void)instance->SetTextPropertyW("$BusyName", owner);
  (void)instance->SetTextProperty("$BusyPriority", "1");
  // The end is the date plus the parent's duration in seconds; a duration of 3600 ends one hour
  // after the start.
  const notes::TIMEDATE end = plusSeconds(date, duration).toTIMEDATE();
  (void)instance->SetEndDateTime(end);
  TimeRangeList range;
  // A single range from the instance's start to its end.
  range.ranges = 1;
  range.rangeValues.push_back(notes::TIMEDATE_PAIR{date, end});
  (void)instance->SetTimeRange(range);
  (void)instance->ItemDelete("CopyTo");
  (void)instance->ItemDelete("SendTo");
  (void)instance->SetTextProperty("$RefOptions", "1");
  (void)instance->SetTextPropertyW("DocAuthors", owner);
  // SequenceNum is set to 1 only when the parent supplied none.
  if (instance->ItemIsPresent("SequenceNum") == 0)
    (void)instance->SetNumberProperty("SequenceNum", std::int32_t{1});
  notes::TIMEDATE alarmTime{};
  // The alarm moves by the same offset as the start. With the parent starting Monday 9:00 and its
  // alarm at 8:45, an instance on Wednesday 9:00 gets 8:45 Wednesday.
  if (GetTimeProperty("$AlarmTime", &alarmTime)) {
    const notes::TIMEDATE moved =
        plusSeconds(alarmTime, TimeDate(parentStart).SecondsBetween(TimeDate(date))).toTIMEDATE();
    (void)instance->SetTimeProperty("$AlarmTime", &moved);
  }
  (void)instance->SetReferenceID(instance->GenerateReferenceId(0), 0);
  return instance;
}

// --- newer format ------------------------------------------------------------------

bool CalendarDocument::CreateInstanceDocuments(const std::u16string& owner,
                                               std::vector<CalendarDocument*>& out) {
  ErrorStackEntry entry(&_errorStack, "CreateInstanceDocuments");
  std::list<notes::TIMEDATE> dates;
  if (!GetTimeListProperty("RepeatDates", &dates)) dates.clear();
  // Capped at 0xFFFF so positions fit the uint16 indices used below.
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(dates.size(), 0xFFFF));
  if (n == 0) return true;
  std::string type;
  if (!GetAppointmentType(&type)) type.clear();
  // Type "2" groups kAllDayRunLength consecutive dates into each document; other types give one
  // document per date.
  const std::uint16_t run = type == "2" ? kAllDayRunLength : 1;
  for (std::uint16_t first = 0; first < n;) {
    // The last document takes the remainder: with a run length of 4 and 10 dates, the counts would
    // be 4, 4 and 2.
    const auto count = static_cast<std::uint16_t>(std::min<int>(run, n - first));
    CalendarDocument* instance = CreateInstanceDocument(owner, first, count);
    if (instance == nullptr) return failWith(out);
    out.push_back(instance);
    first = static_cast<std::uint16_t>(first + count);
  }
  return true;
}

CalendarDocument* CalendarDocument::CreateInstanceDocument(const std::u16string& owner, std::uint16_t first,
                                                           std::uint16_t count) {
  ErrorStackEntry entry(&_errorStack, "CreateInstanceDocument");
  // A zero count makes no document; ConvertToInstanceDocument instead treats zero as success.
  if (count == 0) return nullptr;
  auto* copy = new CalendarDocument(_db, _state.databaseHandle());
  // The copy starts as a full copy of this note, and a state document is created for it before
  // anything is converted.
  if (copy->NotesDocument::Copy(*this) != notes::NOERROR || copy->_state.Create(*copy) != notes::NOERROR) {
    delete copy;
    return nullptr;
  }
  // A recurrence base is linked to as the parent; its reference id is copied only when it can be
  // read.
  if (IsCalRecurBase()) {
    notes::UNID parentUnid{};
    (void)GetUNID(&parentUnid);
    (void)copy->SetRef(parentUnid);
    std::uint32_t parentReference = 0;
    if (GetReferenceID(&parentReference, 0)) {
      (void)copy->SetParentReferenceID(static_cast<std::int32_t>(parentReference));
    }
  } else {
    // The copy takes the parent's sync state along, under its own UNID.
    notes::ORIGINATORID copyOid;
    notes::ORIGINATORID stateOid;
    if (_state.noteHandle() != 0 && copy->_state.Copy(_state) == notes::NOERROR && copy->GetOID(&copyOid) &&
        copy->_state.GetOID(&stateOid)) {
      // Only the File and Note parts are taken from the copy's originator id; the other fields
      // stay as in the parent's state.
      stateOid.File = copyOid.File;
      stateOid.Note = copyOid.Note;
      copy->_state.adoptOriginatorId(stateOid);
    }
  }
  // A copy that fails conversion is deleted, so the caller gets either a full instance or null.
  if (!copy->ConvertToInstanceDocument(owner, first, count)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

bool CalendarDocument::ConvertToInstanceDocument(const std::u16string& owner, std::uint16_t first,
                                                 std::uint16_t count) {
  ErrorStackEntry entry(&_errorStack, "ConvertToInstanceDocument");
  if (count == 0) return true;
  std::list<notes::TIMEDATE> dates;
  // CalendarDateTime is preferred to RepeatDates whenever it is present.
  const char* datesItem = ItemIsPresent("CalendarDateTime") != 0 ? "CalendarDateTime" : "RepeatDates";
  if (!GetTimeListProperty(datesItem, &dates) || dates.empty()) return false;
  std::list<notes::TIMEDATE> repeatDates;
  // When RepeatInstanceDates is absent or unreadable, the occurrence dates stand in for it.
  if (ItemIsPresent("RepeatInstanceDates") == 0 ||
      !GetTimeListProperty("RepeatInstanceDates", &repeatDates)) {
    repeatDates = dates;
  }
  std::list<std::uint32_t> sequences;
  std::list<std::uint32_t> deviceSequences;
  std::list<notes::UNID> lastUpdates;
  if (!_state.GetQVHSequence(&sequences)) sequences.clear();
  if (!_state.GetDeviceSequence(&deviceSequences)) deviceSequences.clear();
  if (!_state.GetMostRecentUpdateNotice(&lastUpdates)) lastUpdates.clear();
  // The state lists are padded to one value per occurrence so each can be sliced by position;
  // dates themselves are not padded.
  padTo(sequences, dates.size(), 0u);
  padTo(deviceSequences, dates.size(), 0u);
  padTo(lastUpdates, dates.size(), notes::UNID{});
  const std::size_t end = std::size_t{first} + count;
  // The run must lie inside both date lists. For example, first 4 with count 3 needs at least 7
  // dates in each.
  if (dates.size() < end || repeatDates.size() < end) return false;

  const std::int32_t duration = GetDuration();
  std::string type;
  if (!GetAppointmentType(&type)) type.clear();
  std::list<notes::TIMEDATE> related;
  if (!GetRelatedDate(&related)) related.clear();
  // Occurrences the related dates do not reach take their own date.
  std::size_t position = 0;
  for (const notes::TIMEDATE& date : dates) {
    if (position++ >= related.size())
      related.push_back(type == "2" ? instanceLocalMidnight(date).toTIMEDATE() : date);
  }

  std::set<std::string> drop;
  (void)notes::NSFItemScan(_note, collectRepeatItemNames, &drop);
  for (const std::string& item : drop) (void)ItemDelete(item.c_str());
  (void)SetTextProperty("$RefOptions", "1");

  // The run's start dates; each end below is that start plus the duration.
  const std::list<notes::TIMEDATE> starts = slice(dates, first, count);
  std::list<notes::TIMEDATE> ends;
  for (const notes::TIMEDATE& start : starts) ends.push_back(plusSeconds(start, duration).toTIMEDATE());
  const std::list<notes::TIMEDATE> runRepeatDates = slice(repeatDates, first, count);

  (void)SetStartDateTime(starts);
  (void)SetTimeListProperty("CalendarDateTime", starts);
  (void)SetEndDateTime(ends);
  (void)SetTimeListProperty("RepeatInstanceDates", runRepeatDates);
  // RepeatInstanceDates is written to the state only when it has a note, but the sequence and
  // update lists are set in every case.
  if (_state.noteHandle() != 0) (void)_state.SetTimeListProperty("RepeatInstanceDates", runRepeatDates);
  (void)_state.SetQVHSequence(slice(sequences, first, count));
  (void)_state.SetDeviceSequence(slice(deviceSequences, first, count));
  (void)_state.SetMostRecentUpdateNotice(slice(lastUpdates, first, count));
  (void)SetTimeProperty("EndDate", &ends.front());
  (void)SetTimeProperty("EndTime", &ends.front());
  (void)SetTimeProperty("StartDate", &starts.front());
  (void)SetTimeProperty("StartTime", &starts.front());
  (void)SetTextProperty("$CSFlags", "i");
  (void)SetTextPropertyW("$BusyName", owner);
  (void)SetTextProperty("$BusyPriority", "1");
  (void)SetRelatedDate(slice(related, first, count));

  std::list<std::uint32_t> ids;
  for (std::uint16_t k = 0; k < count; ++k) {
    std::uint32_t id = 0;
    // An existing nonzero reference id at position first+k is kept; otherwise one is generated
    // from the run-relative index k.
    if (!GetReferenceID(&id, static_cast<std::uint16_t>(first + k)) || id == 0) id = GenerateReferenceId(k);
    ids.push_back(id);
  }
  (void)SetReferenceID(ids);
  return true;
}

}  // namespace qvnotes
