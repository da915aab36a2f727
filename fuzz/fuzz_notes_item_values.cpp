// Item values and summary buffers of the Notes stand-in read bytes that
// come from database files: every decoder must stay inside the value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "item_values.h"
#include "notes/nsfsearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<notes::BYTE> value(data, data + size);
  (void)notes::detail::textEntries(value);
  (void)notes::detail::numberEntries(value);
  std::vector<notes::TIMEDATE> singles;
  std::vector<notes::TIMEDATE_PAIR> pairs;
  (void)notes::detail::timeEntries(value, &singles, &pairs);
  (void)notes::detail::textFromComposite(value.data(), value.size(), "\r\n");
  // A summary buffer states its own length; give it the real one.
  if (size >= 4 && size <= 0xFFFF) {
    notes::WORD length = static_cast<notes::WORD>(size);
    std::memcpy(value.data(), &length, sizeof length);
    const void* found = nullptr;
    notes::WORD foundLength = 0, type = 0;
    (void)notes::NSFLocateSummaryValue(value.data(), "Subject", &found, &foundLength, &type);
    char text[64];
    (void)notes::NSFGetSummaryValue(value.data(), "Form", text, sizeof text);
  }
  return 0;
}
