// Loading a real shared object by path and by name, its exports and paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "win/environment.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/testing/temp_folder.h"

namespace {

using namespace win;

using AnswerFn = int (*)(int);
using OwnModuleFn = HMODULE (*)();

// The test library is expected beside the test program, in the folder ProgramFolder reports.
std::string modulePath() { return ProgramFolder() + "QVCoreTest.dll"; }

std::string selfExe() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length; a failure (-1)
  // yields an empty string, which the caller asserts against.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

TEST(Modules, LoadByPathFindExportAndFree) {
  HMODULE module = LoadLibraryA(modulePath().c_str());
  ASSERT_NE(module, nullptr) << LastModuleLoadError();
  auto answer = reinterpret_cast<AnswerFn>(GetProcAddress(module, "QVTestAnswer"));
  ASSERT_NE(answer, nullptr);
  // The export is called through the typed pointer to prove it really is the library's code: 20
  // gives 41.
  EXPECT_EQ(answer(20), 41);

  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<const char*>(1)), nullptr);  // by ordinal
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // The module finds itself from one of its own addresses.
  auto own = reinterpret_cast<OwnModuleFn>(GetProcAddress(module, "QVTestOwnModule"));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own(), module);
  char path[PATH_MAX];
  // The count excludes the terminator, so exactly that many bytes are compared with the full path
  // of the library.
  const DWORD length = GetModuleFileNameA(own(), path, sizeof path);
  EXPECT_EQ(std::string(path, length), modulePath());

  // Looked up by file name, any case, without a new reference.
  EXPECT_EQ(GetModuleHandleA("qvcoretest.DLL"), module);
  // Freeing the only reference unloads the library: its name no longer resolves, and the stale
  // handle cannot be freed again.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleA("QVCoreTest.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Modules, BareNamesSearchProgramFolderThenPath) {
  // The program's folder comes first; ".dll" is added to a name without one.
  HMODULE module = LoadLibraryW(u"QVCoreTest");
  ASSERT_NE(module, nullptr) << LastModuleLoadError();
  EXPECT_EQ(ModulePath(module), modulePath());
  EXPECT_TRUE(FreeLibrary(module));

  // A folder appended to PATH at run time, the Windows way with ';', is
  // searched: the start-up relies on it to find the mail client's library.
  win::testing::TempFolder dir;
  std::filesystem::copy_file(modulePath(), dir.path() / "QVPathOnly.dll");
  // The copy is not found before its folder is on PATH, which shows that the later load finds it
  // only through PATH.
  EXPECT_EQ(LoadLibraryA("QVPathOnly.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  const std::string oldPath = GetEnvironmentValue("PATH").value_or("");
  ASSERT_TRUE(SetEnvironmentVariableA("PATH", (oldPath + ";" + dir.str()).c_str()));
  module = LoadLibraryA("QVPathOnly.dll");
  // PATH is put back before the assertion, so a failed load cannot leave the changed PATH for
  // later tests.
  SetEnvironmentVariableA("PATH", oldPath.c_str());
  ASSERT_NE(module, nullptr) << LastModuleLoadError();
  EXPECT_NE(GetProcAddress(module, "QVTestAnswer"), nullptr);
  // The path reported is the one where the search found the library, not the program's folder.
  EXPECT_EQ(ModulePath(module), (dir.path() / "QVPathOnly.dll").string());
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, LoadFailuresSayWhy) {
  win::testing::TempFolder dir;
  const auto notElf = dir.write("Broken.dll", "this is not a shared object");
  struct Case {
    std::string name;
    DWORD error;
  } cases[] = {
      {(dir.path() / "Missing.dll").string(), ERROR_MOD_NOT_FOUND},
      {notElf.string(), ERROR_BAD_EXE_FORMAT},
      {"", ERROR_INVALID_PARAMETER},
  };
  // A missing file, a file that is not a shared object and an empty name each fail with a
  // different error.
  for (const Case& c : cases) {
    EXPECT_EQ(LoadLibraryA(c.name.c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The loader's own reason is kept for the log.
  EXPECT_EQ(LoadLibraryA(notElf.c_str()), nullptr);
  // The loader's message names the file, so the log shows which library failed.
  EXPECT_NE(LastModuleLoadError().find("Broken.dll"), std::string::npos) << LastModuleLoadError();
}

TEST(Modules, ProgramPathAndBufferRules) {
  const std::string exe = selfExe();
  ASSERT_FALSE(exe.empty());
  // An address inside the program itself maps to the same handle that a null name returns.
  EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(&selfExe)), GetModuleHandleA(nullptr));

  char narrow[PATH_MAX];
  EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, sizeof narrow), exe.size());
  EXPECT_EQ(std::string(narrow), exe);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // Too small: cut and terminated, the result is the buffer size.
  char small[8];
  // 8 bytes hold 7 characters and the terminator; the answer is the buffer size and the last error
  // is ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), exe.substr(0, 7));

  WCHAR wide[PATH_MAX];
  const DWORD length = GetModuleFileNameW(GetModuleHandleW(nullptr), wide, PATH_MAX);
  EXPECT_EQ(length, exe.size());
  // With room to spare, the wide form writes the terminator right after the counted characters.
  EXPECT_EQ(wide[length], 0);
  // The program's folder keeps its trailing separator, as PathFolderOf does.
  EXPECT_EQ(ProgramFolder(), std::string(PathFolderOf(std::string_view(exe))));
}

