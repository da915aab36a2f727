// The series of a repeat parent. Until the series reconciliation is part of
// this library, a repeat parent goes out alone, without its series items or
// exceptions.
#include "series_access.h"

#include "qvnotes/calendar_document.h"

namespace qvnotes {

bool reconcileSeriesItems(CalendarDocument& /*parent*/) { return false; }

bool seriesFirstInstanceBusy(CalendarDocument& /*parent*/, std::string* /*out*/) { return false; }

bool findUnconnectedParent(CalendarDocument& /*instance*/, CalendarDocument& /*parent*/) { return false; }

struct SeriesWalk::Impl {
  Impl(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb) : parent(mailDb, stateDb) {}
  CalendarDocument parent;
};

SeriesWalk::SeriesWalk(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb)
    : _impl(std::make_unique<Impl>(mailDb, stateDb)) {}

SeriesWalk::~SeriesWalk() = default;

bool SeriesWalk::reconcile(CalendarDocument& member) {
  notes::UNID unid{};
  if (!member.GetRef(&unid) && !member.GetUNID(&unid)) return false;
  if (_impl->parent.OpenWithState(unid) != notes::NOERROR) return false;
  _parent = &_impl->parent;
  _members = {Member{_parent, _parent->noteId(), 0, false}};
  cursor = 0;
  return true;
}

}  // namespace qvnotes
