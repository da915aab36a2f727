// The change checksum of a calendar entry: a key hash over start, end and
// subject and a record hash over everything else the handheld shows. The
// state documents store one checksum per instance and later runs compare
// them, so every byte that goes into the hash is stored data: computing it
// differently would make every stored entry look changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvnotes {

struct CalendarHashRecord {
  std::uint32_t referenceId = 0;
  std::uint8_t flags = 0;           // bit 0 repeat parent, bit 1 repeat instance
  std::uint8_t keyHash[6] = {};     // CRC-16 of start, end, subject; big-endian
  std::uint8_t recordHash[4] = {};  // CRC-32 of the record data; big-endian
};

struct HashRecurrence {
  std::uint32_t unit = 0;  // 1 daily .. 4 yearly
  std::uint32_t interval = 1;
  std::uint32_t end = 0;  // Unix time
  std::uint32_t dayOfMonth = 0;
  std::uint32_t weekdayMask = 0;
  std::uint32_t month = 0;
  std::uint32_t weekOfMonth = 0;
};

struct HashAttendee {
  std::u16string text;      // as the calendar document holds it
  std::uint8_t statusCode;  // 10, 7, 8 or 9
};

// What the hash reads of one entry's device view; an empty optional is a
// value the view cannot give.
class CalendarHashView {
 public:
  virtual ~CalendarHashView() = default;
  virtual std::optional<std::uint32_t> GetReferenceID() = 0;
  virtual std::optional<std::uint32_t> GetStartTime() = 0;
  virtual std::optional<std::uint32_t> GetEndTime() = 0;
  virtual std::optional<std::u16string> GetSubject() = 0;
  virtual bool IsCalRecurBase() = 0;
  virtual bool IsCalRecurInstance() = 0;
  virtual std::optional<std::u16string> GetLocation() = 0;
  virtual std::optional<std::u16string> GetBody() = 0;
  virtual bool IsAllDay() = 0;
  virtual std::optional<std::uint8_t> GetBusyPriority() = 0;
  virtual std::optional<std::uint16_t> GetStartTimeZone() = 0;
  virtual std::optional<std::uint32_t> GetAlarm() = 0;
  virtual bool IsPrivate() = 0;
  virtual std::optional<HashRecurrence> GetRecurrence() = 0;
  virtual std::vector<std::uint32_t> GetExcludedDates() = 0;
  virtual std::vector<std::uint32_t> GetIncludedDates() = 0;
  // Present for meetings.
  virtual std::optional<std::vector<HashAttendee>> GetAttendees() = 0;
};

// A text as it goes into the hash: carriage returns removed, strict
// Windows-1252 (a base letter and its combining mark count as the
// precomposed letter), else UTF-8; at most 1024 bytes. Empty: no bytes.
[[nodiscard]] std::string hashText(const std::u16string& text);
// A name: strict Windows-1252 of the whole text, or no bytes.
[[nodiscard]] std::string hashName(const std::u16string& text);

// The directory's answers for the attendees the hash looks up. While one is
// in use on a thread, each distinct attendee text is looked up once (a load's
// entries name the same people again and again); otherwise every hash asks
// the directory.
class HashNameCache {
 public:
  // Makes the cache the calling thread's until destroyed.
  class Use {
   public:
    explicit Use(HashNameCache& cache);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    HashNameCache* _previous;
  };

  void clear() { _addresses.clear(); }
  // The address the directory gives for the text (the text itself when it
  // does not know it), through the thread's cache when there is one.
  static std::u16string addressOf(const std::u16string& text);

 private:
  std::unordered_map<std::u16string, std::u16string> _addresses;
};

// Fills the record from the view. Attendees are looked up in the client's
// directory (the Notes runtime must be started on this thread).
bool computeRecordHash(CalendarHashView& view, CalendarHashRecord* record);
// The checksum the state documents store: CRC-32 over the key hash, then
// the record hash.
[[nodiscard]] std::uint32_t checksumOf(const CalendarHashRecord& record);

}  // namespace qvnotes
