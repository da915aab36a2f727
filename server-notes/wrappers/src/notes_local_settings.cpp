#include "qvnotes/notes_local_settings.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "kvn/text_convert.h"
#include "notes/directory.h"
#include "notes/memory.h"
#include "qvlog/RegistryKey.h"
#include "qvnotes/lmbcs_text.h"
#include "ui/controls.h"
#include "win/handle.h"
#include "win/registry.h"

namespace qvnotes {

namespace {

constexpr const char* kHistoryNames[kServerHistorySize] = {"Server0", "Server1", "Server2", "Server3"};

std::u16string toWide(const std::string& text) {
  std::u16string wide;
  kvn::multiByteToWide(text.data(), static_cast<int>(text.size()), wide, 0);
  return wide;
}

std::string toNarrow(const std::u16string& text) {
  std::string narrow;
  kvn::wideToMultiByte(text.data(), static_cast<int>(text.size()), narrow, 0);
  return narrow;
}

// The value names are ASCII.
std::u16string valueName(const char* name) { return {name, name + std::strlen(name)}; }

// One history value: whether it exists with a non-zero size, and its text
// when it is a REG_SZ. Read wide: the text as stored, whatever the native
// code page holds.
struct HistoryValue {
  bool present = false;
  bool isText = false;
  std::u16string text;
};

HistoryValue readHistoryValue(win::HKEY key, const char* name) {
  HistoryValue value;
  const std::u16string wideName = valueName(name);
  win::DWORD type = 0;
  win::DWORD size = 0;
  if (win::RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size) != win::ERROR_SUCCESS ||
      size == 0) {
    return value;
  }
  value.present = true;
  if (type != win::REG_SZ) return value;
  std::u16string units(size / sizeof(char16_t) + 1, u'\0');
  if (win::RegQueryValueExW(key, wideName.c_str(), nullptr, &type, reinterpret_cast<win::BYTE*>(units.data()),
                            &size) != win::ERROR_SUCCESS) {
    value.present = false;
    return value;
  }
  units.resize(std::min<std::size_t>(size / sizeof(char16_t), units.size()));
  value.isText = true;
  value.text = units.c_str();
  return value;
}

bool writeText(win::HKEY key, const char* name, const std::u16string& text) {
  return win::RegSetValueExW(
             key, valueName(name).c_str(), 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
             static_cast<win::DWORD>((text.size() + 1) * sizeof(char16_t))) == win::ERROR_SUCCESS;
}

// A value as the registry stores it.
struct StoredValue {
  win::DWORD type = win::REG_NONE;
  std::vector<win::BYTE> bytes;
};

StoredValue textValue(const std::u16string& text) {
  const auto* data = reinterpret_cast<const win::BYTE*>(text.c_str());
  return {win::REG_SZ,
          std::vector<win::BYTE>(data, data + (text.size() + 1) * sizeof(char16_t))};  // with its NUL
}

// What a text setting stores: the whole text while `native` is its native
// form (unchanged, or set with it), else `native` itself.
std::u16string textToStore(const std::string& native, const std::u16string& whole) {
  return toNarrow(whole) == native ? whole : toWide(native);
}

StoredValue dwordValue(win::DWORD number) {
  const auto* data = reinterpret_cast<const win::BYTE*>(&number);
  return {win::REG_DWORD, std::vector<win::BYTE>(data, data + sizeof number)};
}

// Only a value the key is known not to hold: one that cannot be read counts
// as present.
bool isAbsent(win::HKEY key, const char* name) {
  return win::RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == win::ERROR_FILE_NOT_FOUND;
}

}  // namespace

void loadLocalSettings(NotesLocalSettings& settings) {
  settings = NotesLocalSettings{};
  qvlog::RegistryKey key(true, kSettingsKey);
  settings.notesIniSetting = key.readString("NotesINISetting", "0");
  settings.wholeNotesIni = key.readStringW("NotesINI", u"");
  settings.wholeNotesServer = key.readStringW("NotesServer", u"");
  settings.notesIni = toNarrow(settings.wholeNotesIni);
  settings.notesServer = toNarrow(settings.wholeNotesServer);
  settings.lotusLoginPopup = key.readDword("LotusLoginPopup", 0);
}

