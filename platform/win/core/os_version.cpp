/*
 * Reports an operating-system version in the shape GetVersionEx expects, read from uname unless a
 * test override is installed. SetOsVersionOverride and currentVersion share that override under
 * one mutex, while the Host functions always query the host directly.
 */
#include <sys/utsname.h>

#include <cstdlib>
#include <mutex>

#include "utf.h"
#include "win/error.h"
#include "win/version.h"

namespace win {
namespace {

std::mutex& versionMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Read and written only while versionMutex is held; empty means the host version is used.
std::optional<OsVersion>& versionOverride() {
  static std::optional<OsVersion> version;
  return version;
}

OsVersion currentVersion() {
  {
    std::lock_guard guard(versionMutex());
    // The override is copied out under the lock, and the host is queried only after releasing it.
    if (versionOverride()) return *versionOverride();
  }
  return HostOsVersion();
}

// Leading decimal number of `text` from `pos`; moves `pos` past it and one
// following separator.
DWORD readNumber(const std::string& text, std::size_t& pos) {
  DWORD value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + static_cast<DWORD>(text[pos++] - '0');
  }
  // Stops at the first non-digit and skips only a '.': release "5.15.0-91-generic" yields 5, 15
  // and 0, and "-91" is never read.
  if (pos < text.size() && text[pos] == '.') ++pos;
  return value;
}

}  // namespace

OsVersion HostOsVersion() {
  OsVersion version;
  struct utsname host {};
  // When uname fails, the default-constructed OsVersion is returned unchanged.
  if (::uname(&host) != 0) return version;
  const std::string release = host.release;
  std::size_t pos = 0;
  version.major = readNumber(release, pos);
  version.minor = readNumber(release, pos);
  version.build = readNumber(release, pos);
  // The platform id is NT whatever the host is; the kernel's build text goes into csd.
  version.platformId = VER_PLATFORM_WIN32_NT;
  version.csd = host.version;
  return version;
}

std::string HostSystemName() {
  struct utsname host {};
  return ::uname(&host) == 0 ? std::string(host.sysname) : std::string("unknown");
}

std::string HostVersionText() {
  struct utsname host {};
  if (::uname(&host) != 0) return "unknown";
  return std::string(host.sysname) + " " + host.release + " " + host.version + " " + host.machine;
}

void SetOsVersionOverride(std::optional<OsVersion> version) {
  std::lock_guard guard(versionMutex());
  versionOverride() = std::move(version);
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  // dwOSVersionInfoSize must equal exactly this structure's size, so the larger EX structure is
  // rejected too.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const OsVersion version = currentVersion();
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = version.platformId;
  // At most 127 UTF-16 units, leaving room for the terminator in the 128-unit szCSDVersion.
  const std::u16string csd = detail::fromUtf8(version.csd).substr(0, 127);
  csd.copy(info->szCSDVersion, csd.size());
  info->szCSDVersion[csd.size()] = 0;
  return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const OsVersion version = currentVersion();
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = version.platformId;
  // The same limit, counted in bytes, for the narrow form.
  const std::string csd = version.csd.substr(0, 127);
  csd.copy(info->szCSDVersion, csd.size());
  info->szCSDVersion[csd.size()] = 0;
  return TRUE;
}

}  // namespace win
