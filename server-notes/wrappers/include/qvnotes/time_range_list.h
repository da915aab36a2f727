// The in-memory form of a Notes time/range item: single times, then pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "notes/global.h"

namespace qvnotes {

class TimeRangeList {
 public:
  // Counts drive serialize() and must not exceed the vectors.
  notes::WORD times = 0;
  notes::WORD ranges = 0;
  std::vector<notes::TIMEDATE> timeValues;
  std::vector<notes::TIMEDATE_PAIR> rangeValues;

  // Bytes after the type word: (times + 2 x ranges) x 8 + 4.
  [[nodiscard]] std::size_t itemSize() const;
  // Writes itemSize() bytes; throws std::out_of_range when a count exceeds
  // its vector.
  void serialize(std::uint8_t* out) const;
  // Reads a value after its type word; false (and empty vectors) when the
  // counts promise more than `length` bytes hold.
  bool parse(const void* value, std::size_t length);
  // Releases both vectors; the counts stay.
  void clear();
};

}  // namespace qvnotes
