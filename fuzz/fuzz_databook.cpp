// Parses arbitrary bytes as a calendar bulk-load reply: the book reader must
// stay inside the reply whatever its lengths claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kvn/device_books.h"

extern "C" void Log(int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  qvconfig::BulkLoadControlDataBook book;
  const int result = book.parse(data, static_cast<int>(size));
  if (result == qvconfig::kBookOk && book.bookTag() != 16) std::abort();
  (void)book.letsLoadContinue();
  // Record by record as well, from every start the data offers.
  int position = 1;
  while (position < static_cast<int>(size)) {
    const int before = position;
    if (book.parseRecord(data, static_cast<int>(size), &position) != qvconfig::kBookOk) break;
    if (position <= before || position > static_cast<int>(size)) std::abort();
  }
  return 0;
}
