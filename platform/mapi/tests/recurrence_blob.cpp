/*
 * Parses the appointment recurrence blob into a RecurrenceBlob, and renders minute counts as civil
 * date and time text. Every read goes through Reader, a bounds-checked little-endian cursor.
 * readRecurrenceBlob returns nullopt at the first short read, unknown pattern type, version
 * mismatch or inconsistent repeated field. Fields are read in a fixed order: header, pattern
 * words, counts and date lists, the first pass over the exceptions, a reserved block, a second
 * pass over the exceptions, and a trailing reserved block. The bytes must then be used up exactly.
 * minutesText does not depend on the parser.
 */
#include "recurrence_blob.h"

#include <cstdio>

namespace mapi::test {
namespace {

// The cursor borrows the vector, so the vector must outlive the Reader. Every advance is checked
// first, so _at never passes the end.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : _bytes(bytes) {}
  bool u16(std::uint16_t& out) {
    // size() - _at cannot wrap, because _at never exceeds size(). Values are little-endian, so
    // bytes 34 12 give 0x1234.
    if (_bytes.size() - _at < 2) return false;
    out = static_cast<std::uint16_t>(_bytes[_at] | (_bytes[_at + 1] << 8));
    _at += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    if (_bytes.size() - _at < 4) return false;
    // The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more does
    // not shift into int's sign bit. For example, bytes 01 00 00 80 give 0x80000001.
    out = _bytes[_at] | (_bytes[_at + 1] << 8) | (_bytes[_at + 2] << 16) |
          (static_cast<std::uint32_t>(_bytes[_at + 3]) << 24);
    _at += 4;
    return true;
  }
  bool text(std::size_t n, std::string& out) {
    if (_bytes.size() - _at < n) return false;
    out.assign(_bytes.begin() + static_cast<std::ptrdiff_t>(_at),
               _bytes.begin() + static_cast<std::ptrdiff_t>(_at + n));
    _at += n;
    return true;
  }
  // n is a count of UTF-16 units, so reading n units takes 2n bytes. On a short read the cursor
  // keeps the units already taken, and the caller then abandons the parse.
  bool wide(std::size_t n, std::u16string& out) {
    out.clear();
    for (std::size_t i = 0; i < n; ++i) {
      std::uint16_t unit = 0;
      if (!u16(unit)) return false;
      out += static_cast<char16_t>(unit);
    }
    return true;
  }
  bool skip(std::size_t n) {
    if (_bytes.size() - _at < n) return false;
    _at += n;
    return true;
  }
  [[nodiscard]] bool done() const { return _at == _bytes.size(); }

 private:
  const std::vector<std::uint8_t>& _bytes;
  std::size_t _at = 0;
};

// Reads a count, then that many 32-bit values. A count above 10000 is rejected before resize, so a
// corrupt count cannot force a huge allocation.
bool dates(Reader& r, std::vector<std::uint32_t>& out) {
  std::uint32_t count = 0;
  if (!r.u32(count) || count > 10000) return false;
  out.resize(count);
  for (auto& d : out) {
    if (!r.u32(d)) return false;
  }
  return true;
}

}  // namespace

