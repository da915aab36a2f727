/*
 * Decodes a recurrence blob into a RecurrencePattern. decodeRecurrencePattern reads a fixed header
 * at set offsets, maps the frequency and pattern type onto rule codes, reads the pattern-specific
 * field, the end type and count, and the deleted dates (each given the series' local start time
 * and converted to UTC seconds), then skips the modified dates and turns the end date into
 * seriesEnd and until. readRecurrencePattern fetches the start, the blob and the zone property
 * from a message, converts the start to zone-local time and calls the decoder. The Reader checks
 * each read against the bytes left.
 */
#include "qvexch/recurrence_pattern.h"

#include <new>
#include <optional>

#include "kvn/byte_order.h"
#include "kvn/diag_log.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/zone_time.h"

namespace qvexch {
namespace {

// 10,000,000 ticks per second times 60 gives 600,000,000 per minute.
constexpr std::int64_t kTicksPerMinute = 600000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;
// The Unix epoch expressed in FILETIME ticks, subtracted to get seconds since 1970.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr const char* kOperation = "MAPIRecurrenceBlobtoKVNEvent";

// RecurFrequency values.
constexpr std::uint16_t kDaily = 0x200A;
constexpr std::uint16_t kWeekly = 0x200B;
constexpr std::uint16_t kMonthly = 0x200C;
constexpr std::uint16_t kYearly = 0x200D;
// EndType values that mean the series never ends.
constexpr std::uint32_t kNeverEnds = 0x2023;
constexpr std::uint32_t kNeverEndsToo = 0xFFFFFFFFu;
constexpr std::uint32_t kWeekdays = 0x3E;     // Monday .. Friday
constexpr std::uint32_t kWeekendDays = 0x41;  // Sunday, Saturday

// Little-endian fields, each checked against what is left.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : _bytes(bytes) {}
  // Only valid while _at is within the bytes, which the caller's seeks keep by staying inside the
  // 22 checked bytes.
  [[nodiscard]] std::size_t left() const { return _bytes.size() - _at; }
  bool u16(std::uint16_t* out) {
    if (left() < 2) return false;
    *out = kvn::readLittleEndian16(_bytes.data() + _at);
    _at += 2;
    return true;
  }
  bool u32(std::uint32_t* out) {
    if (left() < 4) return false;
    *out = kvn::readLittleEndian32(_bytes.data() + _at);
    _at += 4;
    return true;
  }
  // Takes a 64-bit count, so a count times four cannot wrap before it is compared.
  bool skip(std::uint64_t n) {
    if (left() < n) return false;
    _at += static_cast<std::size_t>(n);
    return true;
  }
  // Unchecked; every seek here lands within the first 22 bytes, which the caller has checked.
  void seek(std::size_t at) { _at = at; }

 private:
  std::span<const std::uint8_t> _bytes;
  std::size_t _at = 0;
};

// Logs and returns false, so a failing path can return it in one step.
bool detail(const char* format, const char* operation) {
  kvn::diagLog(4, format, operation);
  return false;
}

// Minutes since 1601 as a SYSTEMTIME.
bool minutesToSystemTime(std::uint32_t minutes, win::SYSTEMTIME* out) {
  // For example, 1440 minutes is 864,000,000,000 ticks, one day after the starting point.
  const win::FILETIME ft = win::FileTimeFromUInt64(static_cast<std::uint64_t>(minutes) * kTicksPerMinute);
  return win::FileTimeToSystemTime(&ft, out) != 0;
}

// The pattern-specific field's length of the lunar calendar's month,
// Nth-weekday and month-end patterns, which the handheld cannot follow.
std::optional<std::size_t> skippedFieldLength(std::uint16_t patternType) {
  switch (patternType) {
    case 0xA:
    case 0xC:
      return 4;
    case 0xB:
      return 8;
    default:
      return std::nullopt;
  }
}

}  // namespace

