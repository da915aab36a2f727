// The attendees of a meeting and their status: the series' invitees of a
// repeating meeting, removed invitees, and the latest reply of each.
#include <string>

#include "qvnotes/attendee_status.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/notes_names.h"
#include "qvnotes/reference_ids.h"
#include "qvnotes/time_date.h"

namespace qvnotes {
namespace {

constexpr const char* kRequired = "RequiredAttendees";
constexpr const char* kOptional = "OptionalAttendees";
constexpr const char* kUninvited = "Uninvited";
// An instance of the older format names its parent by $REF; a chain of such
// references that leads round in a circle ends after this many steps.
constexpr int kMaxParentHops = 8;

// A failed read yields an empty list rather than whatever was partly read.
AttendeeList::Names readNames(NotesDocument& document, const char* item) {
  AttendeeList::Names names;
  if (document.GetTextListPropertyW(item, &names, true) != notes::NOERROR) names.clear();
  return names;
}

// A stored empty list holds one empty entry: it marks the lists as worked out.
void writeNames(NotesDocument& document, const char* item, const AttendeeList::Names& names) {
  (void)document.SetTextListPropertyW(item, names.empty() ? AttendeeList::Names{u""} : names, true);
}

}  // namespace

// Keeps one entry per normalized name, compared case-insensitively in ASCII. A later entry
// replaces the status only when its replyTime is strictly newer. Example: ("A", accepted, 100)
// then ("a", declined, 50) keeps accepted at 100. Empty names are ignored.
void addAttendeeStatus(AttendeeStatusList& list, std::u16string_view name, std::uint8_t status,
                       std::int32_t replyTime) {
  if (name.empty()) return;
  std::u16string normal = NormalizeName(name);
  for (AttendeeStatus& element : list) {
    if (!equalsAsciiNoCase(element.name, normal)) continue;
    if (element.replyTime < replyTime) {
      element.status = status;
      element.replyTime = replyTime;
    }
    return;
  }
  list.push_back(AttendeeStatus{std::move(normal), status, replyTime});
}

// The state note's AppointmentType is read first; only the value "3" counts here.
bool CalendarDocument::isMeeting() {
  std::string type;
  return GetAppointmentType(&type) && type == "3";
}

// For a repeating base of the newer format, stores on the state note the base's own lists plus the
// names common to every dated instance. Always returns true.
bool CalendarDocument::MergeSeriesAttendees() {
  ErrorStackEntry entry(&_errorStack, "MergeSeriesAttendees");
  if (!isMeeting() || IsCalDoc46() || !IsCalRecurBase() || _state.noteHandle() == 0) return true;
  // Names are only worked out once. writeNames stores even an empty list as one empty entry, so
  // this test also stops later recomputation.
  if (_state.ItemIsPresent(kRequired) != 0 || _state.ItemIsPresent(kOptional) != 0) return true;

  AttendeeList required(readNames(*this, kRequired));
  AttendeeList optional(readNames(*this, kOptional));
  AttendeeList uninvited(readNames(*this, kUninvited));

  std::list<notes::NOTEID> children;
  (void)GetChildNoteIDList(&children);
  bool first = true;
  AttendeeList allRequired;
  AttendeeList allOptional;
  AttendeeList allUninvited;
  for (notes::NOTEID id : children) {
    CalendarDocument instance(_db, stateDatabase());
    // An instance without CalendarDateTime is skipped and does not narrow the shared names.
    if (instance.Open(id, 0) != notes::NOERROR || instance.ItemIsPresent("CalendarDateTime") == 0) continue;
    AttendeeList r(readNames(instance, kRequired));
    AttendeeList o(readNames(instance, kOptional));
    AttendeeList u(readNames(instance, kUninvited));
    // A name removed on an instance was invited there.
    r.AddMissing(u.names());
    o.AddMissing(u.names());
    // The first instance seeds the sets, and each later one narrows them. Example: instances with
    // {A,B} and {B,C} leave only B.
    if (first) {
      allRequired = r;
      allOptional = o;
      allUninvited = u;
      first = false;
    } else {
      allRequired.RetainOnly(r);
      allOptional.RetainOnly(o);
      allUninvited.RetainOnly(u);
    }
  }
  required.AddMissing(allRequired.names());
  optional.AddMissing(allOptional.names());
  uninvited.AddMissing(allUninvited.names());
  writeNames(_state, kRequired, required.names());
  writeNames(_state, kOptional, optional.names());
  writeNames(_state, kUninvited, uninvited.names());
  return true;
}

// Merges first, then prefers the state note's item when present and falls back to the note's own
// item.
bool CalendarDocument::readSeriesList(const char* item, AttendeeList::Names* out) {
  (void)MergeSeriesAttendees();
  if (_state.noteHandle() != 0 && _state.ItemIsPresent(item) != 0) {
    out->clear();
    return _state.GetTextListPropertyW(item, out, true) == notes::NOERROR;
  }
  return GetTextListPropertyW(item, out, true) == notes::NOERROR;
}

bool CalendarDocument::GetRequiredAttendees(AttendeeList::Names* out) {
  return readSeriesList(kRequired, out);
}
bool CalendarDocument::GetOptionalAttendees(AttendeeList::Names* out) {
  return readSeriesList(kOptional, out);
}
bool CalendarDocument::GetRemoveAttendees(AttendeeList::Names* out) {
  return readSeriesList(kUninvited, out);
}

bool CalendarDocument::CalcRequiredAttendees(AttendeeList& required, AttendeeList& optional) {
  return calcRequiredAttendees(required, optional, kMaxParentHops);
}

// The list references are filled in, and the result is true when either list is non-empty after
// uninvited names are removed. An older-format instance takes its lists from the parent named by
// $REF, with at most parentHopsLeft steps.
bool CalendarDocument::calcRequiredAttendees(AttendeeList& required, AttendeeList& optional,
                                             int parentHopsLeft) {
  ErrorStackEntry entry(&_errorStack, "CalcRequiredAttendees");
  if (!isMeeting()) return false;
  AttendeeList::Names removed;
  if (IsCalDoc46()) {
    if (IsCalRecurInstance()) {
      notes::UNID parentUnid{};
      if (parentHopsLeft <= 0 || !GetRef(&parentUnid)) return false;
      CalendarDocument parent(_db, stateDatabase());
      // A parent that resolves to this same note would recurse on itself, so it ends the walk.
      if (parent.OpenWithState(parentUnid) != notes::NOERROR || parent.noteId() == _noteId) return false;
      return parent.calcRequiredAttendees(required, optional, parentHopsLeft - 1);
    }
    // An older-format base reads its own items; the newer format goes through the merged series
    // lists.
    required.names() = readNames(*this, kRequired);
    optional.names() = readNames(*this, kOptional);
    removed = readNames(*this, kUninvited);
  } else {
    required.names().clear();
    optional.names().clear();
    (void)GetRequiredAttendees(&required.names());
    (void)GetOptionalAttendees(&optional.names());
    (void)GetRemoveAttendees(&removed);
  }
  required.RemoveAll(removed);
  optional.RemoveAll(removed);
  return !required.names().empty() || !optional.names().empty();
}

// Required names first, then optional names not already present. It returns false when there are
// no attendees or when this is not a meeting.
bool CalendarDocument::GetAllAttendees(AttendeeList& out) {
  AttendeeList optional;
  bool any = CalcRequiredAttendees(out, optional);
  if (any) out.AddMissing(optional.names());
  return any;
}

// Builds each attendee's latest status from the response notes. A response needs Principal,
// NoticeType, PostedDate and SequenceNum, and it is skipped if it is older than the meeting's
// SequenceNum, names a removed attendee, or does not apply to this instance. Every attendee
// without a reply is then added with no-reply status.
bool CalendarDocument::GetAttendeeStatus(AttendeeStatusList* out) {
  ErrorStackEntry entry(&_errorStack, "GetAttendeeStatus");
  out->clear();
  if (!isMeeting()) return true;
  if (_note == 0) {
    _status = 1;
    _errorStack.AddMessage("Missing note handle");
    return false;
  }
  std::int32_t sequence = 0;
  if (!GetNumberProperty("SequenceNum", &sequence)) {
    _status = 1;
    _errorStack.AddMessage("Missing sequence number");
    return false;
  }
  AttendeeList removed;
  (void)GetRemoveAttendees(&removed.names());

  std::list<notes::NOTEID> responses;
  notes::UNID parentUnid{};
  // Responses to an instance of the newer format hang off its series parent;
  // NoticeAppliesToInstance picks out those that fit this instance.
  if (IsCalRecurInstance() && !IsCalDoc46()) {
    if (GetRef(&parentUnid)) (void)GetChildNoteIDListByUNID(_db, parentUnid, &responses);
  } else {
    (void)GetChildNoteIDList(&responses);
  }
  for (notes::NOTEID id : responses) {
    CalendarDocument response(_db, stateDatabase());
    if (response.NotesDocument::Open(id) != notes::NOERROR) continue;
    std::u16string principal;
    std::string noticeType;
    notes::TIMEDATE posted{};
    std::int32_t responseSequence = 0;
    if (response.GetTextPropertyW("Principal", &principal) != notes::NOERROR ||
        response.GetTextProperty("NoticeType", &noticeType) != notes::NOERROR ||
        !response.GetTimeProperty("PostedDate", &posted) ||
        !response.GetNumberProperty("SequenceNum", &responseSequence)) {
      continue;
    }
    if (!NoticeAppliesToInstance(response) || removed.Contains(principal) || responseSequence < sequence)
      continue;
    // The reply time is the posted time in Unix seconds, cut to 32 bits.
    const auto replyTime = static_cast<std::int32_t>(ToUnixTime(posted));
    addAttendeeStatus(*out, principal, attendeeStatusFromNoticeType(noticeType), replyTime);
    std::u16string delegee;
    // A delegation also lists the delegee as not yet replied at the same time. Only a strictly
    // later reply from the delegee replaces that entry.
    if (noticeType == "D" && response.GetTextPropertyW("Delegee", &delegee) == notes::NOERROR) {
      addAttendeeStatus(*out, delegee, kStatusNoReply, replyTime);
    }
  }
  AttendeeList all;
  (void)GetAllAttendees(all);
  // A time of 0 never beats a recorded reply, and names already present are not added twice.
  for (const std::u16string& name : all.names()) addAttendeeStatus(*out, name, kStatusNoReply, 0);
  return true;
}

// Puts the user's own status first, taken from this note's NoticeType. Without a busy name only
// the attendee list is filled; with one, a non-meeting returns an empty list.
bool CalendarDocument::GetMyStatusW(AttendeeStatusList* out) {
  ErrorStackEntry entry(&_errorStack, "GetMyStatusW");
  out->clear();
  std::u16string me;
  (void)GetBusyName(&me);
  if (!me.empty()) {
    if (!isMeeting()) return true;
    std::string noticeType;
    if (GetTextProperty("NoticeType", &noticeType) != notes::NOERROR) return false;
    std::string priority;
    (void)GetFreeBusy(&priority);
    // Accepted but shown as "tentative" in the user's free time.
    if (noticeType == "A" && priority == "2") noticeType = "P";
    // A no-reply code is not recorded for the user, who is then added with the other attendees
    // below.
    if (std::uint8_t code = attendeeStatusFromNoticeType(noticeType); code != kStatusNoReply) {
      addAttendeeStatus(*out, me, code, 0);
    }
  }
  AttendeeList all;
  (void)GetAllAttendees(all);
  for (const std::u16string& name : all.names()) addAttendeeStatus(*out, name, kStatusNoReply, 0);
  return true;
}

}  // namespace qvnotes
