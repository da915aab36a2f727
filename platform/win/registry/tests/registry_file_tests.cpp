// The hive files: what survives a restart, several processes writing at
// once, and files that do not parse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "qvtest/event_limit.h"
#include "registry_test_support.h"
#include "win/atomic_file.h"
#include "win/handle.h"

namespace {

using namespace win;
using regtest::bytesOf;
using regtest::RegistryTest;

class RegistryFiles : public RegistryTest {};

struct Stored {
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

std::vector<Stored> everyKind() {
  std::vector<BYTE> big(200);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  return {
      {u"", REG_SZ, bytesOf(u"the default")},
      {u"Text", REG_SZ, bytesOf(u"C:\\Program Files\\\"Q\" \u20ac \U0001F600")},
      {u"Empty text", REG_SZ, bytesOf(u"")},
      {u"No terminator", REG_SZ, bytesOf(u"abc", false)},
      {u"No bytes", REG_SZ, {}},
      {u"Two lines", REG_SZ, bytesOf(u"one\r\ntwo")},
      {u"Expand", REG_EXPAND_SZ, bytesOf(u"%HOME%\\notes")},
      {u"Binary", REG_BINARY, big},
      {u"Dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"Dword of 8", REG_DWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"Multi", REG_MULTI_SZ, bytesOf(std::u16string(u"first\0second\0", 13))},
      {u"Qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {u"None", REG_NONE, {}},
      {u"Big endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
      {u"Quote\" and \\", REG_SZ, bytesOf(u"\\\"")},
  };
}

TEST_F(RegistryFiles, EveryKindOfValueSurvivesARestart) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Korvane\\QVConfig");
  for (const Stored& s : everyKind()) {
    ASSERT_EQ(RegSetValueExW(key, s.name, 0, s.type, s.data.data(), static_cast<DWORD>(s.data.size())), 0);
  }
  RegCloseKey(key);
  RegCloseKey(create(HKEY_LOCAL_MACHINE, u"Software\\Empty key"));

  registryDropCache();  // as a new process would find the files

  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Korvane\\QVConfig", 0, KEY_READ, &key), 0);
  DWORD index = 0;
  for (const Stored& s : everyKind()) {
    SCOPED_TRACE(std::string(s.name, s.name + std::char_traits<char16_t>::length(s.name)));
    DWORD type = 0;
    BYTE data[256];
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, s.name, nullptr, &type, data, &size), 0);
    EXPECT_EQ(type, s.type);
    EXPECT_EQ(std::vector<BYTE>(data, data + size), s.data);
    WCHAR name[64];
    DWORD cch = 64;
    ASSERT_EQ(RegEnumValueW(key, index++, name, &cch, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(name, cch), s.name);
  }
  RegCloseKey(key);
  HKEY empty = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\EMPTY KEY", 0, KEY_READ, &empty), 0);
  RegCloseKey(empty);

  // The file is plain .reg text a person can read.
  std::string text = readFile(hkcuFile());
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig]\n@=\"the default\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"Dword\"=dword:12345678\n"), std::string::npos);
  EXPECT_NE(text.find("\"Qword\"=hex(b):01,00,00,00,00,00,00,80\n"), std::string::npos);
  EXPECT_NE(text.find("\"Expand\"=hex(2):25,00,48,00"), std::string::npos);
}

