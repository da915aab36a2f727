#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "notes/idtable.h"
#include "notes/memory.h"
#include "notes/osenv.h"
#include "notes_fixture.h"
#include "win/atomic_file.h"
#include "win/testing/ansi_code_page.h"

namespace notes::test {
namespace {

class RuntimeTest : public NotesFixture {};

TEST_F(RuntimeTest, CallsFromAThreadOutsideTheRuntimeFail) {
  DHANDLE table = 0;
  STATUS outside = NOERROR, inside = NOERROR, afterTerm = NOERROR;
  std::thread worker([&] {
    outside = IDCreateTable(0, &table);
    EXPECT_EQ(NotesInitThread(), NOERROR);
    inside = IDCreateTable(0, &table);
    NotesTermThread();
    afterTerm = IDDestroyTable(table);
  });
  worker.join();
  EXPECT_EQ(outside, ERR_THREAD_NOT_INITIALIZED);
  EXPECT_EQ(inside, NOERROR);
  EXPECT_EQ(afterTerm, ERR_THREAD_NOT_INITIALIZED);
  EXPECT_EQ(IDDestroyTable(table), NOERROR);  // the starting thread is inside
}

TEST_F(RuntimeTest, NothingWorksAfterTheRuntimeEnds) {
  NotesTerm();
  DHANDLE table = 0;
  EXPECT_EQ(IDCreateTable(0, &table), ERR_NOT_INITIALIZED);
  EXPECT_EQ(NotesInitThread(), ERR_NOT_INITIALIZED);
  ASSERT_EQ(NotesInitIni(iniPath().c_str()), NOERROR);  // for TearDown
}

// The program names a notes.ini in its native code page: in Windows-1252
// a folder of accented letters is the folder the file system knows by its
// UTF-8 name.
TEST_F(RuntimeTest, ANotesIniNamedInTheNativeCodePageIsFound) {
  const win::testing::AnsiCodePagePin windows1252;
  std::filesystem::create_directories(dir() / "Müller & Söhne");
  std::ofstream(dir() / "Müller & Söhne" / "notes.ini", std::ios::binary) << "[Notes]\r\nMarker=found\r\n";
  NotesTerm();
  ASSERT_EQ(NotesInitIni((dir().string() + "/M\xFCller & S\xF6hne/notes.ini").c_str()), NOERROR);
  char value[MAXENVVALUE + 1] = {};
  EXPECT_TRUE(OSGetEnvironmentString("Marker", value, MAXENVVALUE));
  EXPECT_STREQ(value, "found");
  OSSetEnvironmentVariable("Written", "1");
  EXPECT_FALSE(std::filesystem::exists(dir().string() + "/M\xFCller & S\xF6hne"));
  EXPECT_TRUE(std::filesystem::exists(dir() / "Müller & Söhne" / "notes.ini"));
  NotesTerm();
  ASSERT_EQ(NotesInitIni(iniPath().c_str()), NOERROR);  // for TearDown
}

TEST_F(RuntimeTest, EndingTheRuntimeReleasesEverything) {
  DBHANDLE db = createAndOpen("a.nsf");
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
  EXPECT_GE(testing::openHandleCount(), 2);
  NotesTerm();
  ASSERT_EQ(NotesInitIni(iniPath().c_str()), NOERROR);
  EXPECT_EQ(testing::openHandleCount(), 0);
  EXPECT_EQ(NSFNoteClose(note), ERR_INVALID_HANDLE);
}

TEST_F(RuntimeTest, InjectedFaultsHitTheNamedCallAfterTheSkippedOnes) {
  DHANDLE table = 0;
  testing::failCall("IDCreateTable", ERR_MEMORY, 1, 1);
  EXPECT_EQ(IDCreateTable(0, &table), NOERROR);
  EXPECT_EQ(IDDestroyTable(table), NOERROR);
  EXPECT_EQ(IDCreateTable(0, &table), ERR_MEMORY);
  EXPECT_EQ(IDCreateTable(0, &table), NOERROR);
  EXPECT_EQ(IDDestroyTable(table), NOERROR);
}

TEST_F(RuntimeTest, StatusTextsIgnoreTheFlagBits) {
  char text[256];
  ASSERT_GT(OSLoadString(nullptr, ERR_DB_NOT_FOUND | STS_REMOTE, text, sizeof text), 0);
  EXPECT_STREQ(text, "File does not exist");
  char small[5];
  EXPECT_EQ(OSLoadString(nullptr, ERR_DB_NOT_FOUND, small, sizeof small), 4);
  EXPECT_STREQ(small, "File");
  OSLoadString(nullptr, 0x3333, text, sizeof text);
  EXPECT_STREQ(text, "Unknown error 0x3333");
}

TEST_F(RuntimeTest, NoteOpenExtCanBeReportedMissing) {
  EXPECT_TRUE(isNoteOpenExtExported());
  setNoteOpenExtExported(false);
  DBHANDLE db = createAndOpen("a.nsf");
  NOTEHANDLE note = 0;
  EXPECT_EQ(NSFNoteOpenExt(db, 4, 0, &note), ERR_NOT_IMPLEMENTED);
  setNoteOpenExtExported(true);
  EXPECT_EQ(NSFNoteOpenExt(db, 4, 0, &note), ERR_NOTE_NOT_FOUND);
}

TEST_F(RuntimeTest, IniVariablesReadAndWriteTheFile) {
  char value[MAXENVVALUE + 1];
  EXPECT_TRUE(OSGetEnvironmentString("keyfilename", value, MAXENVVALUE));
  EXPECT_STREQ(value, "user.id");
  EXPECT_FALSE(OSGetEnvironmentString("Location", value, MAXENVVALUE));
  EXPECT_STREQ(value, "");

  OSSetEnvironmentVariable("Location", "Office,1,2");
  OSSetEnvironmentVariable("KEYFILENAME", "other.id");
  EXPECT_TRUE(OSGetEnvironmentString("Location", value, MAXENVVALUE));
  EXPECT_STREQ(value, "Office,1,2");
  // A value may not smuggle in another variable.
  OSSetEnvironmentVariable("names", "names.nsf\r\nKeyFilename=evil.id");
  EXPECT_TRUE(OSGetEnvironmentString("KeyFilename", value, MAXENVVALUE));
  EXPECT_STREQ(value, "other.id");

  std::ifstream in(iniPath());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("KeyFilename=other.id"), std::string::npos);  // replaced in place
  EXPECT_EQ(text.str().find("user.id"), std::string::npos);
  EXPECT_EQ(OSGetEnvironmentLong("TimeZone"), 0);
}

// A value cannot start a line of its own, whatever line break it holds: no
// second variable comes of it, and the variable keeps what came before.
TEST_F(RuntimeTest, ALineBreakInAValueAddsNoVariable) {
  char value[MAXENVVALUE + 1];
  for (const char* lineBreak : {"\n", "\r", "\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(lineBreak)));
    OSSetEnvironmentVariable("Location", (std::string("Office") + lineBreak + "Forged=1").c_str());
    EXPECT_FALSE(OSGetEnvironmentString("Forged", value, MAXENVVALUE));
    ASSERT_TRUE(OSGetEnvironmentString("Location", value, MAXENVVALUE));
    EXPECT_STREQ(value, "Office");
    std::ifstream in(iniPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("Forged"), std::string::npos);
  }
}

TEST_F(RuntimeTest, IniValuesAreCutToTheBuffer) {
  OSSetEnvironmentVariable("Long", std::string(300, 'x').c_str());
  char value[MAXENVVALUE + 1];
  ASSERT_TRUE(OSGetEnvironmentString("Long", value, MAXENVVALUE));
  EXPECT_EQ(std::string(value).size(), MAXENVVALUE);
}

// Another program's writes are seen by the next call: one in the same clock
// tick as the last read, and one that keeps the size and puts the old
// modification time back on a file that had settled.
TEST_F(RuntimeTest, IniChangesByAnotherProgramAreSeenAtOnce) {
  char value[MAXENVVALUE + 1];
  writeIni("[Notes]\r\nLocation=Office\r\n");
  ASSERT_TRUE(OSGetEnvironmentString("Location", value, MAXENVVALUE));
  EXPECT_STREQ(value, "Office");
  writeIni("[Notes]\r\nLocation=Travel\r\n");
  ASSERT_TRUE(OSGetEnvironmentString("Location", value, MAXENVVALUE));
  EXPECT_STREQ(value, "Travel");

  const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, iniPath().c_str(), longAgo, 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the file settles
  ASSERT_TRUE(OSGetEnvironmentString("Location", value, MAXENVVALUE));
  ASSERT_TRUE(OSGetEnvironmentString("Location", value, MAXENVVALUE));  // as kept
  EXPECT_STREQ(value, "Travel");
  {
    std::fstream inPlace(iniPath(), std::ios::binary | std::ios::in | std::ios::out);
    inPlace.seekp(static_cast<std::streamoff>(std::string("[Notes]\r\nLocation=").size()));
    inPlace << "Remote";
  }
  ASSERT_EQ(utimensat(AT_FDCWD, iniPath().c_str(), longAgo, 0), 0);
  ASSERT_TRUE(OSGetEnvironmentString("Location", value, MAXENVVALUE));
  EXPECT_STREQ(value, "Remote");
}

// On a file system that keeps coarse times, a change made in the same clock
// tick as the last read leaves the stat as it was: lines read then are not
// kept, so the change is seen. The hook stands in for such a file system with
// both writes of the test in one tick, however slowly the test runs: every
// stat shows the same times, a 2 s tick that has not ended at any read (it
// lies a day ahead of the clock the runtime reads).
timespec gPinnedTick{};

TEST_F(RuntimeTest, IniChangesWithinTheClockTickOfTheLastReadAreSeen) {
  timespec now{};
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
  gPinnedTick = {(now.tv_sec + 86400) & ~1L, 0};
  auto oneTick = [](struct stat* s) { s->st_mtim = s->st_ctim = gPinnedTick; };
  testing::setIniStatHook(oneTick);
  auto statOf = [&](struct stat* s) {
    ASSERT_EQ(::stat(iniPath().c_str(), s), 0);
    oneTick(s);
  };
  char value[MAXENVVALUE + 1];
  writeIni("[Notes]\r\nLocation=Office\r\n");
  struct stat before {};
  statOf(&before);
  ASSERT_TRUE(OSGetEnvironmentString("Location", value, MAXENVVALUE));
  EXPECT_STREQ(value, "Office");
  writeIni("[Notes]\r\nLocation=Travel\r\n");  // in place, the same size
  struct stat after {};
  statOf(&after);
  // The stat shows the file as it was at the read.
  ASSERT_EQ(before.st_ino, after.st_ino);
  ASSERT_EQ(before.st_size, after.st_size);
  ASSERT_TRUE(OSGetEnvironmentString("Location", value, MAXENVVALUE));
  EXPECT_STREQ(value, "Travel");
  testing::setIniStatHook(nullptr);
}

TEST_F(RuntimeTest, IdTablesKeepIdsInOrder) {
  DHANDLE table = 0;
  ASSERT_EQ(IDCreateTable(0, &table), NOERROR);
  BOOL inserted = FALSE;
  for (DWORD id : {12u, 4u, 8u}) ASSERT_EQ(IDInsert(table, id, &inserted), NOERROR);
  IDInsert(table, 8, &inserted);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(IDEntries(table), 3u);
  EXPECT_TRUE(IDIsPresent(table, 8));
  std::vector<DWORD> seen;
  DWORD id = 0;
  for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id)) seen.push_back(id);
  EXPECT_EQ(seen, (std::vector<DWORD>{4, 8, 12}));
  EXPECT_EQ(IDDestroyTable(table), NOERROR);
  EXPECT_EQ(IDDestroyTable(table), ERR_INVALID_HANDLE);
}

