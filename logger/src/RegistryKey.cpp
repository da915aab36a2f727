/*
 * Wraps one registry key named by hive and subkey: each read or write opens the key afresh through
 * an owning Handle that closes it on scope exit, and string reads return text kept in small
 * per-object rings of buffers, so a returned pointer stays valid only until the ring wraps back to
 * its slot or the object is destroyed. Reads set the caller's missing flag first and clear it only
 * once a value of the expected type and size was read.
 */
#include "qvlog/RegistryKey.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "win/codepage.h"

namespace qvlog {

using win::DWORD;
using win::HKEY;

RegistryKey::Handle& RegistryKey::Handle::operator=(Handle&& other) noexcept {
  // The old key moves into a temporary Handle that closes it when this scope ends, after the
  // other's key has been taken; the self-check keeps a self-move from closing its own key.
  if (this != &other) {
    Handle old(release());
    _key = other.release();
  }
  return *this;
}

RegistryKey::Handle::~Handle() {
  if (_key != nullptr) {
    win::RegCloseKey(_key);
  }
}

HKEY RegistryKey::Handle::release() {
  HKEY key = _key;
  _key = nullptr;
  return key;
}

RegistryKey::RegistryKey(bool currentUser, const char* subKey)
    : _currentUser(currentUser), _subKey(subKey != nullptr ? subKey : "") {}

RegistryKey::~RegistryKey() = default;

HKEY RegistryKey::hive() const { return _currentUser ? win::HKEY_CURRENT_USER : win::HKEY_LOCAL_MACHINE; }

namespace {

// The next of a ring of buffers, allocated on first use with its first unit
// 0; null when the allocation fails. The logger sits below the shared
// foundation, so it keeps these few lines rather than the foundation's ring.
template <class Char, std::size_t N>
Char* nextSlot(std::array<std::unique_ptr<Char[]>, N>& slots, unsigned& next, std::size_t size) {
  // With N slots, the pointer from one call is handed out again, and may be overwritten, on the
  // N-th call after it.
  auto& slot = slots[next];
  if (!slot) {
    slot.reset(new (std::nothrow) Char[size]);
    if (!slot) return nullptr;
    // A fresh buffer starts as an empty text, so a slot never holds uninitialised data.
    slot[0] = Char();
  }
  next = (next + 1) % N;
  return slot.get();
}

}  // namespace

char* RegistryKey::nextNarrowSlot() { return nextSlot(_narrow, _narrowNext, kNarrowSlotBytes); }

char16_t* RegistryKey::nextWideSlot() { return nextSlot(_wide, _wideNext, kSlotSize); }

RegistryKey::Handle RegistryKey::openKey(bool create) const {
  // No subkey means no key: the hive itself is never opened or written.
  if (_subKey.empty()) {
    return {};
  }
  HKEY key = nullptr;
  win::LSTATUS status;
  // Only writes pass create, so reading a key that does not exist fails rather than creating it.
  if (create) {
    status = win::RegCreateKeyExA(hive(), _subKey.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE, kAccess,
                                  nullptr, &key, nullptr);
  } else {
    status = win::RegOpenKeyExA(hive(), _subKey.c_str(), 0, kAccess, &key);
  }
  return status == win::ERROR_SUCCESS ? Handle(key) : Handle();
}

DWORD RegistryKey::readDword(const char* name, DWORD dflt, bool* missing) const {
  setFlagIfPresent(missing, true);
  if (name == nullptr || *name == '\0') {
    return dflt;
  }
  const Handle key = openKey(false);
  if (!key) {
    return dflt;
  }
  DWORD value = 0;
  DWORD type = 0;
  DWORD bytes = sizeof value;
  const auto status =
      win::RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &bytes);
  // A value of another type, or of any length other than four bytes, counts as missing and the
  // default is returned.
  if (status != win::ERROR_SUCCESS || type != win::REG_DWORD || bytes != sizeof value) {
    return dflt;
  }
  setFlagIfPresent(missing, false);
  return value;
}

void RegistryKey::writeDword(const char* name, DWORD value) const {
  if (name == nullptr || *name == '\0') {
    return;
  }
  const Handle key = openKey(true);
  if (key) {
    win::RegSetValueExA(key.get(), name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value),
                        sizeof value);
  }
}

