/*
 * Packs and unpacks a time-and-range list: two native-order 16-bit counts, then that many
 * TIMEDATEs, then that many TIMEDATE_PAIRs. parse reads the counts and checks the size they imply
 * against the buffer length before copying anything. serialize writes into a buffer that the
 * caller sizes with itemSize.
 */
#include "qvnotes/time_range_list.h"

#include <cstring>

namespace qvnotes {

namespace {

void putWord(std::uint8_t* out, notes::WORD value) { std::memcpy(out, &value, sizeof value); }

notes::WORD getWord(const std::uint8_t* in) {
  notes::WORD value = 0;
  std::memcpy(&value, in, sizeof value);
  return value;
}

}  // namespace

std::size_t TimeRangeList::itemSize() const {
  // A pair is counted as two TIMEDATEs. For example, 1 time and 2 ranges need 5 TIMEDATEs plus the
  // 4 header bytes.
  return (static_cast<std::size_t>(times) + 2 * static_cast<std::size_t>(ranges)) * sizeof(notes::TIMEDATE) +
         4;
}

void TimeRangeList::serialize(std::uint8_t* out) const {
  putWord(out, times);
  putWord(out + 2, ranges);
  std::uint8_t* at = out + 4;
  for (std::size_t i = 0; i < times; ++i, at += sizeof(notes::TIMEDATE)) {
    // at() throws std::out_of_range if a vector holds fewer entries than its count says.
    std::memcpy(at, &timeValues.at(i), sizeof(notes::TIMEDATE));
  }
  for (std::size_t i = 0; i < ranges; ++i, at += sizeof(notes::TIMEDATE_PAIR)) {
    std::memcpy(at, &rangeValues.at(i), sizeof(notes::TIMEDATE_PAIR));
  }
}

bool TimeRangeList::parse(const void* value, std::size_t length) {
  timeValues.clear();
  rangeValues.clear();
  const auto* in = static_cast<const std::uint8_t*>(value);
  if (in == nullptr || length < 4) {
    // The counts are zeroed so that itemSize describes an empty list after a failure.
    times = ranges = 0;
    return false;
  }
  times = getWord(in);
  ranges = getWord(in + 2);
  // The counts come from the stored value: they must fit its length.
  if (itemSize() > length) {
    times = ranges = 0;
    return false;
  }
  const std::uint8_t* at = in + 4;
  timeValues.resize(times);
  for (auto& t : timeValues) {
    std::memcpy(&t, at, sizeof t);
    at += sizeof t;
  }
  rangeValues.resize(ranges);
  for (auto& r : rangeValues) {
    std::memcpy(&r, at, sizeof r);
    at += sizeof r;
  }
  return true;
}

void TimeRangeList::clear() {
  // Swapping with an empty vector also releases the capacity, which clear() would keep.
  std::vector<notes::TIMEDATE>().swap(timeValues);
  std::vector<notes::TIMEDATE_PAIR>().swap(rangeValues);
}

}  // namespace qvnotes
