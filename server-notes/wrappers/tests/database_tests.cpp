// NotesDB and the logged database open and close.
#include <gtest/gtest.h>

#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/notes_db.h"
#include "qvnotes/status_codes.h"
#include "wrapper_fixture.h"

namespace qvnotes {
namespace {

using testing::lineWith;

class DatabaseTest : public testing::WrapperFixture {
 protected:
  // Creates a note whose Form item holds form, saves it and returns the id the save gave it. The
  // EXPECTs record a failed create or update without stopping the test.
  notes::NOTEID addMemo(notes::DBHANDLE db, const std::string& form) {
    notes::NOTEHANDLE note = 0;
    EXPECT_EQ(notes::NSFNoteCreate(db, &note), notes::NOERROR);
    notes::NSFItemSetText(note, "Form", form.c_str(), static_cast<notes::WORD>(form.size()));
    EXPECT_EQ(notes::NSFNoteUpdate(note, 0), notes::NOERROR);
    notes::NOTEID id = 0;
    notes::NSFNoteGetInfo(note, notes::_NOTE_ID, &id);
    notes::NSFNoteClose(note);
    return id;
  }
};

// Each expected line starts with the level and a space that the captured Log adds: 4 for the open
// and close lines, 2 for the failed open.
TEST_F(DatabaseTest, OpenAndCloseAreLoggedWithHandleAndThread) {
  ASSERT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, notes::FALSE), notes::NOERROR);
  notes::DBHANDLE db = 0;
  ASSERT_EQ(openNotesDatabase("mail.nsf", notes::DBOPEN_CLUSTER_FAILOVER, &db), notes::NOERROR);
  const std::string opened = lineWith("LM_6002");
  // rfind from position 0 matches only at the start, so the line must begin with this text; the
  // thread id after it is not compared.
  EXPECT_EQ(
      opened.rfind(
          "4 LM_6002\tOpened Notes database mail.nsf with handle " + std::to_string(db) + ", in thread ", 0),
      0u)
      << opened;
  EXPECT_EQ(closeNotesDatabase(db), notes::NOERROR);
  EXPECT_NE(lineWith("4 LM_6003\tClosing Notes database with handle " + std::to_string(db)), "");
  EXPECT_EQ(lineWith("LM_6502"), "");

  // A failing close is logged with the Notes text and still returns the status.
  notes::STATUS status = closeNotesDatabase(db);
  // The handle was already closed above, so this second close fails.
  EXPECT_NE(status, notes::NOERROR);
  const std::string failed = lineWith("LM_6502");
  // The failure line must quote notesErrorText for the same status, and the next check keeps this
  // from passing on an empty text.
  EXPECT_NE(failed.find("Lotus error message: " + notesErrorText(status)), std::string::npos) << failed;
  EXPECT_FALSE(notesErrorText(status).empty());

  notes::DBHANDLE missing = 0;
  status = openNotesDatabase("nowhere.nsf", 0, &missing);
  // ERR reduces the status to its error code before the comparison.
  EXPECT_EQ(notes::ERR(status), notes::ERR_DB_NOT_FOUND);
  EXPECT_NE(lineWith("2 LM_6501\tError opening database nowhere.nsf, in thread "), "");
}

TEST_F(DatabaseTest, AttachedHandlesAreBorrowedOwnedOnesClosed) {
  notes::DBHANDLE db = createAndOpen("mail.nsf");
  {
    NotesDB wrapper;
    // After Attach, the wrapper is open but does not own the handle. After Close, ownsHandle reads
    // true while nothing is open, and the second Attach leaves it borrowing again when it is
    // destroyed.
    wrapper.Attach(db);
    EXPECT_TRUE(wrapper.IsOpen());
    EXPECT_FALSE(wrapper.ownsHandle());
    wrapper.Close();
    EXPECT_FALSE(wrapper.IsOpen());
    EXPECT_TRUE(wrapper.ownsHandle());
    wrapper.Attach(db);
  }
  // Still open after Close and destruction of the borrower.
  notes::WORD version = 0;
  EXPECT_EQ(notes::NSFDbGetBuildVersion(db, &version), notes::NOERROR);
  testing::clearLog();
  {
    // Built with a path, an empty server and the handle, the wrapper owns it: leaving scope logs
    // LM_6003, and the handle stops working.
    NotesDB owner("mail.nsf", "", db);
    EXPECT_EQ(owner.networkPath(), "mail.nsf");
  }
  EXPECT_NE(lineWith("LM_6003"), "");
  EXPECT_NE(notes::NSFDbGetBuildVersion(db, &version), notes::NOERROR);

  NotesDB empty;
  // Attaching a zero handle leaves nothing open, so Close has nothing to close and lastStatus
  // stays 0.
  empty.Attach(0);
  EXPECT_TRUE(empty.ownsHandle());
  empty.Close();
  EXPECT_EQ(empty.lastStatus(), 0);
}

