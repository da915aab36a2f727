// The series operations that change documents: the per-occurrence sync
// state after the Notes client recreated instance documents, the series'
// attendees, the adoption of the majority instance's values, a reschedule
// notice, and taking a repeating invitation into the calendar.
#include <algorithm>
#include <cstring>
#include <map>

#include "qvnotes/cal_rpt.h"
#include "qvnotes/instance_documents.h"
#include "qvnotes/notes_names.h"
#include "qvnotes/time_date.h"

namespace qvnotes {

namespace {

bool sameTimes(const std::list<notes::TIMEDATE>& a, const std::list<notes::TIMEDATE>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const notes::TIMEDATE& x, const notes::TIMEDATE& y) {
                      return x.Innards[0] == y.Innards[0] && x.Innards[1] == y.Innards[1];
                    });
}

// What the state documents knew of one occurrence, under its repeat date.
struct OccurrenceState {
  notes::TIMEDATE related{};
  std::uint32_t qvhSequence = 0;
  std::uint32_t deviceSequence = 0;
  std::uint32_t checksum = 0;
  std::uint32_t referenceId = 0;  // 0: none stored, a new one is made
};

// The six per-occurrence lists of one state document.
struct StateLists {
  std::list<notes::TIMEDATE> repeatDates;
  std::list<notes::TIMEDATE> related;
  std::list<std::uint32_t> qvhSequence;
  std::list<std::uint32_t> deviceSequence;
  std::list<std::uint32_t> referenceIds;
  std::list<std::uint32_t> checksums;

  // Each list is cleared when its getter fails, so an absent or unreadable item always reads as an
  // empty list and never keeps an earlier value.
  void read(CalStateDoc& state) {
    if (!state.GetTimeListProperty("RepeatInstanceDates", &repeatDates)) repeatDates.clear();
    if (!state.GetTimeListProperty("RelatedDate", &related)) related.clear();
    if (!state.GetQVHSequence(&qvhSequence)) qvhSequence.clear();
    if (!state.GetDeviceSequence(&deviceSequence)) deviceSequence.clear();
    if (!state.GetReferenceID(&referenceIds)) referenceIds.clear();
    if (!state.GetCzechSum(&checksums)) checksums.clear();
  }
  // Usable when every repeat date has its related date and checksum.
  [[nodiscard]] bool usable() const {
    // Only the related-date and checksum lists must cover every repeat date; the sequence and
    // reference-id lists may be shorter, and entryAt fills their gaps with 0. Example: 3 repeat
    // dates, 3 related dates and 2 checksums make the lists unusable.
    return !repeatDates.empty() && related.size() >= repeatDates.size() &&
           checksums.size() >= repeatDates.size();
  }
  // The same position is taken from all six lists so that they stay aligned by index; the result
  // reports only whether the repeat-date list gave up an entry.
  bool removeAt(int index) {
    bool removed = CalRpt::RemoveListEntryAt(index, repeatDates);
    (void)CalRpt::RemoveListEntryAt(index, related);
    (void)CalRpt::RemoveListEntryAt(index, qvhSequence);
    (void)CalRpt::RemoveListEntryAt(index, deviceSequence);
    (void)CalRpt::RemoveListEntryAt(index, referenceIds);
    (void)CalRpt::RemoveListEntryAt(index, checksums);
    return removed;
  }
  // Whether `state` holds these lists already (and ReferenceID their first
  // id), as write would leave them.
  [[nodiscard]] bool heldBy(CalStateDoc& state) const {
    // The stored lists are read afresh and compared list by list. A match also needs a non-empty
    // id list whose first entry equals the single ReferenceID value at index 0.
    StateLists stored;
    stored.read(state);
    std::uint32_t first = 0;
    return sameTimes(stored.repeatDates, repeatDates) && sameTimes(stored.related, related) &&
           stored.qvhSequence == qvhSequence && stored.deviceSequence == deviceSequence &&
           stored.referenceIds == referenceIds && stored.checksums == checksums && !referenceIds.empty() &&
           state.GetReferenceID(&first, 0) && first == referenceIds.front();
  }
  // RepeatInstanceDates is written last, after the lists that are aligned with it.
  void write(CalStateDoc& state) const {
    (void)state.SetTimeListProperty("RelatedDate", related);
    (void)state.SetQVHSequence(qvhSequence);
    (void)state.SetDeviceSequence(deviceSequence);
    // An empty id list is stored directly as an empty ReferenceIDLst number list rather than going
    // through SetReferenceID.
    if (referenceIds.empty()) {
      (void)state.SetNumberListProperty("ReferenceIDLst", {});
    } else {
      (void)state.SetReferenceID(referenceIds);
    }
    (void)state.SetCzechSum(checksums);
    (void)state.SetTimeListProperty("RepeatInstanceDates", repeatDates);
  }
};

