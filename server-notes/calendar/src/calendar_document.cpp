// The calendar document: the mail note with its state document.
#include "qvnotes/calendar_document.h"

#include <cstring>
#include <utility>

#include "notes/idtable.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_names.h"
#include "qvnotes/reference_ids.h"
#include "qvnotes/time_date.h"

namespace qvnotes {

namespace {

// Flags passed when summary items such as $REF, $Orig and TimeRange are written.
constexpr notes::WORD kDocumentSummary = 4;
constexpr notes::WORD kAllNoteClasses = 0x7FFF;
constexpr const char* kAppointment = "Appointment";
constexpr const char* kAlarmsFolder = "$Alarms";
// Working items that Save deletes before writing the note, so they are never stored.
constexpr const char* kWorkingItems[] = {"tmpExcludeList2", "tmpIncludeList", "tmpChildList",
                                         "tmpNewAttendees", "tmpDelAttendees"};

// One function shared by every CalendarDocument in the process. GetInstanceChecksum returns 0
// until installInstanceChecksum has set it.
CalendarDocument::InstanceChecksum& instanceChecksum() {
  static CalendarDocument::InstanceChecksum checksum;
  return checksum;
}

bool sameUnid(const notes::UNID& a, const notes::UNID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A Notes text with its lines separated by NULs.
std::string lmbcsLines(const std::u16string& lines) {
  // Each NUL-separated line is converted on its own, so the separators survive the conversion.
  // Example: u"a\0b" becomes the converted "a", a NUL, then the converted "b".
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t nul = lines.find(u'\0', start);
    std::u16string_view line(lines.data() + start,
                             (nul == std::u16string::npos ? lines.size() : nul) - start);
    std::string converted;
    if (!line.empty()) wideToLMBCS(line.data(), static_cast<int>(line.size()), &converted);
    out += converted;
    if (nul == std::u16string::npos) break;
    out.push_back('\0');
    start = nul + 1;
  }
  return out;
}

}  // namespace

// Replaces the checksum function for all documents at once.
void CalendarDocument::installInstanceChecksum(InstanceChecksum checksum) {
  instanceChecksum() = std::move(checksum);
}

// The mail note lives in mailDb and its state note in stateDb.
CalendarDocument::CalendarDocument(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb)
    : NotesDocument(mailDb), _state(stateDb) {}

CalendarDocument::~CalendarDocument() = default;

// --- lifecycle ---------------------------------------------------------------

notes::STATUS CalendarDocument::Create() {
  // Fails without changes to the note if the base Create fails.
  ErrorStackEntry entry(&_errorStack, "Create");
  Close();
  if (notes::STATUS s = NotesDocument::Create(); s != notes::NOERROR) return _status = s;
  // The state note is only made when a state database is open. If that fails, the new note is
  // closed again.
  if (_state.databaseHandle() != 0) {
    if (notes::STATUS s = _state.Create(*this); s != notes::NOERROR) {
      Close();
      return _status = s;
    }
  }
  // After this, only the status of the SequenceNum write is returned; the other defaults ignore
  // their results.
  notes::WORD documentClass = notes::NOTE_CLASS_DOCUMENT;
  notes::NSFNoteSetInfo(_note, notes::_NOTE_CLASS, &documentClass);
  (void)SetTextProperty("ExcludeFromView", "D");
  (void)SetTextProperty("OrgTable", "C0");
  (void)SetForm(kAppointment);
  (void)SetNumberProperty("_ViewIcon", std::int32_t{160});
  return _status = SetNumberProperty("SequenceNum", std::int32_t{1});
}

notes::STATUS CalendarDocument::OpenWithState(const notes::UNID& unid) { return openWithState(unid, 0); }

notes::STATUS CalendarDocument::OpenWithStateAndResponses(const notes::UNID& unid) {
  return openWithState(unid, notes::OPEN_RESPONSE_ID_TABLE);
}

// If the base open fails, the status it set is returned. Otherwise the state note is opened by the
// same UNID or made afresh.
notes::STATUS CalendarDocument::openWithState(const notes::UNID& unid, notes::WORD openFlags) {
  ErrorStackEntry entry(&_errorStack, "Open");
  Close();
  if (NotesDocument::OpenWithFlags(&unid, openFlags, nullptr, nullptr) != notes::NOERROR) return _status;
  if (notes::STATUS s = _state.Create(*this); s != notes::NOERROR) {
    Close();
    return _status = s;
  }
  return _status = notes::NOERROR;
}

// A stateNoteId of 0 finds or makes the state note by UNID; any other value opens that state note
// directly.
notes::STATUS CalendarDocument::Open(notes::NOTEID noteId, notes::NOTEID stateNoteId) {
  ErrorStackEntry entry(&_errorStack, "Open");
  Close();
  if (NotesDocument::Open(noteId) != notes::NOERROR) return _status;
  notes::STATUS s = stateNoteId == 0 ? _state.Create(*this) : _state.Open(stateNoteId);
  if (s != notes::NOERROR) {
    Close();
    return _status = s;
  }
  return _status = notes::NOERROR;
}

// Releases the shared series cache and the state note before the mail note.
void CalendarDocument::Close() {
  ErrorStackEntry entry(&_errorStack, "Close");
  _seriesBusy.reset();
  _state.Close();
  NotesDocument::Close();
}

// Deletes working items, then saves the note and then the state note; either failure stops the
// save at that point. The note id is read back after saving because folder calls need it.
notes::STATUS CalendarDocument::Save() {
  ErrorStackEntry entry(&_errorStack, "Save");
  const notes::NOTEID before = _noteId;
  for (const char* item : kWorkingItems) (void)ItemDelete(item);
  if (notes::STATUS s = NotesDocument::Save(); s != notes::NOERROR) return _status = s;
  if (_state.noteHandle() != 0) {
    if (notes::STATUS s = _state.Save(); s != notes::NOERROR) return _status = s;
  }
  notes::NSFNoteGetInfo(_note, notes::_NOTE_ID, &_noteId);
  std::string form;
  // Only Appointment notes that are not a repeating base (OrgRepeat absent or $REF present) are
  // filed in or out of the alarm folder.
  if (GetForm(&form) && form == kAppointment &&
      (ItemIsPresent("OrgRepeat") == 0 || ItemIsPresent("$REF") != 0)) {
    // Entries with an alarm are kept in the alarm folder.
    if (ItemIsPresent("$Alarm") != 0 && ItemIsPresent("CalendarDateTime") != 0) {
      (void)AddToFolder(kAlarmsFolder);
    } else if (before != 0) {
      (void)RemoveFromFolder(kAlarmsFolder);
    }
  }
  return _status = notes::NOERROR;
}

// Takes over the other note and builds a state note for it. Using itself does nothing.
void CalendarDocument::Use(const NotesDocument& other) {
  ErrorStackEntry entry(&_errorStack, "Use");
  if (&other == this) return;
  Close();
  NotesDocument::Use(other);
  (void)_state.Create(*this);
}

// Shares the other document's state note and series cache. If the other has no cache yet, one is
// made there so both objects share it.
void CalendarDocument::Use(CalendarDocument& other) {
  ErrorStackEntry entry(&_errorStack, "Use");
  if (&other == this) return;
  Close();
  NotesDocument::Use(static_cast<const NotesDocument&>(other));
  _state.Use(static_cast<const NotesDocument&>(other._state));
  // The same note: what was worked out for it holds here too.
  _seriesBusy =
      other._seriesBusy != nullptr ? other._seriesBusy : (other._seriesBusy = std::make_shared<SeriesBusy>());
}

// Made on first use, and shared between documents joined by Use.
CalendarDocument::SeriesBusy& CalendarDocument::seriesBusy() {
  if (_seriesBusy == nullptr) _seriesBusy = std::make_shared<SeriesBusy>();
  return *_seriesBusy;
}

// Copies the note into the destination with a freshly generated OID and no note id, then switches
// this object to the unsaved copy, which it owns. A state note for the copy is found or made by
// its new UNID.
notes::STATUS CalendarDocument::CopyToDatabase(notes::DBHANDLE destination) {
  ErrorStackEntry entry(&_errorStack, "Copy");
  if (_note == 0) return _status = kNoNote;
  if (destination == 0) return _status = kNoDatabase;
  notes::NOTEHANDLE copy = 0;
  if ((_status = notes::NSFNoteCopy(_note, &copy)) != notes::NOERROR) return _status;
  notes::ORIGINATORID oid;
  if ((_status = notes::NSFDbGenerateOID(destination, &oid)) != notes::NOERROR) {
    // The copy is closed here because nothing owns it yet.
    notes::NSFNoteClose(copy);
    return _status;
  }
  notes::NSFNoteSetInfo(copy, notes::_NOTE_DB, &destination);
  notes::NSFNoteSetInfo(copy, notes::_NOTE_OID, &oid);
  notes::NSFNoteSetInfo(copy, notes::_NOTE_ID, nullptr);
  // Close runs only after the copy is taken, since it releases the note being copied.
  Close();
  _db = destination;
  NotesDocument::Use(copy, 0);
  _ownsNote = true;
  _noteId = 0;
  if (notes::STATUS s = _state.Create(*this); s != notes::NOERROR) {
    Close();
    return _status = s;
  }
  return _status = notes::NOERROR;
}

// The state note is deleted first; if that fails, the mail note is kept.
notes::STATUS CalendarDocument::Delete() {
  ErrorStackEntry entry(&_errorStack, "Delete");
  if (notes::STATUS s = _state.Delete(); s != notes::NOERROR) return _status = s;
  return _status = NotesDocument::Delete();
}

// After the base gives the note a new UNID, the state note takes the same OID so the two keep
// sharing a UNID. $Orig and ApptUNID are updated only when present. Returns true even if the OID
// cannot be read.
bool CalendarDocument::ResetUNID() {
  ErrorStackEntry entry(&_errorStack, "ResetUNID");
  if (!NotesDocument::ResetUNID()) return false;
  if (_state.noteHandle() == 0) return true;
  notes::ORIGINATORID oid;
  if (!GetOID(&oid)) return true;
  _state.adoptOriginatorId(oid);
  const notes::UNID unid{oid.File, oid.Note};
  if (ItemIsPresent("$Orig") != 0) (void)SetRefList("$Orig", {unid}, kDocumentSummary);
  if (ItemIsPresent("ApptUNID") != 0) (void)SetTextProperty("ApptUNID", unidToText(unid));
  return true;
}

// Sets only the File and Note parts of each open note's OID, keeping the sequence, and clears
// their note ids.
void CalendarDocument::SetUNID(const notes::UNID& unid) {
  ErrorStackEntry entry(&_errorStack, "SetUNID");
  for (NotesDocument* doc : {static_cast<NotesDocument*>(this), static_cast<NotesDocument*>(&_state)}) {
    notes::ORIGINATORID oid;
    if (doc->noteHandle() == 0 || !doc->GetOID(&oid)) continue;
    oid.File = unid.File;
    oid.Note = unid.Note;
    if (doc == this) {
      notes::NSFNoteSetInfo(_note, notes::_NOTE_OID, &oid);
      notes::NSFNoteSetInfo(_note, notes::_NOTE_ID, nullptr);
      _noteId = 0;
    } else {
      _state.adoptOriginatorId(oid);
    }
  }
}

// Saves only the state note.
notes::STATUS CalendarDocument::SaveStateInfo() {
  ErrorStackEntry entry(&_errorStack, "SaveStateInfo");
  return _status = _state.Save();
}

// The same flag both saves the mail note first and asks the state note to bump the recorded
// sequence.
void CalendarDocument::SetAsProcessed(bool saveFirst) {
  ErrorStackEntry entry(&_errorStack, "SetAsProcessed");
  if (saveFirst) (void)NotesDocument::Save();
  _state.SetAsProcessed(*this, saveFirst);
}

// --- items -------------------------------------------------------------------

bool CalendarDocument::readStateFirstTime(const char* item, notes::TIMEDATE* out, std::uint16_t index,
                                          const char* label) {
  ErrorStackEntry entry(&_errorStack, label);
  // A value on the state note wins. The setters delete that copy, so after a write the read falls
  // through to the mail note.
  if (_state.noteHandle() != 0 && _state.GetTimePropertyByIndex(item, index, out)) return true;
  return GetTimePropertyByIndex(item, index, out);
}

// An empty text on the state note counts as missing here, unlike the body in GetDescription.
bool CalendarDocument::readStateFirstText(const char* item, std::u16string* out, const char* label) {
  ErrorStackEntry entry(&_errorStack, label);
  if (_state.noteHandle() != 0) {
    std::u16string value;
    if (_state.GetTextPropertyW(item, &value) == notes::NOERROR && !value.empty()) {
      if (out != nullptr) *out = std::move(value);
      return true;
    }
  }
  std::u16string value;
  if (GetTextPropertyW(item, &value) != notes::NOERROR) return false;
  if (out != nullptr) *out = std::move(value);
  return true;
}

bool CalendarDocument::GetStartDateTime(notes::TIMEDATE* out, std::uint16_t index) {
  return readStateFirstTime("StartDateTime", out, index, "GetStartDateTime");
}
bool CalendarDocument::GetEndDateTime(notes::TIMEDATE* out, std::uint16_t index) {
  return readStateFirstTime("EndDateTime", out, index, "GetEndDateTime");
}
bool CalendarDocument::SetStartDateTime(const notes::TIMEDATE& value) {
  ErrorStackEntry entry(&_errorStack, "SetStartDateTime");
  // Deleting the state copy first keeps readStateFirstTime from returning the old value.
  if (_state.noteHandle() != 0) (void)_state.ItemDelete("StartDateTime");
  return SetTimeProperty("StartDateTime", &value) == notes::NOERROR;
}
bool CalendarDocument::SetStartDateTime(const std::list<notes::TIMEDATE>& values) {
  ErrorStackEntry entry(&_errorStack, "SetStartDateTime");
  if (_state.noteHandle() != 0) (void)_state.ItemDelete("StartDateTime");
  return SetTimeListProperty("StartDateTime", values);
}
bool CalendarDocument::SetEndDateTime(const notes::TIMEDATE& value) {
  ErrorStackEntry entry(&_errorStack, "SetEndDateTime");
  if (_state.noteHandle() != 0) (void)_state.ItemDelete("EndDateTime");
  return SetTimeProperty("EndDateTime", &value) == notes::NOERROR;
}
bool CalendarDocument::SetEndDateTime(const std::list<notes::TIMEDATE>& values) {
  ErrorStackEntry entry(&_errorStack, "SetEndDateTime");
  if (_state.noteHandle() != 0) (void)_state.ItemDelete("EndDateTime");
  return SetTimeListProperty("EndDateTime", values);
}
bool CalendarDocument::GetCalendarDateTime(std::list<notes::TIMEDATE>* out) {
  ErrorStackEntry entry(&_errorStack, "GetCalendarDateTime");
  // Clears the list first, so a failed read leaves it empty.
  if (out != nullptr) out->clear();
  return GetTimeListProperty("CalendarDateTime", out);
}
bool CalendarDocument::SetCalendarDateTime(const notes::TIMEDATE& value) {
  ErrorStackEntry entry(&_errorStack, "SetCalendarDateTime");
  return SetTimeProperty("CalendarDateTime", &value) == notes::NOERROR;
}
bool CalendarDocument::SetTimeRange(const TimeRangeList& ranges) {
  ErrorStackEntry entry(&_errorStack, "SetTimeRange");
  return NotesDocument::SetTimeRange("TimeRange", ranges, kDocumentSummary);
}
bool CalendarDocument::GetForm(std::string* out) {
  ErrorStackEntry entry(&_errorStack, "GetForm");
  return GetTextProperty("Form", out) == notes::NOERROR;
}
bool CalendarDocument::SetForm(const std::string& form) {
  ErrorStackEntry entry(&_errorStack, "SetForm");
  // The state form follows: fCalItem for appointments, fMailItem for anything else.
  if (_state.noteHandle() != 0) (void)_state.SetForm(form == kAppointment ? "fCalItem" : "fMailItem");
  return SetTextProperty("Form", form) == notes::NOERROR;
}
bool CalendarDocument::GetAppointmentType(std::string* out) {
  ErrorStackEntry entry(&_errorStack, "GetAppointmentType");
  std::string value;
  // An empty state value counts as missing and falls back to the note.
  if (_state.noteHandle() != 0 && _state.GetTextProperty("AppointmentType", &value) == notes::NOERROR &&
      !value.empty()) {
    if (out != nullptr) *out = value;
    return true;
  }
  return GetTextProperty("AppointmentType", out) == notes::NOERROR;
}
bool CalendarDocument::GetSubject(std::u16string* out) {
  return readStateFirstText("Subject", out, "GetSubject");
}
bool CalendarDocument::GetLocation(std::u16string* out) {
  return readStateFirstText("Location", out, "GetLocation");
}
// Stores the subject with CR-LF turned into NUL line separators and converted to LMBCS. The byte
// count must fit the 16-bit length, so more than 65535 bytes fails with kTextTooLong.
bool CalendarDocument::SetSubject(const std::u16string& subject) {
  ErrorStackEntry entry(&_errorStack, "SetSubject");
  if (_note == 0) {
    _status = kNoNote;
    return false;
  }
  if (_state.noteHandle() != 0) (void)_state.ItemDelete("Subject");
  std::string text = lmbcsLines(crlfToNul(subject));
  if (text.size() > 0xFFFF) {
    _status = kTextTooLong;
    return false;
  }
  LmbcsText name("Subject");
  _status = notes::NSFItemSetText(_note, name.text(), text.data(), static_cast<notes::WORD>(text.size()));
  return _status == notes::NOERROR;
}
bool CalendarDocument::GetTopic(std::u16string* out) {
  ErrorStackEntry entry(&_errorStack, "GetTopic");
  return GetTextPropertyW("Topic", out) == notes::NOERROR;
}
bool CalendarDocument::GetDescription(std::u16string* out) {
  ErrorStackEntry entry(&_errorStack, "GetDescription");
  // Any body the state document holds wins, even an empty one.
  if (_state.noteHandle() != 0 && _state.GetCompositePropertyW("Body", out) == notes::NOERROR) return true;
  return GetCompositePropertyW("Body", out) == notes::NOERROR;
}
bool CalendarDocument::GetAlarm() {
  ErrorStackEntry entry(&_errorStack, "GetAlarm");
  std::int32_t alarm = 0;
  // A stored state value wins even when it is 0.
  if (_state.noteHandle() != 0 && _state.GetNumberProperty("$Alarm", &alarm)) return alarm != 0;
  return GetNumberProperty("$Alarm", &alarm) && alarm != 0;
}
bool CalendarDocument::GetAlarmOffset(std::int32_t* out) {
  ErrorStackEntry entry(&_errorStack, "GetAlarmOffset");
  if (_state.noteHandle() != 0 && _state.GetNumberProperty("$AlarmOffset", out)) return true;
  return GetNumberProperty("$AlarmOffset", out);
}
bool CalendarDocument::SetAlarm(std::int32_t value) {
  ErrorStackEntry entry(&_errorStack, "SetAlarm");
  if (_state.noteHandle() != 0) (void)_state.ItemDelete("$Alarm");
  return SetNumberProperty("$Alarm", value) == notes::NOERROR;
}
bool CalendarDocument::SetAlarmOffset(std::int32_t value) {
  ErrorStackEntry entry(&_errorStack, "SetAlarmOffset");
  if (_state.noteHandle() != 0) (void)_state.ItemDelete("$AlarmOffset");
  return SetNumberProperty("$AlarmOffset", value) == notes::NOERROR;
}
// The reverse order of the other getters: the note's value first, with the state note as fallback.
bool CalendarDocument::GetFreeBusy(std::string* out) {
  ErrorStackEntry entry(&_errorStack, "GetFreeBusy");
  std::string value;
  if (GetTextProperty("$BusyPriority", &value) == notes::NOERROR && !value.empty()) {
    if (out != nullptr) *out = value;
    return true;
  }
  return _state.noteHandle() != 0 && _state.GetTextProperty("$BusyPriority", out) == notes::NOERROR;
}
bool CalendarDocument::GetBusyName(std::u16string* out) {
  ErrorStackEntry entry(&_errorStack, "GetBusyName");
  std::u16string value;
  if (GetTextPropertyW("$BusyName", &value) == notes::NOERROR && !value.empty()) {
    if (out != nullptr) *out = value;
    return true;
  }
  return _state.noteHandle() != 0 && _state.GetTextPropertyW("$BusyName", out) == notes::NOERROR;
}
bool CalendarDocument::GetRef(notes::UNID* out) {
  ErrorStackEntry entry(&_errorStack, "GetRef");
  std::list<notes::UNID> refs;
  // Fails unless $REF holds exactly one UNID.
  if (GetRefList("$REF", &refs) != notes::NOERROR || refs.size() != 1) return false;
  if (out != nullptr) *out = refs.front();
  return true;
}
bool CalendarDocument::SetRef(const notes::UNID& parent) {
  ErrorStackEntry entry(&_errorStack, "SetRef");
  if (_state.noteHandle() != 0) (void)_state.SetRef(parent);
  return SetRefList("$REF", {parent}, kDocumentSummary) == notes::NOERROR;
}
bool CalendarDocument::IsRefNull() {
  notes::UNID ref;
  // True only when $REF holds exactly one UNID equal to a value-initialised UNID.
  return GetRef(&ref) && sameUnid(ref, notes::UNID{});
}
bool CalendarDocument::GetRelatedDate(std::list<notes::TIMEDATE>* out) {
  ErrorStackEntry entry(&_errorStack, "GetRelatedDate");
  if (out == nullptr) return false;
  out->clear();
  // Read only from the state note; an empty list counts as failure.
  return _state.noteHandle() != 0 && _state.GetTimeListProperty("RelatedDate", out) && !out->empty();
}
bool CalendarDocument::GetRelatedDate(notes::TIMEDATE* out, std::uint16_t index) {
  ErrorStackEntry entry(&_errorStack, "GetRelatedDate");
  return _state.noteHandle() != 0 && _state.GetTimePropertyByIndex("RelatedDate", index, out);
}
bool CalendarDocument::SetRelatedDate(const std::list<notes::TIMEDATE>& dates) {
  ErrorStackEntry entry(&_errorStack, "SetRelatedDate");
  return _state.noteHandle() != 0 && _state.SetTimeListProperty("RelatedDate", dates);
}
bool CalendarDocument::SetRelatedDate(const notes::TIMEDATE& date) {
  return SetRelatedDate(std::list<notes::TIMEDATE>{date});
}

// Seconds from the first start to the first end, or 0 when either is missing. An end before the
// start is moved forward in whole days. Example: start 23:00 and end 01:00 on the same date gives
// an end one day later and 7200.
std::int32_t CalendarDocument::GetDuration() {
  ErrorStackEntry entry(&_errorStack, "GetDuration");
  notes::TIMEDATE startValue;
  notes::TIMEDATE endValue;
  if (!GetStartDateTime(&startValue, 0) || !GetEndDateTime(&endValue, 0)) return 0;
  TimeDate start(startValue);
  TimeDate end(endValue);
  if (end < start) {
    if (start.GetJulianDay() == 0x3FFFFF) return 0;
    // Inside the 22 day bits this ends: the start is below the top day.
    while (end < start) end.AddDays(1);
  }
  return start.SecondsBetween(end);
}

// Uses the state note's stored value, low byte only. Otherwise it uses the weekday of the local
// start time, and 0 when there is neither.
std::uint8_t CalendarDocument::GetRecurFirstDayOfWeek() {
  ErrorStackEntry entry(&_errorStack, "GetRecurFirstDayOfWeek");
  std::uint32_t weekStart = 0;
  if (_state.noteHandle() != 0 && _state.GetRecurFirstDayOfWeek(&weekStart)) {
    return static_cast<std::uint8_t>(weekStart & 0xFF);
  }
  notes::TIMEDATE start;
  if (!GetStartDateTime(&start, 0)) return 0;
  return LocalCopy(start).GetDayOfWeek();
}

// Returns 0 until a checksum function has been installed.
std::uint32_t CalendarDocument::GetInstanceChecksum(std::uint16_t index) {
  const InstanceChecksum& checksum = instanceChecksum();
  return checksum ? checksum(*this, index) : 0;
}

// Reduces the comparison to 0 for equal and 1 for any difference.
int CalendarDocument::CompareProperty(notes::NOTEHANDLE other, const char* itemName) {
  return CmpProperty(other, itemName) == 0 ? 0 : 1;
}

// --- calendar tests ----------------------------------------------------------

bool CalendarDocument::IsCalRecurBase() {
  ErrorStackEntry entry(&_errorStack, "IsCalRecurBase");
  std::string form;
  // A base has OrgRepeat set, an Appointment or Notice form and neither $REF nor tmp$REF. An
  // instance, below, needs the Appointment form and either reference.
  return GetTextBoolProperty("OrgRepeat", false) && GetForm(&form) &&
         (form == kAppointment || form == "Notice") && ItemIsPresent("$REF") == 0 &&
         ItemIsPresent("tmp$REF") == 0;
}

bool CalendarDocument::IsCalRecurInstance() {
  ErrorStackEntry entry(&_errorStack, "IsCalRecurInstance");
  std::string form;
  return GetForm(&form) && form == kAppointment &&
         (ItemIsPresent("$REF") != 0 || ItemIsPresent("tmp$REF") != 0) &&
         GetTextBoolProperty("OrgRepeat", false);
}

bool CalendarDocument::IsCalDoc46() {
  ErrorStackEntry entry(&_errorStack, "IsCalDoc46");
  // True for a database flagged by IsDb46 or for a note without $CSVersion.
  return IsDb46() || ItemIsPresent("$CSVersion") == 0;
}

bool CalendarDocument::IsInviteNotice() {
  std::string type;
  return GetTextProperty("NoticeType", &type) == notes::NOERROR && (type == "I" || type == "L");
}
bool CalendarDocument::IsUpdateNotice() {
  std::string type;
  return GetTextProperty("NoticeType", &type) == notes::NOERROR && type == "U";
}
bool CalendarDocument::IsCancelNotice() {
  std::string type;
  if (GetTextProperty("NoticeType", &type) != notes::NOERROR) return false;
  if (type == "C") return true;
  std::string status;
  // Type "C", or type "S" with OrgStatus "5", counts as a cancel.
  return type == "S" && GetTextProperty("OrgStatus", &status) == notes::NOERROR && status == "5";
}

// Only notices with $CSVersion "2" are filtered, by comparing the first RepeatInstanceDates
// entries, where a missing date counts as a zero time. RescheduleWhich "0" needs equal dates. "2"
// needs this instance at or before the notice's date, and "3" at or after it. Any other value
// applies.
bool CalendarDocument::NoticeAppliesToInstance(CalendarDocument& notice) {
  ErrorStackEntry entry(&_errorStack, "NoticeAppliesToInstance");
  std::string version;
  if (notice.GetTextProperty("$CSVersion", &version) != notes::NOERROR || version != "2") return true;
  notes::TIMEDATE mine{};
  notes::TIMEDATE theirs{};
  if (!GetTimePropertyByIndex("RepeatInstanceDates", 0, &mine)) mine = notes::TIMEDATE{};
  if (!notice.GetTimePropertyByIndex("RepeatInstanceDates", 0, &theirs)) theirs = notes::TIMEDATE{};
  std::string which;
  (void)notice.GetTextProperty("RescheduleWhich", &which);
  TimeDate a(mine);
  TimeDate b(theirs);
  if (which == "0") return a == b;
  if (which == "2") return a <= b;
  if (which == "3") return a >= b;
  return true;
}

// --- reference ids -----------------------------------------------------------

std::uint32_t CalendarDocument::GenerateReferenceId(std::uint16_t index) {
  ErrorStackEntry entry(&_errorStack, "GenerateReferenceId");
  notes::UNID own{};
  (void)GetUNID(&own);
  notes::TIMEDATE date;
  notes::UNID parent;
  if (GetTimePropertyByIndex("RepeatInstanceDates", index, &date) && GetRef(&parent)) {
    return generateReferenceId(own, &parent, &date);
  }
  return generateReferenceId(own, nullptr, nullptr);
}

// Returns a stored non-zero id. Otherwise it generates one, stores it on the state note and
// returns the result of that write. Fails with 0 when there is no state note.
bool CalendarDocument::GetReferenceID(std::uint32_t* out, std::uint16_t index) {
  ErrorStackEntry entry(&_errorStack, "GetReferenceID");
  if (out != nullptr) *out = 0;
  if (_state.noteHandle() == 0) return false;
  std::uint32_t id = 0;
  if (_state.GetReferenceID(&id, index) && id != 0) {
    if (out != nullptr) *out = id;
    return true;
  }
  id = GenerateReferenceId(index);
  if (out != nullptr) *out = id;
  return _state.SetReferenceID(id, index);
}

// Uses a stored parent id if there is one. Otherwise it opens the parent's state note by the $REF
// UNID and reads its index-0 id. A $REF equal to this note's own UNID fails.
bool CalendarDocument::GetParentReferenceID(std::uint32_t* out) {
  ErrorStackEntry entry(&_errorStack, "GetParentReferenceID");
  if (_state.noteHandle() != 0 && _state.GetParentReferenceID(out)) return true;
  notes::UNID parent;
  notes::UNID own;
  if (!GetRef(&parent) || !_state.GetUNID(&own) || sameUnid(parent, own)) return false;
  CalStateDoc parentState(_state.databaseHandle());
  return parentState.Open(parent) == notes::NOERROR && parentState.GetReferenceID(out, 0);
}

// --- folders and responses ---------------------------------------------------

bool CalendarDocument::folderCall(const std::string& folder, bool add) {
  // Folder calls take note ids, so the note must be open and already saved.
  if (_note == 0 || _noteId == 0) {
    _status = kNoNote;
    return false;
  }
  LmbcsText name(folder);
  notes::NOTEID folderId = 0;
  if ((_status = notes::NIFFindDesignNote(_db, name.text(), kAllNoteClasses, &folderId)) != notes::NOERROR) {
    return false;
  }
  notes::DHANDLE table = notes::NULLHANDLE;
  // The table holds only this note's id and is destroyed on every path after it is made.
  if ((_status = notes::IDCreateTable(sizeof(notes::NOTEID), &table)) != notes::NOERROR) return false;
  _status = notes::IDInsert(table, _noteId, nullptr);
  if (_status == notes::NOERROR) {
    _status = add ? notes::FolderDocAdd(_db, _db, folderId, table, 0)
                  : notes::FolderDocRemove(_db, _db, folderId, table, 0);
  }
  notes::IDDestroyTable(table);
  // A note that is not in the folder is as removed as can be.
  if (!add && notes::ERR(_status) == notes::ERR_NOTE_NOT_IN_FOLDER) _status = notes::NOERROR;
  return _status == notes::NOERROR;
}

bool CalendarDocument::AddToFolder(const std::string& folder) {
  ErrorStackEntry entry(&_errorStack, "AddToFolder");
  return folderCall(folder, true);
}

bool CalendarDocument::RemoveFromFolder(const std::string& folder) {
  ErrorStackEntry entry(&_errorStack, "RemoveFromFolder");
  return folderCall(folder, false);
}

std::uint32_t CalendarDocument::GetResponseCount() {
  if (_note == 0) return 0;
  notes::DWORD count = 0;
  notes::NSFNoteGetInfo(_note, notes::_NOTE_RESPONSE_COUNT, &count);
  return count;
}

namespace {

// The note ids of the response table of a note opened with it.
bool readResponses(notes::NOTEHANDLE note, std::list<notes::NOTEID>* out) {
  notes::DHANDLE table = notes::NULLHANDLE;
  notes::NSFNoteGetInfo(note, notes::_NOTE_RESPONSES, &table);
  // A note opened without a response table gives an empty list and success.
  if (table == notes::NULLHANDLE) return true;
  notes::DWORD id = 0;
  // IDScan is called with first set once, then cleared, until it reports no more ids.
  for (notes::BOOL first = notes::TRUE; notes::IDScan(table, first, &id) != 0; first = notes::FALSE) {
    out->push_back(id);
  }
  return true;
}

}  // namespace

// Reopens the note by id with its response table, so the note must be saved. A zero response count
// returns an empty list without reopening.
bool CalendarDocument::GetChildNoteIDList(std::list<notes::NOTEID>* out) {
  ErrorStackEntry entry(&_errorStack, "GetChildNoteIDList");
  if (out == nullptr) return false;
  out->clear();
  if (GetResponseCount() == 0) return true;
  notes::NOTEHANDLE reopened = 0;
  _status = notes::NSFNoteOpen(_db, _noteId, notes::OPEN_RESPONSE_ID_TABLE, &reopened);
  if (_status != notes::NOERROR) {
    _errorStack.AddMessage("Unable to reopen doc with response table");
    return false;
  }
  readResponses(reopened, out);
  notes::NSFNoteClose(reopened);
  return true;
}

// Uses the current handle, so the note must have been opened with its response table. Otherwise it
// fails and leaves out untouched.
bool CalendarDocument::GetOpenedChildNoteIDList(std::list<notes::NOTEID>* out) {
  if (out == nullptr || _note == 0) return false;
  notes::DHANDLE table = notes::NULLHANDLE;
  notes::NSFNoteGetInfo(_note, notes::_NOTE_RESPONSES, &table);
  if (table == notes::NULLHANDLE) return false;
  out->clear();
  return readResponses(_note, out);
}

// Opens the note by UNID just to read its responses, then closes it.
bool GetChildNoteIDListByUNID(notes::DBHANDLE db, const notes::UNID& unid, std::list<notes::NOTEID>* out) {
  if (out == nullptr) return false;
  out->clear();
  notes::NOTEHANDLE note = 0;
  if (notes::NSFNoteOpenByUNID(db, &unid, notes::OPEN_RESPONSE_ID_TABLE, &note) != notes::NOERROR)
    return false;
  readResponses(note, out);
  notes::NSFNoteClose(note);
  return true;
}

// Deletes every pointed-to document, so the list owns them and they must not be deleted elsewhere.
void clearDocumentList(std::vector<NotesDocument*>& documents) {
  for (NotesDocument* doc : documents) delete doc;
  documents.clear();
}

void clearDocumentList(std::vector<CalendarDocument*>& documents) {
  for (CalendarDocument* doc : documents) delete doc;
  documents.clear();
}

}  // namespace qvnotes
