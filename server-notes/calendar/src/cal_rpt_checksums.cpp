// The checksums that tell whether an occurrence still matches its series.
// They are compared only within one reconciliation, but their inputs and
// order are fixed so that every run agrees.
#include <algorithm>
#include <cstdint>

#include "kvn/crc.h"
#include "qvnotes/cal_rpt.h"
#include "qvnotes/instance_documents.h"
#include "qvnotes/time_date.h"

namespace qvnotes {

std::uint32_t CalRpt::ChecksumU32(std::uint32_t seed, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 24)};
  return kvn::crc32Update(seed, bytes, sizeof bytes);
}

std::uint32_t CalRpt::ChecksumText(std::uint32_t seed, const std::u16string& text) {
  std::uint32_t crc = seed;
  for (char16_t c : text) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)};
    crc = kvn::crc32Update(crc, bytes, sizeof bytes);
  }
  return crc;
}

namespace {

std::uint32_t checksumNames(std::uint32_t seed, AttendeeList::Names names) {
  // Code units one by one; a prefix sorts first.
  names.sort();
  std::uint32_t crc = CalRpt::ChecksumU32(seed, static_cast<std::uint32_t>(names.size()));
  for (const std::u16string& name : names) crc = CalRpt::ChecksumText(crc, name);
  return crc;
}

}  // namespace

std::uint32_t CalRpt::SeriesChecksum(CalendarDocument& document) {
  std::u16string subject;
  if (!document.GetSubject(&subject)) subject.clear();
  std::uint32_t crc = ChecksumText(0, withoutHiddenParentPrefix(subject));
  std::u16string location;
  if (!document.GetLocation(&location)) location.clear();
  crc = ChecksumText(crc, location);
  crc = ChecksumU32(crc, static_cast<std::uint32_t>(document.GetDuration()));
  const bool alarm = document.GetAlarm();
  crc = ChecksumU32(crc, alarm ? 1u : 0u);
  if (alarm) {
    std::int32_t offset = 0;
    if (!document.GetAlarmOffset(&offset)) offset = 0;
    crc = ChecksumU32(crc, static_cast<std::uint32_t>(offset));
  }
  if (!document.IsCalDoc46()) {
    AttendeeList required;
    AttendeeList optional;
    (void)document.CalcRequiredAttendees(required, optional);
    crc = checksumNames(crc, required.names());
    crc = checksumNames(crc, optional.names());
  }
  std::u16string body;
  if (!document.GetDescription(&body)) body.clear();
  crc = ChecksumU32(crc, static_cast<std::uint32_t>(body.size()));
  return ChecksumText(crc, body);
}

std::uint32_t CalRpt::InstanceTimeChecksum(const notes::TIMEDATE& time, std::uint32_t seed) {
  notes::TIMEDATE start{};
  if (_parent == nullptr || !_parent->GetStartDateTime(&start, 0)) start = notes::TIMEDATE{};
  TimeDate value(time);
  if (value < TimeDate(start)) return 0;
  // Summer times one hour on: the same wall time gives the same word.
  if (value.IsInDaylightTime()) value.AddMinutes(60);
  return ChecksumU32(seed, value.GetTicks());
}

}  // namespace qvnotes
