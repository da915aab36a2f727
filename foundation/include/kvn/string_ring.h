// Rotating string buffers: callers get a slot, fill it and hand the pointer
// out; the slot stays valid until sixteen further slots of the same width
// have been handed out. Used for locale texts and registry reads, where many
// short-lived texts must outlive the call that produced them.
#pragma once

#include <array>
#include <memory>

#include "win/types.h"

namespace kvn {

class StringRing {
 public:
  static constexpr unsigned kSlots = 16;

  // slotSize is in units (bytes for narrow slots, characters for wide ones);
  // 0 counts as 1.
  explicit StringRing(unsigned slotSize);
  StringRing(const StringRing&) = delete;
  StringRing& operator=(const StringRing&) = delete;

  // The next slot, allocated on first use with its first unit 0; null when
  // the allocation fails. The index advances modulo 16.
  [[nodiscard]] char* nextNarrow();
  [[nodiscard]] char16_t* nextWide();

  [[nodiscard]] unsigned slotSize() const { return _slotSize; }
  [[nodiscard]] unsigned slotBytes() const { return _slotSize; }
  [[nodiscard]] unsigned wideSlotBytes() const { return _slotSize * 2; }

 private:
  std::array<std::unique_ptr<char[]>, kSlots> _narrow;
  std::array<std::unique_ptr<char16_t[]>, kSlots> _wide;
  unsigned _narrowIndex = 0;
  unsigned _wideIndex = 0;
  unsigned _slotSize;
};

// How a module's string table is read. Returns the number of characters
// copied into buffer (at most maxChars - 1, then a terminator), 0 when the
// string is missing.
using StringResourceLoader = int (*)(win::HMODULE module, win::UINT id, char16_t* buffer, int maxChars);

// The name of the export through which a module offers its string table:
// a function of the StringResourceLoader form without the module argument,
//   extern "C" int QVILoadStringW(unsigned id, char16_t* buffer, int maxChars);
// The default loader calls it; a module without it has no strings.
inline constexpr const char* kStringTableExport = "QVILoadStringW";

// Replaces the loader (null: back to the default). For tests and for
// platforms that keep strings elsewhere.
void setStringResourceLoader(StringResourceLoader loader) noexcept;

// Locale texts by id, each in a slot of its own ring.
class LocaleStrings {
 public:
  explicit LocaleStrings(unsigned slotSize) : _ring(slotSize) {}

  // The text in the ANSI code page, cut to the slot size including the
  // terminator; "" when module is null or no slot is available.
  [[nodiscard]] const char* loadStringA(win::HMODULE module, win::UINT id);
  // The text, at most slotSize characters including the terminator; u""
  // when module is null or no slot is available.
  [[nodiscard]] const char16_t* loadStringW(win::HMODULE module, win::UINT id);

 private:
  StringRing _ring;
};

}  // namespace kvn