const char16_t* RegistryKey::readStringW(const char* name, const char16_t* dflt, bool* missing) {
  setFlagIfPresent(missing, true);
  const char16_t* fallback = dflt != nullptr ? dflt : u"";
  if (name == nullptr) {
    return fallback;
  }
  const Handle key = openKey(false);
  if (!key) {
    return fallback;
  }
  char16_t* slot = nextWideSlot();
  const std::optional<std::u16string> wideName = win::ToWide(name);
  if (slot == nullptr || !wideName) {
    return fallback;
  }
  // capacity is in bytes: kSlotSize characters, the terminator included.
  const DWORD capacity = kSlotSize * sizeof(char16_t);
  DWORD type = 0;
  DWORD bytes = capacity;
  const auto status = win::RegQueryValueExW(key.get(), wideName->c_str(), nullptr, &type,
                                            reinterpret_cast<win::BYTE*>(slot), &bytes);
  // The count must hold whole characters and end with the terminator, so the
  // slot is a proper text whatever the stored bytes were.
  if (status != win::ERROR_SUCCESS || type != win::REG_SZ || bytes == 0 || bytes > capacity ||
      bytes % 2 != 0 || slot[bytes / 2 - 1] != u'\0') {
    // Clearing the slot leaves an empty text rather than a rejected value's bytes behind. Example:
    // 10 bytes are 5 characters, so slot[4] must be the terminator.
    slot[0] = u'\0';
    return fallback;
  }
  setFlagIfPresent(missing, false);
  return slot;
}

void RegistryKey::writeStringW(const char* name, const char16_t* text) const {
  if (name == nullptr || text == nullptr) {
    return;
  }
  const std::optional<std::u16string> wideName = win::ToWide(name);
  if (!wideName) {
    return;
  }
  const Handle key = openKey(true);
  if (key) {
    const std::u16string_view view(text);
    // The stored size counts the terminator, in bytes: a 3-character text is written as 8 bytes.
    win::RegSetValueExW(key.get(), wideName->c_str(), 0, win::REG_SZ,
                        reinterpret_cast<const win::BYTE*>(text),
                        static_cast<DWORD>((view.size() + 1) * sizeof(char16_t)));
  }
}

const char* RegistryKey::readString(const char* name, const char* dflt, bool* missing) {
  setFlagIfPresent(missing, true);
  const char* fallback = dflt != nullptr ? dflt : "";
  if (name == nullptr) {
    return fallback;
  }
  const Handle key = openKey(false);
  if (!key) {
    return fallback;
  }
  char* slot = nextNarrowSlot();
  if (slot == nullptr) {
    return fallback;
  }
  // Room for kSlotSize - 1 characters in the code page's largest form, and
  // the terminator; the characters are counted once the text is read.
  const DWORD capacity = std::min<DWORD>(kSlotSize * win::MaxCharSize(), kNarrowSlotBytes);
  DWORD type = 0;
  DWORD bytes = capacity;
  const auto status =
      win::RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<win::BYTE*>(slot), &bytes);
  if (status != win::ERROR_SUCCESS || type != win::REG_SZ || bytes == 0 || bytes > capacity ||
      slot[bytes - 1] != '\0' || win::CharacterCount(std::string_view(slot, bytes - 1)) >= kSlotSize) {
    slot[0] = '\0';
    return fallback;
  }
  setFlagIfPresent(missing, false);
  return slot;
}

void RegistryKey::writeString(const char* name, const char* text) const {
  if (name == nullptr || text == nullptr) {
    return;
  }
  const Handle key = openKey(true);
  if (key) {
    // The size is strlen plus one, so the terminator is stored with the text.
    win::RegSetValueExA(key.get(), name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                        static_cast<DWORD>(std::strlen(text) + 1));
  }
}

bool RegistryKey::readBool(const char* name, bool dflt, bool* missing) const {
  // Any nonzero stored DWORD reads as true; the default goes through as 1 or 0.
  return readDword(name, dflt ? 1 : 0, missing) != 0;
}

void RegistryKey::writeBool(const char* name, bool value) const { writeDword(name, value ? 1 : 0); }

}  // namespace qvlog
