// The profile calls: file access, argument rules and the Windows buffer
// rules, over IniDocument.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ini_document.h"
#include "win/atomic_file.h"
#include "win/codepage.h"
#include "win/fd.h"
#include "win/ini.h"

namespace win {

using ini::IniDocument;

namespace {

// Reads and writes of profile files in this process take turns.
std::mutex g_iniMutex;

std::u16string_view viewOf(const WCHAR* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Strips only spaces and tabs; line breaks stay in so the write checks can refuse them.
std::u16string_view trimmed(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

std::string pathOf(const WCHAR* fileName) {
  // A path that cannot convert becomes empty, which open rejects with ENOENT, so the file reads as
  // missing.
  return ToNarrow(viewOf(fileName), CP_UTF8).value_or(std::string());
}

DWORD errorFromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ERROR_GEN_FAILURE;
  }
}

struct Loaded {
  bool exists = false;
  DWORD error = ERROR_SUCCESS;  // set when the file exists but cannot be read
  std::string bytes;
};

Loaded loadFile(const std::string& path) {
  Loaded out;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing file is not an error: reads use an empty document and writes create the file. Any
    // other failure is kept so a write does not replace a file it could not read.
    if (errno != ENOENT) out.error = errorFromErrno(errno);
    return out;
  }
  // exists stays false on a failed read, and the error is mapped from errno as ReadAll left it.
  if (!ReadAll(fd.get(), out.bytes)) {
    out.error = errorFromErrno(errno);
    return out;
  }
  out.exists = true;
  return out;
}

// Replaces the file with `bytes` so that a reader sees the old or the new
// file, never a part; an existing file keeps its mode, and a link its target.
DWORD storeFile(const std::string& path, const std::string& bytes) {
  AtomicWriteOptions options;
  options.followLink = true;
  const int error = WriteFileAtomically(path, bytes, options);
  return error == 0 ? ERROR_SUCCESS : errorFromErrno(error);
}

// What a read asks for: a list (section or key names) or one text.
struct Answer {
  bool isList = false;
  std::vector<std::u16string> items;
  std::u16string text;
};

Answer query(const WCHAR* app, const WCHAR* key, const WCHAR* dflt, const WCHAR* fileName) {
  Answer answer;
  Loaded file;
  {
    // The lock covers only the read; parsing runs after it is released.
    std::lock_guard lock(g_iniMutex);
    file = loadFile(pathOf(fileName));
  }
  IniDocument doc = IniDocument::parse(file.bytes);
  bool found = false;
  if (!app) {
    answer.isList = true;
    answer.items = doc.sectionNames();
    // Listing sections succeeds whenever the file exists, even with no sections in it; listing
    // keys needs the section to exist.
    found = file.exists;
  } else if (!key) {
    answer.isList = true;
    if (auto keys = doc.keyNames(trimmed(viewOf(app)))) {
      answer.items = std::move(*keys);
      found = true;
    }
  } else if (auto v = doc.value(trimmed(viewOf(app)), trimmed(viewOf(key)))) {
    answer.text = std::move(*v);
    found = true;
  } else {
    // The default loses its trailing blanks, as the system's callers expect.
    std::u16string_view d = viewOf(dflt);
    while (!d.empty() && (d.back() == u' ' || d.back() == u'\t')) d.remove_suffix(1);
    answer.text = d;
  }
  // ERROR_FILE_NOT_FOUND also covers a missing section or key in an existing file; the answer is
  // then the trimmed default or an empty list.
  SetLastError(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return answer;
}

template <typename Char>
DWORD copyText(const std::basic_string<Char>& text, Char* out, DWORD size) {
  // size is at least 1, as the callers return early on 0; the text is cut to size - 1 units and
  // terminated: "abcdef" into 4 gives "abc" and returns 3.
  std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = 0;
  return static_cast<DWORD>(n);
}

// Each item NUL-terminated, then one more NUL. When the buffer is too small
// the last item that starts is cut and the buffer ends in two NULs.
template <typename Char>
DWORD copyList(const std::vector<std::basic_string<Char>>& items, Char* out, DWORD size) {
  // A buffer too small for an empty list's two NULs gets one NUL, and the call returns 0.
  if (size < 2) {
    out[0] = 0;
    return 0;
  }
  std::size_t pos = 0;
  for (const auto& item : items) {
    // An item fits when it, its NUL and the closing NUL all fit. Example: "ab" and "cde" into 6:
    // "ab\0" takes 3, "cde" would need 7, so "c" is copied, positions 4 and 5 get NULs, and 4 is
    // returned.
    if (pos + item.size() + 1 > size - 1) {
      std::size_t room = size - 2 - pos;
      std::copy(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(room), out + pos);
      out[size - 2] = 0;
      out[size - 1] = 0;
      return size - 2;
    }
    std::copy(item.begin(), item.end(), out + pos);
    pos += item.size();
    out[pos++] = 0;
  }
  out[pos] = 0;
  // An empty list still ends in two NULs; the count returned leaves out the closing NUL.
  if (pos == 0) out[1] = 0;
  return static_cast<DWORD>(pos);
}

std::string narrow(const std::u16string& s) { return ToNarrow(s).value_or(std::string()); }

// Narrow arguments widened from the ANSI code page; null stays null.
struct Wide {
  std::optional<std::u16string> text;
  explicit Wide(const char* s) {
    // A non-null argument that fails to widen becomes an empty string, not null, so it still
    // counts as given.
    if (s) text = ToWide(s).value_or(std::u16string());
  }
  const WCHAR* get() const { return text ? text->c_str() : nullptr; }
};

bool hasLineBreak(std::u16string_view s) {
  return s.find(u'\n') != std::u16string_view::npos || s.find(u'\r') != std::u16string_view::npos;
}

UINT parseInt(std::u16string_view text, INT dflt) {
  std::u16string_view s = trimmed(text);
  if (s.empty()) return static_cast<UINT>(dflt);
  bool negative = false;
  if (s.front() == u'-' || s.front() == u'+') {
    negative = s.front() == u'-';
    s.remove_prefix(1);
  }
  unsigned long long value = 0;
  for (char16_t c : s) {
    // Digits are read up to the first other character, so "12abc" gives 12 and "abc" gives 0, not
    // the default; the value is clamped at 0xFFFFFFFF.
    if (c < u'0' || c > u'9') break;
    value = std::min<unsigned long long>(value * 10 + (c - u'0'), 0xFFFFFFFFull);
  }
  UINT v = static_cast<UINT>(value);
  // A minus sign negates in unsigned arithmetic: "-5" returns 4294967291, which reads as -5 when
  // taken as INT.
  return negative ? 0u - v : v;
}

}  // namespace

DWORD GetPrivateProfileStringW(const WCHAR* lpAppName, const WCHAR* lpKeyName, const WCHAR* lpDefault,
                               WCHAR* lpReturnedString, DWORD nSize, const WCHAR* lpFileName) {
  // A null or empty buffer returns 0 before the file is read or the last error is set.
  if (!lpReturnedString || nSize == 0) return 0;
  Answer a = query(lpAppName, lpKeyName, lpDefault, lpFileName);
  return a.isList ? copyList(a.items, lpReturnedString, nSize) : copyText(a.text, lpReturnedString, nSize);
}

DWORD GetPrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpDefault,
                               char* lpReturnedString, DWORD nSize, const char* lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  Wide app(lpAppName), key(lpKeyName), dflt(lpDefault), file(lpFileName);
  Answer a = query(app.get(), key.get(), dflt.get(), file.get());
  // Saved and set again after the narrowing, so the caller sees the error of the lookup.
  DWORD error = GetLastError();
  DWORD n;
  if (a.isList) {
    std::vector<std::string> items;
    for (const auto& item : a.items) items.push_back(narrow(item));
    n = copyList(items, lpReturnedString, nSize);
  } else {
    n = copyText(narrow(a.text), lpReturnedString, nSize);
  }
  SetLastError(error);
  return n;
}

