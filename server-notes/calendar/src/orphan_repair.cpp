// Orphaned instance repair: an instance whose $REF names no repeat parent
// is matched to an existing parent (holidays) or gets a parent rebuilt from
// every instance that names the missing one, under the UNID they name.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/timedate.h"
#include "qvnotes/cal_rpt.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_db.h"
#include "qvnotes/reference_ids.h"
#include "qvnotes/time_date.h"

namespace qvnotes {

namespace {

// Instances changed less than this many seconds ago, by OID sequence time, are left alone by
// FindUnconnectedParent.
constexpr std::int32_t kMinimumAgeSeconds = 3600;
// Holiday documents whose first CalendarDateTime year is greater than this are not normalised.
constexpr std::uint16_t kOrphanLastYear = 2037;
constexpr std::uint32_t kFourAm = 1440000;   // 04:00 in hundredths of a second
// 20 h × 3600 s × 100 = 7,200,000 ticks; with kFourAm it bounds the holiday window.
constexpr std::uint32_t kEightPm = 7200000;  // 20:00
// Passed to SetRefList when writing $Orig on a rebuilt parent.
constexpr notes::WORD kOrphanSummary = 4;
// Values written to FixedByQVH, one per repair path, to mark the documents a repair touched.
constexpr const char* kRebuiltMark = "Parent doc was missing, recreated from children";
constexpr const char* kNullRefMark = "$REF was NULL";
// Pushed on the error stack when a holiday instance has no adoptable parent and no documents name
// its missing one.
constexpr const char* kNoParentMessage = "Unable to locate any suitable parent for document";

// Copied from an instance to the parent rebuilt from it.
constexpr const char* kParentItems[] = {"AppointmentType",
                                        "Categories",
                                        "Chair",
                                        "Delegee",
                                        "ExcludeFromView",
                                        "FYIAttendees",
                                        "INetRequiredNames",
                                        "INetOptionalNames",
                                        "NoticeType",
                                        "OptionalAttendees",
                                        "OrgRepeat",
                                        "OrgTable",
                                        "Principal",
                                        "RequiredAttendees",
                                        "Resources",
                                        "Room",
                                        "RoomToReserve",
                                        "SequenceNum",
                                        "StorageRequiredNames",
                                        "StorageOptionalNames",
                                        "Topic",
                                        "_ViewIcon",
                                        "$Alarm",
                                        "$AlarmDescription",
                                        "$AlarmMemoOptions",
                                        "$AlarmOffset",
                                        "$AlarmSound",
                                        "$AlarmTime",
                                        "$AlarmUnit",
                                        "$CSVersion",
                                        "Uninvited",
                                        "$WebFlags",
                                        "$NoPurge",
                                        "From",
                                        "Subject",
                                        "ReminderTime",
                                        "Location",
                                        "Repeats",
                                        "Body",
                                        "$PublicAccess",
                                        "DeliveredDate",
                                        "Form",
                                        "Logo",
                                        "Participants",
                                        "PostedDate",
                                        "SendTo",
                                        "StatusUpdate"};
// Pins the item count so a change to the list is seen here.
static_assert(std::size(kParentItems) == 47);

// Matches documents whose $REF, as text, equals the given UNID text; the text is inserted as is.
std::string refFormula(const std::string& unidText) { return "@Text($REF) = \"" + unidText + "\""; }

// A text as a formula string literal.
std::u16string formulaLiteral(const std::u16string& text) {
  std::u16string out = u"\"";
  for (char16_t c : text) {
    // Quotes and backslashes get a leading backslash so the subject cannot close the literal
    // early; e.g. a"b becomes "a\"b".
    if (c == u'"' || c == u'\\') out.push_back(u'\\');
    out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

// The handle is attached to a local NotesDB and only document notes are searched; found receives
// their note IDs.
notes::STATUS search(notes::DBHANDLE db, const LmbcsText& formula, std::list<notes::NOTEID>* found) {
  NotesDB mail;
  mail.Attach(db);
  return mail.SearchByFormula(formula, found, notes::NOTE_CLASS_DOCUMENT);
}

// Moves holiday times into the day's 04:00 to 20:00 window.
notes::TIMEDATE holidayStart(const notes::TIMEDATE& value) {
  TimeDate local = LocalCopy(value);
  // A date-only value has no time to move.
  if (local.IsDateOnly()) return value;
  // Before 04:00 moves up to 04:00 the same local day; after 20:00 moves to 04:00 the next day, so
  // 22:30 becomes 04:00 tomorrow.
  if (local.GetTicks() < kFourAm) {
    local.SetTicks(kFourAm);
  } else if (local.GetTicks() > kEightPm) {
    local.SetTicks(kFourAm);
    local.AddDays(1);
  } else {
    return value;
  }
  // Moved values are converted back from local time to GMT; unchanged ones return the input
  // itself.
  return GmtCopy(local.toTIMEDATE()).toTIMEDATE();
}

// Mirrors holidayStart for end times: after 20:00 clamps to 20:00, and before 04:00 moves to 20:00
// the previous day, so 02:00 becomes 20:00 yesterday.
notes::TIMEDATE holidayEnd(const notes::TIMEDATE& value) {
  TimeDate local = LocalCopy(value);
  if (local.IsDateOnly()) return value;
  if (local.GetTicks() > kEightPm) {
    local.SetTicks(kEightPm);
  } else if (local.GetTicks() < kFourAm) {
    local.SetTicks(kEightPm);
    local.AddDays(-1);
  } else {
    return value;
  }
  return GmtCopy(local.toTIMEDATE()).toTIMEDATE();
}

// Rewrites each named time list through `move`; true when any changed.
bool moveTimes(CalendarDocument& doc, std::initializer_list<const char*> items,
               notes::TIMEDATE (*move)(const notes::TIMEDATE&)) {
  bool changed = false;
  for (const char* item : items) {
    std::list<notes::TIMEDATE> values;
    // Items that cannot be read or are empty are skipped.
    if (!doc.GetTimeListProperty(item, &values) || values.empty()) continue;
    bool itemChanged = false;
    for (notes::TIMEDATE& value : values) {
      const notes::TIMEDATE moved = move(value);
      // Changes are detected through TimeDate equality, so an item whose values all stay equal is
      // not rewritten.
      if (!(TimeDate(moved) == TimeDate(value))) itemChanged = true;
      value = moved;
    }
    // The setter runs before the || so it is never skipped; the result is true once any write
    // succeeds.
    if (itemChanged) changed = doc.SetTimeListProperty(item, values) || changed;
  }
  return changed;
}

// False when the first CalendarDateTime cannot be read; true only when its year exceeds 2037.
bool firstYearAfterLast(CalendarDocument& doc) {
  notes::TIMEDATE first{};
  return doc.GetTimePropertyByIndex("CalendarDateTime", 0, &first) &&
         TimeDate(first).GetYear() > kOrphanLastYear;
}

// What the open-by-$REF step decided.
enum class NamedParent { kFound, kRejected, kMissing };

// Opens the parent object on the document $REF names. A repeat parent is
// found; a document of another kind holds the UNID (rejected); a document
// without a form there is deleted and counts as missing.
NamedParent openNamedParent(CalendarDocument& instance, CalendarDocument& parent, notes::UNID* ref) {
  static const notes::UNID kNull{};
  if (!instance.GetRef(ref) || std::memcmp(ref, &kNull, sizeof kNull) == 0) return NamedParent::kRejected;
  // A UNID that does not open counts as missing, which lets callers rebuild or adopt a parent for
  // it.
  if (parent.OpenWithState(*ref) != notes::NOERROR) return NamedParent::kMissing;
  if (parent.IsCalRecurBase()) return NamedParent::kFound;
  // A formless document holding the UNID is deleted, with the result ignored, so a rebuilt parent
  // can take that UNID.
  if (parent.ItemIsPresent("Form") != 0) return NamedParent::kRejected;
  (void)parent.Delete();
  return NamedParent::kMissing;
}

// A transaction of the mail file, rolled back unless committed.
class MailTransaction {
 public:
  // The transaction begins at once, and _open records whether the begin succeeded.
  explicit MailTransaction(notes::DBHANDLE db)
      : _db(db), _open(notes::NSFTransactionBegin(db, 0) == notes::NOERROR) {}
  // Anything not committed is rolled back when the object leaves scope, which covers every early
  // return in FindUnconnectedParent.
  ~MailTransaction() {
    if (_open) (void)notes::NSFTransactionRollback(_db);
  }
  MailTransaction(const MailTransaction&) = delete;
  MailTransaction& operator=(const MailTransaction&) = delete;

  [[nodiscard]] bool isOpen() const { return _open; }
  // _open is cleared first so the destructor never rolls back after a commit attempt; a refused
  // commit is rolled back here instead.
  [[nodiscard]] bool commit() {
    _open = false;
    if (notes::NSFTransactionCommit(_db, 0) == notes::NOERROR) return true;
    // A commit refused before it began leaves the transaction open.
    (void)notes::NSFTransactionRollback(_db);
    return false;
  }

 private:
  notes::DBHANDLE _db;
  bool _open;
};

}  // namespace

// Returns true when parent ends up open on a repeat parent for this instance. Non-holiday
// instances with a $REF and no NoticeType wait until their last change is an hour old. A null $REF
// is first given a freshly generated UNID inside a transaction. The holiday or rebuild path then
// runs in that same transaction.
bool CalendarDocument::FindUnconnectedParent(CalendarDocument& parent) {
  ErrorStackEntry entry(&_errorStack, "FindUnconnectedParent");
  // Reset on entry so RepairNotSaved reports only this attempt.
  _repairNotSaved = false;
  const bool holiday = ItemIsPresent("HolidayGroup") != 0;
  if (!holiday && !IsRefNull() && ItemIsPresent("NoticeType") == 0) {
    // The client may still be writing the series: recent changes wait.
    notes::ORIGINATORID oid;
    // Without an OID there is no age to check, so no repair is tried.
    if (!GetOID(&oid)) return false;
    notes::TIMEDATE now{};
    notes::OSCurrentTIMEDATE(&now);
    // The age is measured from the OID sequence time to now; a change 59 minutes ago gives 3540,
    // which is under 3600, so it waits.
    if (TimeDate(oid.SequenceTime).SecondsBetween(TimeDate(now)) < kMinimumAgeSeconds) return false;
  }
  if (!IsRefNull()) return holiday ? FindUnconnectedHoliday(parent) : RebuildRepeatParent(parent);

  // The fresh $REF is stored together with the parent it names, or not at
  // all: an instance saved naming a parent that was then not had (a full
  // disk) would point at nothing and, just changed, wait an hour before a
  // load looked at it again. Kept null, the next load repairs it at once.
  MailTransaction transaction(_db);
  if (!transaction.isOpen()) return false;
  notes::ORIGINATORID fresh;
  // The new OID's File and Note become the UNID written to $REF, so the rebuilt parent will carry
  // an unused UNID.
  if ((_status = notes::NSFDbGenerateOID(_db, &fresh)) != notes::NOERROR) return false;
  (void)SetRef(notes::UNID{fresh.File, fresh.Note});
  (void)SetTextProperty("FixedByQVH", kNullRefMark);
  // A failed save is flagged so the walk stops instead of leaving the entry out.
  if (Save() != notes::NOERROR) {
    _repairNotSaved = true;
    return false;
  }
  // If the repair fails, the transaction's destructor also rolls back the new $REF just saved.
  if (!(holiday ? FindUnconnectedHoliday(parent) : RebuildRepeatParent(parent))) return false;
  // On a refused commit the parent's save was rolled back too, so parent is closed.
  if (!transaction.commit()) {
    _repairNotSaved = true;
    parent.Close();
    return false;
  }
  return true;
}

// Requires CalendarDateTime on this instance. A $REF target that is already a repeat parent is
// used as is. Otherwise a new document note is created with the referenced UNID and filled from
// every instance naming it. It is then saved and reopened through OpenWithState.
bool CalendarDocument::RebuildRepeatParent(CalendarDocument& parent) {
  ErrorStackEntry entry(&_errorStack, "RebuildRepeatParent");
  if (ItemIsPresent("CalendarDateTime") == 0) return false;
  notes::UNID ref{};
  switch (openNamedParent(*this, parent, &ref)) {
    case NamedParent::kFound:
      return true;
    case NamedParent::kRejected:
      return false;
    case NamedParent::kMissing:
      break;
  }

  // The new parent note takes the UNID the instances name.
  notes::NOTEHANDLE note = 0;
  if ((_status = notes::NSFNoteCreate(_db, &note)) != notes::NOERROR) return false;
  notes::WORD documentClass = notes::NOTE_CLASS_DOCUMENT;
  notes::NSFNoteSetInfo(note, notes::_NOTE_CLASS, &documentClass);
  notes::ORIGINATORID oid;
  notes::NSFNoteGetInfo(note, notes::_NOTE_OID, &oid);
  // Overwriting only File and Note gives the new note the UNID the instances already name; the
  // rest of the OID stays as generated.
  oid.File = ref.File;
  oid.Note = ref.Note;
  notes::NSFNoteSetInfo(note, notes::_NOTE_OID, &oid);
  // Closes whatever the failed lookup left in parent before parent takes the new note.
  parent.Close();
  parent.NotesDocument::Use(note, 0);
  parent._ownsNote = true;
  // Without a state document the new parent is closed and nothing is saved.
  if (parent.GetStateDoc().Create(parent) != notes::NOERROR) {
    parent.Close();
    return false;
  }

  const std::string refText = unidToText(ref);
  std::list<notes::NOTEID> found;
  // The search finds every document naming the UNID, this instance included.
  _status = search(_db, LmbcsText(refFormula(refText)), &found);
  if (_status != notes::NOERROR) {
    parent.Close();
    return false;
  }
  // The occurrences of every instance that names the parent, by repeat date.
  RepeatInstanceList records;
  for (notes::NOTEID id : found) {
    CalendarDocument doc(_db, _state.databaseHandle());
    // Documents that do not open or have no CalendarDateTime add nothing.
    if (doc.Open(id, 0) != notes::NOERROR || doc.ItemIsPresent("CalendarDateTime") == 0) continue;
    std::list<notes::TIMEDATE> dates;
    std::list<notes::TIMEDATE> repeatDates;
    if (!doc.GetCalendarDateTime(&dates)) continue;
    if (!doc.GetTimeListProperty("RepeatInstanceDates", &repeatDates)) repeatDates.clear();
    notes::UNID unid{};
    (void)doc.GetUNID(&unid);
    auto repeatIt = repeatDates.begin();
    for (const notes::TIMEDATE& date : dates) {
      RepeatInstance r;
      r.date = date;
      // Dates pair with RepeatInstanceDates by position; where that list is shorter or absent, the
      // date itself serves as the repeat date.
      r.repeatDate = repeatIt != repeatDates.end() ? *repeatIt++ : date;
      r.unid = unid;
      // Inserting before the first record with a later repeat date keeps the records ascending,
      // and equal dates stay in arrival order. For example, day 2 inserted into days 1 and 3 lands
      // between them.
      auto at = std::find_if(records.begin(), records.end(), [&](const RepeatInstance& other) {
        return TimeDate(other.repeatDate) > TimeDate(r.repeatDate);
      });
      records.insert(at, r);
    }
  }
  // No usable occurrence means no series to build, so the unsaved note is closed.
  if (records.empty()) {
    parent.Close();
    return false;
  }
  std::list<notes::TIMEDATE> dates;
  std::list<notes::TIMEDATE> repeatDates;
  std::list<std::string> unidTexts;
  for (const RepeatInstance& r : records) {
    dates.push_back(r.date);
    repeatDates.push_back(r.repeatDate);
    unidTexts.push_back(unidToText(r.unid));
  }

  (void)CopyProperties(parent.noteHandle(), kParentItems, static_cast<int>(std::size(kParentItems)), true);
  // IsDb46 selects the items written: StartTime, EndDate and EndTime only when false, RepeatIds
  // only when true.
  const bool db46 = IsDb46();
  // The series starts at the earliest occurrence's date and ends GetDuration seconds later. For
  // example, a 09:00 start with 3600 seconds ends at 10:00. RepeatUntil is two days after the
  // start.
  const notes::TIMEDATE start = records.front().date;
  TimeDate endValue(start);
  endValue.AddSeconds(GetDuration());
  const notes::TIMEDATE end = endValue.toTIMEDATE();
  TimeDate untilValue(start);
  untilValue.AddDays(2);
  const notes::TIMEDATE until = untilValue.toTIMEDATE();
  (void)parent.SetTextProperty("ApptUNID", refText);
  (void)parent.SetTextProperty("$CSFlags", "c");
  (void)parent.SetStartDateTime(start);
  (void)parent.SetTimeProperty("StartDate", &start);
  if (!db46) (void)parent.SetTimeProperty("StartTime", &start);
  (void)parent.SetEndDateTime(end);
  if (!db46) {
    (void)parent.SetTimeProperty("EndDate", &end);
    (void)parent.SetTimeProperty("EndTime", &end);
  }
  (void)parent.SetTextProperty("RepeatAdjust", "");
  (void)parent.SetTimeListProperty("RepeatCustom", repeatDates);
  (void)parent.SetTimeListProperty("RepeatDates", dates);
  (void)parent.SetNumberProperty("RepeatFor", std::int32_t{5});
  (void)parent.SetTextProperty("RepeatForUnit", "");
  (void)parent.SetTextProperty("RepeatFromEnd", "");
  (void)parent.SetTextProperty("RepeatHow", "F");
  if (db46) (void)parent.SetTextListProperty("RepeatIds", unidTexts, true);
  (void)parent.SetTimeListProperty("RepeatInstanceDates", repeatDates);
  (void)parent.SetTextProperty("RepeatInterval", "1");
  (void)parent.SetTimeProperty("RepeatStartDate", &start);
  (void)parent.SetTextProperty("RepeatUnit", "C");
  (void)parent.SetTimeProperty("RepeatUntil", &until);
  (void)parent.SetTextProperty("RepeatWeekends", "D");
  (void)parent.SetRefList("$Orig", {ref}, kOrphanSummary);
  (void)parent.SetTextProperty("FixedByQVH", kRebuiltMark);
  // Only the save is checked; the property writes above ignore their results.
  if (parent.Save() != notes::NOERROR) {
    _repairNotSaved = true;
    parent.Close();
    return false;
  }
  // The saved parent is reopened by UNID through OpenWithState, the same way the lookup opens an
  // existing parent.
  return parent.OpenWithState(ref) == notes::NOERROR;
}

// Uses the named parent if it exists. Otherwise it looks for an existing repeat parent with the
// same Subject and equal RepeatInstanceDates that no document names, to adopt. Before adopting or
// rebuilding, it normalises the holiday times of the working set and saves them. It then points
// this $REF at the adopted parent or rebuilds one.
bool CalendarDocument::FindUnconnectedHoliday(CalendarDocument& parent) {
  ErrorStackEntry entry(&_errorStack, "FindUnconnectedHoliday");
  notes::UNID ref{};
  switch (openNamedParent(*this, parent, &ref)) {
    case NamedParent::kFound:
      return true;
    case NamedParent::kRejected:
      return false;
    case NamedParent::kMissing:
      break;
  }
  std::u16string subject;
  // Without a subject there is nothing to match candidates on.
  if (!GetSubject(&subject)) return false;

  // An existing repeat parent of the same holiday with the same dates and
  // no instances of its own. The formula has no length limit: the subject
  // goes in whole, escaped.
  const std::u16string candidates =
      u"Form = \"Appointment\" & @IsAvailable(RepeatHow) & Subject = " + formulaLiteral(subject);
  std::list<notes::NOTEID> found;
  bool adopt = false;
  if (search(_db, LmbcsText(candidates), &found) == notes::NOERROR) {
    for (notes::NOTEID id : found) {
      // Candidates must open as repeat parents whose RepeatInstanceDates compare equal (zero) to
      // this instance's.
      if (parent.Open(id, 0) != notes::NOERROR || !parent.IsCalRecurBase() ||
          parent.CompareProperty(_note, "RepeatInstanceDates") != 0) {
        continue;
      }
      notes::UNID candidate{};
      (void)parent.GetUNID(&candidate);
      std::list<notes::NOTEID> children;
      _status = search(_db, LmbcsText(refFormula(unidToText(candidate))), &children);
      // A candidate is adopted when nothing names it, and also when its child search fails. The
      // first such candidate wins and stays open in parent.
      if (_status != notes::NOERROR || children.empty()) {
        adopt = true;
        break;
      }
    }
  }

  // The working set: the instance and the candidate, or every instance
  // that names the missing parent.
  std::vector<CalendarDocument*> working{this};
  std::vector<std::unique_ptr<CalendarDocument>> others;
  if (adopt) {
    working.push_back(&parent);
  } else {
    // When not adopting, the set is every document naming the missing UNID that still has
    // CalendarDateTime.
    parent.Close();
    std::list<notes::NOTEID> members;
    _status =
        search(_db, LmbcsText(refFormula(unidToText(ref)) + " & @IsAvailable(CalendarDateTime)"), &members);
    if (_status != notes::NOERROR || members.empty()) {
      _errorStack.AddMessage(kNoParentMessage);
      return false;
    }
    working.clear();
    for (notes::NOTEID id : members) {
      // This instance is used directly, not reopened, so its changes and the later rebuild act on
      // the same object.
      if (id == _noteId) {
        working.push_back(this);
        continue;
      }
      auto doc = std::make_unique<CalendarDocument>(_db, _state.databaseHandle());
      // Only recurrence instances join. Each stays owned by others until the call returns, so the
      // pointers in working stay valid.
      if (doc->Open(id, 0) != notes::NOERROR || !doc->IsCalRecurInstance()) continue;
      working.push_back(doc.get());
      others.push_back(std::move(doc));
    }
    // Empty when no member opened as an instance and this instance was not among the results.
    if (working.empty()) return false;
  }

  for (CalendarDocument* doc : working) {
    // Dates past 2037 are never deleted or cut from the user's documents:
    // the reconciliation leaves them out of what goes to the handheld.
    if (firstYearAfterLast(*doc)) {
      // If this instance itself is past 2037 the whole repair is abandoned; such other documents
      // are only skipped.
      if (doc == this) return false;
      continue;
    }
    bool changed = false;
    std::string unit;
    // A RepeatUnit of Y is rewritten as YD.
    if (doc->GetTextProperty("RepeatUnit", &unit) == notes::NOERROR && unit == "Y") {
      changed = doc->SetTextProperty("RepeatUnit", "YD") == notes::NOERROR || changed;
    }
    std::string type;
    // Only AppointmentType 1 has its times clamped: start items through holidayStart, end items
    // through holidayEnd.
    if (doc->GetTextProperty("AppointmentType", &type) == notes::NOERROR && type == "1") {
      changed = moveTimes(*doc,
                          {"CalendarDateTime", "StartDateTime", "RepeatInstanceDates", "RepeatDates",
                           "StartDate", "StartTime"},
                          holidayStart) ||
                changed;
      changed = moveTimes(*doc, {"EndDateTime", "EndTime", "EndDate"}, holidayEnd) || changed;
    }
    // A series half normalised is not rebuilt or adopted.
    if (changed && doc->Save() != notes::NOERROR) {
      _repairNotSaved = true;
      return false;
    }
  }

  // The rebuild then gathers from the instances just normalised and saved.
  if (!adopt) return RebuildRepeatParent(parent);
  notes::UNID candidate{};
  (void)parent.GetUNID(&candidate);
  (void)SetRef(candidate);
  if (Save() != notes::NOERROR) {
    _repairNotSaved = true;
    return false;
  }
  return true;
}

}  // namespace qvnotes
