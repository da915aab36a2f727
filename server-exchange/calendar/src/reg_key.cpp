/*
 * RegKey wraps one registry handle with an ownership flag and the status of its last call. open
 * and attach both close any current key first; close releases the handle only when it is owned.
 * Every query records its status in _lastError: queryTyped adds a type check, queryDword a size
 * check, and queryString first asks for the size and then reads into a zero-filled buffer.
 * enumSubKeys hands each subkey name to a callback until the names run out or the callback returns
 * false.
 */
#include "qvexch/reg_key.h"

#include <vector>

namespace qvexch {
namespace {

constexpr win::LSTATUS kSuccess = 0;
constexpr auto kNoMoreItems = static_cast<win::LSTATUS>(win::ERROR_NO_MORE_ITEMS);

}  // namespace

bool RegKey::open(win::HKEY parent, const char* subKey, bool create, win::REGSAM access) {
  // Closing first keeps a reopened key from leaking the previous handle.
  close();
  win::HKEY key = nullptr;
  const win::LSTATUS status =
      create ? win::RegCreateKeyExA(parent, subKey, 0, nullptr, 0, access, nullptr, &key, nullptr)
             : win::RegOpenKeyExA(parent, subKey, 0, access, &key);
  _lastError = status;
  if (status != kSuccess) return false;
  _key = key;
  _owned = true;
  return true;
}

void RegKey::close() {
  // An attached handle that is not owned is never closed; _lastError receives the close status.
  if (_owned && _key != nullptr) _lastError = win::RegCloseKey(_key);
  _key = nullptr;
  _owned = false;
}

void RegKey::attach(win::HKEY key, bool owned) {
  close();
  _key = key;
  // owned decides whether a later close releases this handle.
  _owned = owned;
}

bool RegKey::queryValue(const char* name, win::DWORD* type, win::BYTE* data, win::DWORD* size) {
  if (_key == nullptr) {
    // With no key open nothing is queried, and kNoKey is recorded.
    _lastError = kNoKey;
    return false;
  }
  _lastError = win::RegQueryValueExA(_key, name, nullptr, type, data, size);
  return _lastError == kSuccess;
}

bool RegKey::queryTyped(const char* name, win::DWORD type, void* data, win::DWORD* size) {
  win::DWORD stored = 0;
  if (!queryValue(name, &stored, static_cast<win::BYTE*>(data), size)) return false;
  // The data is read before its type is compared, so on a mismatch the buffer may already hold
  // bytes.
  if (stored != type) {
    _lastError = static_cast<win::LONG>(win::ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

bool RegKey::queryValueSize(const char* name, win::DWORD* size) {
  win::DWORD type = 0;
  *size = 0;
  return queryValue(name, &type, nullptr, size);
}

bool RegKey::queryDword(const char* name, win::DWORD* out) {
  win::DWORD value = 0;
  win::DWORD size = sizeof value;
  if (!queryTyped(name, win::REG_DWORD, &value, &size)) return false;
  // A REG_DWORD value of any other length is rejected as invalid data.
  if (size != sizeof value) {
    _lastError = static_cast<win::LONG>(win::ERROR_INVALID_DATA);
    return false;
  }
  *out = value;
  return true;
}

bool RegKey::queryString(const char* name, std::string* out) {
  win::DWORD size = 0;
  if (!queryValueSize(name, &size)) return false;
  // One extra zero byte ends the text even if the stored value lacks a terminator; if the value
  // grew between the two calls, the second read fails.
  std::vector<char> text(size + 1, '\0');
  if (!queryTyped(name, win::REG_SZ, text.data(), &size)) return false;
  out->assign(text.data());  // up to the first zero
  return true;
}

bool RegKey::enumSubKeys(const std::function<bool(RegKey& key, const char* subKey)>& callback) {
  if (_key == nullptr) {
    _lastError = kNoKey;
    return false;
  }
  for (win::DWORD index = 0;; ++index) {
    char name[256];
    // Reset each pass because the call overwrites it with the name's length; names longer than 255
    // characters end the loop with an error.
    win::DWORD length = sizeof name;
    const win::LSTATUS status =
        win::RegEnumKeyExA(_key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == kNoMoreItems) break;
    if (status != kSuccess) {
      _lastError = status;
      return false;
    }
    // A callback that stops early still counts as success.
    if (!callback(*this, name)) break;
  }
  _lastError = kSuccess;
  return true;
}

}  // namespace qvexch
