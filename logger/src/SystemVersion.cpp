/*
 * Builds the "Local system version: " line. systemVersionLine compares what GetVersionExW reports
 * with the host's own version; a match gives the host's text, anything else goes through
 * windowsVersionLine, which names the product from platform, major and minor numbers, adds a
 * product type read from the machine hive for the NT family, and ends with service pack and build.
 */
#include "SystemVersion.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "qvlog/RegistryKey.h"
#include "win/codepage.h"
#include "win/registry.h"
#include "win/version.h"

namespace qvlog {
namespace {

constexpr std::string_view kPrefix = "Local system version: ";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char keeps tolower defined for bytes above 127.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A machine key opened for reading only; empty when it does not exist.
RegistryKey::Handle openMachineKey(const char* subKey) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, subKey, 0, win::KEY_QUERY_VALUE, &key) !=
      win::ERROR_SUCCESS) {
    return {};
  }
  return RegistryKey::Handle(key);
}

// "ProductType" of the machine's ProductOptions key, at most 80 bytes.
std::optional<std::string> productType() {
  const RegistryKey::Handle key = openMachineKey("SYSTEM\\CurrentControlSet\\Control\\ProductOptions");
  if (!key) {
    return std::nullopt;
  }
  char text[80] = {};
  win::DWORD bytes = sizeof text;
  win::DWORD type = 0;
  const auto status = win::RegQueryValueExA(key.get(), "ProductType", nullptr, &type,
                                            reinterpret_cast<win::BYTE*>(text), &bytes);
  // The value's type is not checked; strnlen stops at the first terminator or at the byte count,
  // so an unterminated value still gives a bounded text.
  if (status != win::ERROR_SUCCESS || bytes > sizeof text) {
    return std::nullopt;
  }
  return std::string(text, strnlen(text, bytes));
}

// Only the low 16 bits of the build are shown: 70000 becomes "(Build 4464)".
std::string buildText(std::uint32_t build) { return "(Build " + std::to_string(build & 0xFFFF) + ")"; }

}  // namespace

std::optional<std::string> windowsVersionLine(const WindowsVersion& version) {
  std::string line(kPrefix);
  const std::string servicePack = win::ToNarrow(version.servicePack).value_or(std::string());
  // The marker is the second character of the service-pack text, the letter that picks the OSR2 or
  // SE suffix below.
  const char marker = servicePack.size() > 1 ? servicePack[1] : '\0';

  // A platform id outside the three known ones, or a 95-family version not in the table, yields
  // just the prefix.
  if (version.platformId == kPlatformWin32s) {
    line += "Microsoft Win32s";
  } else if (version.platformId == kPlatformWindows) {
    if (version.major == 4 && version.minor == 0) {
      line += "Microsoft Windows 95 ";
      if (marker == 'C' || marker == 'B') {
        line += "OSR2 ";
      }
    } else if (version.major == 4 && version.minor == 10) {
      line += "Microsoft Windows 98 ";
      if (marker == 'A') {
        line += "SE ";
      }
    } else if (version.major == 4 && version.minor == 90) {
      line += "Microsoft Windows Millennium Edition";
    }
  } else if (version.platformId == kPlatformNt) {
    if (version.major == 5 && version.minor == 2) {
      line += "Microsoft Windows Server 2003 ";
    } else if (version.major == 5 && version.minor == 1) {
      line += "Microsoft Windows XP ";
    } else if (version.major == 5 && version.minor == 0) {
      line += "Microsoft Windows 2000 ";
    } else if (version.major <= 4) {
      line += "Microsoft Windows NT ";
    }

    const std::optional<std::string> type = productType();
    // Without a product type the NT family gets no line at all, even when the name was found.
    if (!type) {
      return std::nullopt;
    }
    if (equalsIgnoringCase(*type, "WINNT")) {
      line += "Workstation ";
    } else if (equalsIgnoringCase(*type, "LANMANNT")) {
      line += "Server ";
    } else if (equalsIgnoringCase(*type, "SERVERNT")) {
      line += "Advanced Server ";
    }
    line += std::to_string(version.major) + "." + std::to_string(version.minor) + " ";

    // The 6a label needs the exact service-pack text, in any case, and the hot-fix key present;
    // otherwise the text is used as reported.
    if (version.major == 4 && equalsIgnoringCase(servicePack, "Service Pack 6") &&
        openMachineKey("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009")) {
      line += "Service Pack 6a " + buildText(version.build);
    } else {
      line += servicePack + buildText(version.build);
    }
  }
  return line;
}

std::optional<std::string> hostVersionLine() {
  const std::string text = win::HostVersionText();
  if (text.empty()) {
    return std::nullopt;
  }
  return std::string(kPrefix) + text;
}

std::optional<std::string> systemVersionLine() {
  win::OSVERSIONINFOW info;
  if (!win::GetVersionExW(&info)) {
    return std::nullopt;
  }
  const std::u16string servicePack(info.szCSDVersion);
  // The version layer reports the host itself unless a Windows version was
  // installed; the Windows product table only means something for the latter.
  const win::OsVersion host = win::HostOsVersion();
  const bool isHost = info.dwPlatformId == host.platformId && info.dwMajorVersion == host.major &&
                      info.dwMinorVersion == host.minor && info.dwBuildNumber == host.build &&
                      win::ToNarrow(servicePack) == host.csd.substr(0, 127);
  if (isHost) {
    return hostVersionLine();
  }
  return windowsVersionLine(
      {info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, servicePack});
}

}  // namespace qvlog
