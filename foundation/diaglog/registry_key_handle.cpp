/*
 * Wraps one registry key, opened under the root that root() gives. open or create sets _key once,
 * and close releases it. The getters read typed values and the setters write REG_SZ or REG_DWORD
 * values. Every getter and setter fails while no key is open.
 */
#include "kvn/registry_key_handle.h"

#include <cstring>
#include <vector>

#include "win/environment.h"

namespace kvn {

RegistryKeyHandle::RegistryKeyHandle(const char* subKey, bool currentUser)
    : _subKey(subKey != nullptr ? subKey : ""), _currentUser(currentUser) {}

bool RegistryKeyHandle::open(bool write) {
  // An already open key returns true whatever access is asked for now.
  if (_key != nullptr) return true;
  const char* path = _subKey ? _subKey->c_str() : "";
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExA(root(), path, 0, write ? kWriteAccess : kReadAccess, &key) != win::ERROR_SUCCESS)
    return false;
  _key = key;
  return true;
}

bool RegistryKeyHandle::create(const char* subKey) {
  if (_key != nullptr) return false;
  // The remembered subkey is replaced even when the create then fails.
  _subKey = subKey != nullptr ? subKey : "";
  win::HKEY key = nullptr;
  win::DWORD disposition = 0;
  if (win::RegCreateKeyExA(root(), _subKey->c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE, kCreateAccess,
                           nullptr, &key, &disposition) != win::ERROR_SUCCESS)
    return false;
  _key = key;
  return true;
}

void RegistryKeyHandle::close() {
  if (_key == nullptr) return;
  win::RegCloseKey(_key);
  _key = nullptr;
}

bool RegistryKeyHandle::getDword(const char* name, win::DWORD* out) {
  if (_key == nullptr) return false;
  win::DWORD type = 0;
  win::DWORD value = 0;
  win::DWORD size = sizeof value;
  // Values that are not REG_DWORD or not four bytes long are refused, and out is left untouched.
  if (win::RegQueryValueExA(_key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &size) !=
          win::ERROR_SUCCESS ||
      type != win::REG_DWORD || size != sizeof value)
    return false;
  *out = value;
  return true;
}

void RegistryKeyHandle::getDwordOr(const char* name, win::DWORD* out, win::DWORD dflt) {
  // Any failure, including no open key, stores dflt.
  if (!getDword(name, out)) *out = dflt;
}

bool RegistryKeyHandle::getBool(const char* name, bool* out) {
  win::DWORD value = 0;
  if (!getDword(name, &value)) return false;
  *out = value != 0;
  return true;
}

void RegistryKeyHandle::getBoolOr(const char* name, bool* out, bool dflt) {
  if (!getBool(name, out)) *out = dflt;
}

bool RegistryKeyHandle::getString(const char* name, char* out, int max) {
  if (_key == nullptr || out == nullptr || max <= 0) return false;
  // At least 256 bytes are queried even for a small max. A value larger than the buffer makes the
  // query fail, and false is returned.
  const win::DWORD capacity = max > 256 ? static_cast<win::DWORD>(max) : 256;
  std::vector<char> raw(capacity + 1, '\0');  // one more: stored texts may lack their zero
  win::DWORD type = 0;
  win::DWORD size = capacity;
  if (win::RegQueryValueExA(_key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(raw.data()), &size) !=
      win::ERROR_SUCCESS)
    return false;
  const auto limit = static_cast<std::size_t>(max);
  if (type == win::REG_EXPAND_SZ) {
    std::vector<char> expanded(limit + 1, '\0');
    // ExpandEnvironmentStringsA returns the size it needs, terminator included. When that is more
    // than limit, it is called again with a buffer of that size.
    win::DWORD needed =
        win::ExpandEnvironmentStringsA(raw.data(), expanded.data(), static_cast<win::DWORD>(limit));
    if (needed > limit) {  // longer than out: expand in full, then cut like a copied text
      expanded.assign(needed + 1, '\0');
      needed = win::ExpandEnvironmentStringsA(raw.data(), expanded.data(), needed);
    }
    // A zero result means expansion failed; control falls through and copies the unexpanded text.
    if (needed != 0 && needed < expanded.size()) {
      std::strncpy(out, expanded.data(), limit);
      out[limit - 1] = '\0';
      return true;
    }
  } else if (type != win::REG_SZ) {
    return false;
  }
  std::strncpy(out, raw.data(), limit);
  // Always ends with a zero. Example: max 8 and "abcdefghij" give "abcdefg".
  out[limit - 1] = '\0';
  return true;
}

bool RegistryKeyHandle::getSize(const char* name, win::DWORD* bytes) {
  if (_key == nullptr || bytes == nullptr) return false;
  win::DWORD size = 0;
  // Only the size is asked for, whatever the value's type; for strings it counts the stored
  // terminator.
  if (win::RegQueryValueExA(_key, name, nullptr, nullptr, nullptr, &size) != win::ERROR_SUCCESS) return false;
  *bytes = size;
  return true;
}

bool RegistryKeyHandle::setString(const char* name, const char* text) {
  if (_key == nullptr) return false;
  if (text == nullptr) text = "";
  // The size counts the terminating zero, so the stored string keeps it.
  return win::RegSetValueExA(_key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                             static_cast<win::DWORD>(std::strlen(text) + 1)) == win::ERROR_SUCCESS;
}

bool RegistryKeyHandle::setDword(const char* name, win::DWORD value) {
  if (_key == nullptr) return false;
  return win::RegSetValueExA(_key, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value),
                             sizeof value) == win::ERROR_SUCCESS;
}

}  // namespace kvn