bool saveLocalSettings(const NotesLocalSettings& settings) {
  // A value that is absent reads as its default: writing the default there
  // changes nothing the logon reads, so it is left out, and an OK on a
  // registry that cannot be written goes on when the user changed nothing.
  std::vector<std::pair<const char*, StoredValue>> values;
  const std::pair<const char*, StoredValue> all[] = {
      {"NotesINISetting", textValue(toWide(settings.notesIniSetting))},
      {"NotesINI", textValue(textToStore(settings.notesIni, settings.wholeNotesIni))},
      {"NotesServer", textValue(textToStore(settings.notesServer, settings.wholeNotesServer))},
      {"LotusLoginPopup", dwordValue(settings.lotusLoginPopup)}};
  const NotesLocalSettings defaults;
  const bool isDefault[] = {
      settings.notesIniSetting == defaults.notesIniSetting, settings.notesIni == defaults.notesIni,
      settings.notesServer == defaults.notesServer, settings.lotusLoginPopup == defaults.lotusLoginPopup};
  {
    // Only a key known to be missing holds no value: one that cannot be
    // opened (a hive that cannot be read) may hold them all.
    win::HKEY key = nullptr;
    const win::LSTATUS opened =
        win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kSettingsKey, 0, win::KEY_QUERY_VALUE, &key);
    const qvlog::RegistryKey::Handle closesKey(key);
    for (std::size_t i = 0; i < std::size(all); ++i) {
      const bool absent = opened == win::ERROR_FILE_NOT_FOUND ||
                          (opened == win::ERROR_SUCCESS && isAbsent(key, all[i].first));
      if (isDefault[i] && absent) continue;
      values.push_back(all[i]);
    }
  }
  if (values.empty()) return true;

  // The values are stored together: a registry that refuses one keeps none,
  // and the logon never reads half a change.
  win::UniqueHandle transaction(win::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
  if (!transaction) return false;
  win::HKEY key = nullptr;
  if (win::RegOpenKeyTransactedA(win::HKEY_CURRENT_USER, kSettingsKey, 0, win::KEY_SET_VALUE, &key,
                                 transaction.get(), nullptr) != win::ERROR_SUCCESS) {
    return false;
  }
  bool staged = true;
  for (const auto& [name, value] : values) {
    if (win::RegSetValueExW(key, valueName(name).c_str(), 0, value.type, value.bytes.data(),
                            static_cast<win::DWORD>(value.bytes.size())) != win::ERROR_SUCCESS) {
      staged = false;
      break;
    }
  }
  win::RegCloseKey(key);
  return staged && win::CommitTransaction(transaction.get()) != 0;
}

std::vector<std::u16string> readServerHistory() {
  std::vector<std::u16string> names;
  qvlog::RegistryKey key(true, kServerCacheKey);
  qvlog::RegistryKey::Handle handle = key.openKey(false);
  if (!handle) return names;
  for (const char* name : kHistoryNames) {
    HistoryValue value = readHistoryValue(handle.get(), name);
    if (!value.present) break;
    if (value.isText && !value.text.empty()) names.push_back(value.text);
  }
  return names;
}

std::vector<std::u16string> readHeldServers() {
  std::vector<std::u16string> names;
  qvlog::RegistryKey key(true, kServerCacheKey);
  qvlog::RegistryKey::Handle handle = key.openKey(false);
  if (!handle) return names;
  for (const char* name : kHistoryNames) {
    HistoryValue value = readHistoryValue(handle.get(), name);
    if (!value.present || !value.isText || value.text.empty()) break;
    names.push_back(value.text);
  }
  return names;
}

std::vector<std::u16string> nextServerHistory(std::vector<std::u16string> held, const std::u16string& chosen,
                                              const std::vector<std::u16string>& candidates) {
  if (!chosen.empty()) {
    if (auto found = std::find(held.begin(), held.end(), chosen); found != held.end()) held.erase(found);
    held.insert(held.begin(), chosen);
    if (held.size() > kServerHistorySize) held.resize(kServerHistorySize);
  }
  for (const auto& candidate : candidates) {
    if (held.size() >= kServerHistorySize) break;
    if (candidate.empty() || std::find(held.begin(), held.end(), candidate) != held.end()) continue;
    held.push_back(candidate);
  }
  return held;
}

