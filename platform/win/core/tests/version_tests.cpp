// The OS version provider and the file version provider.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <vector>

#include "win/testing/temp_folder.h"
#include "win/version.h"

namespace {

using namespace win;

TEST(OsVersion, ReportsTheHostUnlessAWindowsVersionIsInstalled) {
  struct utsname host {};
  ASSERT_EQ(::uname(&host), 0);
  OSVERSIONINFOA info;
  ASSERT_TRUE(GetVersionExA(&info));
  // Keeps the kernel release up to its second dot: with "6.1.0" the search from index 2 finds the
  // dot at 3, giving "6.1".
  EXPECT_EQ(std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion),
            std::string(host.release).substr(0, std::string(host.release).find('.', 2)));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(HostSystemName(), host.sysname);
  EXPECT_NE(HostVersionText().find(host.release), std::string::npos);

  {
    // The installed version replaces the host's within this block: 4.10 build 2222 on the Windows
    // platform.
    ScopedOsVersion windows98(OsVersions::windows98SE());
    OSVERSIONINFOW wide;
    ASSERT_TRUE(GetVersionExW(&wide));
    EXPECT_EQ(wide.dwMajorVersion, 4u);
    EXPECT_EQ(wide.dwMinorVersion, 10u);
    EXPECT_EQ(wide.dwBuildNumber, 2222u);
    EXPECT_EQ(wide.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(std::u16string(wide.szCSDVersion), u" A ");
  }
  {
    OsVersion longCsd = OsVersions::windowsXPSP2();
    longCsd.csd = std::string(300, 'x');
    ScopedOsVersion installed(longCsd);
    ASSERT_TRUE(GetVersionExA(&info));
    // szCSDVersion holds 128 characters, so a 300-character CSD is cut to 127 plus the terminator.
    EXPECT_EQ(std::strlen(info.szCSDVersion), 127u);
  }
  OSVERSIONINFOA wrongSize;
  wrongSize.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExA(&wrongSize));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FileVersion, ProjectVersionByDefaultRegisteredPerModuleName) {
  win::testing::TempFolder dir;
  const auto server = dir.write("QVServer.dll");
  const auto program = dir.write("QVConfig");

  // Neither file is registered yet, so the program gets the project's own version, 4.0.1.
  auto version = GetFileVersion(program.string());
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 4);
  EXPECT_EQ(version->minor, 0);
  EXPECT_EQ(version->build, 1);
  EXPECT_FALSE(GetFileVersion((dir.path() / "missing.dll").string()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  FileVersion registered{4, 0, 1, 12, true, "Quorvel Relay Desktop", "Server"};
  // Registration is by module name, matched regardless of case: "qvserver.DLL" applies to the file
  // QVServer.dll.
  RegisterFileVersion("qvserver.DLL", registered);
  version = GetFileVersion(server.string());
  ASSERT_TRUE(version);
  EXPECT_EQ(version->revision, 12);
  EXPECT_TRUE(version->debug);
  EXPECT_EQ(version->text(), "4, 0, 1, 12");
  EXPECT_EQ(version->dottedText(), "4.0.1.12");
  UnregisterFileVersion("QVServer.dll");
  // Once unregistered, the file falls back to the project version.
  EXPECT_EQ(GetFileVersion(server.string())->revision, ProjectFileVersion().revision);
}

TEST(FileVersion, VersionResourceQueries) {
  win::testing::TempFolder dir;
  const auto server = dir.write("QVServer.dll");
  RegisterFileVersion("QVServer.dll", FileVersion{4, 0, 1, 12, true, "Quorvel Relay Desktop", ""});

  DWORD handle = 7;
  // The handle out parameter is set to 0 although it started as 7.
  const DWORD size = GetFileVersionInfoSizeA(server.c_str(), &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(server.c_str(), 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, 52u);
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00040000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x0001000Cu);
  EXPECT_EQ(fixed->dwFileFlags & VS_FF_DEBUG, VS_FF_DEBUG);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);

  // The translation list, then the product version under that translation.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  // Two WORDs, language then code page, 4 bytes; the snprintf turns them into the eight hex digits
  // that name the string table.
  ASSERT_EQ(length, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  char subBlock[64];
  (void)std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%04x%04x\\%s", translation[0],
                      translation[1], "ProductVersion");
  ASSERT_TRUE(VerQueryValueA(block.data(), subBlock, &value, &length));
  EXPECT_STREQ(static_cast<const char*>(value), "4, 0, 1, 12");
  // The length counts the terminator: "4, 0, 1, 12" is 11 characters plus 1.
  EXPECT_EQ(length, 12u);
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\ProductName", &value, &length));
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Quorvel Relay Desktop");

  // Neither a FileDescription query nor one under a translation not in the list returns a value.
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileDescription", &value, &length));
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\04070000\\ProductVersion", &value, &length));
  // One byte short of the reported size, the copy fails with ERROR_INSUFFICIENT_BUFFER.
  std::vector<unsigned char> small(size - 1);
  EXPECT_FALSE(GetFileVersionInfoA(server.c_str(), 0, size - 1, small.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  UnregisterFileVersion("QVServer.dll");
}

}  // namespace
