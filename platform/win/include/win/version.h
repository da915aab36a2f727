// Version providers: the operating system's version (GetVersionEx) and the
// version resource of a module file.
//
// OS version: by default the real host as uname reports it: the release
// "6.1.0-18-amd64" gives major 6, minor 1, build 0; the platform id is
// VER_PLATFORM_WIN32_NT (the family whose calls this layer provides) and the
// CSD text is uname's version text. Tests install a Windows version with
// ScopedOsVersion (see the presets in OsVersions).
//
// File version: there are no version resources in ELF files, so versions
// come from build constants. A table keyed by module file name
// (case-insensitive, folder ignored) holds registered versions; every other
// existing file reports the project's version, 4.0.1.<build number> with the
// debug flag set in debug builds. GetFileVersionInfo / VerQueryValue serve
// the usual queries from that: "\" (VS_FIXEDFILEINFO),
// "\VarFileInfo\Translation" (one entry, 0x0409 / 1200) and
// "\StringFileInfo\040904b0\<name>" for ProductVersion, FileVersion,
// ProductName, FileDescription, CompanyName, LegalCopyright.
#pragma once

#include <optional>
#include <string>

#include "win/error.h"
#include "win/types.h"

namespace win {

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  WCHAR szCSDVersion[128] = {};
};

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  CHAR szCSDVersion[128] = {};
};

// FALSE with ERROR_INVALID_PARAMETER unless dwOSVersionInfoSize is set to
// the structure's size, as Windows requires.
BOOL GetVersionExW(OSVERSIONINFOW* info);
BOOL GetVersionExA(OSVERSIONINFOA* info);

struct OsVersion {
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  std::string csd;  // at most 127 bytes are reported
};

namespace OsVersions {
inline OsVersion windows98SE() { return {4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, " A "}; }
inline OsVersion windows2000SP4() { return {5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"}; }
inline OsVersion windowsXPSP2() { return {5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 2"}; }
inline OsVersion windowsVista() { return {6, 0, 6000, VER_PLATFORM_WIN32_NT, ""}; }
}  // namespace OsVersions

// The host as uname reports it, never overridden.
OsVersion HostOsVersion();
// The host's system name ("Linux") and a full version text
// ("Linux 6.1.0-18-amd64 #1 SMP ... x86_64").
std::string HostSystemName();
std::string HostVersionText();

void SetOsVersionOverride(std::optional<OsVersion> version);
class ScopedOsVersion {
 public:
  explicit ScopedOsVersion(const OsVersion& version) { SetOsVersionOverride(version); }
  ScopedOsVersion(const ScopedOsVersion&) = delete;
  ScopedOsVersion& operator=(const ScopedOsVersion&) = delete;
  ~ScopedOsVersion() { SetOsVersionOverride(std::nullopt); }
};

// The 52-byte fixed part of a version resource.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature = 0xFEEF04BDu;
  DWORD dwStrucVersion = 0x00010000u;
  DWORD dwFileVersionMS = 0;
  DWORD dwFileVersionLS = 0;
  DWORD dwProductVersionMS = 0;
  DWORD dwProductVersionLS = 0;
  DWORD dwFileFlagsMask = 0x3F;
  DWORD dwFileFlags = 0;
  DWORD dwFileOS = 0x00040004u;  // VOS_NT_WINDOWS32
  DWORD dwFileType = 0;
  DWORD dwFileSubtype = 0;
  DWORD dwFileDateMS = 0;
  DWORD dwFileDateLS = 0;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

inline constexpr DWORD VS_FF_DEBUG = 0x1;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD VFT_APP = 0x1;
inline constexpr DWORD VFT_DLL = 0x2;

struct FileVersion {
  WORD major = 0;
  WORD minor = 0;
  WORD build = 0;
  WORD revision = 0;
  bool debug = false;
  std::string productName;
  std::string fileDescription;

  // "4, 0, 1, 12", the form the version texts of the resources use.
  [[nodiscard]] std::string text() const;
  // "4.0.1.12", the form the command-line tools' --version prints.
  [[nodiscard]] std::string dottedText() const;
  [[nodiscard]] VS_FIXEDFILEINFO fixedInfo() const;
};

// The project version from the build (4.0.1.<build number>, debug flag of
// the build type), product name "Quorvel Relay Desktop".
FileVersion ProjectFileVersion();
// Registers the version reported for a module file name (e.g. "QVLink.dll").
void RegisterFileVersion(const std::string& fileName, const FileVersion& version);
void UnregisterFileVersion(const std::string& fileName);
// The version of an existing file (registered, else the project's);
// nullopt with ERROR_FILE_NOT_FOUND when the file does not exist.
std::optional<FileVersion> GetFileVersion(const std::string& path);

// Windows-shaped access to the same data. The size is 0 with
// ERROR_FILE_NOT_FOUND when the file does not exist.
DWORD GetFileVersionInfoSizeW(const WCHAR* fileName, DWORD* handle);
DWORD GetFileVersionInfoSizeA(const char* fileName, DWORD* handle);
BOOL GetFileVersionInfoW(const WCHAR* fileName, DWORD handle, DWORD size, void* data);
BOOL GetFileVersionInfoA(const char* fileName, DWORD handle, DWORD size, void* data);
// The value points into `block`; length is in characters for strings
// (terminator included), in bytes otherwise. FALSE when there is no such value.
BOOL VerQueryValueW(const void* block, const WCHAR* subBlock, void** value, UINT* length);
// Narrow strings are served from a narrow copy kept in the block.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** value, UINT* length);

}  // namespace win
