/*
 * Answers the Windows version-info calls for files on disk without reading anything from the files
 * themselves. GetFileVersion requires a regular file, then returns the version registered for its
 * case-folded file name, or else the project's build version. fill writes a self-contained
 * VersionBlock into the caller's buffer, and query hands out pointers into that same buffer for
 * the root record, the translation and six fixed strings. Registrations live in a mutex-guarded
 * map that is never freed.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "buffers.h"
#include "utf.h"
#include "win/error.h"
#include "win/paths.h"
#include "win/version.h"

#ifndef QV_VERSION_MAJOR
// The build can set each part of the project version; these values apply only when it does not.
#define QV_VERSION_MAJOR 4
#endif
#ifndef QV_VERSION_MINOR
#define QV_VERSION_MINOR 0
#endif
#ifndef QV_VERSION_PATCH
#define QV_VERSION_PATCH 1
#endif
#ifndef QV_BUILD_NUMBER
#define QV_BUILD_NUMBER 0
#endif

namespace win {
namespace {

// Only the file name part is kept, upper-cased for ASCII, so "App.dll" and "APP.DLL" share one
// entry.
std::string foldedFileName(const std::string& path) {
  std::string name(PathFindFileName(std::string_view(path)));
  for (char& c : name) c = detail::foldAscii(c);
  return name;
}

struct Registered {
  std::mutex mutex;
  std::map<std::string, FileVersion> versions;  // by folded file name
};

Registered& registered() {
  static Registered* table = new Registered;
  return *table;
}

// The strings a version block answers, in slot order.
constexpr const char* kStringNames[] = {"ProductVersion",  "FileVersion", "ProductName",
                                        "FileDescription", "CompanyName", "LegalCopyright"};
constexpr std::size_t kStrings = std::size(kStringNames);
// Each string keeps at most 127 units plus a zero, so the block has a fixed size and holds no
// pointers.
constexpr std::size_t kStringCapacity = 128;
constexpr DWORD kTranslation = 0x04B00409u;  // language 0x0409, code page 1200 (UTF-16)
constexpr char kMagic[4] = {'Q', 'V', 'V', 'I'};

// The block is plain data and starts with the magic tag, which blockOf checks before query reads
// from a buffer.
struct VersionBlock {
  char magic[4];
  VS_FIXEDFILEINFO fixed;
  DWORD translation;
  WCHAR wide[kStrings][kStringCapacity];
  char narrow[kStrings][kStringCapacity];
};

bool endsWithDll(const std::string& foldedName) {
  return foldedName.size() >= 4 && foldedName.compare(foldedName.size() - 4, 4, ".DLL") == 0;
}

VersionBlock makeBlock(const std::string& path, const FileVersion& version) {
  // Zero-initialising the block leaves every string slot terminated and keeps the last slot empty.
  VersionBlock block{};
  std::memcpy(block.magic, kMagic, sizeof kMagic);
  block.fixed = version.fixedInfo();
  // The file type comes from the name alone: a name ending in ".dll", in any case, is marked
  // VFT_DLL, and every other name VFT_APP.
  block.fixed.dwFileType = endsWithDll(foldedFileName(path)) ? VFT_DLL : VFT_APP;
  block.translation = kTranslation;
  const std::string values[kStrings] = {version.text(),          version.text(), version.productName,
                                        version.fileDescription, "Korvane",      ""};
  for (std::size_t i = 0; i < kStrings; ++i) {
    // Both copies are cut to 127 units, so the zeroed final element of each slot stays as its
    // terminator.
    const std::string narrow = values[i].substr(0, kStringCapacity - 1);
    narrow.copy(block.narrow[i], narrow.size());
    const std::u16string wide = detail::fromUtf8(narrow).substr(0, kStringCapacity - 1);
    wide.copy(block.wide[i], wide.size());
  }
  return block;
}

const VersionBlock* blockOf(const void* data) {
  const auto* block = static_cast<const VersionBlock*>(data);
  return block && std::memcmp(block->magic, kMagic, sizeof kMagic) == 0 ? block : nullptr;
}

bool equalsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return detail::foldAscii(x) == detail::foldAscii(y);
         });
}

BOOL query(const void* data, std::string subBlock, bool wide, void** value, UINT* length) {
  const VersionBlock* block = blockOf(data);
  if (block == nullptr || value == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Forward slashes are accepted as separators by turning them into backslashes before any
  // comparison.
  std::replace(subBlock.begin(), subBlock.end(), '/', '\\');
  auto* mutableBlock = const_cast<VersionBlock*>(block);  // the Windows call hands out non-const pointers
  // The root path, given as "\\" or as an empty string, yields the fixed info record.
  if (subBlock == "\\" || subBlock.empty()) {
    *value = &mutableBlock->fixed;
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  if (equalsFolded(subBlock, "\\VarFileInfo\\Translation")) {
    *value = &mutableBlock->translation;
    *length = sizeof(DWORD);
    return TRUE;
  }
  // Only the language and code page in kTranslation have a string table; any other prefix falls
  // through to ERROR_RESOURCE_TYPE_NOT_FOUND.
  const std::string prefix = "\\StringFileInfo\\040904b0\\";
  if (subBlock.size() > prefix.size() &&
      equalsFolded(std::string_view(subBlock).substr(0, prefix.size()), prefix)) {
    const std::string_view name = std::string_view(subBlock).substr(prefix.size());
    for (std::size_t i = 0; i < kStrings; ++i) {
      if (!equalsFolded(name, kStringNames[i])) continue;
      // An empty slot, such as the last one, is reported as not found rather than as an empty
      // string.
      if (block->narrow[i][0] == 0) break;
      if (wide) {
        *value = mutableBlock->wide[i];
        *length = static_cast<UINT>(std::char_traits<char16_t>::length(block->wide[i]) + 1);
      } else {
        *value = mutableBlock->narrow[i];
        *length = static_cast<UINT>(std::strlen(block->narrow[i]) + 1);
      }
      return TRUE;
    }
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

BOOL fill(const std::string& path, DWORD size, void* data) {
  auto version = GetFileVersion(path);
  if (!version) return FALSE;
  // The version is resolved before the buffer is checked, so a missing file reports
  // ERROR_FILE_NOT_FOUND even when the buffer is null.
  if (data == nullptr || size < sizeof(VersionBlock)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const VersionBlock block = makeBlock(path, *version);
  std::memcpy(data, &block, sizeof block);
  return TRUE;
}

DWORD sizeFor(const std::string& path, DWORD* handle) {
  if (handle) *handle = 0;
  // Every existing regular file has version info, so the result is either the fixed block size or
  // 0, with the last error already set by GetFileVersion.
  return GetFileVersion(path) ? static_cast<DWORD>(sizeof(VersionBlock)) : 0;
}

}  // namespace

std::string FileVersion::text() const {
  char buffer[48];
  (void)std::snprintf(buffer, sizeof buffer, "%u, %u, %u, %u", major, minor, build, revision);
  return buffer;
}

std::string FileVersion::dottedText() const {
  char buffer[48];
  (void)std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", major, minor, build, revision);
  return buffer;
}

VS_FIXEDFILEINFO FileVersion::fixedInfo() const {
  VS_FIXEDFILEINFO info;
  info.dwFileVersionMS = MAKELONG(minor, major);
  info.dwFileVersionLS = MAKELONG(revision, build);
  info.dwProductVersionMS = info.dwFileVersionMS;
  info.dwProductVersionLS = info.dwFileVersionLS;
  info.dwFileFlags = debug ? VS_FF_DEBUG : 0;
  return info;
}

FileVersion ProjectFileVersion() {
  FileVersion version;
  version.major = QV_VERSION_MAJOR;
  version.minor = QV_VERSION_MINOR;
  version.build = QV_VERSION_PATCH;
  version.revision = QV_BUILD_NUMBER;
#ifdef QV_DEBUG_BUILD
  version.debug = true;
#endif
  version.productName = "Quorvel Relay Desktop";
  return version;
}

void RegisterFileVersion(const std::string& fileName, const FileVersion& version) {
  Registered& table = registered();
  std::lock_guard guard(table.mutex);
  // Registering the same name again replaces its earlier version.
  table.versions[foldedFileName(fileName)] = version;
}

void UnregisterFileVersion(const std::string& fileName) {
  Registered& table = registered();
  std::lock_guard guard(table.mutex);
  table.versions.erase(foldedFileName(fileName));
}

std::optional<FileVersion> GetFileVersion(const std::string& path) {
  struct stat info {};
  // Directories, missing paths and the empty path all fail with ERROR_FILE_NOT_FOUND.
  if (path.empty() || ::stat(ToPosixPath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  Registered& table = registered();
  std::lock_guard guard(table.mutex);
  auto it = table.versions.find(foldedFileName(ToPosixPath(path)));
  return it != table.versions.end() ? it->second : ProjectFileVersion();
}

DWORD GetFileVersionInfoSizeW(const WCHAR* fileName, DWORD* handle) {
  return sizeFor(detail::toUtf8(detail::wideView(fileName)), handle);
}

DWORD GetFileVersionInfoSizeA(const char* fileName, DWORD* handle) {
  return sizeFor(fileName ? fileName : "", handle);
}

BOOL GetFileVersionInfoW(const WCHAR* fileName, DWORD, DWORD size, void* data) {
  return fill(detail::toUtf8(detail::wideView(fileName)), size, data);
}

BOOL GetFileVersionInfoA(const char* fileName, DWORD, DWORD size, void* data) {
  return fill(fileName ? fileName : "", size, data);
}

BOOL VerQueryValueW(const void* block, const WCHAR* subBlock, void** value, UINT* length) {
  return query(block, detail::toUtf8(detail::wideView(subBlock)), true, value, length);
}

BOOL VerQueryValueA(const void* block, const char* subBlock, void** value, UINT* length) {
  return query(block, subBlock ? subBlock : "", false, value, length);
}

}  // namespace win