TEST_F(RegistryFiles, FilesAreWrittenPrivatelyInTheConfiguredFolder) {
  // Without QV_REGISTRY_DIR the folder is $XDG_CONFIG_HOME/quorvel, made on
  // the first change.
  ::unsetenv("QV_REGISTRY_DIR");
  ::setenv("XDG_CONFIG_HOME", _dir.c_str(), 1);
  RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\P"));
  RegCloseKey(create(HKEY_LOCAL_MACHINE, u"Software\\P"));
  EXPECT_EQ(registryFolder(), (_dir / "quorvel").string());
  ::unsetenv("XDG_CONFIG_HOME");
  for (const char* file : {"HKCU.reg", "HKLM.reg"}) {
    struct stat st {};
    ASSERT_EQ(::stat((_dir / "quorvel" / file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  for (const auto& entry : std::filesystem::directory_iterator(_dir / "quorvel")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(RegistryFiles, ReadsSeeChangesMadeByAnotherProcess) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Shared");
  const DWORD before = 1;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&before), 4), 0);
  DWORD value = 0, size = 4;
  ASSERT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);

  // Several rewrites of the same size in quick succession: the reader must
  // not mistake the last one for the file it parsed.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    for (DWORD v = 2; v <= 9; ++v) {
      failures += RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != 0;
    }
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  size = 4;
  ASSERT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, 9u);
  RegCloseKey(key);
}

// The rare rewrite that lands on a recycled inode with the same size within
// one clock tick: the file looks just as it did when it was parsed, and only
// the write counter in the lock file says another process changed it.
TEST_F(RegistryFiles, AChangeByAnotherProcessIsSeenWhenTheFileLooksUnchanged) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Shared");
  const DWORD before = 1;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&before), 4), 0);
  DWORD value = 0, size = 4;
  ASSERT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  struct stat parsed {};
  ASSERT_EQ(::stat(hkcuFile().c_str(), &parsed), 0);
  const std::filesystem::path kept = _dir / "kept";
  ASSERT_EQ(::link(hkcuFile().c_str(), kept.c_str()), 0);  // the parsed inode stays ours

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const DWORD after = 2;
    ::_exit(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&after), 4) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The new text goes into the old inode, which gets its old time back and
  // takes the name again: inode, size and time are all as parsed.
  const std::string changed = readFile(hkcuFile());
  ASSERT_EQ(changed.size(), static_cast<std::size_t>(parsed.st_size));
  writeFile(kept, changed);
  const timespec times[2] = {{0, UTIME_OMIT}, parsed.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, kept.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(kept.c_str(), hkcuFile().c_str()), 0);
  struct stat now {};
  ASSERT_EQ(::stat(hkcuFile().c_str(), &now), 0);
  ASSERT_EQ(now.st_ino, parsed.st_ino);
  ASSERT_EQ(now.st_mtim.tv_nsec, parsed.st_mtim.tv_nsec);

  size = 4;
  ASSERT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, 2u);
  RegCloseKey(key);
}

// Copies cut short (a full disk during a backup, a sync tool stopped half
// way) that end right after a line hold only lines that parse; the hive's
// end line tells them from a hive with fewer values.
TEST_F(RegistryFiles, AHiveCutAfterALineEndIsRefusedNotReadAsFewerValues) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Q");
  for (DWORD v = 1; v <= 5; ++v) {
    const std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + v));
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), 0);
  }
  const std::string whole = readFile(hkcuFile());
  const std::size_t second = whole.find("\"v2\"=dword:00000002\n");
  ASSERT_NE(second, std::string::npos) << whole;
  const std::string cut = whole.substr(0, whole.find('\n', second) + 1);
  writeFile(hkcuFile(), cut);
  registryDropCache();

  ::testing::internal::CaptureStderr();
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"v1", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_BADDB);
  EXPECT_EQ(RegQueryValueExW(key, u"v5", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_BADDB);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(registryDiagnostic().find(hkcuFile().string() + ":"), std::string::npos) << registryDiagnostic();
  EXPECT_NE(registryDiagnostic().find("cut short"), std::string::npos) << registryDiagnostic();
  EXPECT_NE(err.find("cut short"), std::string::npos) << err;
  EXPECT_EQ(readFile(hkcuFile()), cut);  // left for the user to repair

  writeFile(hkcuFile(), whole);
  size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"v5", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, 5u);
  RegCloseKey(key);
}

