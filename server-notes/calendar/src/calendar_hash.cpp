// The change checksum of a calendar entry's view.
#include "qvnotes/calendar_hash.h"

#include <algorithm>

#include "kvn/byte_order.h"
#include "kvn/crc.h"
#include "qvnotes/notes_names.h"
#include "win/codepage.h"

namespace qvnotes {

namespace {

// Computes change checksums for a calendar view. keyHash holds three CRC-16s, of the start time,
// end time and subject, and recordHash is a CRC-32 over the other fields concatenated in a fixed
// order. Text is hashed as strict Windows-1252, falls back to UTF-8, and is capped at
// kMaxHashedText bytes. Attendee addresses are resolved through a directory lookup, which is
// memoized per thread while a HashNameCache::Use is alive. Most absent fields add a single zero
// byte, so the fields after them still land at different offsets.
constexpr std::size_t kMaxHashedText = 1024;
constexpr char16_t kTruncatedAttendee[] = u"[Truncated]";
// Composite check with separate characters: a base letter and its combining
// mark count as the precomposed letter, other pairs convert one by one.
// Without best-fit mappings: any character without an exact form sends the
// text elsewhere. (The stored checksums also named the default-character
// flag; with "_" as the default character it changes nothing here, since
// any default character makes the conversion fail.)
constexpr win::DWORD kCp1252Flags = win::WC_COMPOSITECHECK | win::WC_SEPCHARS;

// Strict Windows-1252; nullopt when any character has no form.
std::optional<std::string> toCp1252(const std::u16string& text) {
  if (text.empty()) return std::string();
  const auto length = static_cast<int>(text.size());
  // One byte per UTF-16 unit is enough for a single-byte code page. The composite check can merge
  // a base and its mark into one byte, so the string is shrunk to the count actually written.
  std::string out(text.size(), '\0');
  win::BOOL usedDefault = 0;
  int written = win::WideCharToMultiByte(win::CP_WINDOWS_1252, kCp1252Flags, text.data(), length, out.data(),
                                         static_cast<int>(out.size()), "_", &usedDefault);
  // Both a failed conversion and any use of the default character return nullopt, so the caller
  // falls back to UTF-8.
  if (written <= 0 || usedDefault != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string toUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  const auto length = static_cast<int>(text.size());
  // The first call only measures the size, and the second call fills the buffer.
  int size = win::WideCharToMultiByte(win::CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  size = win::WideCharToMultiByte(win::CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  // A failing second call clamps the size to 0, which yields an empty string.
  out.resize(static_cast<std::size_t>(std::max(size, 0)));
  return out;
}

// Only the low 16 bits are written. For example, 0x12345 becomes the bytes 0x23 0x45.
void putBig16(std::string& out, std::uint32_t v) {
  std::uint8_t bytes[2];
  kvn::writeBigEndian16(bytes, static_cast<std::uint16_t>(v));
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}
void putBig32(std::string& out, std::uint32_t v) {
  std::uint8_t bytes[4];
  kvn::writeBigEndian32(bytes, v);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::uint16_t crc16Of(const std::string& bytes) { return kvn::crc16Update(0, bytes.data(), bytes.size()); }

void appendDates(std::string& data, const std::vector<std::uint32_t>& dates) {
  // An empty list adds one zero byte. Otherwise each date adds four big-endian bytes.
  if (dates.empty()) data.push_back('\0');
  for (std::uint32_t date : dates) putBig32(data, date);
}

void appendAttendees(std::string& data, const std::vector<HashAttendee>& attendees) {
  struct Pair {
    std::string key;
    std::uint8_t status;
  };
  std::vector<Pair> pairs;
  for (const HashAttendee& a : attendees) {
    // The "[Truncated]" placeholder and names with no resolvable address are left out of the hash.
    if (a.text == kTruncatedAttendee) continue;
    const std::u16string address = HashNameCache::addressOf(a.text);
    if (address.empty()) continue;
    // The key is the lowercased Windows-1252 form of the address, or empty when the address cannot
    // be converted.
    pairs.push_back({toLowerString(hashName(address)), a.statusCode});
  }
  // Unsigned bytes, a prefix first; equal keys keep their order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
    return std::lexicographical_compare(
        x.key.begin(), x.key.end(), y.key.begin(), y.key.end(),
        [](char p, char q) { return static_cast<unsigned char>(p) < static_cast<unsigned char>(q); });
  });
  // Sorting makes the result independent of attendee order. Each key is followed directly by its
  // status byte, with no separator.
  for (const Pair& p : pairs) {
    data += p.key;
    data.push_back(static_cast<char>(p.status));
  }
}

// Points to the cache installed for this thread. Null means every lookup goes to the directory.
thread_local HashNameCache* tCurrentNames = nullptr;

std::u16string lookUpAddress(const std::u16string& text) {
  std::u16string address;
  std::u16string common;
  (void)lookupDirectoryName(text, &address, &common);
  return address;
}

}  // namespace

// The constructor saves the previous pointer and the destructor restores it, so Use scopes can
// nest on one thread.
HashNameCache::Use::Use(HashNameCache& cache) : _previous(tCurrentNames) { tCurrentNames = &cache; }

HashNameCache::Use::~Use() { tCurrentNames = _previous; }

std::u16string HashNameCache::addressOf(const std::u16string& text) {
  if (tCurrentNames == nullptr) return lookUpAddress(text);
  auto& known = tCurrentNames->_addresses;
  if (auto it = known.find(text); it != known.end()) return it->second;
  // Empty results are cached too, so each distinct text is looked up at most once per cache.
  return known.emplace(text, lookUpAddress(text)).first->second;
}

std::string hashText(const std::u16string& text) {
  if (text.empty()) return {};
  std::u16string plain;
  plain.reserve(text.size());
  for (char16_t c : text) {
    // Carriage returns are dropped, so CRLF and LF line endings hash the same.
    if (c != u'\r') plain.push_back(c);
  }
  std::optional<std::string> bytes = toCp1252(plain);
  // Text that converts to nothing, such as "\r" alone after stripping, also falls back to UTF-8
  // and ends up empty.
  if (!bytes || bytes->empty()) bytes = toUtf8(plain);
  // The cut falls at a byte count and can split a UTF-8 sequence.
  if (bytes->size() > kMaxHashedText) bytes->resize(kMaxHashedText);
  return *bytes;
}

// A name that cannot be converted hashes as an empty string.
std::string hashName(const std::u16string& text) { return toCp1252(text).value_or(std::string()); }

bool computeRecordHash(CalendarHashView& view, CalendarHashRecord* record) {
  if (record == nullptr) return false;
  record->referenceId = view.GetReferenceID().value_or(0);

  std::string start;
  putBig32(start, view.GetStartTime().value_or(0));
  std::string end;
  putBig32(end, view.GetEndTime().value_or(0));
  std::optional<std::u16string> subject = view.GetSubject();
  // An absent or empty subject is hashed as one zero byte.
  std::string subjectBytes = subject && !subject->empty() ? hashText(*subject) : std::string(1, '\0');
  // keyHash is six bytes: the big-endian CRC-16s of start, end and subject, in that order.
  kvn::writeBigEndian16(record->keyHash, crc16Of(start));
  kvn::writeBigEndian16(record->keyHash + 2, crc16Of(end));
  kvn::writeBigEndian16(record->keyHash + 4, crc16Of(subjectBytes));

  // flags is set only for a recurrence base or instance. Otherwise the caller's value is left as
  // it was.
  if (view.IsCalRecurBase()) {
    record->flags = 0x01;
  } else if (view.IsCalRecurInstance()) {
    record->flags = 0x02;
  }

  std::string data;
  if (std::optional<std::u16string> location = view.GetLocation()) {
    // A present but empty location adds nothing, whereas an absent one adds a zero byte. An empty
    // body, by contrast, counts as absent.
    data += hashText(*location);
  } else {
    data.push_back('\0');
  }
  if (std::optional<std::u16string> body = view.GetBody(); body && !body->empty()) {
    data += hashText(*body);
  } else {
    data.push_back('\0');
  }
  data.push_back(view.IsAllDay() ? '\x01' : '\0');
  // Only the low byte of the busy priority is used.
  data.push_back(static_cast<char>(view.GetBusyPriority().value_or(0)));
  if (std::optional<std::uint16_t> zone = view.GetStartTimeZone()) {
    // A present zone adds two bytes, and an absent one adds a single zero byte.
    putBig16(data, *zone);
  } else {
    data.push_back('\0');
  }
  if (std::optional<std::uint32_t> alarm = view.GetAlarm()) {
    putBig32(data, *alarm);
  } else {
    data.push_back('\0');
  }
  // A private entry adds the byte 2, not 1.
  data.push_back(view.IsPrivate() ? '\x02' : '\0');
  if (std::optional<HashRecurrence> rule = view.GetRecurrence()) {
    // A unit outside 1 to 4 adds no byte, so the interval follows directly.
    if (rule->unit >= 1 && rule->unit <= 4) data.push_back(static_cast<char>(rule->unit));
    putBig16(data, rule->interval);
    putBig32(data, rule->end);
    data.push_back(static_cast<char>(rule->dayOfMonth & 0xFF));
    data.push_back(static_cast<char>(rule->weekdayMask & 0xFF));
    data.push_back(static_cast<char>(rule->month & 0xFF));
    putBig16(data, rule->weekOfMonth);
    // Excluded and included dates are hashed only when a recurrence rule exists.
    appendDates(data, view.GetExcludedDates());
    appendDates(data, view.GetIncludedDates());
  }
  if (std::optional<std::vector<HashAttendee>> attendees = view.GetAttendees())
    appendAttendees(data, *attendees);

  // A CRC-32 seeded with 0, stored big-endian.
  std::uint32_t crc = kvn::crc32Update(0, data.data(), data.size());
  kvn::writeBigEndian32(record->recordHash, crc);
  return true;
}

std::uint32_t checksumOf(const CalendarHashRecord& record) {
  // Continues one CRC-32 over keyHash and then recordHash, so changing either array changes the
  // result.
  std::uint32_t crc = kvn::crc32Update(0, record.keyHash, sizeof record.keyHash);
  return kvn::crc32Update(crc, record.recordHash, sizeof record.recordHash);
}

}  // namespace qvnotes
