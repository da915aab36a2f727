// Location documents of the local address book and the current Notes user.
#include <gtest/gtest.h>

#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/security.h"
#include "qvnotes/location_documents.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/notes_document.h"
#include "ui/dialog.h"
#include "ui/test_driver.h"
#include "wrapper_fixture.h"

namespace qvnotes {
namespace {

// Each test starts with a names.nsf holding a ($Locations) view that selects Form "Location"
// documents. It also holds Office (type 1), Home (type 3), an unnamed type 1 document and Annex, a
// response to Office.
class LocationTest : public testing::WrapperFixture {
 protected:
  void SetUp() override {
    WrapperFixture::SetUp();
    notes::DBHANDLE book = createAndOpen("names.nsf");
    NotesDocument view(book);
    ASSERT_EQ(view.Create(), notes::NOERROR);
    const notes::WORD viewClass = notes::NOTE_CLASS_VIEW;
    // The note class is set to view before saving, so the saved note is a view rather than a
    // document.
    notes::NSFNoteSetInfo(view.noteHandle(), notes::_NOTE_CLASS, &viewClass);
    view.SetTextProperty("$TITLE", "Locations|($Locations)");
    view.SetTextProperty("$SelectionFormula", "Form = \"Location\"");
    view.SetTextListProperty("$Columns", {"Name"}, true);
    ASSERT_EQ(view.Save(), notes::NOERROR);

    const notes::NOTEID office = addLocation(book, "Office", "1");
    addLocation(book, "Home", "3");
    // This document has no Name item and is missing from the listed names.
    addLocation(book, "", "1");
    // A response document is never a Location of its own.
    NotesDocument parent(book);
    ASSERT_EQ(parent.Open(office), notes::NOERROR);
    notes::UNID parentUnid;
    parent.GetUNID(&parentUnid);
    NotesDocument response(book);
    response.Create();
    response.SetTextProperty("Form", "Location");
    response.SetTextProperty("Name", "Annex");
    response.SetTextProperty("LocationType", "3");
    // The $REF to Office's UNID makes Annex a response. The tests show it is neither listed nor
    // opened as the current Location.
    response.SetRefList("$REF", {parentUnid}, notes::ITEM_SUMMARY);
    ASSERT_EQ(response.Save(), notes::NOERROR);
    parent.Close();
    response.Close();
    // The book is closed again, so every test opens it only through the calls under test.
    notes::NSFDbClose(book);
  }

  // The Name item is written only for a non-empty name.
  static notes::NOTEID addLocation(notes::DBHANDLE book, const std::string& name, const std::string& type) {
    NotesDocument doc(book);
    EXPECT_EQ(doc.Create(), notes::NOERROR);
    doc.SetTextProperty("Form", "Location");
    if (!name.empty()) doc.SetTextProperty("Name", name);
    doc.SetTextProperty("LocationType", type);
    EXPECT_EQ(doc.Save(), notes::NOERROR);
    return doc.noteId();
  }
};

TEST_F(LocationTest, ListsNamedLocationsAndSelectsTheCurrentOne) {
  // Only Home and Office are listed: the unnamed document and the response are left out.
  EXPECT_EQ(listLocationNames(), (std::vector<std::string>{"Home", "Office"}));
  // The walk opens and closes the address book with log lines.
  EXPECT_NE(testing::lineWith("LM_6002\tOpened Notes database names.nsf"), "");
  EXPECT_NE(testing::lineWith("LM_6003"), "");

  // Only the part before the first comma, "Office", names the Location that the combo box selects.
  notes::OSSetEnvironmentVariable("Location", "Office,2,CN=Jane Doe/O=Acme");
  ui::TestDriver driver;
  ui::Dialog dialog(ui::DialogTemplate(104, u"Login").add(ui::ControlKind::ComboBox, 1006));
  dialog.create();
  fillLocationCombo(dialog.comboBox(1006));
  EXPECT_EQ(dialog.comboBox(1006).count(), 2);
  EXPECT_EQ(dialog.comboBox(1006).text(), u"Office");
}

TEST_F(LocationTest, CurrentLocationDocument) {
  // The count taken here is compared at the end to show that every handle opened in between was
  // closed.
  const int handles = notes::testing::openHandleCount();
  notes::OSSetEnvironmentVariable("Location", "Home,3");
  notes::DBHANDLE db = 0;
  notes::NOTEHANDLE note = 0;
  ASSERT_TRUE(openCurrentLocationNote(&db, &note));
  std::string type;
  EXPECT_TRUE(getNoteItemText(note, "LocationType", &type));
  EXPECT_EQ(type, "3");
  EXPECT_FALSE(getNoteItemText(note, "Missing", &type));
  EXPECT_EQ(type, "");
  closeNoteAndDatabase(db, note);
  // closeNoteAndDatabase resets both handles to 0.
  EXPECT_EQ(db, 0u);
  EXPECT_EQ(note, 0u);
  // Home is stored with LocationType "3".
  EXPECT_TRUE(isLocationTypeThree());

  notes::OSSetEnvironmentVariable("Location", "Office");
  EXPECT_FALSE(isLocationTypeThree());
  // Annex exists only as a response and Nowhere not at all, so neither opens as the current
  // Location.
  for (const char* absent : {"Annex", "Nowhere"}) {
    notes::OSSetEnvironmentVariable("Location", absent);
    EXPECT_FALSE(openCurrentLocationNote(&db, &note)) << absent;
    EXPECT_FALSE(isLocationTypeThree()) << absent;
  }
  EXPECT_EQ(notes::testing::openHandleCount(), handles);

  // A missing address book ends the walk quietly.
  notes::OSSetEnvironmentVariable("names", "other.nsf");
  // The address book is now named by the "names" variable, and other.nsf does not exist.
  EXPECT_TRUE(listLocationNames().empty());
  EXPECT_NE(testing::lineWith("LM_6501\tError opening database other.nsf"), "");
}

TEST_F(LocationTest, CurrentUserName) {
  std::string name;
  // No ID file exists yet, so there is no user name to read.
  EXPECT_FALSE(getCurrentUserName(&name));
  ASSERT_EQ(notes::createIdFile((dir() / "user.id").string(), "CN=Jane Doe/OU=Sales/O=Acme", nullptr, 1000),
            notes::NOERROR);
  ASSERT_TRUE(getCurrentUserName(&name));
  EXPECT_EQ(name, "CN=Jane Doe/OU=Sales/O=Acme");
  std::string shortName;
  ASSERT_TRUE(abbreviateName(name, &shortName));
  // Abbreviation drops the CN=, OU= and O= labels and keeps the parts.
  EXPECT_EQ(shortName, "Jane Doe/Sales/Acme");
}

}  // namespace
}  // namespace qvnotes
