// One registry key (a hive and a sub-key path) whose single values are read
// and written by name. The key is opened and closed again around every
// operation, so an object can live for a whole run without holding a
// registry handle. Nothing reports an error: reads fall back to their
// default, writes that fail are dropped.
//
// Strings come back in rotating buffers owned by the object (16 narrow and
// 16 wide ones of 1024 characters): a returned text stays valid until 16 further
// string reads of the same width on the same object, or its destruction.
// An object is not safe for use from two threads at once.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "win/registry.h"
#include "win/types.h"

namespace qvlog {

class RegistryKey {
 public:
  // A key handle that closes itself.
  class Handle {
   public:
    Handle() = default;
    explicit Handle(win::HKEY key) : _key(key) {}
    Handle(Handle&& other) noexcept : _key(other.release()) {}
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    [[nodiscard]] win::HKEY get() const { return _key; }
    [[nodiscard]] explicit operator bool() const { return _key != nullptr; }
    win::HKEY release();

   private:
    win::HKEY _key = nullptr;
  };

  // Characters of every ring buffer, its terminator included.
  static constexpr unsigned kSlotSize = 1024;
  // Bytes of a narrow buffer: kSlotSize characters of up to four bytes (UTF-8,
  // the largest form of the code pages the ANSI code page can be).
  static constexpr unsigned kNarrowSlotBytes = 4 * kSlotSize;
  static constexpr unsigned kSlots = 16;
  // Read, set value and create sub-key.
  static constexpr win::REGSAM kAccess = 0x2001F;

  // `currentUser` selects HKEY_CURRENT_USER, else HKEY_LOCAL_MACHINE. A null
  // or empty `subKey` makes every operation fail softly.
  RegistryKey(bool currentUser, const char* subKey);
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens the key, or creates it when `create` is set; empty on failure.
  [[nodiscard]] Handle openKey(bool create) const;

  // Every read first sets *missing (when not null) to true and clears it only
  // when it returns the stored value.
  [[nodiscard]] win::DWORD readDword(const char* name, win::DWORD dflt, bool* missing = nullptr) const;
  void writeDword(const char* name, win::DWORD value) const;

  // Only a terminated REG_SZ of at most 1023 characters is returned; null
  // `dflt` gives an empty text. An empty name reads the unnamed value.
  [[nodiscard]] const char16_t* readStringW(const char* name, const char16_t* dflt, bool* missing = nullptr);
  void writeStringW(const char* name, const char16_t* text) const;

  // Narrow forms in the ANSI code page; the stored text must have at most
  // 1023 characters (in a UTF-8 code page, of up to four bytes each).
  [[nodiscard]] const char* readString(const char* name, const char* dflt, bool* missing = nullptr);
  void writeString(const char* name, const char* text) const;

  // A stored DWORD other than 0 is true; true is stored as 1.
  [[nodiscard]] bool readBool(const char* name, bool dflt, bool* missing = nullptr) const;
  void writeBool(const char* name, bool value) const;

  [[nodiscard]] bool currentUser() const { return _currentUser; }
  [[nodiscard]] const std::string& subKey() const { return _subKey; }

 private:
  [[nodiscard]] win::HKEY hive() const;
  // The next ring buffer, allocated on first use; null when that fails.
  [[nodiscard]] char* nextNarrowSlot();
  [[nodiscard]] char16_t* nextWideSlot();

  bool _currentUser;
  std::string _subKey;  // empty: no key
  std::array<std::unique_ptr<char[]>, kSlots> _narrow;
  std::array<std::unique_ptr<char16_t[]>, kSlots> _wide;
  unsigned _narrowNext = 0;
  unsigned _wideNext = 0;
};

// Stores `value` through `flag` when `flag` is not null.
inline void setFlagIfPresent(bool* flag, bool value) {
  if (flag != nullptr) {
    *flag = value;
  }
}

}  // namespace qvlog
