// A fresh data folder with its notes.ini and a started runtime, on a manual
// clock, for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes/timedate.h"
#include "win/clock.h"
#include "win/testing/temp_folder.h"

namespace notes::test {

// Gives each test a data folder of its own with a runtime started on it; every database path a
// test names goes to this one runtime.
class NotesFixture : public ::testing::Test {
 protected:
  // The folder and its local subfolder are made, and QV_NOTES_DATA is pointed at the folder,
  // before the runtime starts. The notes.ini uses CR LF line breaks. A failed start is fatal, so
  // no test body runs without a runtime.
  void SetUp() override {
    _folder.emplace("qv_notes");
    _dir = _folder->path();
    setenv("QV_NOTES_DATA", _dir.c_str(), 1);
    std::filesystem::create_directories(_dir / "local");
    writeIni("[Notes]\r\nKeyFilename=user.id\r\nTimeZone=0\r\nDST=0\r\n");
    ASSERT_EQ(NotesInitIni(iniPath().c_str()), NOERROR);
  }

  // Injected faults and hooks are cleared before the runtime ends so none carries into the next
  // test. Tests that end the runtime themselves start it again first, because NotesTerm runs here
  // in every case. The folder is removed only after the runtime has ended.
  void TearDown() override {
    testing::clearFaults();
    testing::setUpdateInterruptHook(nullptr);
    testing::setIniStatHook(nullptr);
    NotesTerm();
    _folder.reset();
  }

  // Opened in binary mode so the CR LF pairs reach the file unchanged; trunc replaces the whole
  // file, which may then be shorter than before.
  void writeIni(const std::string& text) {
    std::ofstream out(iniPath(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  [[nodiscard]] std::string iniPath() const { return (_dir / "notes.ini").string(); }
  // Ends the runtime and starts it again on the same data folder: what a
  // fresh process would find stored.
  [[nodiscard]] STATUS restartNotes() {
    NotesTerm();
    return NotesInitIni(iniPath().c_str());
  }
  [[nodiscard]] const std::filesystem::path& dir() const { return _dir; }

  void addServer(const std::string& folder) {
    std::filesystem::create_directories(_dir / "servers" / folder);
  }

  // Failures are recorded with EXPECT, so the test goes on; if the open fails, the handle returned
  // is 0.
  DBHANDLE createAndOpen(const std::string& path, WORD dbClass = DBCLASS_NOTEFILE) {
    EXPECT_EQ(NSFDbCreate(path.c_str(), dbClass, FALSE), NOERROR);
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpenExtended(path.c_str(), DBOPEN_CLUSTER_FAILOVER, 0, nullptr, &db, nullptr, nullptr),
              NOERROR);
    return db;
  }

  // Built before SetUp and destroyed after TearDown, so the manual clock stays installed across
  // the whole test.
  win::ScopedClock _clock{std::make_shared<win::ManualClock>()};

 private:
  // Held in an optional so TearDown can delete the folder right after NotesTerm, not when the
  // fixture is destroyed.
  std::optional<win::testing::TempFolder> _folder;
  std::filesystem::path _dir;
};

// Compares all four words one by one; a UNID with any single word different is not the same.
inline bool sameUnid(const UNID& a, const UNID& b) {
  return a.File.Innards[0] == b.File.Innards[0] && a.File.Innards[1] == b.File.Innards[1] &&
         a.Note.Innards[0] == b.Note.Innards[0] && a.Note.Innards[1] == b.Note.Innards[1];
}

// The UNID is the File and Note parts of the note's originator id; the status of the info call is
// not checked.
inline UNID unidOf(NOTEHANDLE note) {
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  return UNID{oid.File, oid.Note};
}

}  // namespace notes::test

#include <utility>
#include <vector>

#include "notes/nsfitem.h"

namespace notes::test {

// A text or text-list item to write (a list when it has several values).
struct TextItem {
  std::string name;
  std::vector<std::string> values;
};

// An item with one value becomes a text item; an item with more values becomes a list appended
// entry by entry. For example, {"Cats", {"a", "b"}} makes a two-entry list, and an item with no
// values writes nothing. Lengths are cast to WORD.
inline NOTEID addNote(DBHANDLE db, const std::vector<TextItem>& items, WORD noteClass = NOTE_CLASS_DOCUMENT) {
  NOTEHANDLE note = 0;
  EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
  NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
  for (const auto& item : items) {
    if (item.values.size() == 1) {
      NSFItemSetText(note, item.name.c_str(), item.values[0].data(),
                     static_cast<WORD>(item.values[0].size()));
    } else {
      for (const auto& v : item.values) {
        NSFItemAppendTextList(note, item.name.c_str(), v.data(), static_cast<WORD>(v.size()), TRUE);
      }
    }
  }
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  return id;
}

// A view or folder design note.
inline NOTEID addView(DBHANDLE db, const std::string& title, const std::string& selection,
                      const std::vector<std::string>& columns, const std::string& flags = "",
                      const std::string& viewFlags = "") {
  // Only $TITLE is always written; each optional item is left out when its string is empty.
  // Columns are appended after the first save by reopening the note, one $Columns list entry per
  // column.
  std::vector<TextItem> items = {{"$TITLE", {title}}};
  if (!flags.empty()) items.push_back({"$Flags", {flags}});
  if (!selection.empty()) items.push_back({"$SelectionFormula", {selection}});
  if (!viewFlags.empty()) items.push_back({"$ViewFlags", {viewFlags}});
  NOTEID id = addNote(db, items, NOTE_CLASS_VIEW);
  if (!columns.empty()) {
    NOTEHANDLE note = 0;
    NSFNoteOpen(db, id, 0, &note);
    for (const auto& c : columns)
      NSFItemAppendTextList(note, "$Columns", c.data(), static_cast<WORD>(c.size()), TRUE);
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
  }
  return id;
}

}  // namespace notes::test
