// Parses arbitrary bytes as the handheld's reply to the connect request and
// queries everything the program and the server plug-ins read of it,
// including the application items of the raw capability bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kvn/device_books.h"
#include "kvn/tag_store.h"

extern "C" void Log(int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  qvconfig::DeviceCapabilitiesDataBook book;
  (void)book.parse(data, static_cast<int>(size));
  (void)book.doesBulkLoadIgnoreListContain("calendar");
  (void)book.getPIN();
  (void)book.isDevicePasswordSet();

  const std::uint8_t* raw = nullptr;
  std::uint32_t count = 0;
  book.getRawData(&raw, &count);
  if (count > qvconfig::DeviceCapabilitiesDataBook::kMaxRawBytes) std::abort();
  // The raw bytes as the mail system may hand them, too.
  if (size <= qvconfig::DeviceCapabilitiesDataBook::kMaxRawBytes) {
    book.setRawCapabilities(data, static_cast<int>(size));
    book.getRawData(&raw, &count);
  }
  qvconfig::TagStore tags;
  (void)tags.load(raw, static_cast<int>(count));
  (void)tags.isAlpBitSet();
  (void)tags.isSentItemsRedirectionSupported();
  for (int algorithm = 0; algorithm < 260; algorithm += 1) (void)tags.isAlgorithmSupported(algorithm);
  kvn::Buffer item;
  (void)tags.getItem(qvconfig::TagStore::kItemKeyAlgorithms, item);
  return 0;
}
