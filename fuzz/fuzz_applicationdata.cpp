// Decodes arbitrary bytes as the handheld's application data and reads the
// items the plug-ins read.
#include <cstddef>
#include <cstdint>

#include "kvn/application_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  kvn::ApplicationData appData;
  appData.parse(data, static_cast<int>(size));
  kvn::Buffer item;
  for (int type : {5, 8, 9}) {
    if (appData.getItem(type, item)) (void)kvn::getTextEncodingFlags(item);
  }
  (void)appData.getItem5Flag();
  (void)appData.item(8);
  return 0;
}