TEST_F(RegistryFiles, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerWriter = 100;
  RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Busy"));
  auto writer = [&](int who) {
    int failures = 0;
    HKEY common = nullptr;
    failures += RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Busy", 0, KEY_ALL_ACCESS, &common) != 0;
    for (int i = 0; i < kPerWriter; ++i) {
      std::u16string name = u"w" + std::u16string(1, static_cast<char16_t>(u'0' + who)) + u"-";
      for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
      HKEY key = nullptr;
      failures +=
          RegCreateKeyExW(common, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0;
      DWORD v = static_cast<DWORD>(i);
      failures += RegSetValueExW(key, u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != 0;
      failures +=
          RegSetValueExW(common, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != 0;
      RegCloseKey(key);
    }
    RegCloseKey(common);
    return failures;
  };
  pid_t children[2];
  for (int who = 0; who < 2; ++who) {
    children[who] = ::fork();
    ASSERT_GE(children[who], 0);
    if (children[who] == 0) ::_exit(writer(who) == 0 ? 0 : 1);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  registryDropCache();
  HKEY common = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Busy", 0, KEY_READ, &common), 0);
  DWORD subKeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(common, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(subKeys, 2u * kPerWriter);
  EXPECT_EQ(values, 2u * kPerWriter);
  DWORD v = 0, size = 4;
  ASSERT_EQ(RegQueryValueExW(common, u"w1-99", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), 0);
  EXPECT_EQ(v, 99u);
  RegCloseKey(common);
}

TEST_F(RegistryFiles, AFileThatDoesNotParseIsReportedAndNeverRewritten) {
  RegCloseKey(create(HKEY_LOCAL_MACHINE, u"Software\\Fine"));
  HKEY open = create(HKEY_CURRENT_USER, u"Software\\Q");
  const std::string broken =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Q]\n"
      "\"Good\"=dword:00000001\n"
      "\"Torn\"=hex:01,0";  // a hand edit or a copy cut short... then garbage
  writeFile(hkcuFile(), broken + "\nzz\n");
  ::chmod(hkcuFile().c_str(), 0600);

  ::testing::internal::CaptureStderr();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Q", 0, KEY_READ, &key), ERROR_BADDB);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(open, u"Good", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
  EXPECT_EQ(RegSetValueExW(open, u"New", 0, REG_BINARY, nullptr, 0), ERROR_BADDB);
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, u"Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_BADDB);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Q"), ERROR_BADDB);
  std::string err = ::testing::internal::GetCapturedStderr();

  const std::string where = hkcuFile().string() + ":6:";
  EXPECT_NE(registryDiagnostic().find(where), std::string::npos) << registryDiagnostic();
  EXPECT_NE(err.find(where), std::string::npos) << err;
  EXPECT_EQ(readFile(hkcuFile()), broken + "\nzz\n");

  // The other hive is unaffected.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Fine", 0, KEY_READ, &key), 0);
  RegCloseKey(key);

  // Once repaired, the hive works again and the old handle with it.
  writeFile(hkcuFile(), broken + "0\n");
  size = 0;
  EXPECT_EQ(RegQueryValueExW(open, u"Torn", nullptr, nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(registryDiagnostic(), "");
  EXPECT_EQ(RegSetValueExW(open, u"New", 0, REG_BINARY, nullptr, 0), 0);
  RegCloseKey(open);
}

TEST_F(RegistryFiles, AHiveThatIsALinkIsWrittenThroughTheLink) {
  RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Q"));
  const std::filesystem::path elsewhere = _dir / "kept" / "user.reg";
  std::filesystem::create_directories(elsewhere.parent_path());
  std::filesystem::rename(hkcuFile(), elsewhere);
  std::filesystem::create_symlink(elsewhere, hkcuFile());
  registryDropCache();

  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Q");
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"Through", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
  RegCloseKey(key);
  EXPECT_TRUE(std::filesystem::is_symlink(hkcuFile()));
  EXPECT_NE(readFile(elsewhere).find("\"Through\"=dword:00000001"), std::string::npos) << readFile(elsewhere);
}

// Failing writes, injected at each step of the replacement: the set reports
// the failure, the file keeps what it held, and what the cache shows is what
// the file holds (the change that did not reach the disk is not shown as made).
// Every fsync of this program, watched while gWatchSyncs is set: what the
// synced file held then, and whether the hive already had that inode. The
// real call follows.
struct SyncSeen {
  ino_t inode = 0;
  std::string bytes;
  bool hiveHadThisInode = false;
};
std::atomic<bool> gWatchSyncs{false};
std::string gHivePath;
std::vector<SyncSeen> gSyncs;

}  // namespace

extern "C" int fsync(int fd) {
  if (gWatchSyncs.load()) {
    SyncSeen seen;
    struct stat st {};
    struct stat hive {};
    if (::fstat(fd, &st) == 0) {
      seen.inode = st.st_ino;
      // The writer's descriptor may be write-only: read the same file anew.
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
      seen.bytes.resize(static_cast<std::size_t>(st.st_size));
      if (reader < 0 || ::pread(reader, seen.bytes.data(), seen.bytes.size(), 0) != st.st_size)
        seen.bytes.clear();
      if (reader >= 0) ::close(reader);
      seen.hiveHadThisInode = ::stat(gHivePath.c_str(), &hive) == 0 && hive.st_ino == st.st_ino;
    }
    gSyncs.push_back(std::move(seen));
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

TEST_F(RegistryFiles, TheNewHiveIsSyncedWholeBeforeItTakesTheNameAndItsFolderAfter) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Q");
  gHivePath = hkcuFile().string();
  gSyncs.clear();
  gWatchSyncs = true;
  const DWORD v = 7;
  const DWORD rc = RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  gWatchSyncs = false;
  ASSERT_EQ(rc, 0);
  RegCloseKey(key);

  const std::string stored = readFile(hkcuFile());
  EXPECT_NE(stored.find("\"Count\"=dword:00000007"), std::string::npos);
  struct stat hive {};
  ASSERT_EQ(::stat(hkcuFile().c_str(), &hive), 0);
  struct stat folder {};
  ASSERT_EQ(::stat(hkcuFile().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(gSyncs.size(), 2u);
  EXPECT_EQ(gSyncs[0].inode, hive.st_ino);
  EXPECT_EQ(gSyncs[0].bytes, stored);
  EXPECT_FALSE(gSyncs[0].hiveHadThisInode);
  EXPECT_EQ(gSyncs[1].inode, folder.st_ino);
}

std::vector<AtomicWriteStep> gSteps;
AtomicWriteStep gFailAt = AtomicWriteStep::create;
int gFailWith = 0;
int probe(AtomicWriteStep step, const std::string&) {
  gSteps.push_back(step);
  return step == gFailAt ? gFailWith : 0;
}

TEST_F(RegistryFiles, ASaveThatFailsIsReportedAndTheOldValueStands) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Q");
  const DWORD before = 1;
  ASSERT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&before), 4), 0);
  const std::string stored = readFile(hkcuFile());

  for (const auto& [step, error] :
       std::vector<std::pair<AtomicWriteStep, int>>{{AtomicWriteStep::create, EROFS},
                                                    {AtomicWriteStep::write, ENOSPC},
                                                    {AtomicWriteStep::sync, EIO},
                                                    {AtomicWriteStep::rename, EACCES}}) {
    SCOPED_TRACE(static_cast<int>(step));
    gSteps.clear();
    gFailAt = step;
    gFailWith = error;
    SetAtomicWriteProbe(probe);
    const DWORD after = 2;
    ::testing::internal::CaptureStderr();
    EXPECT_NE(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&after), 4), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    SetAtomicWriteProbe(nullptr);
    EXPECT_NE(err.find(std::strerror(error)), std::string::npos) << err;

    EXPECT_EQ(readFile(hkcuFile()), stored);
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, before);
    // No temporary file is left beside the hive.
    for (const auto& entry : std::filesystem::directory_iterator(_dir)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  }

  // The data reaches the disk before the new file takes the old one's name.
  gSteps.clear();
  gFailAt = AtomicWriteStep::create;
  gFailWith = 0;
  SetAtomicWriteProbe(probe);
  const DWORD later = 3;
  EXPECT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&later), 4), 0);
  SetAtomicWriteProbe(nullptr);
  EXPECT_EQ(gSteps, (std::vector<AtomicWriteStep>{AtomicWriteStep::create, AtomicWriteStep::write,
                                                  AtomicWriteStep::sync, AtomicWriteStep::rename,
                                                  AtomicWriteStep::syncFolder}));
  registryDropCache();
  DWORD value = 0;
  DWORD size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, later);
  RegCloseKey(key);
}

