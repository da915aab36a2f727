// The reconciliation of one repeat series: a repeat parent carries the rule,
// each occurrence lives in an instance document (a response to the parent)
// that the user may have moved, edited or deleted on its own. CalRpt opens
// the parent and all its instance and notice documents, checks every
// occurrence against the series (a checksum of subject, location, times,
// alarm, attendees and body), expands the rule, merges both date lists and
// reports the result as RepeatInstance records and as the four working
// items of the parent (tmpRepeatEndDate, tmpExcludeList2, tmpIncludeList,
// tmpChildList) that the device view reads for the recurrence.
//
// Reconciliation reads the mail file and writes only the calendar state
// documents. With repair set (the calendar bulk load) it also repairs the
// per-occurrence sync state and takes a repeating invitation without
// instance documents into the calendar, saving what that creates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "notes/global.h"
#include "qvnotes/calendar_document.h"

namespace qvnotes {

// One occurrence of a reconciled series, or one date of the expanded rule
// (then only `date` is set).
struct RepeatInstance {
  // Excluded: a rule date without an occurrence, or an exception older
  // than the past limit (the handheld keeps it as it was).
  static constexpr std::uint32_t kExcluded = 1;
  // An occurrence that differs from the series: an entry of its own.
  static constexpr std::uint32_t kException = 2;
  // An occurrence on a date the rule does not give.
  static constexpr std::uint32_t kIncluded = 4;

  notes::TIMEDATE date{};         // start; local midnight for all-day entries
  notes::TIMEDATE repeatDate{};   // the RepeatInstanceDates entry
  notes::TIMEDATE patternDate{};  // repeat date moved by the series shift
  notes::UNID unid{};
  notes::NOTEID noteId = 0;  // 0 for a rule date
  notes::NOTEID stateNoteId = 0;
  std::uint16_t index = 0;  // position in the document's CalendarDateTime
  std::uint32_t flags = 0;
  std::uint32_t referenceId = 0;
  std::uint32_t checksum = 0;
  CalendarDocument* document = nullptr;  // not owned
};

using RepeatInstanceList = std::list<RepeatInstance>;

class CalRpt {
 public:
  // Message numbers handed to ReportProblem.
  static constexpr int kParentNotOpened = 30423;
  static constexpr int kNoInstanceList = 30426;
  static constexpr int kMergeFailed = 30427;
  static constexpr int kNotOwnFirstCopy = 30432;
  static constexpr int kDuplicateRepeatDate = 20147;

  // Both databases are borrowed and never closed here.
  CalRpt(notes::DBHANDLE mailDb, notes::DBHANDLE syncDb);
  virtual ~CalRpt();
  CalRpt(const CalRpt&) = delete;
  CalRpt& operator=(const CalRpt&) = delete;

  // Reconciles the series of `note` (the parent or any of its members).
  // 1 on success: `out` holds the records ordered by date and the parent
  // the four working items; 0 on failure.
  int Reconcile(NotesDocument& note, RepeatInstanceList* out, bool repair);

  // Opens the parent named by the note's $REF (or the note itself) with its
  // instance and notice documents. 1 when opened and gathered.
  int OpenRepeatParent(NotesDocument& note);

  // A problem met on the way; does nothing here (derived classes may
  // surface it).
  virtual void ReportProblem(NotesDocument& document, int messageNumber, int severity);

  // Null before OpenRepeatParent opened one.
  [[nodiscard]] CalendarDocument* parent() { return _parent; }
  // Ordered by their first, then their last CalendarDateTime entry.
  [[nodiscard]] const std::vector<CalendarDocument*>& instanceDocuments() const { return _instances; }
  // The instances were made from the parent (an invitation taken into the
  // calendar) rather than read from the mail file.
  [[nodiscard]] bool createdInstances() const { return _createdInstances; }
  [[nodiscard]] const std::vector<CalendarDocument*>& noticeDocuments() const { return _notices; }
  [[nodiscard]] CalendarDocument* majorityInstance() const { return _majority; }
  [[nodiscard]] std::uint32_t seriesChecksum() const { return _seriesChecksum; }

  // --- checksums (CRC-32 steps chained through their seed) ------------------
  [[nodiscard]] static std::uint32_t ChecksumU32(std::uint32_t seed, std::uint32_t value);
  [[nodiscard]] static std::uint32_t ChecksumText(std::uint32_t seed, const std::u16string& text);
  // Subject (without the hidden-parent prefix), location, duration, alarm,
  // attendees (newer format), body.
  [[nodiscard]] static std::uint32_t SeriesChecksum(CalendarDocument& document);
  // 0 before the parent's start; the same value for the same local time of
  // day in summer and winter.
  [[nodiscard]] std::uint32_t InstanceTimeChecksum(const notes::TIMEDATE& time, std::uint32_t seed);

  // --- list and note tests ----------------------------------------------------
  [[nodiscard]] static int IndexOfTimeDate(const std::list<notes::TIMEDATE>& list,
                                           const notes::TIMEDATE& value);
  [[nodiscard]] static int IndexOfUnid(const std::list<notes::UNID>& list, const notes::UNID& value);
  template <typename T>
  static bool RemoveListEntryAt(int index, std::list<T>& list) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return false;
    auto it = list.begin();
    std::advance(it, index);
    list.erase(it);
    return true;
  }
  [[nodiscard]] static bool IsOwnOrig(NotesDocument& note);

 protected:
  // Gathering.
  int CollectInstances();
  void AddInstanceDocument(CalendarDocument* document);
  void AddNoticeDocument(CalendarDocument* document);

  // Reconciliation.
  int ChooseSeriesInstances(RepeatInstanceList* out);
  void AlignParentStart();
  bool BuildInstanceList(RepeatInstanceList* out, int* mismatches);
  int MergeWithPattern(RepeatInstanceList* out, const RepeatInstanceList& instances);
  void WriteSeriesItems(const RepeatInstanceList& out);

  // Repair and instance creation.
  int RepairSyncState();
  int MergeAttendees();
  int AdoptSeriesFromInstance();
  bool ApplyReschedule(std::list<notes::TIMEDATE>* repeatDates, std::list<notes::TIMEDATE>* instanceDates);
  int CreateInstancesFromParent();

 private:
  void clearDocuments();
  CalendarDocument* openChild(notes::NOTEID noteId);
  bool searchNotices(const std::string& unidText);

  CalendarDocument* _parent = nullptr;
  CalendarDocument* _reschedule = nullptr;
  std::vector<CalendarDocument*> _instances;
  std::vector<CalendarDocument*> _notices;
  notes::DBHANDLE _mailDb = 0;
  notes::DBHANDLE _syncDb = 0;
  CalendarDocument* _majority = nullptr;
  std::uint32_t _seriesChecksum = 0;
  bool _repair = false;
  bool _createdInstances = false;
};

}  // namespace qvnotes