bool writeServerHistory(const std::vector<std::u16string>& names) {
  qvlog::RegistryKey key(true, kServerCacheKey);
  qvlog::RegistryKey::Handle handle = key.openKey(true);
  if (!handle) return false;
  std::size_t slot = 0;
  for (const auto& name : names) {
    if (name.empty()) continue;
    if (slot >= kServerHistorySize) break;
    if (!writeText(handle.get(), kHistoryNames[slot++], name)) return false;
  }
  return true;
}

namespace {

void fillServerCombo(const std::vector<std::u16string>& servers, const std::u16string& selectedServer,
                     ui::ComboBox& combo, const std::u16string& placeholder) {
  combo.resetContent();
  combo.addString(placeholder);
  int selected = -1;
  for (const auto& server : servers) {
    int index = combo.addString(server);
    if (selected < 0 && server == selectedServer) selected = index;
  }
  if (selected >= 0) {
    combo.setCurSel(selected);
  } else if (!selectedServer.empty()) {
    combo.insertString(1, selectedServer);
    combo.setCurSel(1);
  } else {
    combo.setCurSel(0);
  }
}

}  // namespace

void loadServerMruList(const std::u16string& selectedServer, ui::ComboBox& combo,
                       const std::u16string& placeholder) {
  fillServerCombo(readServerHistory(), selectedServer, combo, placeholder);
}

void saveServerMruList(const ui::ComboBox& combo) {
  std::vector<std::u16string> candidates;
  for (int i = 1; i < combo.count(); ++i) candidates.push_back(combo.itemText(i));
  writeServerHistory(nextServerHistory(readHeldServers(), combo.text(), candidates));
}

void fillServerComboFromList(const std::u16string& selectedServer, ui::ComboBox& combo,
                             const std::u16string& placeholder) {
  // Whole names: one in letters the native code page lacks is shown as it
  // is, so a dialog's OK can tell it from a name typed with '?'.
  std::vector<std::u16string> names;
  getServerNames(&names);
  fillServerCombo(names, selectedServer, combo, placeholder);
  saveServerMruList(combo);
}

namespace {

// Hands `take` each server name's LMBCS bytes, in the client's order. False
// when the client refuses the list.
template <typename Take>
bool forEachListedServer(Take take) {
  notes::DHANDLE list = 0;
  if (notes::NSGetServerList(nullptr, &list) != notes::NOERROR) return false;
  notes::DWORD size = 0;
  notes::OSMemGetSize(list, &size);
  const auto* bytes = static_cast<const std::uint8_t*>(notes::OSLockObject(list));
  // The block is read only as far as its own size says.
  if (bytes != nullptr && size >= 2) {
    notes::WORD count = 0;
    std::memcpy(&count, bytes, 2);
    std::size_t at = 2 + 2 * static_cast<std::size_t>(count);
    if (at > size) count = 0;
    for (notes::WORD i = 0; i < count; ++i) {
      notes::WORD length = 0;
      std::memcpy(&length, bytes + 2 + 2 * static_cast<std::size_t>(i), 2);
      if (at + length > size) break;
      take(reinterpret_cast<const char*>(bytes + at), static_cast<int>(length));
      at += length;
    }
  }
  notes::OSUnlockObject(list);
  notes::OSMemFree(list);
  return true;
}

}  // namespace

bool getServerList(std::vector<std::string>* servers) {
  if (servers == nullptr) return false;
  servers->clear();
  return forEachListedServer([&](const char* lmbcs, int length) {
    std::string name;
    TranslateLMBCSToNative(lmbcs, length, &name);
    servers->push_back(std::move(name));
  });
}

bool getServerNames(std::vector<std::u16string>* servers) {
  if (servers == nullptr) return false;
  servers->clear();
  return forEachListedServer([&](const char* lmbcs, int length) {
    std::u16string name;
    if (length > 0) lmbcsToWide(lmbcs, length, &name);
    servers->push_back(std::move(name));
  });
}

}  // namespace qvnotes