// The folder's sync failing after the new hive took the old one's name: the
// hive holds the new values, so a plain set and a transaction's commit both
// answer success, and a new process reads what they were told was stored.
TEST_F(RegistryFiles, AFolderSyncThatFailsAfterTheRenameIsAStoredValue) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Q");
  const DWORD before = 1;
  ASSERT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&before), 4), 0);
  gFailAt = AtomicWriteStep::syncFolder;
  gFailWith = EIO;

  gSteps.clear();
  SetAtomicWriteProbe(probe);
  const DWORD plain = 2;
  EXPECT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&plain), 4), 0);
  SetAtomicWriteProbe(nullptr);
  EXPECT_EQ(gSteps.back(), AtomicWriteStep::syncFolder);
  registryDropCache();
  DWORD value = 0;
  DWORD size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, plain);

  UniqueHandle transaction(CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
  HKEY transacted = nullptr;
  ASSERT_EQ(RegOpenKeyTransactedW(HKEY_CURRENT_USER, u"Software\\Q", 0, KEY_ALL_ACCESS, &transacted,
                                  transaction.get(), nullptr),
            0);
  const DWORD committed = 3;
  const DWORD other = 4;
  EXPECT_EQ(RegSetValueExW(transacted, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&committed), 4),
            0);
  EXPECT_EQ(RegSetValueExW(transacted, u"Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&other), 4), 0);
  gSteps.clear();
  SetAtomicWriteProbe(probe);
  EXPECT_TRUE(CommitTransaction(transaction.get()));
  SetAtomicWriteProbe(nullptr);
  EXPECT_EQ(gSteps.back(), AtomicWriteStep::syncFolder);
  RegCloseKey(transacted);
  registryDropCache();
  size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, committed);
  size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"Other", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, other);
  RegCloseKey(key);
}

}  // namespace