// Walks the list to the position, so the cost grows with the index. An index at or past the end
// gives the fallback; for example, index 2 of a two-entry list returns the fallback.
template <typename T>
T entryAt(const std::list<T>& list, std::size_t index, T fallback) {
  if (index >= list.size()) return fallback;
  return *std::next(list.begin(), static_cast<std::ptrdiff_t>(index));
}

// Any read failure gives an empty name list, so callers never have to check for one.
AttendeeList::Names textList(NotesDocument& doc, const char* item) {
  AttendeeList::Names names;
  if (doc.GetTextListPropertyW(item, &names, true) != notes::NOERROR) names.clear();
  return names;
}

// The old item is deleted first. An empty name list is stored as an empty text item, so the item
// is still present afterwards.
void writeStateNames(NotesDocument& state, const char* item, const AttendeeList::Names& names) {
  (void)state.ItemDelete(item);
  if (names.empty()) {
    (void)state.SetTextProperty(item, "");
  } else {
    (void)state.SetTextListPropertyW(item, names, false);
  }
}

// Adds the hour that daylight-saving time takes off; true when it did.
bool toStandardWord(TimeDate* value) {
  if (!value->IsInDaylightTime()) return false;
  value->AddMinutes(60);
  return true;
}

}  // namespace

// --- the per-occurrence sync state --------------------------------------------

