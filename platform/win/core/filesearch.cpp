/*
 * Implements FindFirstFile, FindNextFile and GetFileAttributes over a POSIX folder listing, using
 * Windows wildcard rules. findFirst reads the folder once and keeps the names that match the
 * pattern after rewrite turns '?', '*' and '.' into their DOS forms. It then stats each kept
 * entry, sorts the entries case-insensitively and stores the snapshot in a FindObject registered
 * as a handle. findNext only walks that snapshot, so later changes to the folder are not seen.
 * MatchFilePattern uses the same matcher.
 */
#include "win/filesearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "utf.h"
#include "win/error.h"
#include "win/paths.h"

namespace win {
namespace {

// Pattern characters after the Windows rewrite of '?', '*' and '.'.
constexpr char16_t kDosStar = 0xF001;  // '*' before a '.': stops short of the last dot
constexpr char16_t kDosQm = 0xF002;    // '?': one character, or none at a dot or the end
constexpr char16_t kDosDot = 0xF003;   // '.' before a wildcard or at the end: a dot, or the end

// Upper case for the letters names use; enough to compare like Windows for
// Latin, Greek and Cyrillic.
char16_t fold(char16_t c) {
  // ASCII letters move down by 32, so 'q' (0x71) becomes 'Q' (0x51).
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  // In these blocks each capital sits exactly 32 below its small letter; the two excluded codes
  // are left unchanged or handled below.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F)) {
    return static_cast<char16_t>(c - 32);
  }
  if (c == 0xFF) return 0x178;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  // In these ranges capitals are even and small letters odd, so an odd code drops by one; the
  // ranges below pair the other way round.
  const bool pairedEvenOdd = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
                             (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF);
  if (pairedEvenOdd && (c & 1)) return static_cast<char16_t>(c - 1);
  const bool pairedOddEven = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (pairedOddEven && !(c & 1)) return static_cast<char16_t>(c - 1);
  return c;
}

std::u16string rewrite(std::u16string_view pattern) {
  // "*.*" is treated as "*", so it also matches names that have no dot.
  if (pattern == u"*.*") return u"*";
  std::u16string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    const char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    if (c == '?') {
      out += kDosQm;
    } else if (c == '*' && next == '.') {
      out += kDosStar;
    } else if (c == '.' && (next == 0 || next == '?' || next == '*')) {
      out += kDosDot;
    } else {
      out += c;
    }
  }
  return out;
}

// Matching over (pattern position, name position), filled from the end so
// that any pattern runs in time proportional to the two lengths' product.
bool matchRewritten(std::u16string_view name, std::u16string_view pattern) {
  const std::size_t n = name.size();
  const std::size_t p = pattern.size();
  const std::size_t lastDot = name.rfind(u'.');
  // Cell (pi, ni) is 1 when the pattern from pi matches the name from ni; only (p, n), where both
  // are used up, starts out true.
  std::vector<char> table((p + 1) * (n + 1), 0);
  auto at = [&](std::size_t pi, std::size_t ni) -> char& { return table[pi * (n + 1) + ni]; };
  at(p, n) = 1;
  for (std::size_t pi = p; pi-- > 0;) {
    for (std::size_t ni = n + 1; ni-- > 0;) {
      const char16_t c = pattern[pi];
      const bool more = ni < n;
      bool ok = false;
      switch (c) {
        case u'*':
          // A star either matches nothing and moves on in the pattern, or takes one name character
          // and stays where it is.
          ok = at(pi + 1, ni) || (more && at(pi, ni + 1));
          break;
        case kDosStar:
          // Works like '*', except that it can never take the character at the name's last dot.
          ok = at(pi + 1, ni) || (more && ni != lastDot && at(pi, ni + 1));
          break;
        case kDosQm:
          if (more && name[ni] != u'.') ok = at(pi + 1, ni + 1);
          if (!more || name[ni] == u'.') ok = ok || at(pi + 1, ni);
          break;
        case kDosDot:
          // Matches a literal dot or the end of the name, and no other character.
          ok = (more && name[ni] == u'.' && at(pi + 1, ni + 1)) || (!more && at(pi + 1, ni));
          break;
        default:
          // Other characters are compared after fold, so 0xC9 and 0xE9 count as equal.
          ok = more && fold(name[ni]) == fold(c) && at(pi + 1, ni + 1);
      }
      at(pi, ni) = ok;
    }
  }
  return at(0, 0);
}