TEST_F(DatabaseTest, NetworkPathJoinsServerAndPath) {
  // The server and path are joined by "!!". An empty path gives an empty result even when a server
  // is set. A zero handle is enough here because nothing is opened.
  NotesDB onServer("dummyDBName", "dummyServerName", 0);
  EXPECT_EQ(onServer.networkPath(), "dummyServerName!!dummyDBName");
  NotesDB noPath("", "Mail/Acme", 0);
  EXPECT_EQ(noPath.networkPath(), "");
}

TEST_F(DatabaseTest, DeleteNote) {
  NotesDB none;
  // Without an open database, DeleteNote returns kNoDatabaseToDelete.
  EXPECT_EQ(none.DeleteNote(4, 0), kNoDatabaseToDelete);
  NotesDB db("mail.nsf", "", createAndOpen("mail.nsf"));
  notes::NOTEID id = addMemo(db.handle(), "Memo");
  EXPECT_EQ(db.DeleteNote(id, 0), notes::NOERROR);
  // Deleting the same id again fails, and lastStatus then holds the code that ERR takes from a
  // further attempt's status.
  EXPECT_NE(db.DeleteNote(id, 0), notes::NOERROR);
  EXPECT_EQ(db.lastStatus(), notes::ERR(db.DeleteNote(id, 0)));
}

TEST_F(DatabaseTest, SearchAppendsMatchesInOrder) {
  NotesDB db("mail.nsf", "", createAndOpen("mail.nsf"));
  notes::NOTEID first = addMemo(db.handle(), "Memo");
  addMemo(db.handle(), "Appointment");
  notes::NOTEID third = addMemo(db.handle(), "Memo");

  // The list starts with 99 to show that matches are appended after existing entries, in note
  // order, and that the Appointment is skipped. A second search appends both matches again, which
  // makes 5 entries.
  std::list<notes::NOTEID> ids = {99};
  EXPECT_EQ(db.SearchByFormula(LmbcsText("Form = \"Memo\""), &ids, notes::NOTE_CLASS_DOCUMENT),
            notes::NOERROR);
  EXPECT_EQ(ids, (std::list<notes::NOTEID>{99, first, third}));
  EXPECT_EQ(db.SearchByFormula(LmbcsText("Form = \"Memo\""), &ids, notes::NOTE_CLASS_DOCUMENT),
            notes::NOERROR);
  EXPECT_EQ(ids.size(), 5u);

  std::list<notes::NOTEID> none;
  // A formula that matches nothing still returns NOERROR and adds nothing.
  EXPECT_EQ(db.SearchByFormula(LmbcsText("Form = \"Nothing\""), &none, notes::NOTE_CLASS_DOCUMENT),
            notes::NOERROR);
  EXPECT_TRUE(none.empty());
}

TEST_F(DatabaseTest, SearchFailures) {
  NotesDB db("mail.nsf", "", createAndOpen("mail.nsf"));
  addMemo(db.handle(), "Memo");
  std::list<notes::NOTEID> ids;
  // The formula lacks its closing quote, so compilation fails. The error is returned and logged,
  // but no ids are added and lastStatus stays 0.
  notes::STATUS status = db.SearchByFormula(LmbcsText("Form = \"Memo"), &ids, notes::NOTE_CLASS_DOCUMENT);
  EXPECT_EQ(notes::ERR(status), notes::ERR_FORMULA_COMPILATION);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(db.lastStatus(), 0);
  const std::string line = lineWith("Error compiling formula");
  // The log line has level 2, quotes the formula as given, and carries the error code, line and
  // column.
  EXPECT_EQ(line.rfind("2 Error compiling formula Form = \"Memo (error=", 0), 0u) << line;
  EXPECT_NE(line.find("(line=1) (column="), std::string::npos) << line;

  // Without a database the formula is still compiled (and released).
  NotesDB none;
  // The open-handle count must be the same after the call that returns kNoDatabase.
  const int handles = notes::testing::openHandleCount();
  EXPECT_EQ(none.SearchByFormula(LmbcsText("Form = \"Memo\""), &ids, notes::NOTE_CLASS_DOCUMENT),
            kNoDatabase);
  EXPECT_EQ(notes::testing::openHandleCount(), handles);
  EXPECT_TRUE(ids.empty());
}

}  // namespace
}  // namespace qvnotes
