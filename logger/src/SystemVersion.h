// The "Local system version: " line: the Windows product table for a Windows
// version record, and the host's own system name and release elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvlog {

inline constexpr std::uint32_t kPlatformWin32s = 0;
inline constexpr std::uint32_t kPlatformWindows = 1;  // the Windows 95 family
inline constexpr std::uint32_t kPlatformNt = 2;

// The fields of an OS version record the line is built from.
struct WindowsVersion {
  std::uint32_t platformId = kPlatformNt;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::u16string servicePack;
};

// The line for a Windows version, using HKEY_LOCAL_MACHINE for the product
// type and the NT 4 hot-fix; nothing when the product type cannot be read.
[[nodiscard]] std::optional<std::string> windowsVersionLine(const WindowsVersion& version);

// The line for the host this process runs on ("Local system version: Linux
// 6.1.0 ..."); nothing when the host will not say.
[[nodiscard]] std::optional<std::string> hostVersionLine();

// The line for the version the OS-version provider reports: the host's own
// line on a real host, the table's line for an installed Windows version.
[[nodiscard]] std::optional<std::string> systemVersionLine();

}  // namespace qvlog