FILETIME fileTimeOf(const timespec& when) {
  // This is the same 1601-to-1970 offset the clock uses: 10^7 units per second plus nanoseconds /
  // 100, with times before 1601 clamped to zero.
  constexpr std::int64_t kUnixEpoch100ns = 116444736000000000ll;
  const std::int64_t value =
      kUnixEpoch100ns + static_cast<std::int64_t>(when.tv_sec) * 10000000 + when.tv_nsec / 100;
  const auto bits = static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
  return FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

DWORD attributesOf(const std::string& name, const struct stat& info) {
  DWORD attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // A leading dot marks an entry hidden, except for the "." and ".." entries.
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  // FILE_ATTRIBUTE_NORMAL is returned only when no other bit was set.
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

struct Entry {
  std::u16string name;
  std::string narrowName;
  DWORD attributes;
  FILETIME created, accessed, written;
  std::uint64_t size;
};

// Holds the sorted snapshot and a cursor; the mutex gives each of two threads reading one handle a
// different entry.
class FindObject final : public KernelObject {
 public:
  explicit FindObject(std::vector<Entry> entries) : _entries(std::move(entries)) {}
  // The next entry, or nullptr at the end.
  const Entry* next() {
    std::lock_guard guard(_mutex);
    return _position < _entries.size() ? &_entries[_position++] : nullptr;
  }

 private:
  std::mutex _mutex;
  std::vector<Entry> _entries;
  std::size_t _position = 0;
};

void fill(const Entry& entry, WIN32_FIND_DATAW* data) {
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = entry.attributes;
  data->ftCreationTime = entry.created;
  data->ftLastAccessTime = entry.accessed;
  data->ftLastWriteTime = entry.written;
  data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(entry.size);
  // At most MAX_PATH - 1 units are copied into the zeroed record, which keeps its terminator;
  // findFirst has already skipped longer names.
  entry.name.copy(data->cFileName, MAX_PATH - 1);
}

void fill(const Entry& entry, WIN32_FIND_DATAA* data) {
  *data = WIN32_FIND_DATAA{};
  data->dwFileAttributes = entry.attributes;
  data->ftCreationTime = entry.created;
  data->ftLastAccessTime = entry.accessed;
  data->ftLastWriteTime = entry.written;
  data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(entry.size);
  entry.narrowName.copy(data->cFileName, MAX_PATH - 1);
}

template <class Data>
HANDLE findFirst(const std::string& rawPattern, Data* data, bool narrow) {
  if (data == nullptr || rawPattern.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string pattern = ToPosixPath(rawPattern);
  const std::string folder(PathFolderOf(std::string_view(pattern)));
  const std::u16string filePattern = detail::fromUtf8(PathFindFileName(std::string_view(pattern)));
  if (filePattern.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string dirPath = folder.empty() ? "." : folder;
  DIR* dir = ::opendir(dirPath.c_str());
  if (dir == nullptr) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string rewritten = rewrite(filePattern);
  std::vector<Entry> entries;
  while (const dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    std::u16string wide = detail::fromUtf8(name);
    // The length limit is counted in the units of the record that will be filled: bytes for the
    // narrow call and UTF-16 units for the wide one.
    if ((narrow ? name.size() : wide.size()) >= MAX_PATH) continue;
    if (!matchRewritten(wide, rewritten)) continue;
    struct stat info {};
    // fstatat follows links, so a link reports its target's attributes and size.
    if (::fstatat(::dirfd(dir), item->d_name, &info, 0) != 0) continue;  // vanished or dangling link
    entries.push_back(Entry{std::move(wide), std::move(name), attributesOf(item->d_name, info),
                            fileTimeOf(info.st_ctim), fileTimeOf(info.st_atim), fileTimeOf(info.st_mtim),
                            static_cast<std::uint64_t>(info.st_size)});
  }
  ::closedir(dir);
  if (entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Case-insensitive order, like the listing of a Windows folder.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const auto less = [](char16_t x, char16_t y) { return fold(x) < fold(y); };
    if (std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(), less))
      return true;
    if (std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(), less))
      return false;
    // Names that differ only in case fall back to plain code-unit order, which keeps the
    // comparison a strict weak order with a fixed result.
    return a.name < b.name;
  });
  auto object = std::make_shared<FindObject>(std::move(entries));
  // The first entry is consumed here, so the first FindNextFile call returns the second entry.
  fill(*object->next(), data);
  SetLastError(ERROR_SUCCESS);
  return RegisterKernelObject(std::move(object));
}

template <class Data>
BOOL findNext(HANDLE find, Data* data) {
  auto object = LookupKernelObjectAs<FindObject>(find);
  if (!object) return FALSE;
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Entry* entry = object->next();
  if (entry == nullptr) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  fill(*entry, data);
  return TRUE;
}

DWORD attributesOfPath(const std::string& rawPath) {
  const std::string path = ToPosixPath(rawPath);
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    // ENOTDIR means a folder part of the path is not a folder, and is reported as a missing path;
    // an empty path is reported as ERROR_INVALID_PARAMETER instead.
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    if (path.empty()) SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string name(PathFindFileName(std::string_view(path)));
  return attributesOf(name, info);
}

}  // namespace

HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data) {
  return findFirst(detail::toUtf8(detail::wideView(pattern)), data, false);
}

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  return findFirst(pattern ? std::string(pattern) : std::string(), data, true);
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) { return findNext(find, data); }
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) { return findNext(find, data); }

BOOL FindClose(HANDLE find) {
  // Only handles that hold a FindObject are closed here; for any other handle FindClose returns
  // FALSE.
  if (!LookupKernelObjectAs<FindObject>(find)) return FALSE;
  return CloseHandle(find);
}

DWORD GetFileAttributesW(const WCHAR* path) {
  return attributesOfPath(detail::toUtf8(detail::wideView(path)));
}
DWORD GetFileAttributesA(const char* path) { return attributesOfPath(path ? path : ""); }

bool MatchFilePattern(std::u16string_view name, std::u16string_view pattern) {
  return matchRewritten(name, rewrite(pattern));
}

}  // namespace win