TEST(Paths, HelpersTakeEitherSeparator) {
  EXPECT_EQ(PathFindFileName(std::string_view("C:\\Notes\\nnotes.dll")), "nnotes.dll");
  EXPECT_EQ(PathFindFileName(std::u16string_view(u"/opt/q/QVLink.dll")), u"QVLink.dll");
  EXPECT_EQ(PathFindFileName(std::string_view("plain")), "plain");
  EXPECT_EQ(PathFolderOf(std::string_view("/opt/q/QVLink.dll")), "/opt/q/");
  // A name with no separator has an empty folder part.
  EXPECT_EQ(PathFolderOf(std::string_view("plain")), "");
  EXPECT_EQ(PathJoin(std::string_view("/opt/q"), std::string_view("a.dll")), "/opt/q/a.dll");
  // Joining does not double a separator the folder already ends with.
  EXPECT_EQ(PathJoin(std::string_view("C:\\q\\"), std::string_view("a.dll")), "C:\\q\\a.dll");
  EXPECT_EQ(ToPosixPath("sub\\dir\\f.txt"), "sub/dir/f.txt");
}

TEST(Paths, CurrentAndTempDirectoryBufferRules) {
  win::testing::TempFolder dir;
  char saved[PATH_MAX];
  ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.str().c_str()));
  // The canonical form is compared because the current directory is reported with links resolved.
  const std::string expected = std::filesystem::canonical(dir.path()).string();

  char tiny[4] = {'k', 'e', 'e', 'p'};
  EXPECT_EQ(GetCurrentDirectoryA(sizeof tiny, tiny), expected.size() + 1);  // needed, with terminator
  EXPECT_EQ(std::memcmp(tiny, "keep", 4), 0);                               // untouched
  WCHAR wide[PATH_MAX];
  // When it fits, the count excludes the terminator, unlike the needed size returned above.
  EXPECT_EQ(GetCurrentDirectoryW(PATH_MAX, wide), expected.size());
  ASSERT_TRUE(SetCurrentDirectoryA(saved));

  // A missing folder is reported as ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(SetCurrentDirectoryA((dir.str() + "/missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  const std::string oldTmp = GetEnvironmentValue("TMPDIR").value_or("");
  SetEnvironmentVariableA("TMPDIR", "/var/tmp");
  char temp[64];
  // A trailing separator is added: "/var/tmp/" is 9 characters, and the count leaves out the
  // terminator.
  EXPECT_EQ(GetTempPathA(sizeof temp, temp), 9u);
  EXPECT_STREQ(temp, "/var/tmp/");
  // A relative TMPDIR is ignored and "/tmp/" (5 characters) is used.
  SetEnvironmentVariableA("TMPDIR", "relative/ignored");
  EXPECT_EQ(GetTempPathA(sizeof temp, temp), 5u);
  EXPECT_STREQ(temp, "/tmp/");
  // An empty saved value deletes the variable, so a TMPDIR that was set to empty is not restored
  // as such.
  SetEnvironmentVariableA("TMPDIR", oldTmp.empty() ? nullptr : oldTmp.c_str());
}

}  // namespace
