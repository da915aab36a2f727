// The exports of the locale modules. One source serves all three: the
// build names the table (QVI18N_TABLE) and marks the main library
// (QVI18N_MAIN), which alone hands out modules through QVILoadLocale.
#include <mutex>
#include <string>

#include "qvi18n/QVI18n.h"
#include "string_table.h"
#include "win/module.h"

namespace {

const qvi18n::StringTable& ownTable() { return qvi18n::builtInTable(QVI18N_TABLE); }

const std::u16string* find(unsigned id) {
  const auto& table = ownTable();
  const auto found = table.find(id);
  return found != table.end() ? &found->second : nullptr;
}

}  // namespace

extern "C" int QVILoadStringW(unsigned id, char16_t* buffer, int maxChars) {
  const std::u16string* text = find(id);
  static const std::u16string empty;
  return qvi18n::copyWide(text != nullptr ? *text : empty, buffer, maxChars);
}

extern "C" int QVILoadStringA(unsigned id, char* buffer, int maxBytes) {
  const std::u16string* text = find(id);
  static const std::u16string empty;
  return qvi18n::copyAnsi(text != nullptr ? *text : empty, buffer, maxBytes);
}

#ifdef QVI18N_MAIN

namespace {

// A texts module next to this library, loaded once and kept for the life of
// the process (the callers hold its handle).
win::HMODULE siblingModule(const char* fileName) {
  static std::mutex lock;
  static win::HMODULE notes = nullptr;
  static win::HMODULE exchange = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  win::HMODULE& slot = std::string(fileName) == qvi18n::kExchangeTextsModule ? exchange : notes;
  if (slot == nullptr) {
    std::string path = win::ModulePath(win::ModuleFromAddress(reinterpret_cast<const void*>(&QVILoadLocale)));
    const auto slash = path.find_last_of('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + fileName;
    slot = win::LoadLibraryA(path.c_str());
  }
  return slot;
}

}  // namespace

extern "C" win::HMODULE QVILoadLocale(win::HMODULE caller) {
  if (caller == nullptr) return nullptr;
  if (caller == win::GetModuleHandleW(nullptr)) {
    return win::ModuleFromAddress(reinterpret_cast<const void*>(&QVILoadLocale));
  }
  const char* table = "notes";
  if (const auto name = reinterpret_cast<qvi18n::LocaleTableFunction>(
          win::GetProcAddress(caller, qvi18n::kLocaleTableExport))) {
    if (const char* named = name()) table = named;
  }
  const std::string wanted(table);
  if (wanted == "exchange") return siblingModule(qvi18n::kExchangeTextsModule);
  if (wanted == "notes") return siblingModule(qvi18n::kNotesTextsModule);
  return nullptr;
}

#endif