int CalRpt::RepairSyncState() {
  // Every path returns 1. Nothing is changed when there is no parent, or when IsCalDoc46 holds for
  // the parent or for any instance.
  if (_parent == nullptr || _parent->IsCalDoc46()) return 1;
  for (CalendarDocument* doc : _instances) {
    if (doc->IsCalDoc46()) return 1;
  }
  notes::UNID parentUnid{};
  if (!_parent->GetUNID(&parentUnid)) return 1;

  // Gather what every state document of the series knew.
  std::list<notes::NOTEID> stateIds;
  // The state documents are the children of the parent's UNID in the sync database; a failed
  // lookup counts as having none.
  if (!GetChildNoteIDListByUNID(_syncDb, parentUnid, &stateIds)) stateIds.clear();
  // Keyed by the Unix time of each repeat date. When two state documents know the same date, the
  // one read later replaces the earlier entry.
  std::map<std::uint32_t, OccurrenceState> known;
  std::list<notes::NOTEID> gathered;
  for (notes::NOTEID id : stateIds) {
    CalStateDoc state(_syncDb);
    if (state.Open(id) != notes::NOERROR) continue;
    StateLists lists;
    lists.read(state);
    // Unusable state documents are left out of gathered as well, so the pruning pass below never
    // touches them.
    if (!lists.usable()) continue;
    gathered.push_back(id);
    std::size_t i = 0;
    for (const notes::TIMEDATE& date : lists.repeatDates) {
      OccurrenceState s;
      s.related = entryAt(lists.related, i, notes::TIMEDATE{});
      s.qvhSequence = entryAt(lists.qvhSequence, i, 0u);
      s.deviceSequence = entryAt(lists.deviceSequence, i, 0u);
      s.checksum = entryAt(lists.checksums, i, 0u);
      // A short id list: the occurrence gets a new id when re-attached.
      s.referenceId = entryAt(lists.referenceIds, i, 0u);
      known[ToUnixTime(date)] = s;
      ++i;
    }
  }

  // Re-attach each occurrence of the instance documents by its repeat date.
  std::list<notes::TIMEDATE> attachedDates;
  std::list<notes::UNID> written;
  for (CalendarDocument* doc : _instances) {
    std::list<notes::TIMEDATE> repeatDates;
    // An instance without repeat dates is skipped: its state document is left unchanged and none
    // of its dates count as attached.
    if (!doc->GetTimeListProperty("RepeatInstanceDates", &repeatDates) || repeatDates.empty()) continue;
    std::list<notes::TIMEDATE> dates;
    if (!doc->GetCalendarDateTime(&dates)) dates.clear();
    StateLists lists;
    // i is the occurrence's position within this instance document. It selects the related date,
    // the calendar date and the new reference id.
    std::uint16_t i = 0;
    for (const notes::TIMEDATE& date : repeatDates) {
      auto found = known.find(ToUnixTime(date));
      OccurrenceState s;
      // For a date no state document knew, the related date comes from the instance's own related
      // date at i, otherwise from its calendar date at i, otherwise it stays a zero TIMEDATE. Its
      // sequences and checksum stay 0.
      if (found != known.end()) {
        s = found->second;
      } else if (!doc->GetRelatedDate(&s.related, i)) {
        s.related = entryAt(dates, i, notes::TIMEDATE{});
      }
      // Both a remembered id of 0 and a newly found occurrence get an id generated from the
      // instance at position i.
      if (s.referenceId == 0) s.referenceId = doc->GenerateReferenceId(i);
      lists.repeatDates.push_back(date);
      lists.related.push_back(s.related);
      lists.qvhSequence.push_back(s.qvhSequence);
      lists.deviceSequence.push_back(s.deviceSequence);
      lists.referenceIds.push_back(s.referenceId);
      lists.checksums.push_back(s.checksum);
      // attachedDates collects the dates of every instance and is used in the pruning pass below.
      attachedDates.push_back(date);
      ++i;
    }
    CalStateDoc& state = doc->GetStateDoc();
    notes::UNID stateUnid{};
    // The UNID is recorded even when the write below is skipped, so that the pruning pass leaves
    // this state document alone.
    if (state.GetUNID(&stateUnid)) written.push_back(stateUnid);
    // A stored state that already says this is left as it is: a later load
    // rewrites only the occurrence states that changed.
    if (state.noteId() != 0 && !state.amendedOnOpen() && lists.heldBy(state)) continue;
    // The lists are written and saved only when the check above finds a difference, or when the
    // state has no note yet or was amended on open.
    lists.write(state);
    (void)doc->SaveStateInfo();
  }

  // No occurrence stays claimed by a second state document.
  for (notes::NOTEID id : gathered) {
    CalStateDoc state(_syncDb);
    if (state.Open(id) != notes::NOERROR) continue;
    notes::UNID unid{};
    // Skipped when this document was written above, or when its UNID cannot be read.
    if (!state.GetUNID(&unid) || IndexOfUnid(written, unid) >= 0) continue;
    StateLists lists;
    lists.read(state);
    if (!lists.usable()) continue;
    bool removed = false;
    int position = 0;
    // position counts only the entries that stay, because each removal moves the later entries one
    // place down. Example: with dates A, B, C where A and C are attached, A is removed at 0, B
    // stays at 0 and position becomes 1, then C is removed at 1.
    for (auto it = lists.repeatDates.begin(); it != lists.repeatDates.end();) {
      if (IndexOfTimeDate(attachedDates, *it) >= 0) {
        ++it;  // the entry goes; the iterator moves on first
        (void)lists.removeAt(position);
        removed = true;
      } else {
        ++it;
        ++position;
      }
    }
    // The state document is rewritten and saved only when at least one entry went.
    if (removed) {
      lists.write(state);
      (void)state.Save();
    }
  }
  return 1;
}

// --- attendees ------------------------------------------------------------------