bool decodeRecurrencePattern(std::span<const std::uint8_t> pattern, const TimeZoneRule& zone,
                             const win::SYSTEMTIME& startOfDay, const char* operation,
                             RecurrencePattern* out) {
  // out is reset before any field is read, so a later failure leaves it partly filled.
  if (out == nullptr || pattern.size() < 22) return false;
  *out = RecurrencePattern{};
  RecurrenceRule& rule = out->rule;
  Reader in(pattern);
  std::uint16_t frequency = 0;
  std::uint16_t patternType = 0;
  std::uint32_t firstDateTime = 0;
  std::uint32_t period = 0;
  // Header layout: frequency at 4, pattern type at 6, first date-time at 10, period at 14; the
  // pattern-specific field starts at 22. The size check makes these reads succeed, so their
  // results are ignored.
  in.seek(4);
  (void)in.u16(&frequency);
  (void)in.u16(&patternType);
  in.seek(10);
  (void)in.u32(&firstDateTime);
  (void)in.u32(&period);
  in.seek(22);

  switch (frequency) {
    case kDaily:
      rule.frequency = 0;
      rule.type = 1;
      break;
    case kWeekly:
      rule.frequency = 1;
      rule.type = 2;
      break;
    case kMonthly:
      rule.frequency = 2;
      rule.type = 3;
      break;
    case kYearly:
      rule.frequency = 4;
      rule.type = 4;
      break;
    default:
      rule.frequency = RecurrenceRule::kUnknownFrequency;
      rule.type = 0;
      break;
  }
  // A yearly rule gets interval 1; pattern type 0 overrides the period below.
  rule.interval = frequency == kYearly ? 1 : period;

  switch (patternType) {
    case 0:
      // For example, a period of 2880 minutes gives an interval of 2 days.
      rule.interval = period / 1440;  // Period counts minutes
      break;
    case 1:
      if (!in.u32(&rule.dayMask)) return false;
      // Every weekday of a daily pattern is a weekly rule on those days.
      if (rule.frequency == 0 && (rule.dayMask & kWeekdays) == kWeekdays &&
          (rule.dayMask & kWeekendDays) == 0) {
        rule.frequency = 1;
        rule.type = 2;
      }
      break;
    case 2:
    case 4:  // month-end: its day (the 31st for the last day) as a day of the month
      if (!in.u32(&rule.dayOfMonth)) return false;
      break;
    case 3: {
      std::uint32_t n = 0;
      if (!in.u32(&rule.dayMask) || !in.u32(&n)) return false;
      // A nonzero week number turns monthly (2) into code 3 and yearly (4) into code 5; 5 becomes
      // -1 and other values pass through, so 2 stays 2.
      if (n != 0 && rule.frequency == 2) rule.frequency = 3;
      if (n != 0 && rule.frequency == 4) rule.frequency = 5;
      rule.weekOfMonth = n == 5 ? std::int16_t{-1} : static_cast<std::int16_t>(n);
      break;
    }
    default: {
      // Not decoded, but its field is skipped so the fields after it are
      // read where they stand.
      const auto length = skippedFieldLength(patternType);
      // Unknown pattern types end decoding; only the three listed types are skipped.
      if (!length) return detail("CDOCalendar::%s - Unknown recurrence pattern type.", operation);
      if (!in.skip(*length)) return false;
      break;
    }
  }

  if (rule.frequency == 4 || rule.frequency == 5) {
    std::uint32_t months = 0;
    // For example, 13 whole months gives month 2.
    MonthFromMinutes(firstDateTime, &months);
    rule.month = months % 12 + 1;  // twelve whole months come round to January
  }

  std::uint32_t endType = 0;
  std::uint32_t occurrences = 0;
  if (!in.u32(&endType) || !in.u32(&occurrences)) return false;
  // Either end-type value leaves count 0; otherwise count takes the low 16 bits, so 0x0001000A
  // gives 10.
  const bool neverEnds = (endType & 0xFFFF) == kNeverEnds || endType == kNeverEndsToo;
  rule.count = neverEnds ? 0 : (occurrences & 0xFFFF);

  std::uint32_t firstDow = 0;
  std::uint32_t deletedCount = 0;
  // firstDow is read only to step past it.
  if (!in.u32(&firstDow) || !in.u32(&deletedCount)) return false;
  // Division avoids overflowing deletedCount times four; for example, 40 bytes left allow at most
  // 10 dates.
  if (in.left() / 4 < deletedCount) {
    return detail("CDOCalendar::%s - Unable to retrieve deletion times.", operation);
  }
  out->deletedStarts.reserve(deletedCount);
  for (std::uint32_t i = 0; i < deletedCount; ++i) {
    std::uint32_t minutes = 0;
    (void)in.u32(&minutes);
    win::SYSTEMTIME date;
    // A date the conversion rejects is skipped rather than failing the whole pattern.
    if (!minutesToSystemTime(minutes, &date)) continue;
    // Deleted dates carry only the day, so the time of day comes from the series' local start.
    date.wHour = startOfDay.wHour;
    date.wMinute = startOfDay.wMinute;
    date.wSecond = startOfDay.wSecond;
    date.wMilliseconds = 0;
    std::uint32_t start = 0;
    // A date the handheld's 32-bit seconds cannot hold is no occurrence it could show.
    if (localTimeToUtcSeconds(date, zone, &start)) out->deletedStarts.push_back(start);
  }

  std::uint32_t modifiedCount = 0;
  if (!in.u32(&modifiedCount)) {
    return detail("CDOCalendar::%s - Unable to retrieve deletion count.", operation);
  }
  if (!in.skip(static_cast<std::uint64_t>(modifiedCount) * 4)) {
    return detail("CDOCalendar::%s - Unable to retrieve deletion times.", operation);
  }

  // Of the 24 bytes required, only the start and end dates are read.
  if (in.left() < 24) {
    return detail("CDOCalendar::%s - Unable to retrieve appointment time information.", operation);
  }
  std::uint32_t startDate = 0;
  std::uint32_t endDate = 0;
  (void)in.u32(&startDate);
  (void)in.u32(&endDate);
  win::SYSTEMTIME lastDate;
  // The end date at local midnight is converted to UTC; until is set only when its Unix seconds
  // fall within 0 to INT32_MAX.
  if (minutesToSystemTime(endDate, &lastDate)) {
    lastDate.wHour = lastDate.wMinute = lastDate.wSecond = lastDate.wMilliseconds = 0;
    if (localTimeToUtcFileTime(lastDate, zone, &out->seriesEnd)) {
      const std::int64_t seconds =
          (static_cast<std::int64_t>(win::FileTimeToUInt64(out->seriesEnd)) - kUnixEpochAsFileTime) /
          kTicksPerSecond;
      if (seconds >= 0 && seconds <= INT32_MAX) rule.until = static_cast<std::uint32_t>(seconds);
    }
  }
  return true;
}