TEST_F(RuntimeTest, MemoryObjectsLockToTheirBytes) {
  DHANDLE memory = 0;
  ASSERT_EQ(OSMemAlloc(0, 16, &memory), NOERROR);
  auto* bytes = static_cast<char*>(OSLockObject(memory));
  ASSERT_NE(bytes, nullptr);
  bytes[3] = 'x';
  EXPECT_EQ(OSLockBlock<char>(BLOCKID{memory, 3})[0], 'x');
  EXPECT_TRUE(OSUnlockObject(memory));
  EXPECT_EQ(OSMemFree(memory), NOERROR);
  EXPECT_EQ(OSLockObject(memory), nullptr);
  EXPECT_EQ(OSMemFree(memory), ERR_INVALID_HANDLE);
}

// A notes.ini that is there but cannot be read is never replaced by a file
// holding only the variable written: the write is refused and the file (here
// a link to what cannot be read) stays as it was.
TEST_F(RuntimeTest, ANotesIniThatCannotBeReadIsNotReplacedByAWrite) {
  const std::filesystem::path ini = iniPath();
  const std::filesystem::path folder = ini.parent_path() / "a-folder";
  std::filesystem::create_directories(folder);
  // A folder, what fails with EIO, and a link to itself (ELOOP).
  for (const std::filesystem::path& unreadable :
       {folder, std::filesystem::path("/proc/self/mem"), std::filesystem::path("notes.ini")}) {
    SCOPED_TRACE(unreadable.string());
    std::filesystem::remove(ini);
    std::filesystem::create_symlink(unreadable, ini);
    ::testing::internal::CaptureStderr();
    OSSetEnvironmentVariable("Location", "Home");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::is_symlink(ini));
    EXPECT_EQ(std::filesystem::read_symlink(ini), unreadable);
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

std::string notesIniText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int failNotesIniWrite(win::AtomicWriteStep step, const std::string&) {
  return step == win::AtomicWriteStep::write ? ENOSPC : 0;
}

// A notes.ini that cannot be replaced (a full disk) stays as it was, and the
// write, which answers nothing, says so on standard error.
TEST_F(RuntimeTest, ANotesIniThatCannotBeReplacedStaysAndTheFailureIsTold) {
  OSSetEnvironmentVariable("Location", "Office");
  const std::string before = notesIniText(iniPath());
  win::SetAtomicWriteProbe(failNotesIniWrite);
  ::testing::internal::CaptureStderr();
  OSSetEnvironmentVariable("Location", "Island");
  const std::string err = ::testing::internal::GetCapturedStderr();
  win::SetAtomicWriteProbe(nullptr);
  EXPECT_EQ(notesIniText(iniPath()), before);
  EXPECT_NE(err.find("cannot be written"), std::string::npos) << err;
  EXPECT_NE(err.find(std::strerror(ENOSPC)), std::string::npos) << err;
  EXPECT_NE(err.find("Location"), std::string::npos) << err;

  ::testing::internal::CaptureStderr();
  OSSetEnvironmentVariable("Location", "Island");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(notesIniText(iniPath()).find("Location=Island\r\n"), std::string::npos)
      << notesIniText(iniPath());
}

}  // namespace
}  // namespace notes::test