int CalRpt::MergeAttendees() {
  std::string type;
  // Only a parent whose appointment type reads "3" and for which IsCalDoc46 does not hold is
  // handled; every path returns 1.
  if (_parent == nullptr || !_parent->GetAppointmentType(&type) || type != "3" || _parent->IsCalDoc46()) {
    return 1;
  }
  // The parent's own lists are the base. Names are only ever added to them, never removed.
  AttendeeList required(textList(*_parent, "RequiredAttendees"));
  AttendeeList optional(textList(*_parent, "OptionalAttendees"));
  AttendeeList uninvited(textList(*_parent, "Uninvited"));

  AttendeeList r;
  AttendeeList o;
  AttendeeList u;
  // The first instance seeds the running lists. With no instances they stay empty and the parent's
  // lists pass through unchanged.
  bool first = true;
  for (CalendarDocument* doc : _instances) {
    const AttendeeList::Names ri = textList(*doc, "RequiredAttendees");
    const AttendeeList::Names oi = textList(*doc, "OptionalAttendees");
    const AttendeeList::Names ui = textList(*doc, "Uninvited");
    // Within one instance, a name in its Uninvited list also counts as required and as optional.
    // Removing someone from a single occurrence therefore does not drop them from the series.
    AttendeeList requiredOrRemoved(ri);
    requiredOrRemoved.AddMissing(ui);
    AttendeeList optionalOrRemoved(oi);
    optionalOrRemoved.AddMissing(ui);
    AttendeeList removed(ui);
    if (first) {
      r = requiredOrRemoved;
      o = optionalOrRemoved;
      u = removed;
      first = false;
    } else {
      // Only names found in every instance survive. Example: instance A requires {x, y} and B
      // requires {x}, so r ends as {x}.
      r.RetainOnly(requiredOrRemoved);
      o.RetainOnly(optionalOrRemoved);
      u.RetainOnly(removed);
    }
  }
  required.AddMissing(r.names());
  optional.AddMissing(o.names());
  uninvited.AddMissing(u.names());
  CalStateDoc& state = _parent->GetStateDoc();
  // The merged lists go to the parent's state document, not to the parent itself, and only when
  // that state has an open note.
  if (state.noteHandle() == 0) return 1;
  writeStateNames(state, "RequiredAttendees", required.names());
  writeStateNames(state, "OptionalAttendees", optional.names());
  writeStateNames(state, "Uninvited", uninvited.names());
  return 1;
}

// --- the majority instance -------------------------------------------------------

int CalRpt::AdoptSeriesFromInstance() {
  // _majority is set by ChooseSeriesInstances before this method is called.
  CalendarDocument* m = _majority;
  CalStateDoc& state = _parent->GetStateDoc();
  if (m == nullptr || state.noteHandle() == 0) return 1;
  // The count of 5 passed to CopyProperties must stay equal to the number of entries in this
  // array.
  static const char* const kSeriesItems[] = {"$Alarm", "$AlarmOffset", "Location", "AppointmentType",
                                             "Subject"};
  (void)m->CopyProperties(state.noteHandle(), kSeriesItems, 5, true);
  std::u16string body;
  // The body is replaced only when the majority instance has a non-empty one.
  if (m->GetCompositePropertyW("Body", &body) == notes::NOERROR && !body.empty()) {
    (void)state.ItemDelete("Body");
    (void)state.SetCompositePropertyW("Body", body);
  }
  notes::TIMEDATE mStart{};
  notes::TIMEDATE mEnd{};
  (void)m->GetStartDateTime(&mStart, 0);
  (void)m->GetEndDateTime(&mEnd, 0);

  notes::TIMEDATE firstRepeat{};
  notes::TIMEDATE parentStart{};
  // The rule-based path needs neither document to satisfy IsCalDoc46, and it needs both the
  // majority's first repeat date and the parent's start.
  if (!_parent->IsCalDoc46() && !m->IsCalDoc46() &&
      m->GetTimePropertyByIndex("RepeatInstanceDates", 0, &firstRepeat) &&
      _parent->GetTimePropertyByIndex("StartDateTime", 0, &parentStart)) {
    TimeDate p(parentStart);
    TimeDate r(firstRepeat);
    // Both values are put on a standard-time footing before their time-of-day ticks are compared.
    // The hour is taken back afterwards from each value that was moved.
    const bool pMoved = toStandardWord(&p);
    const bool rMoved = toStandardWord(&r);
    if (p.GetTicks() != r.GetTicks()) {
      // The series moved to another time of day: its rule starts anew.
      p.SetTicks(r.GetTicks());
      if (pMoved) p.AddMinutes(-60);
      if (rMoved) r.AddMinutes(-60);
      const notes::TIMEDATE repeatStart = p.toTIMEDATE();
      (void)state.SetTimeProperty("RepeatStartDate", &repeatStart);
    } else {
      if (pMoved) p.AddMinutes(-60);
      if (rMoved) r.AddMinutes(-60);
      (void)state.ItemDelete("RepeatStartDate");
    }
    // The new start and end keep the majority instance's offsets from its first repeat date, now
    // measured from the parent's date. An instance that starts and ends exactly at its repeat date
    // gives a start equal to p.
    TimeDate start = p;
    start.AddSeconds(r.SecondsBetween(TimeDate(mStart)));
    TimeDate end = p;
    end.AddSeconds(r.SecondsBetween(TimeDate(mEnd)));
    const notes::TIMEDATE newStart = start.toTIMEDATE();
    const notes::TIMEDATE newEnd = end.toTIMEDATE();
    (void)state.SetTimeProperty("StartDateTime", &newStart);
    (void)state.SetTimeProperty("EndDateTime", &newEnd);
    // Attendees are copied from the majority instance only on this path.
    for (const char* item : {"RequiredAttendees", "OptionalAttendees", "Uninvited"}) {
      (void)m->CopyProperty(state.noteHandle(), item, true);
    }
    return 1;
  }
  (void)state.SetTimeProperty("StartDateTime", &mStart);
  (void)state.SetTimeProperty("EndDateTime", &mEnd);
  (void)state.SetTimeProperty("RepeatStartDate", &mStart);
  return 1;
}