namespace {

// hr is printed as eight hex digits; a null user name prints empty.
void logMapiFailure(const char* step, mapi::HRESULT hr, const char* userName) {
  kvn::diagLog(2, "*** MAPI ***  MAPIKVNCalendar::%s - %s (0x%08lx) failed for %s.", kOperation, step,
               static_cast<unsigned long>(static_cast<std::uint32_t>(hr)),
               userName != nullptr ? userName : "");
}

}  // namespace

bool readRecurrencePattern(mapi::IMessage* appointment, const RecurrenceTags& tags, const TimeZoneRule& zone,
                           const char* userName, RecurrencePattern* out) {
  if (appointment == nullptr || out == nullptr) return false;
  try {
    MapiBuffer<mapi::SPropValue> start;
    mapi::HRESULT hr = mapi::HrGetOneProp(appointment, tags.startWhole, start.out());
    if (mapi::FAILED(hr)) {
      logMapiFailure("HrGetOneProp", hr, userName);
      return false;
    }
    win::SYSTEMTIME startOfDay;
    // The local start supplies the time of day the decoder gives each deleted date.
    if (!FileTimeToZoneSystemTime(start->Value.ft, zone, &startOfDay)) return false;

    MapiBuffer<mapi::SPropValue> pattern;
    hr = mapi::HrGetOneProp(appointment, tags.recurrence, pattern.out());
    if (mapi::FAILED(hr)) {
      logMapiFailure("HrGetOneProp", hr, userName);
      return false;
    }
    const mapi::SBinary& bytes = pattern->Value.bin;
    // The same 22-byte minimum the decoder checks, tested here before the zone lookup.
    if (bytes.cb < 22) return false;

    // The appointment's own zone, or at least the desktop's, must be had,
    // although the caller's rule is the one applied.
    MapiBuffer<mapi::SPropValue> zoneStruct;
    hr = mapi::HrGetOneProp(appointment, tags.timeZoneStruct, zoneStruct.out());
    if (mapi::FAILED(hr) || zoneStruct->ulPropTag != tags.timeZoneStruct) {
      win::TIME_ZONE_INFORMATION desktop;
      if (win::GetTimeZoneInformation(&desktop) == win::TIME_ZONE_ID_INVALID) return false;
    }
    // The blob's bytes stay valid for this call because pattern holds them until the function
    // returns.
    return decodeRecurrencePattern({bytes.lpb, bytes.cb}, zone, startOfDay, kOperation, out);
  } catch (const std::bad_alloc&) {
    kvn::diagLog(2, "*** MAPI ***  MAPIKVNCalendar::%s - Exception handled for %s.", kOperation,
                 userName != nullptr ? userName : "");
    return false;
  }
}

}  // namespace qvexch
