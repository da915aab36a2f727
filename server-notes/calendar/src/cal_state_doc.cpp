// The calendar state document and its stored items.
#include "qvnotes/cal_state_doc.h"

#include <algorithm>
#include <cstring>

#include "notes/nsfnote.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/time_date.h"

namespace qvnotes {

namespace {

constexpr const char* kForm = "Form";
// Create writes this form value when it has to make the state note afresh. For appointments,
// CalendarDocument::SetForm writes the same text through SetForm.
constexpr const char* kStateForm = "fCalItem";
constexpr const char* kReferenceId = "ReferenceID";
// ReferenceIDLst holds one id per index. SetReferenceID also copies the index-0 id into the single
// ReferenceID item, so ReferenceID always follows the first list entry.
constexpr const char* kReferenceIdList = "ReferenceIDLst";
constexpr const char* kParentReferenceId = "ReferenceIDParent";
constexpr const char* kQVHSequence = "QVHSequence";
constexpr const char* kDeviceSequence = "DeviceSequence";
constexpr const char* kNotesSequence = "NotesSequence";
constexpr const char* kNotesSequenceTime = "NotesSequenceTime";
constexpr const char* kCheckSum = "CheckSum";
constexpr const char* kLastUpdate = "LastUpdate";
constexpr const char* kRecurWeekStart = "RecurWeekStart";
constexpr const char* kRef = "$REF";
// Flags value passed to SetRefList when $REF and LastUpdate are written.
constexpr notes::WORD kSummary = 4;

// Number lists store signed 32-bit values, so each id's bits are carried over as they are. For
// example, 4294967295 is stored as -1, and getList's cast back turns it into 4294967295 again.
std::list<std::int32_t> toSigned(const std::list<std::uint32_t>& values) {
  std::list<std::int32_t> out;
  for (std::uint32_t v : values) out.push_back(static_cast<std::int32_t>(v));
  return out;
}

}  // namespace

notes::STATUS CalStateDoc::Open(notes::NOTEID noteId) {
  ErrorStackEntry entry(&_errorStack, "Open");
  return NotesDocument::Open(noteId);
}

notes::STATUS CalStateDoc::Open(const notes::UNID& unid) {
  ErrorStackEntry entry(&_errorStack, "Open");
  return NotesDocument::Open(&unid, nullptr, nullptr);
}

// Attaches this state note to a calendar document. It opens the note whose UNID is made from the
// document's OID, or makes a new one with that OID, and then makes sure a reference id and the
// parent link are present. _amended tells the caller whether this call wrote either of them.
notes::STATUS CalStateDoc::Create(CalendarDocument& document) {
  ErrorStackEntry entry(&_errorStack, "Create");
  // Drops any note held from an earlier use, and resets _amended so it reflects only this call.
  Close();
  _amended = false;
  if (_db == 0) return _status = kNoDatabase;
  notes::ORIGINATORID oid;
  if (!document.GetOID(&oid)) return _status = kNoNote;
  // The state note shares the mail note's UNID, which is the File and Note parts of the OID, so
  // each can be found from the other.
  const notes::UNID unid{oid.File, oid.Note};
  if (NotesDocument::Open(&unid, nullptr, nullptr) != notes::NOERROR || ItemIsPresent(kForm) == 0) {
    // Missing, or a note without a form: made afresh under the same id.
    Close();
    if (notes::STATUS s = NotesDocument::Create(); s != notes::NOERROR) return _status = s;
    // Setting the whole OID gives the new note the same UNID as the calendar document, so the next
    // Create by UNID finds it.
    notes::NSFNoteSetInfo(_note, notes::_NOTE_OID, &oid);
    if (notes::STATUS s = SetTextProperty(kForm, kStateForm); s != notes::NOERROR) return _status = s;
  }
  // A zero id counts as missing. Index 0 is written both to ReferenceIDLst and to ReferenceID.
  std::uint32_t id = 0;
  if (!GetReferenceID(&id, 0) || id == 0) {
    (void)SetReferenceID(document.GenerateReferenceId(0), 0);
    _amended = true;
  }
  notes::UNID parent;
  // GetRef succeeds only when the document's $REF holds exactly one UNID; any other shape leaves
  // the state's $REF untouched.
  if (document.GetRef(&parent)) {
    // A link that already names the parent alone is left as it is stored.
    std::list<notes::UNID> stored;
    // With a zero _noteId the link is written without reading what is stored.
    if (_noteId == 0 || GetRefList(kRef, &stored) != notes::NOERROR || stored.size() != 1 ||
        std::memcmp(&stored.front(), &parent, sizeof parent) != 0) {
      (void)SetRef(parent);
      _amended = true;
    }
  }
  // Reports success even when the reference id or $REF write failed, because their results are
  // discarded above.
  return _status = notes::NOERROR;
}

// Zeroes *out first, so a failed read leaves 0. A null out only tests whether entry index can be
// read. The stored signed number is handed back with the same bits as unsigned.
bool CalStateDoc::getListEntry(const char* item, std::uint32_t* out, std::uint16_t index, const char* label) {
  ErrorStackEntry entry(&_errorStack, label);
  if (out != nullptr) *out = 0;
  std::int32_t value = 0;
  if (!GetNumberPropertyByIndex(item, index, &value)) return false;
  if (out != nullptr) *out = static_cast<std::uint32_t>(value);
  return true;
}

// Clears the list before reading, so a failed read leaves it empty rather than holding old values.
bool CalStateDoc::getList(const char* item, std::list<std::uint32_t>* out, const char* label) {
  ErrorStackEntry entry(&_errorStack, label);
  if (out == nullptr) return false;
  out->clear();
  std::list<std::int32_t> values;
  if (!GetNumberListProperty(item, &values)) return false;
  for (std::int32_t v : values) out->push_back(static_cast<std::uint32_t>(v));
  return true;
}

bool CalStateDoc::setList(const char* item, const std::list<std::uint32_t>& values, const char* label) {
  ErrorStackEntry entry(&_errorStack, label);
  return SetNumberListProperty(item, toSigned(values));
}

bool CalStateDoc::GetQVHSequence(std::uint32_t* out, std::uint16_t index) {
  return getListEntry(kQVHSequence, out, index, "GetQVHSequence");
}
bool CalStateDoc::GetQVHSequence(std::list<std::uint32_t>* out) {
  return getList(kQVHSequence, out, "GetQVHSequence");
}
// Writes a single entry; values above 0x7FFFFFFF are stored negative, as in toSigned.
bool CalStateDoc::SetQVHSequence(std::uint32_t value, std::uint16_t index) {
  ErrorStackEntry entry(&_errorStack, "SetQVHSequence");
  return SetNumberPropertyByIndex(kQVHSequence, index, static_cast<std::int32_t>(value));
}
bool CalStateDoc::SetQVHSequence(const std::list<std::uint32_t>& values) {
  return setList(kQVHSequence, values, "SetQVHSequence");
}
bool CalStateDoc::GetDeviceSequence(std::uint32_t* out, std::uint16_t index) {
  return getListEntry(kDeviceSequence, out, index, "GetDeviceSequence");
}
bool CalStateDoc::GetDeviceSequence(std::list<std::uint32_t>* out) {
  return getList(kDeviceSequence, out, "GetDeviceSequence");
}
bool CalStateDoc::SetDeviceSequence(const std::list<std::uint32_t>& values) {
  return setList(kDeviceSequence, values, "SetDeviceSequence");
}

// Stored signed; UpdateNotesSequence compares it to the OID sequence after casting it to unsigned.
bool CalStateDoc::GetNotesSequence(std::int32_t* out) {
  ErrorStackEntry entry(&_errorStack, "GetNotesSequence");
  return GetNumberProperty(kNotesSequence, out);
}
bool CalStateDoc::SetNotesSequence(std::int32_t value) {
  ErrorStackEntry entry(&_errorStack, "SetNotesSequence");
  return SetNumberProperty(kNotesSequence, value) == notes::NOERROR;
}
bool CalStateDoc::GetNotesSequenceTime(notes::TIMEDATE* out) {
  ErrorStackEntry entry(&_errorStack, "GetNotesSequenceTime");
  return GetTimeProperty(kNotesSequenceTime, out);
}
bool CalStateDoc::SetNotesSequenceTime(const notes::TIMEDATE& value) {
  ErrorStackEntry entry(&_errorStack, "SetNotesSequenceTime");
  return SetTimeProperty(kNotesSequenceTime, &value) == notes::NOERROR;
}

// Index 0 reads the single ReferenceID item; any other index reads that entry of ReferenceIDLst.
// *out is 0 whenever the read fails.
bool CalStateDoc::GetReferenceID(std::uint32_t* out, std::uint16_t index) {
  if (index != 0) return getListEntry(kReferenceIdList, out, index, "GetReferenceID");
  ErrorStackEntry entry(&_errorStack, "GetReferenceID");
  if (out != nullptr) *out = 0;
  std::uint32_t id = 0;
  if (!GetNumberProperty(kReferenceId, &id)) return false;
  if (out != nullptr) *out = id;
  return true;
}
bool CalStateDoc::GetReferenceID(std::list<std::uint32_t>* out) {
  return getList(kReferenceIdList, out, "GetReferenceID");
}
// The list entry is always written. For index 0 the result is the status of the ReferenceID write
// alone, and the list write's result is dropped.
bool CalStateDoc::SetReferenceID(std::uint32_t id, std::uint16_t index) {
  ErrorStackEntry entry(&_errorStack, "SetReferenceID");
  // The list keeps the id's 32 bits as a signed number, ReferenceID as an
  // unsigned one.
  bool listed = SetNumberPropertyByIndex(kReferenceIdList, index, static_cast<std::int32_t>(id));
  if (index != 0) return listed;
  return SetNumberProperty(kReferenceId, id) == notes::NOERROR;
}
// An empty list writes nothing and fails. Otherwise ReferenceID gets the first id, which matches
// index 0 of the list.
bool CalStateDoc::SetReferenceID(const std::list<std::uint32_t>& ids) {
  ErrorStackEntry entry(&_errorStack, "SetReferenceID");
  if (ids.empty()) return false;
  (void)SetNumberListProperty(kReferenceIdList, toSigned(ids));
  return SetNumberProperty(kReferenceId, ids.front()) == notes::NOERROR;
}
bool CalStateDoc::GetParentReferenceID(std::uint32_t* out) {
  ErrorStackEntry entry(&_errorStack, "GetParentReferenceID");
  return GetNumberProperty(kParentReferenceId, out);
}
bool CalStateDoc::SetParentReferenceID(std::int32_t id) {
  ErrorStackEntry entry(&_errorStack, "SetParentReferenceID");
  return SetNumberProperty(kParentReferenceId, id) == notes::NOERROR;
}

// Reads the UNIDs kept in LastUpdate; SetMostRecentUpdateNotice replaces the whole list.
bool CalStateDoc::GetMostRecentUpdateNotice(std::list<notes::UNID>* out) {
  ErrorStackEntry entry(&_errorStack, "GetMostRecentUpdateNotice");
  return GetRefList(kLastUpdate, out) == notes::NOERROR;
}
bool CalStateDoc::SetMostRecentUpdateNotice(const std::list<notes::UNID>& notices) {
  ErrorStackEntry entry(&_errorStack, "SetMostRecentUpdateNotice");
  return SetRefList(kLastUpdate, notices, kSummary) == notes::NOERROR;
}
// CalendarDocument::GetRecurFirstDayOfWeek keeps only the low byte of this value.
bool CalStateDoc::GetRecurFirstDayOfWeek(std::uint32_t* out) {
  ErrorStackEntry entry(&_errorStack, "GetRecurFirstDayOfWeek");
  return GetNumberProperty(kRecurWeekStart, out);
}
bool CalStateDoc::SetForm(const std::string& form) {
  ErrorStackEntry entry(&_errorStack, "SetForm");
  return SetTextProperty(kForm, form) == notes::NOERROR;
}
// Replaces $REF with a one-entry list, which is the shape Create treats as already up to date.
bool CalStateDoc::SetRef(const notes::UNID& parent) {
  ErrorStackEntry entry(&_errorStack, "SetRef");
  return SetRefList(kRef, {parent}, kSummary) == notes::NOERROR;
}
// One checksum per calendar date, as written by SetAsProcessed.
bool CalStateDoc::GetCzechSum(std::list<std::uint32_t>* out) {
  return getList(kCheckSum, out, "GetCzechSum");
}
bool CalStateDoc::SetCzechSum(const std::list<std::uint32_t>& sums) {
  return setList(kCheckSum, sums, "SetCzechSum");
}

// Does nothing when no note is open. Otherwise the note takes the new OID, and its note id is
// zeroed both in the handle and in _noteId.
void CalStateDoc::adoptOriginatorId(const notes::ORIGINATORID& oid) {
  if (_note == 0) return;
  notes::NSFNoteSetInfo(_note, notes::_NOTE_OID, &oid);
  notes::NSFNoteSetInfo(_note, notes::_NOTE_ID, nullptr);
  _noteId = 0;
}

// Copies the document's OID sequence and sequence time into NotesSequence and NotesSequenceTime.
// It returns true when bump is set or when the stored pair differed. Example: stored 3, OID 3,
// bump set: 4 is written with a zero time and the call returns true. Without bump, with equal
// values, the same values are rewritten and it returns false. If the OID cannot be read, nothing
// is written.
bool CalStateDoc::UpdateNotesSequence(CalendarDocument& document, bool bump) {
  ErrorStackEntry entry(&_errorStack, "UpdateNotesSequence");
  bool changed = false;
  notes::ORIGINATORID oid;
  if (!document.GetOID(&oid)) return false;
  if (bump) {
    // Only this local copy of the OID changes; the document's own OID is left as it is.
    oid.Sequence += 1;
    oid.SequenceTime = notes::TIMEDATE{};
    changed = true;
  }
  std::int32_t storedSequence = 0;
  notes::TIMEDATE storedTime{};
  // Missing items read as 0 and a zero time, so an OID with sequence 0 and a zero time counts as
  // unchanged.
  if (!GetNotesSequence(&storedSequence)) storedSequence = 0;
  if (!GetNotesSequenceTime(&storedTime)) storedTime = notes::TIMEDATE{};
  if (static_cast<std::uint32_t>(storedSequence) != oid.Sequence ||
      !(TimeDate(storedTime) == TimeDate(oid.SequenceTime))) {
    changed = true;
  }
  (void)SetNotesSequence(static_cast<std::int32_t>(oid.Sequence));
  (void)SetNotesSequenceTime(oid.SequenceTime);
  return changed;
}

// Records the sequence, then one checksum per CalendarDateTime entry, with the index capped at
// 65535 because indexes are 16 bits. Example: three dates give checksums for indexes 0, 1 and 2.
// No dates give one checksum for index 0, so CheckSum is never written empty.
void CalStateDoc::SetAsProcessed(CalendarDocument& document, bool bump) {
  ErrorStackEntry entry(&_errorStack, "SetAsProcessed");
  (void)UpdateNotesSequence(document, bump);
  std::list<notes::TIMEDATE> dates;
  if (!document.GetCalendarDateTime(&dates)) dates.clear();
  std::list<std::uint32_t> sums;
  auto count = static_cast<std::uint16_t>(std::min<std::size_t>(dates.size(), 0xFFFF));
  for (std::uint16_t i = 0; i < count; ++i) sums.push_back(document.GetInstanceChecksum(i));
  if (sums.empty()) sums.push_back(document.GetInstanceChecksum(0));
  (void)SetCzechSum(sums);
}

}  // namespace qvnotes