// --- a reschedule notice ------------------------------------------------------------

bool CalRpt::ApplyReschedule(std::list<notes::TIMEDATE>* repeatDates,
                             std::list<notes::TIMEDATE>* instanceDates) {
  CalendarDocument* n = _reschedule;
  // Returns false without touching anything when there is no notice or either output pointer is
  // null. Otherwise both lists are cleared before they are read.
  if (n == nullptr || repeatDates == nullptr || instanceDates == nullptr) return false;
  instanceDates->clear();
  repeatDates->clear();
  // A missing item is accepted and leaves the list empty. An item that is present but cannot be
  // read makes the method fail.
  if (!n->GetTimeListProperty("ParentRepeatInstanceDates", instanceDates) &&
      n->ItemIsPresent("ParentRepeatInstanceDates") != 0) {
    return false;
  }
  if (!n->GetTimeListProperty("ParentRepeatDates", repeatDates) &&
      n->ItemIsPresent("ParentRepeatDates") != 0) {
    return false;
  }
  std::string which;
  if (n->GetTextProperty("RescheduleWhich", &which) != notes::NOERROR) which.clear();

  notes::TIMEDATE moved{};
  // The moved occurrence is the notice's first repeat instance date. Only when RescheduleWhich is
  // "1" can it fall back to the first parent instance date.
  if (!n->GetTimePropertyByIndex("RepeatInstanceDates", 0, &moved)) {
    if (which != "1" || instanceDates->empty()) return false;
    moved = instanceDates->front();
  }
  // k is the moved occurrence's position in the instance dates. The repeat date at the same
  // position is replaced by the notice's start.
  const int k = IndexOfTimeDate(*instanceDates, moved);
  // Both lists must reach the rescheduled occurrence.
  if (k < 0 || static_cast<std::size_t>(k) >= repeatDates->size()) return false;
  notes::TIMEDATE newStart{};
  if (!n->GetStartDateTime(&newStart, 0)) return false;
  *std::next(repeatDates->begin(), k) = newStart;

  // Cuts both lists to the same range of positions, so they stay aligned.
  auto keep = [&](std::size_t from, std::size_t to) {  // positions from .. to - 1
    for (auto* list : {repeatDates, instanceDates}) {
      std::list<notes::TIMEDATE> kept;
      std::size_t i = 0;
      for (const notes::TIMEDATE& d : *list) {
        if (i >= from && i < to) kept.push_back(d);
        ++i;
      }
      *list = std::move(kept);
    }
  };
  const auto pos = static_cast<std::size_t>(k);
  // Only the first character decides, and an empty or unknown value fails. Example with 5 dates
  // and k = 2: "0" keeps position 2, "1" keeps all five, "2" keeps 0–2, "3" keeps 2–4.
  switch (which.empty() ? '\0' : which[0]) {
    case '0':
      keep(pos, pos + 1);
      return true;
    case '1':
      return true;
    case '2':
      keep(0, pos + 1);
      return true;
    case '3':
      // The largest size_t works as an open upper bound.
      keep(pos, static_cast<std::size_t>(-1));
      return true;
    default:
      return false;
  }
}

