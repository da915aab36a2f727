/*
 * Tests the lines that report the Windows version, the host system and the Notes version, each
 * against a registry kept in a fresh temporary folder. Each case first writes the values a line
 * depends on, then compares the whole line or checks that no line is produced.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "NotesVersion.h"
#include "SystemVersion.h"
#include "qvlog/RegistryKey.h"
#include "win/registry.h"
#include "win/testing/temp_folder.h"
#include "win/version.h"

namespace qvlog {
namespace {

class VersionLinesTest : public ::testing::Test {
 protected:
  VersionLinesTest() {
    ::setenv("QV_REGISTRY_DIR", _folder.path().c_str(), 1);
    win::registryDropCache();
  }
  ~VersionLinesTest() override { win::registryDropCache(); }

  // Every case sets the product type, because the Windows line depends on it.
  static void setProductType(const char* type) {
    RegistryKey(false, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions").writeString("ProductType", type);
  }

  win::testing::TempFolder _folder;
};

TEST_F(VersionLinesTest, WindowsVersionsAreNamedByTheTable) {
  struct Case {
    WindowsVersion version;
    const char* productType;
    bool hotfix;
    const char* expected;
  };
  // The build 0x0A280893 is reported as 2195, its low 16 bits (0x0893). On the 9x rows the CSD
  // text picks the name: " C" gives 95 OSR2, and " A" on 4.10 gives 98 SE. On NT the CSD text is
  // copied as is, %-sequences included, just before "(Build". An unknown product type leaves only
  // the version, the CSD text and the build.
  const Case cases[] = {
      {{kPlatformWin32s, 3, 1, 0, u""}, "WINNT", false, "Microsoft Win32s"},
      {{kPlatformWindows, 4, 0, 950, u" C"}, "WINNT", false, "Microsoft Windows 95 OSR2 "},
      {{kPlatformWindows, 4, 0, 950, u" A"}, "WINNT", false, "Microsoft Windows 95 "},
      {{kPlatformWindows, 4, 10, 2222, u" A"}, "WINNT", false, "Microsoft Windows 98 SE "},
      {{kPlatformWindows, 4, 90, 3000, u""}, "WINNT", false, "Microsoft Windows Millennium Edition"},
      {{kPlatformNt, 5, 1, 2600, u"Service Pack 2"},
       "WinNT",
       false,
       "Microsoft Windows XP Workstation 5.1 Service Pack 2(Build 2600)"},
      {{kPlatformNt, 5, 2, 3790, u"Service Pack 1"},
       "LanmanNT",
       false,
       "Microsoft Windows Server 2003 Server 5.2 Service Pack 1(Build 3790)"},
      {{kPlatformNt, 5, 0, 0x0A280893, u""},
       "ServerNT",
       false,
       "Microsoft Windows 2000 Advanced Server 5.0 (Build 2195)"},
      {{kPlatformNt, 4, 0, 1381, u"service pack 6"},
       "WINNT",
       true,
       "Microsoft Windows NT Workstation 4.0 Service Pack 6a (Build 1381)"},
      {{kPlatformNt, 4, 0, 1381, u"Service Pack 6"},
       "WINNT",
       false,
       "Microsoft Windows NT Workstation 4.0 Service Pack 6(Build 1381)"},
      {{kPlatformNt, 6, 1, 7601, u"Service Pack 1"}, "Other", false, "6.1 Service Pack 1(Build 7601)"},
      {{kPlatformNt, 5, 1, 2600, u"100% %s %n"},
       "WINNT",
       false,
       "Microsoft Windows XP Workstation 5.1 100% %s %n(Build 2600)"},
  };
  const char* hotfixKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009";
  for (const Case& c : cases) {
    setProductType(c.productType);
    // The hotfix key is created or deleted in every case, so no case inherits it from the one
    // before. When it is present, the lowercase "service pack 6" is reported as "Service Pack 6a"
    // followed by a space.
    if (c.hotfix) {
      RegistryKey(false, hotfixKey).writeDword("Installed", 1);
    } else {
      win::RegDeleteKeyA(win::HKEY_LOCAL_MACHINE, hotfixKey);
    }
    EXPECT_EQ(windowsVersionLine(c.version), std::string("Local system version: ") + c.expected)
        << c.expected;
  }
}

// With no product type stored, or one too long to read, an NT version yields no line.
TEST_F(VersionLinesTest, NtWithoutAReadableProductTypeGivesNoLine) {
  const WindowsVersion xp{kPlatformNt, 5, 1, 2600, u"Service Pack 2"};
  EXPECT_EQ(windowsVersionLine(xp), std::nullopt);
  setProductType(std::string(100, 'W').c_str());  // longer than 80 bytes
  EXPECT_EQ(windowsVersionLine(xp), std::nullopt);
}

TEST_F(VersionLinesTest, TheHostIsNamedAsItIsAndAnInstalledWindowsByTheTable) {
  const std::optional<std::string> host = systemVersionLine();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->rfind("Local system version: Linux ", 0), 0u) << *host;

  setProductType("WINNT");
  // ScopedOsVersion makes the host report XP SP2 within this scope. With the product type set just
  // above, the line then comes from the table.
  const win::ScopedOsVersion xp(win::OsVersions::windowsXPSP2());
  EXPECT_EQ(systemVersionLine(),
            "Local system version: Microsoft Windows XP Workstation 5.1 Service Pack 2(Build 2600)");
}

// The installer key gives the folder holding notes.ini, and the version is its FaultRecovery_Build
// entry, or empty when that entry is absent. A trailing backslash on the folder is accepted.
TEST_F(VersionLinesTest, NotesVersionComesFromNotesIni) {
  RegistryKey installer(true, "Software\\Lotus\\Notes\\Installer");
  EXPECT_EQ(notesVersionLine(), std::nullopt);  // not installed

  const std::filesystem::path notes = _folder.path() / "notes";
  std::filesystem::create_directory(notes);
  installer.writeString("VDIR_INI", notes.c_str());
  EXPECT_EQ(notesVersionLine(), std::nullopt);  // no notes.ini

  win::testing::writeFile(notes / "notes.ini", "[Notes]\nDirectory=/data\n");
  EXPECT_EQ(notesVersionLine(), "Lotus Notes version: ");

  win::testing::writeFile(notes / "notes.ini", "[Notes]\nFaultRecovery_Build=Release 6.5.4\n");
  installer.writeString("VDIR_INI", (notes.string() + "\\").c_str());
  EXPECT_EQ(notesVersionLine(), "Lotus Notes version: Release 6.5.4");
}

}  // namespace
}  // namespace qvlog
