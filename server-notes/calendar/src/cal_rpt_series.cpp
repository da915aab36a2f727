// Series reconciliation proper: the instance list with its checksums, the
// majority vote, the merge with the expanded rule and the parent's working
// items.
#include <set>

#include "notes/timedate.h"
#include "qvnotes/cal_rpt.h"
#include "qvnotes/cal_rpt_pattern.h"
#include "qvnotes/time_date.h"

namespace qvnotes {

namespace {

// Occurrences that differ from the series and are dated more than this many days before now are
// marked excluded rather than as exceptions.
constexpr std::int32_t kPastLimitDays = 30;
// An occurrence dated after this year ends the walk through the rest of its document's dates.
constexpr std::uint16_t kLastYear = 2037;

// Dates of these two appointment types are moved to local midnight.
bool isAllDayType(const std::string& type) { return type == "2" || type == "1"; }

// The value's local time of day is set to zero and the result is converted back from local time.
TimeDate atLocalMidnight(const notes::TIMEDATE& value) {
  TimeDate local = LocalCopy(value);
  local.SetTicks(0);
  local.FromLocalTime();
  return local;
}

bool has(const RepeatInstance& r, std::uint32_t flag) { return (r.flags & flag) != 0; }

// An occurrence that differs from the series gains "exception and
// excluded" (6), or "included" (4), unless it is already excluded as past.
RepeatInstance withFlags(const RepeatInstance& r, std::uint32_t added) {
  RepeatInstance copy = r;
  if (!has(r, RepeatInstance::kExcluded)) copy.flags |= added;
  return copy;
}

// Only the date and flags are set. WriteSeriesItems tells these rule dates apart from instances
// because they carry no document.
RepeatInstance ruleDate(const notes::TIMEDATE& date, std::uint32_t flags) {
  RepeatInstance r;
  r.date = date;
  r.flags = flags;
  return r;
}

}  // namespace

// The parent's start is aligned and the attendees merged before the list is built, because the
// list's checksums depend on the state's start. Returns 0 only when the instance list is empty.
int CalRpt::ChooseSeriesInstances(RepeatInstanceList* out) {
  _majority = nullptr;
  AlignParentStart();
  (void)MergeAttendees();
  RepeatInstanceList local;
  int mismatches = 0;
  if (!BuildInstanceList(&local, &mismatches)) return 0;
  if (mismatches == 0) {
    *out = std::move(local);
    return 1;
  }
  // The checksum most occurrences share; the parent's own counts first.
  std::uint32_t best = 0;
  // best starts as the number of occurrences that match the parent's checksum. Another checksum
  // must be shared strictly more often to win; for example, 3 against the parent's 2.
  if (_seriesChecksum != 0) {
    for (const RepeatInstance& r : local) best += r.checksum == _seriesChecksum ? 1 : 0;
  }
  std::set<std::uint32_t> seen;
  if (_seriesChecksum != 0) seen.insert(_seriesChecksum);
  for (auto it = local.begin(); it != local.end(); ++it) {
    // Checksums of 0 and checksums already counted are skipped. Counting from it onward is enough
    // because it is the first entry carrying that checksum.
    if (it->checksum == 0 || !seen.insert(it->checksum).second) continue;
    std::uint32_t count = 0;
    for (auto rest = it; rest != local.end(); ++rest) count += rest->checksum == it->checksum ? 1 : 0;
    if (count > best) {
      best = count;
      // The majority document is the first instance that carries the winning checksum.
      _majority = it->document;
    }
  }
  // After the majority's values are adopted, the list is built again, because the state's start
  // and its checksum have changed.
  if (_majority != nullptr) {
    (void)AdoptSeriesFromInstance();
    int unused = 0;
    (void)BuildInstanceList(out, &unused);
  } else {
    *out = std::move(local);
  }
  return 1;
}

// A parent start that is not an occurrence of its own rule moves to the next occurrence day,
// keeping its local time. The end follows by the parent's duration, and both are written to the
// state document only.
void CalRpt::AlignParentStart() {
  CalRptPattern pattern;
  notes::TIMEDATE start{};
  if (!_parent->GetStartDateTime(&start, 0)) return;
  if (ParseRepeatRule(*_parent, &pattern, start) == 0) return;
  TimeDate local = LocalCopy(start);
  if (pattern.IsOccurrence(local.GetJulianDay())) return;
  const std::uint32_t next = pattern.NextOccurrence(local.GetJulianDay());
  if (next == 0) return;
  local.SetJulianDay(next);
  local.FromLocalTime();
  TimeDate end = local;
  end.AddSeconds(_parent->GetDuration());
  const notes::TIMEDATE newStart = local.toTIMEDATE();
  const notes::TIMEDATE newEnd = end.toTIMEDATE();
  CalStateDoc& state = _parent->GetStateDoc();
  (void)state.SetTimeProperty("StartDateTime", &newStart);
  (void)state.SetTimeProperty("EndDateTime", &newEnd);
}

bool CalRpt::BuildInstanceList(RepeatInstanceList* out, int* mismatches) {
  out->clear();
  int misses = 0;
  CalStateDoc& parentState = _parent->GetStateDoc();
  notes::TIMEDATE documentStart{};
  (void)_parent->GetTimePropertyByIndex("StartDateTime", 0, &documentStart);
  notes::TIMEDATE stateStart = documentStart;
  // The state's start is used when present, and the document's start otherwise. RepeatStartDate
  // falls back the same way.
  if (parentState.noteHandle() == 0 || !parentState.GetTimePropertyByIndex("StartDateTime", 0, &stateStart)) {
    stateStart = documentStart;
  }
  notes::TIMEDATE repeatStart = documentStart;
  if (parentState.noteHandle() == 0 ||
      !parentState.GetTimePropertyByIndex("RepeatStartDate", 0, &repeatStart)) {
    repeatStart = documentStart;
  }
  // shift is the gap between the repeat start and the state's start; it moves every repeat date to
  // where the rule now puts it.
  const std::int32_t shift = TimeDate(repeatStart).SecondsBetween(TimeDate(stateStart));

  notes::TIMEDATE now{};
  notes::OSCurrentTIMEDATE(&now);
  TimeDate pastLimit(now);
  pastLimit.AddDays(-kPastLimitDays);

  // The series checksum combines the start with the parent's checksum folded with shift. Each
  // occurrence is compared against it.
  _seriesChecksum = InstanceTimeChecksum(
      stateStart, ChecksumU32(SeriesChecksum(*_parent), static_cast<std::uint32_t>(shift)));
  std::uint32_t parentReference = 0;
  (void)_parent->GetReferenceID(&parentReference, 0);
  notes::UNID parentUnid{};
  (void)_parent->GetUNID(&parentUnid);

  std::list<notes::TIMEDATE> seriesRelated;
  std::string busyPriority;
  std::u16string busyName;
  for (CalendarDocument* doc : _instances) {
    std::list<notes::TIMEDATE> dates;
    if (!doc->GetCalendarDateTime(&dates) || dates.empty()) continue;
    std::list<notes::TIMEDATE> repeatDates;
    if (!doc->GetTimeListProperty("RepeatInstanceDates", &repeatDates)) repeatDates.clear();
    std::string type;
    if (!doc->GetAppointmentType(&type)) type.clear();
    const bool allDay = isAllDayType(type);
    (void)doc->SetParentReferenceID(static_cast<std::int32_t>(parentReference));
    (void)doc->GetStateDoc().SetRef(parentUnid);
    const std::uint32_t base = SeriesChecksum(*doc);
    // The busy priority and busy name come from the first instance that has each of them.
    if (busyPriority.empty() && !doc->GetFreeBusy(&busyPriority)) busyPriority.clear();
    if (busyName.empty() && !doc->GetBusyName(&busyName)) busyName.clear();
    notes::UNID unid{};
    (void)doc->GetUNID(&unid);

    std::list<notes::TIMEDATE> related;
    bool duplicate = false;
    auto repeatIt = repeatDates.begin();
    std::uint16_t index = 0;
    for (const notes::TIMEDATE& entry : dates) {
      RepeatInstance r;
      r.unid = unid;
      r.noteId = doc->noteId();
      r.stateNoteId = doc->GetStateDoc().noteId();
      r.index = index;
      r.document = doc;
      r.date = allDay ? atLocalMidnight(entry).toTIMEDATE() : entry;
      (void)doc->GetReferenceID(&r.referenceId, index);
      // Repeat dates are paired with calendar dates by position. When the repeat-date list is
      // shorter, the entry's own date stands in.
      r.repeatDate = repeatIt != repeatDates.end() ? *repeatIt : entry;
      if (repeatIt != repeatDates.end()) ++repeatIt;
      if (TimeDate(r.date).GetYear() > kLastYear) break;
      TimeDate pattern = allDay ? atLocalMidnight(r.repeatDate) : TimeDate(r.repeatDate);
      pattern.AddSeconds(shift);
      r.patternDate = pattern.toTIMEDATE();
      // How far the occurrence has moved from its repeat date goes into its checksum, so a moved
      // occurrence no longer matches the series.
      const std::int32_t moved = TimeDate(r.repeatDate).SecondsBetween(TimeDate(entry));
      r.checksum = InstanceTimeChecksum(entry, ChecksumU32(base, static_cast<std::uint32_t>(moved)));
      if (r.checksum != _seriesChecksum) {
        ++misses;
        r.flags = pastLimit > TimeDate(r.date) ? RepeatInstance::kExcluded : RepeatInstance::kException;
      }
      // The index also counts entries that are later dropped as duplicates, so it stays aligned
      // with the document's own lists.
      ++index;

      bool sameRepeatDate = false;
      auto at = out->end();
      // Finds the insertion point that keeps out sorted by date, and also looks for an entry with
      // the same repeat date anywhere in the list. Such a duplicate is not inserted.
      for (auto it = out->begin(); it != out->end(); ++it) {
        if (TimeDate(it->repeatDate) == TimeDate(r.repeatDate)) {
          sameRepeatDate = true;
          break;
        }
        if (at == out->end() && TimeDate(it->date) > TimeDate(r.date)) at = it;
      }
      if (sameRepeatDate) {
        duplicate = true;
        continue;
      }
      out->insert(at, r);
      related.push_back(r.patternDate);
      seriesRelated.push_back(r.patternDate);
    }
    // Reported once per document, however many of its dates were duplicates.
    if (duplicate) ReportProblem(*doc, kDuplicateRepeatDate, 2);
    (void)doc->SetRelatedDate(related);
    if (!repeatDates.empty())
      (void)doc->GetStateDoc().SetTimeListProperty("RepeatInstanceDates", repeatDates);
  }
  (void)_parent->SetRelatedDate(seriesRelated);
  if (parentState.noteHandle() != 0) {
    if (!busyPriority.empty()) (void)parentState.SetTextProperty("$BusyPriority", busyPriority);
    if (!busyName.empty()) (void)parentState.SetTextPropertyW("$BusyName", busyName);
  }
  if (mismatches != nullptr) *mismatches = misses;
  // False when no instance produced an entry.
  return !out->empty();
}

int CalRpt::MergeWithPattern(RepeatInstanceList* out, const RepeatInstanceList& instances) {
  out->clear();
  if (instances.empty()) return 0;
  CalRptPattern pattern;
  // The rule is parsed with the last instance's date as its reference.
  if (ParseRepeatRule(*_parent, &pattern, instances.back().date) == 0) return 0;
  std::list<notes::TIMEDATE> expanded;
  // When the rule's end is not after its start, the rule yields just its start.
  if (!(TimeDate(pattern._end) > TimeDate(pattern._start))) {
    expanded.push_back(pattern._start);
  } else if (!pattern.ExpandOccurrences(&expanded)) {
    return 0;
  }

  auto e = expanded.begin();
  auto i = instances.begin();
  constexpr std::uint32_t kMoved = RepeatInstance::kException | RepeatInstance::kIncluded;
  // Walks the sorted rule dates and the sorted instances together. On a match, a regular instance
  // is kept as it is and an irregular one is marked moved. When the instance's date equals the
  // rule day but its pattern date does not, the rule date is excluded and the instance is marked
  // moved. A rule day before the instance becomes an excluded rule date; otherwise the instance is
  // included.
  while (e != expanded.end() && i != instances.end()) {
    const TimeDate ruleDay(*e);
    if (TimeDate(i->patternDate) == ruleDay) {
      const bool regular = TimeDate(i->date) == ruleDay && !has(*i, RepeatInstance::kExcluded) &&
                           !has(*i, RepeatInstance::kException);
      out->push_back(regular ? *i : withFlags(*i, kMoved));
      ++e;
      ++i;
    } else if (TimeDate(i->date) == ruleDay) {
      out->push_back(ruleDate(*e, RepeatInstance::kExcluded));
      out->push_back(withFlags(*i, kMoved));
      ++e;
      ++i;
    } else if (ruleDay < TimeDate(i->date)) {
      out->push_back(ruleDate(*e, RepeatInstance::kExcluded));
      ++e;
    } else {
      out->push_back(withFlags(*i, RepeatInstance::kIncluded));
      ++i;
    }
  }
  // Leftover rule dates are excluded and leftover instances are included.
  for (; e != expanded.end(); ++e) out->push_back(ruleDate(*e, RepeatInstance::kExcluded));
  for (; i != instances.end(); ++i) out->push_back(withFlags(*i, RepeatInstance::kIncluded));
  return 1;
}

void CalRpt::WriteSeriesItems(const RepeatInstanceList& out) {
  std::list<notes::TIMEDATE> excluded;
  std::list<notes::TIMEDATE> included;
  std::list<notes::TIMEDATE> children;
  for (const RepeatInstance& r : out) {
    // A rule date has no document (an instance made in memory has no note
    // id yet, and is no rule date).
    const bool fromRule = r.document == nullptr;
    // Exceptions and excluded rule dates go to the exclude list. Instances excluded only as past
    // occurrences do not.
    if (has(r, RepeatInstance::kException) || (has(r, RepeatInstance::kExcluded) && fromRule)) {
      excluded.push_back(r.date);
    }
    if (has(r, RepeatInstance::kIncluded) && !has(r, RepeatInstance::kException)) included.push_back(r.date);
    if (has(r, RepeatInstance::kException)) children.push_back(r.patternDate);
  }
  // The child list is written empty when IsCalDoc46 holds for the parent.
  if (_parent->IsCalDoc46()) children.clear();
  // The repeat end is the last entry's date, or a zero TIMEDATE when the list is empty.
  const notes::TIMEDATE end = out.empty() ? notes::TIMEDATE{} : out.back().date;
  (void)_parent->SetTimeListProperty("tmpExcludeList2", excluded);
  (void)_parent->SetTimeProperty("tmpRepeatEndDate", &end);
  (void)_parent->SetTimeListProperty("tmpIncludeList", included);
  (void)_parent->SetTimeListProperty("tmpChildList", children);
}

}  // namespace qvnotes
