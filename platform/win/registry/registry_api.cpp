// The Win32 registry calls over the two hive stores.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hive_store.h"
#include "reg_text.h"
#include "win/codepage.h"
#include "win/handle.h"
#include "win/registry.h"

namespace win {

using registry::HiveStore;
using registry::Key;
using registry::Value;

namespace {

// The numeric values double as indexes into Registry::_stores, so 0 and 1 must stay in step with
// that two-element array.
enum HiveId { kCurrentUser = 0, kLocalMachine = 1 };

using Path = std::vector<std::u16string>;

// One value set through a transacted key, waiting for the commit.
struct WaitingValue {
  // The key's full path below the hive root, kept at the time of the call so that commit finds the
  // key again by walking the tree that mutate hands it.
  Path path;
  std::u16string name;
  DWORD type = 0;
  // Bytes in stored form; for string types set through the narrow calls they have already been
  // widened to UTF-16LE by wideData.
  std::vector<BYTE> data;
};

// The values a transaction holds until it is committed or dropped. Its
// fields change only under the registry's mutex.
class RegistryTransaction final : public KernelObject {
 public:
  // Cleared by the first CommitTransaction or RollbackTransaction; after that, sets through its
  // keys, new transacted opens and a second commit or rollback all fail with
  // ERROR_TRANSACTION_NOT_ACTIVE.
  bool active = true;
  // Once set it is never cleared, so a transaction spans one hive: RegOpenKeyTransactedW refuses a
  // key of the other hive with ERROR_NOT_SUPPORTED, and commit writes only this hive's store.
  std::optional<HiveId> hive;  // set by the first key opened with it
  // Kept in call order and applied in that order at commit, so a later set of the same name on the
  // same key wins.
  std::vector<WaitingValue> values;
};

// What a handle stands for; resolve returns a copy, so most calls work on a snapshot rather than
// the map entry.
struct OpenKey {
  HiveId hive = kCurrentUser;
  std::vector<std::u16string> path;  // below the hive root
  // samDesired as passed at open; locate compares it with the right each operation needs. Hive
  // roots always resolve with KEY_ALL_ACCESS.
  REGSAM access = 0;
  // Keys opened with a transaction: their value changes wait in it.
  bool transacted = false;
  // A weak reference: the handle does not keep the transaction alive, and once nothing owns it any
  // more lock() gives null and setValue reports ERROR_TRANSACTION_NOT_ACTIVE.
  std::weak_ptr<RegistryTransaction> transaction;
};

// Process-wide registry state; every call holds _mutex throughout.
class Registry {
 public:
  // Public so the free functions lock it themselves; no member function takes it. It is not
  // recursive, so a call that holds it must not call another entry point that locks it too.
  std::mutex mutex;

  // The store of a hive in the current registry folder. The folder is looked
  // up on every call so that a change of QV_REGISTRY_DIR takes effect.
  HiveStore& store(HiveId hive) {
    // When the folder differs from the cached one, both stores are dropped, even the one not asked
    // for, so neither hive keeps serving data from the old folder.
    std::string dir = registry::registryFolder();
    if (dir != _dir) {
      _dir = dir;
      _stores[0].reset();
      _stores[1].reset();
    }
    // Stores are built lazily, each with its fixed file name and the root name its sections must
    // start with.
    if (!_stores[hive]) {
      _stores[hive] = hive == kCurrentUser
                          ? std::make_unique<HiveStore>(_dir, "HKCU.reg", "HKEY_CURRENT_USER")
                          : std::make_unique<HiveStore>(_dir, "HKLM.reg", "HKEY_LOCAL_MACHINE");
    }
    // The reference lasts only until the folder changes or dropCache runs; Target keeps it as a
    // raw pointer, so it must be used under the same lock that obtained it.
    return *_stores[hive];
  }

  void dropCache() {
    // The next store() call builds fresh stores in place of these.
    _stores[0].reset();
    _stores[1].reset();
  }

