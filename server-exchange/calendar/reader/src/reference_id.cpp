/*
 * Derives a 32-bit reference id for a calendar event by writing selected properties into a byte
 * buffer and taking a CRC-32 of it. GenerateReferenceId2 gathers the summary and a capped
 * description. CalcApptRecordHash then writes start, end, location, summary, description, the flag
 * bytes, the recurrence block from writeRecurrenceHashInput and the sorted attendees, always in
 * that order. A missing property usually becomes a single zero byte, so fields are told apart only
 * by position; changing any width, order or cap changes every id. A failed write or a caught
 * exception yields 0.
 */
#include "qvexch/reference_id.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "kvn/crc.h"
#include "kvn/diag_log.h"

namespace qvexch {
namespace {

// Cap on description length in UTF-16 units; 1024 units is 2048 bytes.
constexpr int kMaxTextUnits = 1024;
constexpr int kMaxLocationBytes = 1024;
constexpr int kLogDetail = 4;

// Writes each unit low byte first, whatever the host order: u'A' (0x0041) becomes 0x41, 0x00.
bool writeUtf16(kvn::FormattedStream& out, std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out.writeBytes(bytes.data(), static_cast<int>(bytes.size()));
}

// The attendee tag of the calendar-entry record for a response index.
std::uint8_t attendeeCode(std::uint32_t type) {
  // Maps types 1–3 to 7–9; 0 or any other value falls to 10, e.g. type 2 gives 8.
  switch (type) {
    case 1:
      return 7;
    case 2:
      return 8;
    case 3:
      return 9;
    default:
      return 10;
  }
}

// Only A–Z are changed; all other bytes, including non-ASCII, pass through as they are.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An event without attendees writes one zero byte. Otherwise addresses are lowercased and sorted
// so property order does not change the hash, and each address is written without a terminator,
// followed by its tag byte. If every address is skipped, nothing at all is written.
bool writeAttendees(const KVNEvent& event, kvn::FormattedStream& out) {
  const auto attendees = event.all<KVNEvent::AttendeeProperty>();
  if (attendees.empty()) return out.writeByte(0);
  std::vector<std::pair<std::string, std::uint8_t>> pairs;
  for (const KVNEvent::AttendeeProperty* a : attendees) {
    std::string address = lowerAscii(a->address.toAnsiGuarded());
    if (address == "[truncated]") continue;  // the reader's placeholder for a cut list
    pairs.emplace_back(std::move(address), attendeeCode(a->type));
  }
  // stable_sort keeps equal addresses in property order, which decides the order of their tag
  // bytes.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [text, code] : pairs) {
    if (!out.writeBytes(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size())) ||
        !out.writeByte(code))
      return false;
  }
  return true;
}

// The value is cut to its low 8 bits; a missing property writes 0.
template <class T>
bool writeByteOrZero(const KVNEvent& event, kvn::FormattedStream& out) {
  const T* p = event.first<T>();
  return out.writeByte(p != nullptr ? static_cast<std::uint8_t>(p->value) : 0);
}

// A present value takes 4 bytes but a missing one only 1, so the width of the record depends on
// presence.
template <class T>
bool writeU32OrZero(const KVNEvent& event, kvn::FormattedStream& out) {
  const T* p = event.first<T>();
  return p != nullptr ? out.writeU32(p->value) : out.writeByte(0);
}

}  // namespace

// With no rule it writes nothing and succeeds. Otherwise it writes 12 bytes (type, interval u16,
// until u32, day of month, day mask, month, week u16), then the zone. Each field that does not
// apply to the frequency is zeroed, so leftover values cannot change the hash.
bool writeRecurrenceHashInput(const KVNEvent& event, kvn::FormattedStream& out) {
  const auto* rule = event.first<KVNEvent::RecurrenceRuleProperty>();
  if (rule == nullptr) return true;
  const std::uint32_t f = rule->frequency;
  // Types outside 1–4 are written as 0.
  const std::uint8_t type = rule->type >= 1 && rule->type <= 4 ? static_cast<std::uint8_t>(rule->type) : 0;
  const std::uint8_t dayOfMonth = f == 2 || f == 4 ? static_cast<std::uint8_t>(rule->dayOfMonth) : 0;
  const std::uint8_t dayMask = f == 1 || f == 3 || f == 5 ? static_cast<std::uint8_t>(rule->dayMask) : 0;
  const std::uint8_t month = rule->type == 4 ? static_cast<std::uint8_t>(rule->month) : 0;
  std::uint16_t week = 0;
  // Only frequencies 3 and 5 carry a week; a weekOfMonth of -1 is written as 5.
  if (f == 3 || f == 5) week = rule->weekOfMonth == -1 ? 5 : static_cast<std::uint16_t>(rule->weekOfMonth);
  if (!out.writeByte(type) || !out.writeU16(static_cast<std::uint16_t>(rule->interval)) ||
      !out.writeU32(rule->until) || !out.writeByte(dayOfMonth) || !out.writeByte(dayMask) ||
      !out.writeByte(month) || !out.writeU16(week))
    return false;
  // Timezone index takes 2 bytes when present, otherwise one zero byte.
  const auto* zone = event.first<KVNEvent::TimezoneIndexProperty>();
  return zone != nullptr ? out.writeU16(zone->value) : out.writeByte(0);
}

