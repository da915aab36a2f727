// OTACalDoc: one calendar entry the way the handheld sees it. It wraps a
// calendar document (mail note plus state document) and an instance index,
// and answers each field of the calendar-entry record as a ready value:
// times in seconds since 1970 (dates outside 1970-2037 are absent, never
// wrapped), all-day ends at local midnight, the body with its status update
// and comments, attendees with their replies, the location with its room
// fallback, the alarm lead in minutes, the repeat rule of a series.
//
// An empty optional is a value the entry does not have. A view without a
// calendar document answers everything negatively.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notes/global.h"
#include "qvnotes/attendee_status.h"
#include "qvnotes/calendar_hash.h"

namespace qvnotes {

class CalendarDocument;

// A repeat rule as the record carries it: unit 1 daily .. 4 yearly.
using RepeatBlock = HashRecurrence;

inline constexpr std::size_t kMaxDeviceAttendees = 32;
inline constexpr std::size_t kMaxDeviceBody = 2048;
inline constexpr char16_t kTruncatedAttendeeText[] = u"[Truncated]";
inline constexpr char16_t kEncryptedBodyText[] = u"[This message was encrypted by the sender]";

// 0..3 for the attendee status codes 10, 7, 8, 9; 0 for any other.
[[nodiscard]] std::uint32_t attendeeStatusIndex(std::uint8_t statusCode);

class OTACalDoc final : public CalendarHashView {
 public:
  OTACalDoc(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb);
  // A new document on the same databases attached to the same note and
  // instance.
  OTACalDoc(const OTACalDoc& other);
  OTACalDoc& operator=(const OTACalDoc&) = delete;
  ~OTACalDoc() override;

  // stateNoteId 0: the state document is found or made from the mail note.
  notes::STATUS Open(notes::NOTEID noteId, notes::NOTEID stateNoteId, std::uint16_t instance);
  notes::STATUS Open(const notes::UNID& unid, std::uint16_t instance);
  void Close();
  // Attaches to another calendar document's notes (borrowed).
  void UseDocument(CalendarDocument& document, std::uint16_t instance);

  // --- the record's fields (also what the change checksum reads) ----------
  std::optional<std::uint32_t> GetReferenceID() override;
  bool IsAllDay() override;
  bool IsPrivate() override;
  // Up to 32 attendees with their reply, then "[Truncated]" when more.
  std::optional<std::vector<HashAttendee>> GetAttendees() override;
  // Bit 0: the body is longer than 2048 characters; bit 1: more than 32
  // attendees. Absent when neither.
  std::optional<std::uint16_t> GetTruncationFlags();
  std::optional<std::uint32_t> GetEndTime() override;
  std::optional<std::uint32_t> GetStartTime() override;
  std::optional<std::u16string> GetBody() override;
  // A repeat parent's lists; empty otherwise.
  std::vector<std::uint32_t> GetExcludedDates() override;
  std::vector<std::uint32_t> GetIncludedDates() override;
  std::vector<std::uint32_t> GetChildren();
  // 2 busy, 0 free.
  std::optional<std::uint8_t> GetBusyPriority() override;
  std::optional<std::u16string> GetLocation() override;
  std::optional<std::u16string> GetChair();
  std::optional<std::uint32_t> GetRelatedDate();
  std::optional<RepeatBlock> GetRecurrence() override;
  std::optional<std::uint8_t> GetRecurFirstDayOfWeek();
  std::optional<std::uint32_t> GetParentReferenceID();
  std::optional<std::u16string> GetStatusText();
  // 0 when none is stored.
  std::uint32_t GetDeviceSequence();
  std::uint32_t GetQVHSequence();
  std::optional<std::uint32_t> GetCalSyncSession();
  std::optional<std::u16string> GetSubject() override;
  // Minutes before the start.
  std::optional<std::uint32_t> GetAlarm() override;
  std::optional<std::uint16_t> GetStartTimeZone() override;
  bool IsCalRecurBase() override;
  bool IsCalRecurInstance() override;

  // Records the entry as handed to the handheld: its reference id, the
  // checksums, the raised server sequence and the parent link.
  bool SetAsProcessed();

  // --- forwards -----------------------------------------------------------
  bool ItemIsPresent(const char* item);
  bool GetUNID(notes::UNID* out);
  bool GetRef(notes::UNID* out);
  [[nodiscard]] notes::NOTEID GetNoteID() const;
  [[nodiscard]] notes::DBHANDLE GetMailDatabase() const { return _mailDb; }
  [[nodiscard]] notes::DBHANDLE GetStateDatabase() const { return _stateDb; }
  [[nodiscard]] CalendarDocument* GetCalendarDocument() { return _doc.get(); }
  [[nodiscard]] std::uint16_t GetInstanceIndex() const { return _instance; }

  // Installs the per-instance change checksum that calendar documents store
  // (computed on a view of the instance). Once per process is enough.
  static void installChecksum();

 private:
  std::string appointmentType();
  // A repeat parent without its series items gets them from a reconciliation
  // of the series (without repair).
  void ensureSeriesItems();
  std::vector<std::uint32_t> seriesDates(const char* item, bool normalise);
  std::optional<std::u16string> statusText();
  // The note's description and its attendees with their replies, as read
  // (absent when they cannot be read).
  const std::optional<std::u16string>& description();
  const std::optional<AttendeeStatusList>& attendeeStatus();

  notes::DBHANDLE _mailDb = 0;
  notes::DBHANDLE _stateDb = 0;
  std::unique_ptr<CalendarDocument> _doc;
  std::uint16_t _instance = 0;
  // The series was reconciled for this note already (with or without result).
  bool _seriesRead = false;
  // The fields this view read since it was attached to its note: the change
  // checksum and the record read the same entry, which does not change in
  // between (marking it as sent touches only the sequences and checksums).
  struct Read {
    std::optional<std::string> type;
    std::optional<bool> base;
    std::optional<bool> instance;
    std::optional<bool> isPrivate;
    std::optional<std::optional<std::uint32_t>> start;
    std::optional<std::optional<std::uint32_t>> end;
    std::optional<std::optional<std::uint32_t>> alarm;
    std::optional<std::optional<std::uint16_t>> zone;
    std::optional<std::optional<std::uint16_t>> truncation;
    std::optional<std::optional<std::uint8_t>> busy;
    std::optional<std::optional<std::u16string>> subject;
    std::optional<std::optional<std::u16string>> location;
    std::optional<std::optional<std::u16string>> body;
    std::optional<std::optional<std::vector<HashAttendee>>> attendees;
    std::optional<std::optional<RepeatBlock>> recurrence;
    std::optional<std::vector<std::uint32_t>> excluded;
    std::optional<std::vector<std::uint32_t>> included;
    std::optional<std::optional<std::u16string>> description;
    std::optional<std::optional<AttendeeStatusList>> attendeeStatus;
  };
  Read _read;
};

}  // namespace qvnotes