  // The open key a handle stands for; nullopt for an unknown handle.
  std::optional<OpenKey> resolve(HKEY hKey) const {
    // Hive roots are not in _handles: each resolves to an empty path with full access and no
    // transaction, which is why they cannot be closed or transacted.
    if (hKey == HKEY_CURRENT_USER) return OpenKey{kCurrentUser, {}, KEY_ALL_ACCESS, false, {}};
    if (hKey == HKEY_LOCAL_MACHINE) return OpenKey{kLocalMachine, {}, KEY_ALL_ACCESS, false, {}};
    // A handle value is just its map key cast back to an integer.
    auto it = _handles.find(reinterpret_cast<std::uintptr_t>(hKey));
    if (it == _handles.end()) return std::nullopt;
    return it->second;
  }

  HKEY add(OpenKey key) {
    // Ids start at 0x1000 and grow by 8 without reuse, so the first three handles are 0x1000,
    // 0x1008 and 0x1010, and a closed handle's id is not handed out again.
    std::uintptr_t id = _nextId;
    _nextId += 8;
    _handles.emplace(id, std::move(key));
    return reinterpret_cast<HKEY>(id);  // NOLINT(performance-no-int-to-ptr): handles are opaque numbers
  }

  // False for an unknown or already closed handle and for the hive roots, which are not in the
  // map; RegCloseKey deals with the roots before calling this.
  bool close(HKEY hKey) { return _handles.erase(reinterpret_cast<std::uintptr_t>(hKey)) != 0; }

  // The record of a handle this registry handed out (never a hive root).
  std::map<std::uintptr_t, OpenKey>::iterator open(HKEY hKey) {
    // Unlike resolve, this gives the live map entry so the caller can change it; end() for unknown
    // handles and for the hive roots.
    return _handles.find(reinterpret_cast<std::uintptr_t>(hKey));
  }

