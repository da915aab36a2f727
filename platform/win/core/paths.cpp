/*
 * Provides current-directory, temp-folder and path-string helpers for the Windows layer on top of
 * POSIX calls. Wide and narrow entry points share one implementation and differ only in converting
 * through UTF-8 and copying out with detail::copyOut. The string helpers accept both '/' and '\'
 * as separators, while ToPosixPath turns every '\' into '/' before a path reaches the file system.
 */
#include "win/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "buffers.h"
#include "utf.h"
#include "win/environment.h"
#include "win/error.h"

namespace win {
namespace {

std::string currentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  // getcwd fails with ERANGE when the buffer is too small, so the buffer doubles and the call is
  // retried; any other error gives an empty string.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  // Cut back to the real length, since the buffer was sized to PATH_MAX or more.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

DWORD errorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_GEN_FAILURE;
  }
}

BOOL changeDirectory(const std::string& path) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Backslashes become slashes first, so sub\dir changes into sub/dir.
  if (::chdir(ToPosixPath(path).c_str()) != 0) {
    SetLastError(errorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

std::string tempPath() {
  std::string dir = GetEnvironmentValue("TMPDIR").value_or("");
  // TMPDIR counts only when absolute; an empty or relative value falls back to /tmp, and the
  // result always ends in '/'.
  if (dir.empty() || dir[0] != '/') dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

template <class Char>
std::size_t lastSeparator(std::basic_string_view<Char> path) {
  return path.find_last_of(std::basic_string_view<Char>(std::basic_string<Char>{Char('/'), Char('\\')}));
}

template <class Char>
std::basic_string_view<Char> fileNameOf(std::basic_string_view<Char> path) {
  const auto at = lastSeparator(path);
  return at == std::basic_string_view<Char>::npos ? path : path.substr(at + 1);
}

template <class Char>
std::basic_string_view<Char> folderOf(std::basic_string_view<Char> path) {
  const auto at = lastSeparator(path);
  // Keeps the trailing separator: "/usr/bin/app" gives "/usr/bin/", and a bare name gives an empty
  // folder.
  return at == std::basic_string_view<Char>::npos ? std::basic_string_view<Char>() : path.substr(0, at + 1);
}

template <class Char>
std::basic_string<Char> join(std::basic_string_view<Char> folder, std::basic_string_view<Char> name) {
  std::basic_string<Char> out(folder);
  if (!out.empty() && out.back() != Char('/') && out.back() != Char('\\')) out += Char('/');
  out += name;
  return out;
}

}  // namespace

DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer) {
  return detail::copyOut<char16_t>(detail::fromUtf8(currentDirectory()), buffer, size);
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
  return detail::copyOut<char>(currentDirectory(), buffer, size);
}

BOOL SetCurrentDirectoryW(const WCHAR* path) {
  return changeDirectory(detail::toUtf8(detail::wideView(path)));
}

BOOL SetCurrentDirectoryA(const char* path) { return changeDirectory(path ? path : ""); }

DWORD GetTempPathW(DWORD size, WCHAR* buffer) {
  return detail::copyOut<char16_t>(detail::fromUtf8(tempPath()), buffer, size);
}

DWORD GetTempPathA(DWORD size, char* buffer) { return detail::copyOut<char>(tempPath(), buffer, size); }

std::u16string_view PathFindFileName(std::u16string_view path) { return fileNameOf(path); }
std::string_view PathFindFileName(std::string_view path) { return fileNameOf(path); }
std::u16string_view PathFolderOf(std::u16string_view path) { return folderOf(path); }
std::string_view PathFolderOf(std::string_view path) { return folderOf(path); }
std::u16string PathJoin(std::u16string_view folder, std::u16string_view name) { return join(folder, name); }
std::string PathJoin(std::string_view folder, std::string_view name) { return join(folder, name); }

std::string ToPosixPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ProgramFolder() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // If the executable link cannot be read, "./" is returned, so callers always get a folder that
  // ends in a separator.
  if (length <= 0) return "./";
  buffer.resize(static_cast<std::size_t>(length));
  return std::string(folderOf<char>(buffer));
}

}  // namespace win
