/*
 * Hands out reusable fixed-size character buffers from a ring and fills them with strings looked
 * up by id in a module. StringRing allocates each slot on first use and moves its index on every
 * request, so a returned pointer stays valid only until the ring comes back round to that slot.
 * LocaleStrings clears a slot and calls the process-wide loader, which by default calls a function
 * the module exports. The narrow form loads wide text first, converts it to the ANSI code page and
 * cuts it to fit.
 */
#include "kvn/string_ring.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "win/codepage.h"
#include "win/module.h"

namespace kvn {
namespace {

using ModuleStringTable = int (*)(unsigned id, char16_t* buffer, int maxChars);

int loadFromExport(win::HMODULE module, win::UINT id, char16_t* buffer, int maxChars) {
  const auto table = reinterpret_cast<ModuleStringTable>(win::GetProcAddress(module, kStringTableExport));
  return table != nullptr ? table(id, buffer, maxChars) : 0;
}

std::atomic<StringResourceLoader> g_loader{&loadFromExport};

}  // namespace

// A slot size of 0 is raised to 1 so that every slot can at least hold the terminator.
StringRing::StringRing(unsigned slotSize) : _slotSize(slotSize == 0 ? 1 : slotSize) {}

char* StringRing::nextNarrow() {
  auto& slot = _narrow[_narrowIndex];
  // A slot is allocated only on first use and kept afterwards, so a reused slot still holds its
  // old text until the caller clears it.
  if (!slot) {
    slot.reset(new (std::nothrow) char[_slotSize]);
    if (!slot) {
      return nullptr;
    }
    slot[0] = '\0';
  }
  _narrowIndex = (_narrowIndex + 1) % kSlots;
  return slot.get();
}

char16_t* StringRing::nextWide() {
  auto& slot = _wide[_wideIndex];
  if (!slot) {
    slot.reset(new (std::nothrow) char16_t[_slotSize]);
    if (!slot) {
      return nullptr;
    }
    slot[0] = u'\0';
  }
  _wideIndex = (_wideIndex + 1) % kSlots;
  return slot.get();
}

void setStringResourceLoader(StringResourceLoader loader) noexcept {
  g_loader.store(loader != nullptr ? loader : &loadFromExport);
}

const char16_t* LocaleStrings::loadStringW(win::HMODULE module, win::UINT id) {
  if (module == nullptr) {
    return u"";
  }
  char16_t* slot = _ring.nextWide();
  if (slot == nullptr) {
    return u"";
  }
  const int size = static_cast<int>(_ring.slotSize());
  std::memset(slot, 0, sizeof(char16_t) * static_cast<std::size_t>(size));
  if (StringResourceLoader loader = g_loader.load()) {
    const int copied = loader(module, id, slot, size);
    // The slot is always terminated, whatever the loader reports.
    slot[copied >= 0 && copied < size ? copied : size - 1] = u'\0';
  }
  return slot;
}

const char* LocaleStrings::loadStringA(win::HMODULE module, win::UINT id) {
  if (module == nullptr) {
    return "";
  }
  char* slot = _ring.nextNarrow();
  if (slot == nullptr) {
    return "";
  }
  const std::size_t size = _ring.slotSize();
  std::memset(slot, 0, size);
  StringResourceLoader loader = g_loader.load();
  if (loader == nullptr) {
    return slot;
  }
  std::u16string wide(size, u'\0');
  const int copied = loader(module, id, wide.data(), static_cast<int>(size));
  // A negative, zero or full-length report counts as no text, so a loader that filled the whole
  // buffer gives an empty string.
  wide.resize(copied > 0 && static_cast<std::size_t>(copied) < size ? static_cast<std::size_t>(copied) : 0);
  const auto narrow = win::ToNarrow(wide, win::CP_ACP);
  if (narrow) {
    // A cut keeps whole characters: in a UTF-8 code page one may take several bytes.
    const std::size_t n = win::WholeCharacterPrefix(*narrow, size - 1);
    std::copy_n(narrow->data(), n, slot);
    slot[n] = '\0';
  }
  return slot;
}

}  // namespace kvn