DWORD GetPrivateProfileSectionNamesW(WCHAR* lpszReturnBuffer, DWORD nSize, const WCHAR* lpFileName) {
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}

DWORD GetPrivateProfileSectionNamesA(char* lpszReturnBuffer, DWORD nSize, const char* lpFileName) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}

UINT GetPrivateProfileIntW(const WCHAR* lpAppName, const WCHAR* lpKeyName, INT nDefault,
                           const WCHAR* lpFileName) {
  // Without both a section and a key there is no single value; the file is not opened.
  if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
  // The empty default turns a missing key into empty text, which parseInt answers with nDefault; a
  // present but empty value does the same.
  Answer a = query(lpAppName, lpKeyName, u"", lpFileName);
  return parseInt(a.text, nDefault);
}

UINT GetPrivateProfileIntA(const char* lpAppName, const char* lpKeyName, INT nDefault,
                           const char* lpFileName) {
  Wide app(lpAppName), key(lpKeyName), file(lpFileName);
  return GetPrivateProfileIntW(app.get(), key.get(), nDefault, file.get());
}

BOOL WritePrivateProfileStringW(const WCHAR* lpAppName, const WCHAR* lpKeyName, const WCHAR* lpString,
                                const WCHAR* lpFileName) {
  if (!lpFileName || !*lpFileName) {
    // All null asks to flush a cache; files are always written at once.
    if (!lpAppName && !lpKeyName && !lpString) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string_view section = trimmed(viewOf(lpAppName));
  std::u16string_view key = trimmed(viewOf(lpKeyName));
  std::u16string_view value = viewOf(lpString);
  // A section with ']' or a line break, or a key with '=', a line break, or a leading '[' or ';',
  // would read back as other lines than were written, so such names are refused, as is a null
  // section.
  const bool badSection =
      !lpAppName || hasLineBreak(section) || section.find(u']') != std::u16string_view::npos;
  const bool badKey =
      lpKeyName && (key.empty() || hasLineBreak(key) || key.find(u'=') != std::u16string_view::npos ||
                    key.front() == u'[' || key.front() == u';');
  if (badSection || badKey || hasLineBreak(value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  // The lock spans load, edit and store, so two writers in this process cannot start from the same
  // file and lose each other's change.
  std::lock_guard lock(g_iniMutex);
  std::string path = pathOf(lpFileName);
  Loaded file = loadFile(path);
  // A file that exists but cannot be read is left alone. A missing one starts as an empty
  // document, written as ANSI with LF: setting k=v in section S gives "[S]\nk=v\n".
  if (file.error != ERROR_SUCCESS) {
    SetLastError(file.error);
    return FALSE;
  }
  IniDocument doc = IniDocument::parse(file.bytes);
  bool changed;
  if (!lpKeyName) {
    changed = doc.deleteSection(section);
  } else if (!lpString) {
    changed = doc.deleteKey(section, key);
  } else {
    changed = doc.setValue(section, key, value);
  }
  // No change means no write, so deleting from a missing file creates nothing.
  if (!changed) return TRUE;
  auto bytes = doc.serialize();
  if (!bytes) {
    // An edited line the file's encoding cannot hold fails the call, and the file stays as it was.
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return FALSE;
  }
  if (DWORD rc = storeFile(path, *bytes); rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  return TRUE;
}

BOOL WritePrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpString,
                                const char* lpFileName) {
  // Arguments widen from the ANSI code page and the wide call does every check; a null stays null,
  // so deletions work the same through this form.
  Wide app(lpAppName), key(lpKeyName), value(lpString), file(lpFileName);
  return WritePrivateProfileStringW(app.get(), key.get(), value.get(), file.get());
}

}  // namespace win
