// A registry key held open for reading its values and sub-keys, closed with
// the object. Every call answers success as a bool and leaves the registry's
// result in lastError() (0 success).
#pragma once

#include <functional>
#include <string>

#include "win/registry.h"

namespace qvexch {

class RegKey {
 public:
  // E_HANDLE, the result of a query on an object that holds no key.
  static constexpr win::LONG kNoKey = static_cast<win::LONG>(0x80070006u);

  RegKey() = default;
  RegKey(win::HKEY parent, const char* subKey, bool create, win::REGSAM access) {
    open(parent, subKey, create, access);
  }
  RegKey(const RegKey& parent, const char* subKey, bool create, win::REGSAM access) {
    open(parent._key, subKey, create, access);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  virtual ~RegKey() { close(); }

  // Opens (or with `create` creates) the sub-key, closing the key held before.
  bool open(win::HKEY parent, const char* subKey, bool create, win::REGSAM access);
  void close();
  // Holds a key opened elsewhere; `owned` keys are closed by this object.
  void attach(win::HKEY key, bool owned);

  bool queryValue(const char* name, win::DWORD* type, win::BYTE* data, win::DWORD* size);
  // Fails with ERROR_INVALID_DATA when the value is stored with another type.
  bool queryTyped(const char* name, win::DWORD type, void* data, win::DWORD* size);
  bool queryValueSize(const char* name, win::DWORD* size);
  bool queryDword(const char* name, win::DWORD* out);
  // A REG_SZ value up to its first zero.
  bool queryString(const char* name, std::string* out);
  // Calls back with each sub-key's name until the callback answers false;
  // false only for an enumeration error before the end.
  bool enumSubKeys(const std::function<bool(RegKey& key, const char* subKey)>& callback);

  [[nodiscard]] bool isOpen() const { return _key != nullptr; }
  [[nodiscard]] win::HKEY key() const { return _key; }
  [[nodiscard]] win::LONG lastError() const { return _lastError; }

 private:
  bool _owned = false;
  win::HKEY _key = nullptr;
  win::LONG _lastError = 0;
};

}  // namespace qvexch
