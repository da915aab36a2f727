// A fresh data folder with its notes.ini and a started runtime, on a manual
// clock, for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes/timedate.h"
#include "win/clock.h"

namespace notes::test {

class NotesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv_notes_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _dir = pattern;
    setenv("QV_NOTES_DATA", _dir.c_str(), 1);
    std::filesystem::create_directories(_dir / "local");
    writeIni("[Notes]\r\nKeyFilename=user.id\r\nTimeZone=0\r\nDST=0\r\n");
    ASSERT_EQ(NotesInitIni(iniPath().c_str()), NOERROR);
  }

  void TearDown() override {
    testing::clearFaults();
    testing::setUpdateInterruptHook(nullptr);
    NotesTerm();
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
  }

  void writeIni(const std::string& text) {
    std::ofstream out(iniPath(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  [[nodiscard]] std::string iniPath() const { return (_dir / "notes.ini").string(); }
  [[nodiscard]] const std::filesystem::path& dir() const { return _dir; }

  void addServer(const std::string& folder) { std::filesystem::create_directories(_dir / "servers" / folder); }

  DBHANDLE createAndOpen(const std::string& path, WORD dbClass = DBCLASS_NOTEFILE) {
    EXPECT_EQ(NSFDbCreate(path.c_str(), dbClass, FALSE), NOERROR);
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpenExtended(path.c_str(), DBOPEN_CLUSTER_FAILOVER, 0, nullptr, &db, nullptr, nullptr),
              NOERROR);
    return db;
  }

  win::ScopedClock _clock{std::make_shared<win::ManualClock>()};

 private:
  std::filesystem::path _dir;
};

inline bool sameUnid(const UNID& a, const UNID& b) {
  return a.File.Innards[0] == b.File.Innards[0] && a.File.Innards[1] == b.File.Innards[1] &&
         a.Note.Innards[0] == b.Note.Innards[0] && a.Note.Innards[1] == b.Note.Innards[1];
}

inline UNID unidOf(NOTEHANDLE note) {
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  return UNID{oid.File, oid.Note};
}

}  // namespace notes::test
