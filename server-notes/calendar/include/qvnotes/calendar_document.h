// A calendar document: one calendar note of the user's mail file bound to
// its calendar state document in the user sync database.
//
// The state overlay: for the items repair may override (start and end,
// appointment type, subject, location, body, alarm) a read takes the state
// document's value when it has one, else the mail note's; a write goes to
// the mail note and deletes the state document's item. Opening, creating,
// sharing, saving and deleting carry the state document along.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "notes/global.h"
#include "qvnotes/attendee_status.h"
#include "qvnotes/cal_state_doc.h"
#include "qvnotes/notes_document.h"
#include "qvnotes/notes_names.h"
#include "qvnotes/time_range_list.h"

namespace qvnotes {

class CalendarDocument : public NotesDocument {
 public:
  // The change checksum of one instance, computed from the entry's device
  // view; installed by the part that builds the view (0 until then).
  using InstanceChecksum = std::function<std::uint32_t(CalendarDocument&, std::uint16_t)>;
  static void installInstanceChecksum(InstanceChecksum checksum);

  CalendarDocument(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb);
  ~CalendarDocument() override;

  // --- lifecycle -----------------------------------------------------------
  notes::STATUS Create() override;
  using NotesDocument::Open;
  // The mail note and its state document (found, or made in memory).
  notes::STATUS OpenWithState(const notes::UNID& unid);
  // As OpenWithState, the mail note opened with its response table, which
  // GetOpenedChildNoteIDList reads without opening the note again.
  notes::STATUS OpenWithStateAndResponses(const notes::UNID& unid);
  // stateNoteId 0: find or make the state document.
  notes::STATUS Open(notes::NOTEID noteId, notes::NOTEID stateNoteId);
  void Close() override;
  notes::STATUS Save() override;
  void Use(const NotesDocument& other) override;
  using NotesDocument::Use;
  void Use(CalendarDocument& other);
  // Copies the open note into another database with a fresh identity and
  // attaches a state document to the copy, which this document then holds
  // (a later Save stores it there). NotesDocument::Copy copies from a
  // source document into that document's own database instead.
  notes::STATUS CopyToDatabase(notes::DBHANDLE destination);
  // The state document first; the mail note stays when that fails.
  notes::STATUS Delete() override;
  bool ResetUNID() override;
  void SetUNID(const notes::UNID& unid);
  notes::STATUS SaveStateInfo();
  // Marks the entry as handed to the handheld (CalStateDoc::SetAsProcessed);
  // with saveFirst the mail note alone is stored first and its sequence
  // recorded as bumped.
  void SetAsProcessed(bool saveFirst);
  [[nodiscard]] CalStateDoc& GetStateDoc() { return _state; }
  [[nodiscard]] notes::DBHANDLE stateDatabase() const { return _state.databaseHandle(); }

  // --- items ---------------------------------------------------------------
  bool GetStartDateTime(notes::TIMEDATE* out, std::uint16_t index);
  bool GetEndDateTime(notes::TIMEDATE* out, std::uint16_t index);
  bool SetStartDateTime(const notes::TIMEDATE& value);
  bool SetStartDateTime(const std::list<notes::TIMEDATE>& values);
  bool SetEndDateTime(const notes::TIMEDATE& value);
  bool SetEndDateTime(const std::list<notes::TIMEDATE>& values);
  bool GetCalendarDateTime(std::list<notes::TIMEDATE>* out);
  bool SetCalendarDateTime(const notes::TIMEDATE& value);
  bool SetTimeRange(const TimeRangeList& ranges);
  bool GetForm(std::string* out);
  bool SetForm(const std::string& form);
  bool GetAppointmentType(std::string* out);
  bool GetSubject(std::u16string* out);
  bool GetLocation(std::u16string* out);
  // The whole subject: its line breaks become the NULs that separate the
  // lines of a Notes text.
  bool SetSubject(const std::u16string& subject);
  bool GetTopic(std::u16string* out);
  bool GetDescription(std::u16string* out);
  bool GetAlarm();
  bool GetAlarmOffset(std::int32_t* out);
  bool SetAlarm(std::int32_t value);
  bool SetAlarmOffset(std::int32_t value);
  bool GetFreeBusy(std::string* out);
  bool GetBusyName(std::u16string* out);
  // True only for a $REF of exactly one entry.
  bool GetRef(notes::UNID* out);
  bool SetRef(const notes::UNID& parent);
  bool IsRefNull();
  bool GetRelatedDate(std::list<notes::TIMEDATE>* out);
  bool GetRelatedDate(notes::TIMEDATE* out, std::uint16_t index);
  bool SetRelatedDate(const std::list<notes::TIMEDATE>& dates);
  bool SetRelatedDate(const notes::TIMEDATE& date);
  // Seconds from start to end; an end whose time of day precedes the start
  // moves on by whole days.
  std::int32_t GetDuration();
  std::uint8_t GetRecurFirstDayOfWeek();
  std::uint32_t GetInstanceChecksum(std::uint16_t index);

