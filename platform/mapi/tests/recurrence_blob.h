// A small reader of the appointment recurrence pattern, written from the
// published calendar protocol's description, so the tests can check the
// blobs that the fixtures carry without the plug-in's own parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mapi::test {

struct RecurrenceException {
  std::uint32_t startDateTime = 0;  // minutes since 1601, local time
  std::uint32_t endDateTime = 0;
  std::uint32_t originalStartDate = 0;
  std::uint16_t overrideFlags = 0;
  std::string subject;   // when flag 0x0001
  std::string location;  // when flag 0x0010
  std::u16string wideSubject;
  std::u16string wideLocation;
};

struct RecurrenceBlob {
  std::uint16_t readerVersion = 0;
  std::uint16_t writerVersion = 0;
  std::uint16_t recurFrequency = 0;
  std::uint16_t patternType = 0;
  std::uint16_t calendarType = 0;
  std::uint32_t firstDateTime = 0;
  std::uint32_t period = 0;
  std::uint32_t slidingFlag = 0;
  std::vector<std::uint32_t> patternSpecific;
  std::uint32_t endType = 0;
  std::uint32_t occurrenceCount = 0;
  std::uint32_t firstDow = 0;
  std::vector<std::uint32_t> deletedInstanceDates;
  std::vector<std::uint32_t> modifiedInstanceDates;
  std::uint32_t startDate = 0;
  std::uint32_t endDate = 0;
  std::uint32_t readerVersion2 = 0;
  std::uint32_t writerVersion2 = 0;
  std::uint32_t startTimeOffset = 0;
  std::uint32_t endTimeOffset = 0;
  std::vector<RecurrenceException> exceptions;
};

// nullopt when the bytes do not hold exactly one well-formed pattern.
std::optional<RecurrenceBlob> readRecurrenceBlob(const std::vector<std::uint8_t>& bytes);

// "YYYY-MM-DD HH:MM" of minutes since 1601-01-01.
std::string minutesText(std::uint32_t minutes);

}  // namespace mapi::test
