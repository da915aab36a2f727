// What the device view and the walk need of a repeat series: the series
// items of a repeat parent (its end, excluded, included and child dates),
// the busy text of its first instance, and the reconciled series itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "notes/global.h"

namespace qvnotes {

class CalendarDocument;

// Reconciles the parent's series without repairing anything and copies the
// items tmpRepeatEndDate, tmpExcludeList2, tmpIncludeList and tmpChildList
// onto it (in memory). True when the series had instances.
bool reconcileSeriesItems(CalendarDocument& parent);
// The $BusyPriority text of the first instance document of the series.
bool seriesFirstInstanceBusy(CalendarDocument& parent, std::string* out);
// Finds or rebuilds the missing repeat parent of an orphaned instance into
// `parent` (left open on it). False when there is none to be had.
bool findUnconnectedParent(CalendarDocument& instance, CalendarDocument& parent);

// One reconciled series as the walk sends it: the parent document and its
// occurrences in date order.
class SeriesWalk {
 public:
  struct Member {
    CalendarDocument* document = nullptr;  // null: an occurrence of the rule alone
    notes::NOTEID noteId = 0;
    std::uint16_t index = 0;
    bool exception = false;
  };

  SeriesWalk(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb);
  ~SeriesWalk();
  SeriesWalk(const SeriesWalk&) = delete;
  SeriesWalk& operator=(const SeriesWalk&) = delete;

  // Reconciles, with repair, the series of the note's parent. False when it
  // fails or finds no occurrence.
  bool reconcile(CalendarDocument& member);
  [[nodiscard]] CalendarDocument* parent() { return _parent; }
  [[nodiscard]] const std::vector<Member>& members() const { return _members; }
  // Position of the next member the walk considers.
  std::size_t cursor = 0;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
  CalendarDocument* _parent = nullptr;
  std::vector<Member> _members;
};

}  // namespace qvnotes
