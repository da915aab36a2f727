// One registry key under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, opened or
// created once and then read and written through the open handle until it
// is closed. Names and texts are narrow (ANSI). The diagnostic log channel
// reads its settings through it and registers its event-log source with it.
#pragma once

#include <optional>
#include <string>

#include "win/registry.h"

namespace kvn {

class RegistryKeyHandle {
 public:
  // Access masks of open(true), open(false) and create().
  static constexpr win::REGSAM kWriteAccess = 0x2001F;
  static constexpr win::REGSAM kReadAccess = win::KEY_READ;
  static constexpr win::REGSAM kCreateAccess = win::KEY_ALL_ACCESS;

  // No path, HKEY_LOCAL_MACHINE, closed.
  RegistryKeyHandle() = default;
  // A null path is taken as empty.
  RegistryKeyHandle(const char* subKey, bool currentUser);
  RegistryKeyHandle(const RegistryKeyHandle&) = delete;
  RegistryKeyHandle& operator=(const RegistryKeyHandle&) = delete;
  ~RegistryKeyHandle() { close(); }

  // True at once when already open.
  bool open(bool write);
  // False when already open (the stored path is kept); else stores subKey and
  // creates or opens it with full access.
  bool create(const char* subKey);
  void close();
  [[nodiscard]] bool isOpen() const { return _key != nullptr; }
  [[nodiscard]] const std::string* subKey() const { return _subKey ? &*_subKey : nullptr; }

  // Only a REG_DWORD of 4 bytes counts; out is left alone otherwise.
  bool getDword(const char* name, win::DWORD* out);
  void getDwordOr(const char* name, win::DWORD* out, win::DWORD dflt);
  bool getBool(const char* name, bool* out);
  void getBoolOr(const char* name, bool* out, bool dflt);
  // REG_SZ or REG_EXPAND_SZ (environment references expanded; the raw text
  // when that fails) of at most max(max, 256) bytes, copied into out and cut
  // to max - 1 bytes. False when closed, missing, too large or of another type.
  bool getString(const char* name, char* out, int max);
  // The bytes a value holds (a text in the ANSI code page, with its zero).
  // False when closed or missing.
  bool getSize(const char* name, win::DWORD* bytes);
  // REG_SZ with its terminating zero.
  bool setString(const char* name, const char* text);
  bool setDword(const char* name, win::DWORD value);

 private:
  [[nodiscard]] win::HKEY root() const {
    return _currentUser ? win::HKEY_CURRENT_USER : win::HKEY_LOCAL_MACHINE;
  }

  std::optional<std::string> _subKey;
  bool _currentUser = false;
  win::HKEY _key = nullptr;
};

}  // namespace kvn