std::optional<RecurrenceBlob> readRecurrenceBlob(const std::vector<std::uint8_t>& bytes) {
  Reader r(bytes);
  RecurrenceBlob b;
  if (!r.u16(b.readerVersion) || !r.u16(b.writerVersion) || !r.u16(b.recurFrequency) ||
      !r.u16(b.patternType) || !r.u16(b.calendarType) || !r.u32(b.firstDateTime) || !r.u32(b.period) ||
      !r.u32(b.slidingFlag)) {
    return std::nullopt;
  }
  if (b.readerVersion != 0x3004 || b.writerVersion != 0x3004) return std::nullopt;
  // Pattern-specific words: none for Day, the day mask for Week, the day of
  // the month for Month, mask and week number for MonthNth.
  std::size_t specific = 0;
  // Pattern type 0 carries no extra words, five types carry one word and two types carry two. Any
  // other type fails the parse.
  switch (b.patternType) {
    case 0x0000:
      specific = 0;
      break;
    case 0x0001:
    case 0x0002:
    case 0x0004:
    case 0x000A:
    case 0x000C:
      specific = 1;
      break;
    case 0x0003:
    case 0x000B:
      specific = 2;
      break;
    default:
      return std::nullopt;
  }
  b.patternSpecific.resize(specific);
  for (auto& word : b.patternSpecific) {
    if (!r.u32(word)) return std::nullopt;
  }
  if (!r.u32(b.endType) || !r.u32(b.occurrenceCount) || !r.u32(b.firstDow) ||
      !dates(r, b.deletedInstanceDates) || !dates(r, b.modifiedInstanceDates) || !r.u32(b.startDate) ||
      !r.u32(b.endDate) || !r.u32(b.readerVersion2) || !r.u32(b.writerVersion2) ||
      !r.u32(b.startTimeOffset) || !r.u32(b.endTimeOffset)) {
    return std::nullopt;
  }
  std::uint16_t exceptionCount = 0;
  if (!r.u16(exceptionCount)) return std::nullopt;
  // The count is 16 bits, so the resize is bounded at 65535 exceptions.
  b.exceptions.resize(exceptionCount);
  for (RecurrenceException& e : b.exceptions) {
    if (!r.u32(e.startDateTime) || !r.u32(e.endDateTime) || !r.u32(e.originalStartDate) ||
        !r.u16(e.overrideFlags)) {
      return std::nullopt;
    }
    std::uint16_t length = 0;
    std::uint16_t length2 = 0;
    if (e.overrideFlags & 0x0001) {
      // The first length must be one more than the second, and only the second is read as bytes.
      // For example, "Lunch" has lengths 6 and 5 and takes 5 bytes.
      if (!r.u16(length) || !r.u16(length2) || length != length2 + 1 || !r.text(length2, e.subject))
        return std::nullopt;
    }
    std::uint32_t skipped = 0;
    // Each flag that is set adds one 4-byte value, which is read and discarded. The order here and
    // in the later loop must match the blob.
    for (std::uint16_t flag : {0x0002, 0x0004, 0x0008}) {  // meeting type, reminder delta, reminder set
      if ((e.overrideFlags & flag) && !r.u32(skipped)) return std::nullopt;
    }
    if (e.overrideFlags & 0x0010) {
      if (!r.u16(length) || !r.u16(length2) || length != length2 + 1 || !r.text(length2, e.location)) {
        return std::nullopt;
      }
    }
    for (std::uint16_t flag : {0x0020, 0x0040, 0x0080, 0x0100}) {  // busy, attachment, subtype, colour
      if ((e.overrideFlags & flag) && !r.u32(skipped)) return std::nullopt;
    }
  }
  std::uint32_t reserved = 0;
  if (!r.u32(reserved) || !r.skip(reserved)) return std::nullopt;
  // This second pass visits the exceptions in the same order as the first pass.
  for (RecurrenceException& e : b.exceptions) {
    if (b.writerVersion2 >= 0x3009) {
      std::uint32_t highlightSize = 0;
      if (!r.u32(highlightSize) || !r.skip(highlightSize)) return std::nullopt;
    }
    if (!r.u32(reserved) || !r.skip(reserved)) return std::nullopt;
    if (e.overrideFlags & (0x0001 | 0x0010)) {
      std::uint32_t start = 0, end = 0, original = 0;
      if (!r.u32(start) || !r.u32(end) || !r.u32(original)) return std::nullopt;
      // The repeated times must equal the ones read in the first pass, or the blob is rejected.
      if (start != e.startDateTime || end != e.endDateTime || original != e.originalStartDate)
        return std::nullopt;
      std::uint16_t length = 0;
      // The length counts UTF-16 units, so 5 means 10 bytes.
      if ((e.overrideFlags & 0x0001) && (!r.u16(length) || !r.wide(length, e.wideSubject)))
        return std::nullopt;
      if ((e.overrideFlags & 0x0010) && (!r.u16(length) || !r.wide(length, e.wideLocation)))
        return std::nullopt;
      if (!r.u32(reserved) || !r.skip(reserved)) return std::nullopt;
    }
  }
  if (!r.u32(reserved) || !r.skip(reserved)) return std::nullopt;
  // Leftover bytes mean the blob held more than one pattern, so the parse fails.
  if (!r.done()) return std::nullopt;
  return b;
}

std::string minutesText(std::uint32_t minutes) {
  // Days from 1601-01-01 to a civil date, by the usual era arithmetic.
  std::int64_t days = minutes / 1440 - 134774;  // to days since 1970-01-01
  const std::uint32_t rest = minutes % 1440;
  // Shifts the count so that day 0 is 0000-03-01. Each computed year then runs from March to
  // February, which puts the leap day at the end of its year.
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  // Removes the leap days within the 400-year era before dividing by 365.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Maps March-based month numbers back to January-based ones. January and February belong to the
  // next civil year, hence the +1 on y.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[32];
  (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d %02u:%02u", static_cast<int>(y), static_cast<int>(m),
                      static_cast<int>(d), rest / 60, rest % 60);
  return text;
}

}  // namespace mapi::test