 private:
  std::string _dir;
  std::unique_ptr<HiveStore> _stores[2];
  std::map<std::uintptr_t, OpenKey> _handles;
  std::uintptr_t _nextId = 0x1000;
};

Registry& reg() {
  // Allocated once and never deleted, so registry calls made while static objects are being
  // destroyed still find it.
  static Registry* instance = new Registry;  // lives to the end, past static destructors
  return *instance;
}

// A null name becomes an empty view, so a null and an empty value name both address the unnamed
// default value.
std::u16string_view viewOf(const WCHAR* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

bool hasLineBreak(std::u16string_view s) {
  return s.find(u'\n') != std::u16string_view::npos || s.find(u'\r') != std::u16string_view::npos;
}

// Splits "A\B\C" into names. A leading separator, an over-long name or a
// line break in a name is refused; empty names (a trailing '\') are skipped.
std::optional<Path> splitPath(std::u16string_view sub) {
  Path out;
  // Examples: "A\B\" gives {A, B}; "A\\B" also gives {A, B} since the empty middle name is
  // skipped; "" gives an empty path, so opening "" opens the same key again; "\A" is refused.
  if (!sub.empty() && sub.front() == u'\\') return std::nullopt;
  std::size_t start = 0;
  // The test is `<=` so the text after the last separator is visited; for "A\" that last pass has
  // start equal to the size and yields an empty part, which is skipped.
  while (start <= sub.size()) {
    std::size_t end = sub.find(u'\\', start);
    if (end == std::u16string_view::npos) end = sub.size();
    std::u16string_view part = sub.substr(start, end - start);
    // Names are written one per line inside the hive file's section headers, so a CR or LF in a
    // name is refused here.
    if (part.size() > REG_MAX_KEY_NAME || hasLineBreak(part)) return std::nullopt;
    if (!part.empty()) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

Key* walk(Key& root, const Path& path) {
  // An empty path yields the root itself; the first missing name yields nullptr.
  Key* key = &root;
  for (const auto& name : path) {
    key = key->findSubKey(name);
    if (!key) return nullptr;
  }
  return key;
}

Path joined(const Path& a, const Path& b) {
  Path out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A resolved, refreshed handle: the store, the key, and the open key record.
struct Target {
  // Copied from resolve, so later changes to the handle record do not show here.
  OpenKey open;
  HiveStore* store = nullptr;
  Key* key = nullptr;
};

// Resolves a handle, brings its hive up to date and finds its key. `need` is
// the access right the operation requires.
LSTATUS locate(Registry& r, HKEY hKey, REGSAM need, Target& t) {
  // The checks run in this order: handle, rights, store refresh, then the key walk. A need of 0
  // passes any open handle.
  auto open = r.resolve(hKey);
  if (!open) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  if ((open->access & need) != need) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  t.open = std::move(*open);
  t.store = &r.store(t.open.hive);
  // Every call brings its hive store up to date before reading, and a refresh failure fails the
  // call with that code.
  if (DWORD rc = t.store->refresh(); rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
  t.key = walk(t.store->root(), t.open.path);
  // ERROR_KEY_DELETED when the handle's path no longer exists, e.g. after another handle deleted
  // the key.
  return t.key ? static_cast<LSTATUS>(ERROR_SUCCESS) : static_cast<LSTATUS>(ERROR_KEY_DELETED);
}

// Copies `data` under the Windows size rules: lpData null asks the size only;
// a short buffer gives ERROR_MORE_DATA and the needed size.
LSTATUS copyData(const std::vector<BYTE>& data, BYTE* lpData, DWORD* lpcbData) {
  // With no size pointer nothing is reported. Example with 10 bytes of data: a 4-byte buffer gives
  // ERROR_MORE_DATA, sets *lpcbData to 10 and leaves the buffer untouched; a null buffer just sets
  // *lpcbData to 10.
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD size = static_cast<DWORD>(data.size());
  if (lpData) {
    if (*lpcbData < size) {
      *lpcbData = size;
      return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    if (size) std::memcpy(lpData, data.data(), size);
  }
  *lpcbData = size;
  return ERROR_SUCCESS;
}

// The three types whose stored bytes are UTF-16LE text and that the narrow calls convert.
bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// String data as the narrow calls see it: UTF-16 units converted to the ANSI
// code page one for one, terminators included.
std::vector<BYTE> narrowData(const Value& v) {
  // Reads little-endian pairs; a trailing odd byte is not read. Example: bytes 48 00 69 00 00 00
  // give units "Hi\0", and the narrow data keeps the terminator. A failed conversion gives an
  // empty result.
  if (!isStringType(v.type)) return v.data;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < v.data.size(); i += 2) {
    units += static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
  }
  std::string narrow = ToNarrow(units).value_or(std::string());
  return std::vector<BYTE>(narrow.begin(), narrow.end());
}

std::vector<BYTE> wideData(const BYTE* data, DWORD size) {
  // The reverse of narrowData: each converted unit is written low byte first, so "A\0" (two bytes)
  // becomes 41 00 00 00.
  std::vector<BYTE> out;
  std::u16string wide =
      ToWide(std::string_view(reinterpret_cast<const char*>(data), size)).value_or(std::u16string());
  for (char16_t c : wide) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

// Narrow name arguments: null stays null.
struct WideArg {
  // No text means a null argument, which get() passes on as null; ok is false only when a non-null
  // string fails to convert, which the narrow calls turn into ERROR_INVALID_PARAMETER.
  std::optional<std::u16string> text;
  bool ok = true;
  const WCHAR* get() const { return text ? text->c_str() : nullptr; }
};

WideArg widen(const char* s) {
  WideArg arg;
  if (!s) return arg;
  arg.text = ToWide(s);
  arg.ok = arg.text.has_value();
  return arg;
}

// Copies a name into a caller's buffer of *cch units (NUL included);
// ERROR_MORE_DATA when it does not fit.
template <typename Char>
LSTATUS copyName(const std::basic_string<Char>& name, Char* out, DWORD* cch) {
  // *cch counts units with the NUL; on success it is rewritten to the length without it. Example
  // "Run": with *cch 4 it fits and *cch becomes 3; with *cch 3 it gives ERROR_MORE_DATA and *cch
  // is left as it was.
  if (name.size() + 1 > *cch) return static_cast<LSTATUS>(ERROR_MORE_DATA);
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// A name that does not convert comes back as an empty string.
std::string narrowName(const std::u16string& name) { return ToNarrow(name).value_or(std::string()); }

// Test hooks, null when none is set. They are atomics so they can be set from any thread without
// the registry mutex; the release stores pair with the acquire loads.
std::atomic<RegistrySetValueProbe> gSetValueProbe{nullptr};
std::atomic<RegistryQueryValueProbe> gQueryValueProbe{nullptr};

// The test probe's answer for a read of `name`: success unless it fails it.
LSTATUS queryProbe(std::u16string_view name) {
  // Called after locate, so the probe sees only reads on valid handles with the right access.
  const RegistryQueryValueProbe probe = gQueryValueProbe.load(std::memory_order_acquire);
  return probe != nullptr ? probe(std::u16string(name)) : static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS setValue(HKEY hKey, const WCHAR* lpValueName, DWORD dwType, std::vector<BYTE> data) {
  // Shared by both set calls; `data` arrives in stored form, with strings already UTF-16LE.
  std::u16string_view name = viewOf(lpValueName);
  if (name.size() > REG_MAX_VALUE_NAME || hasLineBreak(name))
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  // The probe runs before the lock and before the handle is checked, so it can refuse a call on
  // any handle.
  if (const RegistrySetValueProbe probe = gSetValueProbe.load(std::memory_order_acquire); probe != nullptr) {
    if (const LSTATUS refused = probe(std::u16string(name)); refused != ERROR_SUCCESS) return refused;
  }
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  Target t;
  if (LSTATUS rc = locate(r, hKey, KEY_SET_VALUE, t); rc != ERROR_SUCCESS) return rc;
  // A transacted set only queues the value: the store is untouched and queries see the old value
  // until commit.
  if (t.open.transacted) {
    const std::shared_ptr<RegistryTransaction> transaction = t.open.transaction.lock();
    if (!transaction || !transaction->active) return static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE);
    transaction->values.push_back(WaitingValue{t.open.path, std::u16string(name), dwType, std::move(data)});
    return ERROR_SUCCESS;
  }
  // Writing what is already stored changes nothing; spare the file rewrite.
  if (const Value* v = t.key->findValue(name); v && v->type == dwType && v->data == data)
    return ERROR_SUCCESS;
  // The key is walked again from the root that mutate passes in, rather than through t.key;
  // setting `changed` tells the store there is something to write.
  return static_cast<LSTATUS>(t.store->mutate([&](Key& root, bool& changed) -> DWORD {
    Key* key = walk(root, t.open.path);
    if (!key) return ERROR_KEY_DELETED;
    key->setValue(name, dwType, std::move(data));
    changed = true;
    return ERROR_SUCCESS;
  }));
}

}  // namespace

void SetRegistrySetValueProbe(RegistrySetValueProbe probe) noexcept {
  // A null probe removes the hook.
  gSetValueProbe.store(probe, std::memory_order_release);
}

void SetRegistryQueryValueProbe(RegistryQueryValueProbe probe) noexcept {
  gQueryValueProbe.store(probe, std::memory_order_release);
}

// ---- open, create, close --------------------------------------------------

LSTATUS RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult) {
  // lpSubKey may be null, giving a fresh handle to the same key; ulOptions is not used.
  if (!phkResult) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;
  auto sub = splitPath(viewOf(lpSubKey));
  if (!sub) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  Target t;
  // A need of 0: any open handle can open keys below it, and samDesired is stored without being
  // compared with the parent's rights.
  if (LSTATUS rc = locate(r, hKey, 0, t); rc != ERROR_SUCCESS) return rc;
  // Opening never creates: a missing path is ERROR_FILE_NOT_FOUND and nothing is written.
  if (!walk(*t.key, *sub)) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  // A key opened below a transacted one belongs to the same transaction.
  *phkResult = r.add(
      OpenKey{t.open.hive, joined(t.open.path, *sub), samDesired, t.open.transacted, t.open.transaction});
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult) {
  WideArg sub = widen(lpSubKey);
  if (!sub.ok) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return RegOpenKeyExW(hKey, sub.get(), ulOptions, samDesired, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD Reserved, WCHAR* lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, HKEY* phkResult,
                        DWORD* lpdwDisposition) {
  // Unlike opening, a null lpSubKey is refused here; lpClass, dwOptions and the security
  // attributes are not used.
  if (!phkResult || !lpSubKey) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;
  auto sub = splitPath(viewOf(lpSubKey));
  if (!sub) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  Target t;
  if (LSTATUS rc = locate(r, hKey, 0, t); rc != ERROR_SUCCESS) return rc;
  // Transactions carry only value changes, so key creation through a transacted handle is refused.
  if (t.open.transacted) return static_cast<LSTATUS>(ERROR_NOT_SUPPORTED);
  Path full = joined(t.open.path, *sub);
  // Stays "opened existing" when the whole path already exists. Example: for "A\B" where only A
  // exists, ensureSubKey creates B, `changed` turns true and the result is REG_CREATED_NEW_KEY.
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  if (!walk(*t.key, *sub)) {
    DWORD rc = t.store->mutate([&](Key& root, bool& changed) -> DWORD {
      Key* key = walk(root, t.open.path);
      if (!key) return ERROR_KEY_DELETED;
      for (const auto& name : *sub) {
        bool created = false;
        key = &key->ensureSubKey(name, &created);
        changed = changed || created;
      }
      if (changed) disposition = REG_CREATED_NEW_KEY;
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
  }
  *phkResult = r.add(OpenKey{t.open.hive, std::move(full), samDesired, false, {}});
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD Reserved, char* lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, HKEY* phkResult,
                        DWORD* lpdwDisposition) {
  WideArg sub = widen(lpSubKey);
  if (!sub.ok) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return RegCreateKeyExW(hKey, sub.get(), Reserved, nullptr, dwOptions, samDesired, lpSecurityAttributes,
                         phkResult, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey) {
  // Roots are not in the handle map, so closing one succeeds and does nothing; closing another
  // handle twice gives ERROR_INVALID_HANDLE.
  if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  return r.close(hKey) ? static_cast<LSTATUS>(ERROR_SUCCESS) : static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
}

LSTATUS RegFlushKey(HKEY hKey) {
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  // Only checks the handle; no store call is made.
  return r.resolve(hKey) ? static_cast<LSTATUS>(ERROR_SUCCESS) : static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
}

// ---- transactions ---------------------------------------------------------

HANDLE CreateTransaction(SECURITY_ATTRIBUTES* lpTransactionAttributes, void* UOW, DWORD CreateOptions,
                         DWORD IsolationLevel, DWORD IsolationFlags, DWORD Timeout, WCHAR* Description) {
  // All arguments are ignored; the transaction starts active with no hive and no values.
  return RegisterKernelObject(std::make_shared<RegistryTransaction>());
}

LSTATUS RegOpenKeyTransactedW(HKEY hKey, const WCHAR* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                              HKEY* phkResult, HANDLE hTransaction, void* pExtendedParameter) {
  // pExtendedParameter must be null.
  if (!phkResult || pExtendedParameter) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;
  const auto transaction = LookupKernelObjectAs<RegistryTransaction>(hTransaction);
  if (!transaction) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  HKEY key = nullptr;
  // Opened before taking the lock because RegOpenKeyExW locks the same non-recursive mutex itself.
  if (LSTATUS rc = RegOpenKeyExW(hKey, lpSubKey, ulOptions, samDesired, &key); rc != ERROR_SUCCESS) return rc;
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  // The entry of the handle just added above.
  auto it = r.open(key);
  LSTATUS rc = ERROR_SUCCESS;
  if (!transaction->active) {
    rc = static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE);
  } else if (transaction->hive && *transaction->hive != it->second.hive) {
    rc = static_cast<LSTATUS>(ERROR_NOT_SUPPORTED);
  }
  // On refusal the fresh handle is closed again, so a failed call leaves no handle behind.
  if (rc != ERROR_SUCCESS) {
    r.close(key);
    return rc;
  }
  // The first transacted open fixes the transaction's hive.
  transaction->hive = it->second.hive;
  // This replaces any transaction inherited from a transacted parent handle with this one.
  it->second.transacted = true;
  it->second.transaction = transaction;
  *phkResult = key;
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyTransactedA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                              HKEY* phkResult, HANDLE hTransaction, void* pExtendedParameter) {
  WideArg sub = widen(lpSubKey);
  if (!sub.ok) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return RegOpenKeyTransactedW(hKey, sub.get(), ulOptions, samDesired, phkResult, hTransaction,
                               pExtendedParameter);
}

BOOL CommitTransaction(HANDLE TransactionHandle) {
  const auto transaction = LookupKernelObjectAs<RegistryTransaction>(TransactionHandle);
  if (!transaction) return FALSE;
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  if (!transaction->active) {
    SetLastError(ERROR_TRANSACTION_NOT_ACTIVE);
    return FALSE;
  }
  // Marked inactive before the values are applied, so the transaction is over whatever the outcome
  // of the write.
  transaction->active = false;
  std::vector<WaitingValue> values = std::move(transaction->values);
  // A moved-from vector is in a valid but unspecified state; clear leaves it surely empty.
  transaction->values.clear();
  // Nothing queued, or no key ever opened with it: success without touching any store.
  if (values.empty() || !transaction->hive) return TRUE;
  // Every value in one change: one replacement of the hive file, or none.
  const DWORD rc = r.store(*transaction->hive).mutate([&](Key& root, bool& changed) -> DWORD {
    // Values are applied in queue order; a key whose path is gone stops the change with
    // ERROR_KEY_DELETED.
    for (WaitingValue& value : values) {
      Key* key = walk(root, value.path);
      if (!key) return ERROR_KEY_DELETED;
      // A value equal to the stored one leaves `changed` false, so a commit that alters nothing
      // does not rewrite the hive.
      if (const Value* v = key->findValue(value.name); v && v->type == value.type && v->data == value.data)
        continue;
      key->setValue(value.name, value.type, std::move(value.data));
      changed = true;
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    // Failures follow the BOOL convention: FALSE with the Win32 code in the last error.
    SetLastError(rc);
    return FALSE;
  }
  return TRUE;
}

BOOL RollbackTransaction(HANDLE TransactionHandle) {
  const auto transaction = LookupKernelObjectAs<RegistryTransaction>(TransactionHandle);
  if (!transaction) return FALSE;
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  if (!transaction->active) {
    SetLastError(ERROR_TRANSACTION_NOT_ACTIVE);
    return FALSE;
  }
  // Its keys stay open, but any further set through them fails.
  transaction->active = false;
  transaction->values.clear();
  return TRUE;
}

// ---- values ---------------------------------------------------------------

LSTATUS RegQueryValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  // lpReserved must be null, and a buffer without a size pointer is refused.
  if (lpReserved || (lpData && !lpcbData)) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  Target t;
  if (LSTATUS rc = locate(r, hKey, KEY_QUERY_VALUE, t); rc != ERROR_SUCCESS) return rc;
  if (LSTATUS failed = queryProbe(viewOf(lpValueName)); failed != ERROR_SUCCESS) return failed;
  const Value* v = t.key->findValue(viewOf(lpValueName));
  if (!v) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  // The type is reported even when copyData then answers ERROR_MORE_DATA.
  if (lpType) *lpType = v->type;
  return copyData(v->data, lpData, lpcbData);
}

LSTATUS RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  WideArg name = widen(lpValueName);
  if (!name.ok) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  Target t;
  if (LSTATUS rc = locate(r, hKey, KEY_QUERY_VALUE, t); rc != ERROR_SUCCESS) return rc;
  if (LSTATUS failed = queryProbe(viewOf(name.get())); failed != ERROR_SUCCESS) return failed;
  const Value* v = t.key->findValue(viewOf(name.get()));
  if (!v) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  if (lpType) *lpType = v->type;
  // Sizes here are in narrow bytes: a REG_SZ "Hi" stored as 6 bytes reads as 3 when each unit
  // converts to one byte.
  return copyData(narrowData(*v), lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  // A null buffer with size 0 sets an empty value.
  if (!lpData && cbData) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  std::vector<BYTE> data(lpData, lpData + (lpData ? cbData : 0));
  return setValue(hKey, lpValueName, dwType, std::move(data));
}

LSTATUS RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  if (!lpData && cbData) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  WideArg name = widen(lpValueName);
  if (!name.ok) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  // For string types cbData counts narrow bytes, terminators included, and the data is stored
  // widened to UTF-16LE.
  std::vector<BYTE> data = isStringType(dwType) ? wideData(lpData, cbData)
                                                : std::vector<BYTE>(lpData, lpData + (lpData ? cbData : 0));
  return setValue(hKey, name.get(), dwType, std::move(data));
}

LSTATUS RegDeleteValueW(HKEY hKey, const WCHAR* lpValueName) {
  // A null name deletes the unnamed default value.
  std::u16string_view name = viewOf(lpValueName);
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  Target t;
  if (LSTATUS rc = locate(r, hKey, KEY_SET_VALUE, t); rc != ERROR_SUCCESS) return rc;
  if (t.open.transacted) return static_cast<LSTATUS>(ERROR_NOT_SUPPORTED);
  // Checked before mutate so a missing value costs no change; mutate checks again on the tree it
  // is given.
  if (!t.key->findValue(name)) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  return static_cast<LSTATUS>(t.store->mutate([&](Key& root, bool& changed) -> DWORD {
    Key* key = walk(root, t.open.path);
    if (!key) return ERROR_KEY_DELETED;
    if (!key->removeValue(name)) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  }));
}

LSTATUS RegDeleteValueA(HKEY hKey, const char* lpValueName) {
  WideArg name = widen(lpValueName);
  if (!name.ok) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return RegDeleteValueW(hKey, name.get());
}

// ---- keys -----------------------------------------------------------------

LSTATUS RegDeleteKeyW(HKEY hKey, const WCHAR* lpSubKey) {
  // Only a key without subkeys can be deleted; values do not block it. An empty lpSubKey deletes
  // the handle's own key.
  if (!lpSubKey) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  auto sub = splitPath(lpSubKey);
  if (!sub) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  Target t;
  if (LSTATUS rc = locate(r, hKey, 0, t); rc != ERROR_SUCCESS) return rc;
  if (t.open.transacted) return static_cast<LSTATUS>(ERROR_NOT_SUPPORTED);
  Path full = joined(t.open.path, *sub);
  // A hive root addressed with an empty subkey is refused.
  if (full.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);  // a hive root stays
  return static_cast<LSTATUS>(t.store->mutate([&](Key& root, bool& changed) -> DWORD {
    Path parentPath(full.begin(), full.end() - 1);
    Key* parent = walk(root, parentPath);
    Key* target = parent ? parent->findSubKey(full.back()) : nullptr;
    // With an empty subkey the target is the handle's own key, so its absence is ERROR_KEY_DELETED
    // rather than ERROR_FILE_NOT_FOUND.
    if (!target) return sub->empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    if (!target->subKeys().empty()) return ERROR_ACCESS_DENIED;
    parent->removeSubKey(full.back());
    changed = true;
    return ERROR_SUCCESS;
  }));
}

LSTATUS RegDeleteKeyA(HKEY hKey, const char* lpSubKey) {
  if (!lpSubKey) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  WideArg sub = widen(lpSubKey);
  if (!sub.ok) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return RegDeleteKeyW(hKey, sub.get());
}

// ---- enumeration and information -----------------------------------------

namespace {

template <typename Char>
void emptyClass(Char* lpClass, DWORD* lpcchClass) {
  // Keys carry no class, so the caller gets an empty string (when there is room) and a length of
  // 0.
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
}

// Each call locates and refreshes again, so keys added or removed between calls can shift the
// indexes; the time reported is the store's one time, the same for every key. `convert` maps the
// stored name to the caller's character type before copyName.
template <typename Char, typename Convert>
LSTATUS enumKey(HKEY hKey, DWORD dwIndex, Char* lpName, DWORD* lpcchName, DWORD* lpReserved, Char* lpClass,
                DWORD* lpcchClass, FILETIME* lpftLastWriteTime, Convert convert) {
  if (!lpName || !lpcchName || lpReserved) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  Target t;
  if (LSTATUS rc = locate(r, hKey, KEY_ENUMERATE_SUB_KEYS, t); rc != ERROR_SUCCESS) return rc;
  const auto& subs = t.key->subKeys();
  if (dwIndex >= subs.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
  if (LSTATUS rc = copyName(convert(subs[dwIndex]->name()), lpName, lpcchName); rc != ERROR_SUCCESS)
    return rc;
  emptyClass(lpClass, lpcchClass);
  if (lpftLastWriteTime) *lpftLastWriteTime = t.store->lastWriteTime();
  return ERROR_SUCCESS;
}

// `dataOf` chooses the bytes to hand out: the stored ones for the wide call, narrowData for the
// narrow one.
template <typename Char, typename Convert, typename Data>
LSTATUS enumValue(HKEY hKey, DWORD dwIndex, Char* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                  DWORD* lpType, BYTE* lpData, DWORD* lpcbData, Convert convert, Data dataOf) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) {
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  }
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  Target t;
  if (LSTATUS rc = locate(r, hKey, KEY_QUERY_VALUE, t); rc != ERROR_SUCCESS) return rc;
  const auto& values = t.key->values();
  if (dwIndex >= values.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
  const Value& v = values[dwIndex];
  if (LSTATUS rc = copyName(convert(v.name), lpValueName, lpcchValueName); rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = v.type;
  return copyData(dataOf(v), lpData, lpcbData);
}

// The identity converter used by the wide calls.
std::u16string sameName(const std::u16string& s) { return s; }

}  // namespace

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, WCHAR* lpName, DWORD* lpcchName, DWORD* lpReserved,
                      WCHAR* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
  return enumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime,
                 sameName);
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved,
                      char* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
  return enumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime,
                 narrowName);
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, WCHAR* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  return enumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData, sameName,
                   [](const Value& v) -> const std::vector<BYTE>& { return v.data; });
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  return enumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData,
                   narrowName, narrowData);
}

// The maxima count name lengths in UTF-16 units and data in stored bytes. Example: subkeys "A" and
// "Long" give a max subkey length of 4. Class and security descriptor sizes are always 0.
LSTATUS RegQueryInfoKeyW(HKEY hKey, WCHAR* lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                         DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                         DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime) {
  if (lpReserved) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  Target t;
  if (LSTATUS rc = locate(r, hKey, KEY_QUERY_VALUE, t); rc != ERROR_SUCCESS) return rc;
  emptyClass(lpClass, lpcchClass);
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  for (const auto& sub : t.key->subKeys()) maxSub = std::max(maxSub, static_cast<DWORD>(sub->name().size()));
  for (const Value& v : t.key->values()) {
    maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
    maxData = std::max(maxData, static_cast<DWORD>(v.data.size()));
  }
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(t.key->subKeys().size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(t.key->values().size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = t.store->lastWriteTime();
  return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                         DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                         DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime) {
  // The wide call gets no class buffer since the character types differ; the caller's narrow class
  // is emptied afterwards, and the counts stay those of the UTF-16 names.
  LSTATUS rc = RegQueryInfoKeyW(hKey, nullptr, nullptr, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen,
                                lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen,
                                lpcbSecurityDescriptor, lpftLastWriteTime);
  if (rc == ERROR_SUCCESS) emptyClass(lpClass, lpcchClass);
  return rc;
}

std::string registryDiagnostic() { return registry::lastProblem(); }

std::string registryFolder() { return registry::registryFolder(); }

void registryDropCache() {
  Registry& r = reg();
  std::lock_guard lock(r.mutex);
  // Dropped under the lock so that no call is using a store while it is destroyed.
  r.dropCache();
}

}  // namespace win
