// A module with a string table of one entry, loaded by the locale tests.
#include <cstring>

extern "C" __attribute__((visibility("default"))) int QVILoadStringW(unsigned id, char16_t* buffer,
                                                                     int maxChars) {
  static const char16_t kText[] = u"Quorvel \u20AC";
  if (id != 7 || maxChars <= 0) return 0;
  const int n = static_cast<int>(sizeof kText / sizeof kText[0]) - 1 < maxChars - 1
                    ? static_cast<int>(sizeof kText / sizeof kText[0]) - 1
                    : maxChars - 1;
  std::memcpy(buffer, kText, sizeof(char16_t) * static_cast<std::size_t>(n));
  buffer[n] = 0;
  return n;
}