namespace {

DWORD dwordOf(HKEY key, const char16_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != 0) return 0;
  return value;
}

LSTATUS setDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Values set through a transaction wait for its commit, which writes them to
// the hive in one replacement of its file, or writes nothing: the hive never
// holds some of them.
TEST_F(RegistryFiles, ATransactionStoresItsValuesInOneReplacementOrNone) {
  HKEY plain = create(HKEY_CURRENT_USER, u"Software\\Q");
  RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Q\\Sub"));
  ASSERT_EQ(setDword(plain, u"A", 1), 0);
  const std::string stored = readFile(hkcuFile());

  // Staged, then a failing disk at each step of the one replacement; then a
  // key deleted before the commit.
  for (int failure = 0; failure < 2; ++failure) {
    SCOPED_TRACE(failure == 0 ? "the disk fails" : "a key was deleted");
    UniqueHandle transaction(CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
    ASSERT_TRUE(transaction);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyTransactedW(HKEY_CURRENT_USER, u"Software\\Q", 0, KEY_ALL_ACCESS, &key,
                                    transaction.get(), nullptr),
              0);
    HKEY sub = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, u"Sub", 0, KEY_ALL_ACCESS, &sub), 0);  // in the same transaction
    EXPECT_EQ(setDword(key, u"A", 2), 0);
    EXPECT_EQ(setDword(key, u"B", 3), 0);
    EXPECT_EQ(setDword(sub, u"C", 4), 0);
    EXPECT_EQ(readFile(hkcuFile()), stored);
    EXPECT_EQ(dwordOf(plain, u"A"), 1u);  // not stored before the commit
    DWORD expected = ERROR_CANTWRITE;
    if (failure == 0) {
      gSteps.clear();
      gFailAt = AtomicWriteStep::sync;
      gFailWith = EIO;
      SetAtomicWriteProbe(probe);
    } else {
      ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Q\\Sub"), 0);
      expected = ERROR_KEY_DELETED;
    }
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CommitTransaction(transaction.get()));
    EXPECT_EQ(GetLastError(), expected);
    (void)::testing::internal::GetCapturedStderr();
    SetAtomicWriteProbe(nullptr);
    if (failure == 0) {
      EXPECT_EQ(gSteps, (std::vector<AtomicWriteStep>{AtomicWriteStep::create, AtomicWriteStep::write,
                                                      AtomicWriteStep::sync}));
      EXPECT_EQ(readFile(hkcuFile()), stored);
    }
    EXPECT_EQ(dwordOf(plain, u"A"), 1u);
    EXPECT_EQ(dwordOf(plain, u"B"), 0u);
    // A finished transaction takes nothing more.
    EXPECT_EQ(setDword(key, u"A", 5), static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE));
    EXPECT_FALSE(CommitTransaction(transaction.get()));
    EXPECT_EQ(GetLastError(), ERROR_TRANSACTION_NOT_ACTIVE);
    RegCloseKey(sub);
    RegCloseKey(key);
    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Q\\Sub"));
  }
  const std::string withSub = readFile(hkcuFile());

  // Dropped by a rollback, or by closing the transaction uncommitted.
  for (bool rollback : {true, false}) {
    UniqueHandle transaction(CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyTransactedW(HKEY_CURRENT_USER, u"Software\\Q", 0, KEY_ALL_ACCESS, &key,
                                    transaction.get(), nullptr),
              0);
    EXPECT_EQ(setDword(key, u"A", 6), 0);
    if (rollback) {
      EXPECT_TRUE(RollbackTransaction(transaction.get()));
      // Rolled back is finished: nothing more waits in it, and nothing commits.
      EXPECT_EQ(setDword(key, u"A", 8), static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE));
      EXPECT_FALSE(CommitTransaction(transaction.get()));
      EXPECT_EQ(GetLastError(), ERROR_TRANSACTION_NOT_ACTIVE);
    }
    transaction.reset();
    EXPECT_EQ(setDword(key, u"A", 7), static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE));
    RegCloseKey(key);
    EXPECT_EQ(readFile(hkcuFile()), withSub);
  }

  // Committed: one replacement for every value; values already stored
  // as they are need none.
  UniqueHandle transaction(CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyTransactedA(HKEY_CURRENT_USER, "Software\\Q", 0, KEY_ALL_ACCESS, &key,
                                  transaction.get(), nullptr),
            0);
  EXPECT_EQ(setDword(key, u"A", 2), 0);
  EXPECT_EQ(setDword(key, u"B", 3), 0);
  const char text[] = "three";
  EXPECT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), 0);
  // What a transaction cannot hold is refused rather than done at once.
  HKEY other = nullptr;
  EXPECT_EQ(
      RegOpenKeyTransactedW(HKEY_LOCAL_MACHINE, u"", 0, KEY_ALL_ACCESS, &other, transaction.get(), nullptr),
      static_cast<LSTATUS>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(RegCreateKeyExW(key, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
            static_cast<LSTATUS>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(RegDeleteValueW(key, u"A"), static_cast<LSTATUS>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(RegDeleteKeyW(key, u"Sub"), static_cast<LSTATUS>(ERROR_NOT_SUPPORTED));
  gSteps.clear();
  gFailWith = 0;
  SetAtomicWriteProbe(probe);
  EXPECT_TRUE(CommitTransaction(transaction.get()));
  SetAtomicWriteProbe(nullptr);
  EXPECT_EQ(std::count(gSteps.begin(), gSteps.end(), AtomicWriteStep::create), 1);
  RegCloseKey(key);
  registryDropCache();
  EXPECT_EQ(dwordOf(plain, u"A"), 2u);
  EXPECT_EQ(dwordOf(plain, u"B"), 3u);
  char back[16] = {};
  DWORD size = sizeof back;
  EXPECT_EQ(RegQueryValueExA(plain, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size), 0);
  EXPECT_STREQ(back, "three");

  const std::string committed = readFile(hkcuFile());
  UniqueHandle again(CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
  ASSERT_EQ(
      RegOpenKeyTransactedW(HKEY_CURRENT_USER, u"Software\\Q", 0, KEY_ALL_ACCESS, &key, again.get(), nullptr),
      0);
  EXPECT_EQ(setDword(key, u"A", 2), 0);
  gSteps.clear();
  SetAtomicWriteProbe(probe);
  EXPECT_TRUE(CommitTransaction(again.get()));
  SetAtomicWriteProbe(nullptr);
  EXPECT_TRUE(gSteps.empty());
  EXPECT_EQ(readFile(hkcuFile()), committed);
  RegCloseKey(key);
  RegCloseKey(plain);
}

}  // namespace

namespace {

// A hive that is there but cannot be read is never replaced by one holding
// only the new value: every change is refused and the file stays as it is
// (here a link to what cannot be read).
TEST_F(RegistryFiles, AHiveThatCannotBeReadIsNeverReplacedByAWrite) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Q");
  const std::filesystem::path folder = _dir / "a-folder";
  std::filesystem::create_directories(folder);
  // A folder, what fails with EIO, and a link to itself (ELOOP).
  for (const std::filesystem::path& unreadable :
       {folder, std::filesystem::path("/proc/self/mem"), std::filesystem::path("HKCU.reg")}) {
    SCOPED_TRACE(unreadable.string());
    std::filesystem::remove(hkcuFile());
    std::filesystem::create_symlink(unreadable, hkcuFile());
    registryDropCache();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setDword(key, u"New", 1), static_cast<LSTATUS>(ERROR_CANTREAD));
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                              nullptr),
              static_cast<LSTATUS>(ERROR_CANTREAD));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_NE(registryDiagnostic().find("cannot be read"), std::string::npos) << registryDiagnostic();
    EXPECT_TRUE(std::filesystem::is_symlink(hkcuFile()));
    EXPECT_EQ(std::filesystem::read_symlink(hkcuFile()), unreadable);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  RegCloseKey(key);
}

}  // namespace