  // 0 when both notes hold the item with the same type and value (or both
  // lack it), 1 otherwise; NotesDocument::CmpProperty also orders them.
  int CompareProperty(notes::NOTEHANDLE other, const char* itemName);

  // --- calendar tests ------------------------------------------------------
  bool IsCalRecurBase();
  bool IsCalRecurInstance();
  bool IsCalDoc46();
  bool IsInviteNotice();
  bool IsUpdateNotice();
  bool IsCancelNotice();
  bool NoticeAppliesToInstance(CalendarDocument& notice);

  // --- reference ids and state ---------------------------------------------
  std::uint32_t GenerateReferenceId(std::uint16_t index);
  // Made on first use and kept in the state document.
  bool GetReferenceID(std::uint32_t* out, std::uint16_t index);
  bool GetParentReferenceID(std::uint32_t* out);
  bool SetReferenceID(std::uint32_t id, std::uint16_t index) { return _state.SetReferenceID(id, index); }
  bool SetReferenceID(const std::list<std::uint32_t>& ids) { return _state.SetReferenceID(ids); }
  bool SetParentReferenceID(std::int32_t id) { return _state.SetParentReferenceID(id); }
  bool GetQVHSequence(std::uint32_t* out, std::uint16_t index) { return _state.GetQVHSequence(out, index); }
  bool SetQVHSequence(std::uint32_t value, std::uint16_t index) {
    return _state.SetQVHSequence(value, index);
  }
  bool GetDeviceSequence(std::uint32_t* out, std::uint16_t index) {
    return _state.GetDeviceSequence(out, index);
  }
  bool SetDeviceSequence(const std::list<std::uint32_t>& values) { return _state.SetDeviceSequence(values); }
  bool GetMostRecentUpdateNotice(std::list<notes::UNID>* out) {
    return _state.GetMostRecentUpdateNotice(out);
  }
  bool SetMostRecentUpdateNotice(const std::list<notes::UNID>& notices) {
    return _state.SetMostRecentUpdateNotice(notices);
  }

  // --- attendees --------------------------------------------------------
  // A repeating meeting's invitees are those of its series: invited on the
  // parent, or invited (or removed) on every instance. Worked out once and
  // kept in the state document (stored by its next save).
  bool MergeSeriesAttendees();
  bool GetRequiredAttendees(AttendeeList::Names* out);
  bool GetOptionalAttendees(AttendeeList::Names* out);
  bool GetRemoveAttendees(AttendeeList::Names* out);
  // The invitees less the removed ones; true when either list has a name.
  bool CalcRequiredAttendees(AttendeeList& required, AttendeeList& optional);
  // Required, then optional ones not already listed.
  bool GetAllAttendees(AttendeeList& out);
  // A meeting's invitees with the status of their latest counted reply.
  bool GetAttendeeStatus(AttendeeStatusList* out);
  // A notice's invitees with the user's own reply first.
  bool GetMyStatusW(AttendeeStatusList* out);