// --- taking an invitation into the calendar ------------------------------------------

int CalRpt::CreateInstancesFromParent() {
  // Assumes that _parent is set.
  CalendarDocument& p = *_parent;
  if (!IsOwnOrig(p)) {
    ReportProblem(p, kNotOwnFirstCopy, 3);
    return 0;
  }
  NotesDocument profile(_mailDb);
  // Without the calendar profile in the mail database nothing is changed and 0 is returned.
  if (profile.ProfileOpen("calendarprofile", nullptr) != notes::NOERROR) return 0;
  const bool older = p.IsCalDoc46();

  AttendeeList::Names participants;
  // Participants are built only for a parent that has none and for which IsCalDoc46 does not hold:
  // required and optional names, minus the uninvited ones, cleaned. The chair follows as it was
  // read.
  if (!older && p.ItemIsPresent("Participants") == 0) {
    AttendeeList invitees(textList(p, "RequiredAttendees"));
    invitees.AddMissing(textList(p, "OptionalAttendees"));
    invitees.RemoveAll(textList(p, "Uninvited"));
    for (std::u16string name : invitees.names()) {
      cleanNotesName(name);
      participants.push_back(name);
    }
    std::u16string chair;
    if (p.GetTextPropertyW("Chair", &chair) == notes::NOERROR && !chair.empty())
      participants.push_back(chair);
    if (!participants.empty()) (void)p.SetTextListPropertyW("Participants", participants, false);
  }

  (void)p.SetForm("Appointment");
  notes::TIMEDATE start{};
  notes::TIMEDATE end{};
  // A one-entry time range is set only for the older format, and only when both start and end were
  // read.
  if (p.GetStartDateTime(&start, 0) && p.GetEndDateTime(&end, 0) && older) {
    TimeRangeList range;
    range.ranges = 1;
    range.rangeValues.push_back(notes::TIMEDATE_PAIR{start, end});
    (void)p.SetTimeRange(range);
  }
  (void)p.SetNumberProperty("_ViewIcon", std::int32_t{158});
  (void)p.SetTextProperty("OrgTable", "C0");
  (void)p.SetTextProperty("NoticeType", "A");
  std::u16string topic;
  if (p.GetTopic(&topic) && !topic.empty()) (void)p.SetSubject(topic);

  std::string enableAlarms;
  std::string autoSetAlarms;
  std::string alarmAppointment;
  std::int32_t lead = 0;
  (void)profile.GetTextProperty("EnableAlarms", &enableAlarms);
  (void)profile.GetTextProperty("AutoSetAlarms", &autoSetAlarms);
  (void)profile.GetTextProperty("SetAlarmAppointment", &alarmAppointment);
  // A missing lead time counts as 0.
  if (!profile.GetNumberProperty("AppointmentLead", &lead)) lead = 0;
  std::u16string subject;
  if (!p.GetSubject(&subject)) subject.clear();
  // The alarm is set only when EnableAlarms and SetAlarmAppointment are both "1"; the older format
  // also needs AutoSetAlarms to be "1". The offset is the negated lead, so a lead of 15 gives -15.
  // Otherwise the alarm items are deleted.
  if (enableAlarms == "1" && alarmAppointment == "1" && (!older || autoSetAlarms == "1")) {
    (void)p.SetAlarm(1);
    (void)p.SetTextPropertyW("$AlarmDescription", subject);
    (void)p.SetAlarmOffset(-lead);
  } else {
    for (const char* item : {"$Alarm", "$AlarmDescription", "$AlarmOffset"}) (void)p.ItemDelete(item);
  }

  std::vector<CalendarDocument*> created;
  std::list<notes::TIMEDATE> repeatDates;
  std::list<notes::TIMEDATE> instanceDates;
  // When a reschedule notice applies, the notice itself becomes the only created instance.
  // Otherwise the instances are made from the parent.
  if (_reschedule != nullptr && ApplyReschedule(&repeatDates, &instanceDates)) {
    CalendarDocument* n = _reschedule;
    if (n->noteHandle() == 0) return 0;
    // Clearing _reschedule keeps the notice from being applied a second time; from here on it is
    // held in created.
    _reschedule = nullptr;
    created.push_back(n);
    // Each end is its repeat date plus the notice's duration. With a duration of 3600, every end
    // falls one hour after its start.
    const std::int32_t duration = n->GetDuration();
    std::list<notes::TIMEDATE> ends;
    for (const notes::TIMEDATE& d : repeatDates) {
      TimeDate e(d);
      e.AddSeconds(duration);
      ends.push_back(e.toTIMEDATE());
    }
    (void)n->SetTimeListProperty("RepeatInstanceDates", instanceDates);
    (void)n->SetTimeListProperty("RepeatDates", repeatDates);
    (void)n->SetStartDateTime(repeatDates);
    (void)n->SetTimeListProperty("CalendarDateTime", repeatDates);
    (void)n->SetEndDateTime(ends);
    (void)n->SetTextProperty("$CSFlags", "i");
    // The notice's working items are removed so that it reads as an ordinary appointment.
    for (const char* item :
         {"$WebFlags", "ParentRepeatDates", "ParentRepeatInstanceDates", "RescheduleWhich"}) {
      (void)n->ItemDelete(item);
    }
    if (!participants.empty()) (void)n->SetTextListPropertyW("Participants", participants, false);
    (void)n->SetSubject(subject);
    (void)n->SetNumberProperty("_ViewIcon", std::int32_t{158});
    (void)n->SetTextProperty("OrgTable", "C0");
    (void)n->SetTextProperty("NoticeType", "A");
    (void)n->SetForm("Appointment");
  } else {
    if (!p.GetTimeListProperty("RepeatDates", &repeatDates)) repeatDates.clear();
    if (!repeatDates.empty()) {
      // $NoPurge is set to the end of the last repeat date, that is, the last date plus the
      // parent's duration.
      TimeDate noPurge(repeatDates.back());
      noPurge.AddSeconds(p.GetDuration());
      const notes::TIMEDATE value = noPurge.toTIMEDATE();
      (void)p.SetTimeProperty("$NoPurge", &value);
    }
    if (older) {
      if (!p.CreateInstancesFromRepeatDates(u"", created)) return 0;
      // The prefix is added at most once, because a subject that already starts with it is left
      // unchanged.
      if (!subject.empty() && !subject.starts_with(kHiddenParentPrefix)) {
        (void)p.SetSubject(std::u16string(kHiddenParentPrefix) + subject);
      }
    } else {
      // RepeatInstanceDates is seeded from RepeatDates only when the parent has none of its own.
      if (p.ItemIsPresent("RepeatInstanceDates") == 0 && !repeatDates.empty()) {
        (void)p.SetTimeListProperty("RepeatInstanceDates", repeatDates);
      }
      (void)p.SetTextProperty("$CSFlags", "c");
      if (!p.CreateInstanceDocuments(u"", created)) return 0;
    }
  }

  // Only the bulk load writes the series into the mail file, and the
  // instances (with their state) before the parent that names them: a
  // parent saved alone would be a series without occurrences.
  // A failed save takes back the instances saved before it, so that the
  // next run finds the invitation as it was and tries again.
  if (_repair) {
    // saved counts the leading run of successful saves and stops at the first failure. Example:
    // with three documents where the third fails, saved is 2, and those two are deleted again.
    std::size_t saved = 0;
    while (saved < created.size() && created[saved]->Save() == notes::NOERROR) ++saved;
    if (saved < created.size() || p.Save() != notes::NOERROR) {
      for (std::size_t i = 0; i < saved; ++i) (void)created[i]->Delete();
      clearDocumentList(created);
      return 0;
    }
  }
  // When _repair is off nothing is saved here, but the documents are still added to the series.
  for (CalendarDocument* doc : created) AddInstanceDocument(doc);
  _createdInstances = true;
  return 1;
}

}  // namespace qvnotes