namespace {

// A commit in another process held just before the rename of its hive: its
// temporary file is written and synced, and it holds the hive's lock.
int gCommitReady = -1;
int gCommitGo = -1;
int holdBeforeRename(AtomicWriteStep step, const std::string&) {
  if (step != AtomicWriteStep::rename) return 0;
  char byte = 1;
  if (::write(gCommitReady, &byte, 1) != 1) return EIO;
  // Closed without a byte: the test gave up on this commit.
  return ::read(gCommitGo, &byte, 1) == 1 ? 0 : EIO;
}

struct HeldCommit {
  pid_t pid = -1;
  int go = -1;  // a byte written here lets the commit go on
  std::filesystem::path temporary;
};

HeldCommit holdACommit(const std::filesystem::path& dir, HKEY key, const char16_t* name, DWORD value) {
  int ready[2];
  int go[2];
  HeldCommit held;
  if (::pipe2(ready, O_CLOEXEC) != 0) return held;
  if (::pipe2(go, O_CLOEXEC) != 0) return held;
  held.pid = ::fork();
  if (held.pid == 0) {
    gCommitReady = ready[1];
    gCommitGo = go[0];
    SetAtomicWriteProbe(holdBeforeRename);
    ::_exit(setDword(key, name, value) == 0 ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(go[0]);
  held.go = go[1];
  char byte = 0;
  const bool holding = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  const std::string prefix = "HKCU.reg.tmp-" + std::to_string(held.pid) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (holding && entry.path().filename().string().starts_with(prefix)) held.temporary = entry.path();
  }
  return held;
}

// True once a thread of this process waits for a flock another holds.
bool waitingForALock() {
  std::ifstream locks("/proc/locks");
  const std::string mine = " " + std::to_string(::getpid()) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(mine) != std::string::npos) return true;
  }
  return false;
}