  // --- instance documents from a repeat parent -----------------------------
  // Made in memory on the parent's databases and appended to `out`; nothing
  // is saved (the caller owns and saves them). On failure every document in
  // `out` is destroyed and `out` emptied.
  // Older format: one instance per RepeatDates entry, under the UNIDs of
  // RepeatIds when it has them (the parent gains RepeatIds otherwise).
  bool CreateInstancesFromRepeatDates(const std::u16string& owner, std::vector<CalendarDocument*>& out);
  // One older-format instance at `date`; null on failure.
  CalendarDocument* CreateRepeatInstance(const std::u16string& owner, const notes::TIMEDATE& date,
                                         const notes::UNID* unid);
  // Newer format: copies of the parent cut down to their occurrences, one
  // per occurrence, or runs of up to 228 for an all-day event.
  bool CreateInstanceDocuments(const std::u16string& owner, std::vector<CalendarDocument*>& out);
  CalendarDocument* CreateInstanceDocument(const std::u16string& owner, std::uint16_t first,
                                           std::uint16_t count);
  // On the copy: keeps occurrences first .. first + count - 1.
  bool ConvertToInstanceDocument(const std::u16string& owner, std::uint16_t first, std::uint16_t count);

  // --- orphaned instance repair ---------------------------------------------
  // On an instance whose parent does not open as a repeat parent: finds or
  // rebuilds the parent into `parent` (left open on it after true). Writes
  // to the mail file; marks what it changed with FixedByQVH.
  bool FindUnconnectedParent(CalendarDocument& parent);
  bool RebuildRepeatParent(CalendarDocument& parent);
  bool FindUnconnectedHoliday(CalendarDocument& parent);
  // After FindUnconnectedParent returned false: true when what the repair
  // wrote could not be saved (a full disk), rather than no parent being had.
  // Then the repair is not done and the load must not pass for a whole one.
  [[nodiscard]] bool RepairNotSaved() const { return _repairNotSaved; }

  // --- folders and responses -----------------------------------------------
  bool AddToFolder(const std::string& folder);
  // A note that is not in the folder counts as removed.
  bool RemoveFromFolder(const std::string& folder);
  bool GetChildNoteIDList(std::list<notes::NOTEID>* out);
  // The children as the response table the note was opened with lists them
  // (as GetChildNoteIDList found them then); false when it has none.
  bool GetOpenedChildNoteIDList(std::list<notes::NOTEID>* out);
  std::uint32_t GetResponseCount();
  // The busy text of the series' first instance, worked out once for the
  // open note (a series' reconciliation is costly, and both the entry and
  // its checksum ask for it); `note` 0 until then.
  struct SeriesBusy {
    notes::NOTEHANDLE note = 0;
    bool found = false;
    std::string text;
  };
  // Documents attached to the same note through `Use` share it.
  [[nodiscard]] SeriesBusy& seriesBusy();

 private:
  notes::STATUS openWithState(const notes::UNID& unid, notes::WORD openFlags);
  bool readStateFirstTime(const char* item, notes::TIMEDATE* out, std::uint16_t index, const char* label);
  bool readStateFirstText(const char* item, std::u16string* out, const char* label);
  bool folderCall(const std::string& folder, bool add);
  bool isMeeting();
  bool readSeriesList(const char* item, AttendeeList::Names* out);
  bool calcRequiredAttendees(AttendeeList& required, AttendeeList& optional, int parentHopsLeft);

  CalStateDoc _state;
  std::shared_ptr<SeriesBusy> _seriesBusy;
  bool _repairNotSaved = false;
};

bool GetChildNoteIDListByUNID(notes::DBHANDLE db, const notes::UNID& unid, std::list<notes::NOTEID>* out);
// Deletes every document and empties the vector.
void clearDocumentList(std::vector<NotesDocument*>& documents);
void clearDocumentList(std::vector<CalendarDocument*>& documents);

}  // namespace qvnotes