bool CalcApptRecordHash(const std::u16string& summary, const std::u16string& description,
                        const KVNEvent& event, kvn::FormattedStream& out) {
  if (!writeU32OrZero<KVNEvent::DateTimeStartProperty>(event, out) ||
      !writeU32OrZero<KVNEvent::DateTimeEndProperty>(event, out))
    return false;

  const auto* location = event.first<KVNEvent::LocationProperty>();
  // A missing location uses an empty string, which the next steps turn into one zero byte.
  const char* ansi = location != nullptr ? location->value.toAnsiGuarded() : "";
  // Length is capped at 1024 bytes; a 1500-byte location contributes only its first 1024.
  const int locationBytes = std::min(static_cast<int>(std::strlen(ansi)), kMaxLocationBytes);
  if (!(locationBytes > 0 ? out.writeBytes(reinterpret_cast<const std::uint8_t*>(ansi), locationBytes)
                          : out.writeByte(0)))
    return false;

  if (!(summary.empty() ? out.writeByte(0) : writeUtf16(out, summary))) return false;
  // The cap is applied here as well, so a caller passing longer text still hashes at most 1024
  // units.
  const std::u16string_view body =
      std::u16string_view(description).substr(0, std::min<std::size_t>(description.size(), kMaxTextUnits));
  if (!(body.empty() ? out.writeByte(0) : writeUtf16(out, body))) return false;

  // && stops at the first failed write and returns false.
  return writeByteOrZero<KVNEvent::AllDayProperty>(event, out) &&
         writeByteOrZero<KVNEvent::FreeBusyProperty>(event, out) &&
         writeU32OrZero<KVNEvent::TriggerProperty>(event, out) &&
         writeByteOrZero<KVNEvent::SensitivityProperty>(event, out) && writeRecurrenceHashInput(event, out) &&
         writeAttendees(event, out);
}

std::uint32_t GenerateReferenceId2(const KVNEvent& event, const char* userName) {
  try {
    std::u16string summary;
    if (const auto* s = event.first<KVNEvent::SummaryProperty>()) summary.assign(s->value.view());
    std::u16string description;
    if (const auto* d = event.first<KVNEvent::DescriptionProperty>()) {
      // The first 2048 bytes, as UTF-16 up to the first zero unit.
      const int bytes = std::min(d->text.size(), 2 * kMaxTextUnits);
      for (int i = 0; i + 1 < bytes; i += 2) {
        // Builds the unit low byte first, matching how writeUtf16 writes it back.
        const auto unit = static_cast<char16_t>(d->text.data()[i] | (d->text.data()[i + 1] << 8));
        if (unit == 0) break;
        description.push_back(unit);
      }
    }
    kvn::Buffer buffer;
    kvn::FormattedStream stream(&buffer);
    if (!CalcApptRecordHash(summary, description, event, stream)) {
      kvn::diagLog(kLogDetail, "{%s}-%s-CalcApptRecordHash() fails", userName, "GenerateReferenceId2");
      return 0;
    }
    // The CRC starts from 0 and covers everything written to the buffer.
    return kvn::crc32Update(0, buffer.data(), static_cast<std::size_t>(buffer.size()));
  } catch (const std::exception&) {
    kvn::diagLog(kLogDetail, "{%s}-%s-Exception", userName, "GenerateReferenceId2");
    return 0;
  }
}

}  // namespace qvexch
