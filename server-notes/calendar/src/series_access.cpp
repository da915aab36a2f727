// The series of a repeat parent through its reconciliation.
#include "series_access.h"

#include "qvnotes/cal_rpt.h"
#include "qvnotes/calendar_document.h"

namespace qvnotes {

namespace {

// The items reconciliation produces that ensureSeriesItems checks for and the series getters read.
constexpr const char* kSeriesItems[] = {"tmpRepeatEndDate", "tmpExcludeList2", "tmpIncludeList",
                                        "tmpChildList"};

}  // namespace

// Fails when Reconcile does not return 1, finds no instances, or yields no parent. Each item is
// then copied from the reconciled parent onto the caller's note; a failed copy does not change the
// result.
bool reconcileSeriesItems(CalendarDocument& parent) {
  CalRpt series(parent.databaseHandle(), parent.stateDatabase());
  RepeatInstanceList instances;
  if (series.Reconcile(parent, &instances, false) != 1 || instances.empty() || series.parent() == nullptr) {
    return false;
  }
  for (const char* item : kSeriesItems) (void)series.parent()->CopyProperty(parent.noteHandle(), item, true);
  return true;
}

namespace {

// False when the series has no instance documents or the first one has no readable $BusyPriority.
bool firstInstanceBusy(const CalRpt& series, std::string* out) {
  if (series.instanceDocuments().empty()) return false;
  return series.instanceDocuments().front()->GetTextProperty("$BusyPriority", out) == notes::NOERROR;
}

bool readFirstInstanceBusy(CalendarDocument& parent, std::string* out) {
  CalRpt series(parent.databaseHandle(), parent.stateDatabase());
  return series.OpenRepeatParent(parent) == 1 && firstInstanceBusy(series, out);
}

}  // namespace

bool seriesFirstInstanceBusy(CalendarDocument& parent, std::string* out) {
  CalendarDocument::SeriesBusy& known = parent.seriesBusy();
  // The cached answer is kept per note handle and read again when the handle changes or is 0. A
  // failed read is cached too, so it is not repeated for the same note.
  if (parent.noteHandle() == 0 || known.note != parent.noteHandle()) {
    CalendarDocument::SeriesBusy fresh;
    fresh.found = readFirstInstanceBusy(parent, &fresh.text);
    fresh.note = parent.noteHandle();
    known = std::move(fresh);
  }
  if (!known.found) return false;
  *out = known.text;
  return true;
}

bool findUnconnectedParent(CalendarDocument& instance, CalendarDocument& parent) {
  return instance.FindUnconnectedParent(parent);
}

// Keeps the CalRpt and its instance list together for the walk's lifetime; each member takes its
// document pointer from that list.
struct SeriesWalk::Impl {
  Impl(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb) : series(mailDb, stateDb) {}
  CalRpt series;
  RepeatInstanceList instances;
};

SeriesWalk::SeriesWalk(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb)
    : _impl(std::make_unique<Impl>(mailDb, stateDb)) {}

SeriesWalk::~SeriesWalk() = default;

bool SeriesWalk::reconcile(CalendarDocument& member) {
  // Cleared first, so a failed reconcile leaves an empty walk at position 0.
  _members.clear();
  cursor = 0;
  if (_impl->series.Reconcile(member, &_impl->instances, true) != 1) return false;
  _parent = _impl->series.parent();
  // The parent's busy cache is primed only when the series created no instances, and it is keyed
  // to the parent's own note handle.
  if (_parent != nullptr && !_impl->series.createdInstances()) {
    // The instances just read are what a fresh read of the series would
    // find: the parent's busy text comes from them rather than another read.
    CalendarDocument::SeriesBusy known;
    known.found = firstInstanceBusy(_impl->series, &known.text);
    known.note = _parent->noteHandle();
    _parent->seriesBusy() = std::move(known);
  }
  for (const RepeatInstance& instance : _impl->instances) {
    _members.push_back(Member{instance.document, instance.noteId, instance.index,
                              (instance.flags & RepeatInstance::kException) != 0});
  }
  // False when no parent was found, even though members may have been filled.
  return _parent != nullptr;
}

}  // namespace qvnotes