// Only a commit killed between its temporary file and the rename leaves that
// file; the next write of the hive removes it, and nothing else: not the
// temporary file of a commit that still runs, nor a name of another pattern,
// another hive's, a folder or a link.
TEST_F(RegistryFiles, ATemporaryLeftByAKilledCommitGoesWithTheNextWriteAndNothingElse) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Q");
  ASSERT_EQ(setDword(key, u"Count", 1), 0);
  const std::vector<std::string> otherNames = {
      "HKCU.reg.tmp-12-3.bak", "HKCU.reg.tmp-12-",      "HKCU.reg.tmp--3",
      "HKCU.reg.tmp-x2-3",     "HKCU.reg.tmp-12",       "HKCU.reg.tmp12-3",
      "HKLM.reg.tmp-12-3",     "old-HKCU.reg.tmp-12-3", "notes.txt"};
  for (const std::string& name : otherNames) writeFile(_dir / name, "kept");
  std::filesystem::create_directory(_dir / "HKCU.reg.tmp-20-1");
  const std::filesystem::path linked = _dir / "kept" / "target";
  std::filesystem::create_directories(linked.parent_path());
  writeFile(linked, "kept");
  std::filesystem::create_symlink(linked, _dir / "HKCU.reg.tmp-20-2");

  // A commit that runs holds the lock: the next write waits for it and takes
  // nothing of it before.
  HeldCommit running = holdACommit(_dir, key, u"Other", 2);
  ASSERT_GT(running.pid, 0);
  ASSERT_FALSE(running.temporary.empty());
  LSTATUS written = -1;
  std::thread writer([&] { written = setDword(key, u"Count", 3); });
  const auto deadline = std::chrono::steady_clock::now() + qvtest::kLostEventLimit;
  while (!waitingForALock() && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
  EXPECT_TRUE(waitingForALock());
  EXPECT_TRUE(std::filesystem::exists(running.temporary));
  const char go = 1;
  EXPECT_EQ(::write(running.go, &go, 1), 1);
  ::close(running.go);
  int status = 0;
  ASSERT_EQ(::waitpid(running.pid, &status, 0), running.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  writer.join();
  EXPECT_EQ(written, 0);

  HeldCommit killed = holdACommit(_dir, key, u"Count", 4);
  ASSERT_GT(killed.pid, 0);
  ASSERT_FALSE(killed.temporary.empty());
  ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(killed.pid, &status, 0), killed.pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ::close(killed.go);
  ASSERT_TRUE(std::filesystem::exists(killed.temporary));
  EXPECT_EQ(setDword(key, u"Count", 5), 0);

  EXPECT_FALSE(std::filesystem::exists(killed.temporary));
  for (const std::string& name : otherNames) EXPECT_EQ(readFile(_dir / name), "kept") << name;
  EXPECT_TRUE(std::filesystem::is_directory(_dir / "HKCU.reg.tmp-20-1"));
  EXPECT_TRUE(std::filesystem::is_symlink(_dir / "HKCU.reg.tmp-20-2"));
  EXPECT_EQ(readFile(linked), "kept");
  registryDropCache();
  EXPECT_EQ(dwordOf(key, u"Count"), 5u);
  EXPECT_EQ(dwordOf(key, u"Other"), 2u);
  RegCloseKey(key);
}

}  // namespace
