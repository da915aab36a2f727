// NotesDocument: the note's life, identity, sharing and the error trace.
#include <gtest/gtest.h>

#include <cstring>

#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/notes_document.h"
#include "wrapper_fixture.h"

namespace qvnotes {
namespace {

class DocumentTest : public testing::WrapperFixture {
 protected:
  // Each test gets a fresh mail.nsf. Its documents are destroyed before TearDown closes the
  // handle.
  void SetUp() override {
    WrapperFixture::SetUp();
    _db = createAndOpen("mail.nsf");
  }
  void TearDown() override {
    notes::NSFDbClose(_db);
    WrapperFixture::TearDown();
  }
  // Creates a note, sets Subject and saves it. It returns the id the save assigned, which callers
  // use to open the note again.
  notes::NOTEID savedNote(const std::string& subject) {
    NotesDocument doc(_db);
    EXPECT_EQ(doc.Create(), notes::NOERROR);
    EXPECT_EQ(doc.SetTextProperty("Subject", subject), notes::NOERROR);
    EXPECT_EQ(doc.Save(), notes::NOERROR);
    return doc.GetNoteID();
  }
  notes::DBHANDLE _db = 0;
};

TEST_F(DocumentTest, CreateSaveOpenDelete) {
  const notes::NOTEID id = savedNote("hello");
  ASSERT_NE(id, 0u);
  NotesDocument doc(_db);
  EXPECT_EQ(doc.Open(id), notes::NOERROR);
  std::string subject;
  EXPECT_EQ(doc.GetTextProperty("Subject", &subject), notes::NOERROR);
  EXPECT_EQ(subject, "hello");
  notes::UNID unid;
  ASSERT_TRUE(doc.GetUNID(&unid));

  NotesDocument byUnid(_db);
  // Both flags start true, so the check shows that a successful open by UNID clears code549;
  // code413 is not checked here.
  bool code549 = true, code413 = true;
  EXPECT_EQ(byUnid.Open(&unid, &code549, &code413), notes::NOERROR);
  EXPECT_EQ(byUnid.noteId(), id);
  EXPECT_FALSE(code549);

  EXPECT_EQ(doc.Delete(), notes::NOERROR);
  // Delete also drops the note handle.
  EXPECT_EQ(doc.noteHandle(), 0u);
  byUnid.Close();
  // Once the note is deleted, opening it by UNID fails and sets at least one of the two flags.
  EXPECT_NE(byUnid.Open(&unid, &code549, &code413), notes::NOERROR);
  EXPECT_TRUE(code549 || code413);
}

TEST_F(DocumentTest, GuardsWithoutDatabaseNoteOrId) {
  // A zero database handle makes each call that needs a database return kNoDatabase, and IsDb46
  // return false.
  NotesDocument noDb(0);
  EXPECT_EQ(noDb.Create(), kNoDatabase);
  EXPECT_EQ(noDb.Open(5), kNoDatabase);
  EXPECT_EQ(noDb.ProfileOpen("calendarprofile", ""), kNoDatabase);
  EXPECT_FALSE(noDb.IsDb46());

  NotesDocument doc(_db);
  // A zero note id returns kNoNote, as does the zeroed UNID, which also clears both flags.
  EXPECT_EQ(doc.Open(0u), kNoNote);
  const notes::UNID zero{};
  bool code549 = true, code413 = true;
  EXPECT_EQ(doc.Open(&zero, &code549, &code413), kNoNote);
  EXPECT_FALSE(code549);
  EXPECT_FALSE(code413);
  EXPECT_EQ(doc.Save(), kNoNote);
  // Nothing to delete: no Notes call, result 0.
  notes::testing::failCall("*", notes::ERR_INJECTED_FAULT, 100);
  EXPECT_EQ(doc.Delete(), notes::NOERROR);
  EXPECT_TRUE(doc.ResetUNID());
  notes::testing::clearFaults();
}

TEST_F(DocumentTest, ErrorTrace) {
  NotesDocument doc(_db);
  // The fresh database has no such note, so the trace reads "Err: ", then the Notes text for
  // status(), then the failing method's name in parentheses.
  EXPECT_NE(doc.Open(0x7777u), notes::NOERROR);
  const std::string text = notesErrorText(doc.status());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(doc.errorTrace(), "Err: " + text + " (Open)");

  // Only the latest failure shows; a success clears it.
  EXPECT_NE(doc.Open(0x7778u), notes::NOERROR);
  EXPECT_EQ(doc.errorTrace(), "Err: " + text + " (Open)");
  // status() returns to 0 along with the trace.
  EXPECT_EQ(doc.Create(), notes::NOERROR);
  EXPECT_EQ(doc.errorTrace(), "");
  EXPECT_EQ(doc.status(), 0);
}

// A derived document adds its own words and label as the calendar does.
class LabelledDocument : public NotesDocument {
 public:
  using NotesDocument::NotesDocument;
  // The ErrorStackEntry adds this method's name after the inner one. A message added before it
  // leaves scope appears quoted between the two names, as the test below expects.
  notes::STATUS openOrExplain(notes::NOTEID id) {
    ErrorStackEntry entry(&_errorStack, "openOrExplain");
    _status = Open(id);
    if (_status != 0) _errorStack.AddMessage("cannot open the entry");
    return _status;
  }
  // Without a message, the trace lists only the inner Open and then this method.
  notes::STATUS openNested(notes::NOTEID id) {
    ErrorStackEntry entry(&_errorStack, "openNested");
    return _status = Open(id);
  }
};

TEST_F(DocumentTest, DerivedMethodsExtendTheTrace) {
  LabelledDocument doc(_db);
  EXPECT_NE(doc.openNested(0x7777u), notes::NOERROR);
  const std::string text = notesErrorText(doc.status());
  EXPECT_EQ(doc.errorTrace(), "Err: " + text + " (Open) (openNested)");
  EXPECT_EQ(doc.openOrExplain(0x7777u), 1);
  EXPECT_EQ(doc.errorTrace(), "Err: " + text + " (Open) \"cannot open the entry\" (openOrExplain)");
}

TEST_F(DocumentTest, UseBorrowsAndCopyMakesANewNote) {
  const notes::NOTEID id = savedNote("original");
  NotesDocument owner(_db);
  ASSERT_EQ(owner.Open(id), notes::NOERROR);
  {
    NotesDocument borrower(_db);
    // Use shares the owner's open note: the borrower sees the same id but does not own the note.
    borrower.Use(owner);
    EXPECT_FALSE(borrower.ownsNote());
    EXPECT_EQ(borrower.noteId(), id);
  }
  // The owner's note survived the borrower.
  std::string subject;
  EXPECT_EQ(owner.GetTextProperty("Subject", &subject), notes::NOERROR);
  EXPECT_EQ(subject, "original");

  NotesDocument byHandle(_db);
  // Use also takes a raw note handle. The owner's note still serves Copy after byHandle is closed.
  byHandle.Use(owner.noteHandle(), 0);
  EXPECT_EQ(byHandle.noteId(), id);
  byHandle.Close();

  notes::UNID originalUnid, copyUnid;
  owner.GetUNID(&originalUnid);
  // A document built on no database takes the owner's database from Copy. The copy has no note id
  // and a new UNID until it is saved, and the save stores a separate note.
  NotesDocument copy(0);
  EXPECT_EQ(copy.Copy(owner), notes::NOERROR);
  EXPECT_EQ(copy.databaseHandle(), _db);
  EXPECT_EQ(copy.GetNoteID(), 0u);
  copy.GetUNID(&copyUnid);
  EXPECT_NE(std::memcmp(&originalUnid, &copyUnid, sizeof copyUnid), 0);
  EXPECT_EQ(copy.Save(), notes::NOERROR);
  EXPECT_NE(copy.noteId(), id);
  EXPECT_NE(copy.noteId(), 0u);

  // ResetUNID: the next save stores yet another note.
  EXPECT_TRUE(copy.ResetUNID());
  EXPECT_EQ(copy.noteId(), 0u);
  EXPECT_EQ(copy.Save(), notes::NOERROR);
  notes::ORIGINATORID oid;
  EXPECT_TRUE(copy.GetOID(&oid));
  EXPECT_NE(std::memcmp(&oid, &copyUnid, sizeof copyUnid), 0);
}

TEST_F(DocumentTest, ACopyWhoseIdCannotBeMadeFailsAndSavesNothing) {
  const notes::NOTEID id = savedNote("original");
  NotesDocument owner(_db);
  ASSERT_EQ(owner.Open(id), notes::NOERROR);
  NotesDocument copy(0);
  // When OID generation fails, Copy returns the injected status and holds no note handle.
  notes::testing::failCall("NSFDbGenerateOID");
  EXPECT_EQ(copy.Copy(owner), notes::ERR_INJECTED_FAULT);
  notes::testing::clearFaults();
  EXPECT_EQ(copy.noteHandle(), 0u);
  // No copy to save, least of all over the source under its identity.
  (void)copy.SetTextProperty("Subject", "copy");
  EXPECT_EQ(copy.Save(), kNoNote);
  NotesDocument stored(_db);
  ASSERT_EQ(stored.Open(id), notes::NOERROR);
  std::string subject;
  EXPECT_EQ(stored.GetTextProperty("Subject", &subject), notes::NOERROR);
  EXPECT_EQ(subject, "original");
}

TEST_F(DocumentTest, ProfileNotesAndBuildVersion) {
  NotesDocument profile(_db);
  // The second ProfileOpen finds the same profile under a name in different case, so the number
  // saved through one document reads back through the other.
  EXPECT_EQ(profile.ProfileOpen("calendarprofile", ""), notes::NOERROR);
  EXPECT_EQ(profile.SetNumberProperty("AlarmOffset", std::int32_t{-15}), notes::NOERROR);
  EXPECT_EQ(profile.Save(), notes::NOERROR);
  NotesDocument again(_db);
  EXPECT_EQ(again.ProfileOpen("CalendarProfile", ""), notes::NOERROR);
  std::int32_t offset = 0;
  EXPECT_TRUE(again.GetNumberProperty("AlarmOffset", &offset));
  EXPECT_EQ(offset, -15);

  // IsDb46 is false for the default database class and true for one created as DBCLASS_V4NOTEFILE.
  EXPECT_FALSE(profile.IsDb46());
  notes::DBHANDLE old = createAndOpen("old.nsf", notes::DBCLASS_V4NOTEFILE);
  EXPECT_TRUE(NotesDocument(old).IsDb46());
  notes::NSFDbClose(old);
}

TEST_F(DocumentTest, CopyAndCompareProperties) {
  NotesDocument source(_db), target(_db);
  ASSERT_EQ(source.Create(), notes::NOERROR);
  ASSERT_EQ(target.Create(), notes::NOERROR);
  source.SetTextProperty("A", "alpha");
  source.SetNumberProperty("B", std::int32_t{7});
  target.SetTextProperty("A", "old");
  target.SetTextProperty("C", "gone");

  // CmpProperty gives 1 for the source's "alpha" against the shorter "old". Further down it gives
  // -1 for "alpha" against "alphb", and 1 when the target holds a number under the name or the
  // target handle is zero.
  EXPECT_EQ(source.CmpProperty(target.noteHandle(), "A"), 1);  // lengths differ
  const char* names[] = {"A", "B", "C", nullptr, "Never"};
  // With the last argument true, an item the source lacks (C) is removed from the target. After
  // the copy every listed name compares equal, including ones neither note holds.
  EXPECT_EQ(source.CopyProperties(target.noteHandle(), names, 10, true), notes::NOERROR);
  for (const char* name : {"A", "B", "C", "Never"})
    EXPECT_EQ(source.CmpProperty(target.noteHandle(), name), 0) << name;
  EXPECT_EQ(target.ItemIsPresent("C"), 0u);
  std::string a;
  target.GetTextProperty("A", &a);
  EXPECT_EQ(a, "alpha");

  target.SetTextProperty("A", "alphb");
  EXPECT_EQ(source.CmpProperty(target.noteHandle(), "A"), -1);
  target.SetNumberProperty("A", std::int32_t{1});
  EXPECT_EQ(source.CmpProperty(target.noteHandle(), "A"), 1);
  EXPECT_EQ(source.CmpProperty(0, "A"), 1);
  // With no target note, CopyProperties returns kNoNote.
  EXPECT_EQ(source.CopyProperties(0, names, -1, false), kNoNote);
  // Copying onto its own note keeps the item.
  EXPECT_EQ(source.CopyProperty(source.noteHandle(), "A", true), notes::NOERROR);
  EXPECT_NE(source.ItemIsPresent("A"), 0u);
}

}  // namespace
}  // namespace qvnotes
