// MAPI's own dialogs without installed answers: they open through
// platform/ui and a test script answers them as a user would.
#include <sstream>

#include "mapi_fixture.h"
#include "ui/console.h"
#include "ui/test_driver.h"
#include "ui/user_input.h"

namespace mapi::test {
namespace {

class Dialogs : public MapiFixture {
 protected:
  ui::TestDriver _driver;
};

TEST_F(Dialogs, TheProfileChooserIsAnsweredLikeAUserWould) {
  std::string error;
  // Together with the profile the fixture already provides, this second profile gives the chooser
  // the two entries the script counts.
  ASSERT_TRUE(data::putProfile(_dir, "Another", "", "", false, &error)) << error;
  // The script runs when the chooser opens: it picks the entry reading "Jane" and presses OK, so
  // logon continues as a user would.
  _driver.whenShown(testing::kProfileChooserDialog, [](ui::Dialog& dialog) {
    EXPECT_EQ(dialog.comboBox(testing::kProfileList).count(), 2);
    EXPECT_TRUE(ui::input::selectText(dialog, testing::kProfileList, u"Jane"));
    EXPECT_TRUE(ui::input::click(dialog, ui::IDOK));
  });
  Ref<IMAPISession> session;
  // MAPI_LOGON_UI with no profile name lets logon open the chooser; the session it returns must be
  // able to open a store.
  ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_EXTENDED | MAPI_NEW_SESSION, session.out()),
            S_OK);
  Ref<IMsgStore> store(openStore(session.get()));
  EXPECT_NE(store.get(), nullptr);

  // This script presses Cancel, so the next logon must return MAPI_E_USER_CANCEL; a raw pointer is
  // enough because no session is expected back.
  _driver.whenShown(testing::kProfileChooserDialog,
                    [](ui::Dialog& dialog) { EXPECT_TRUE(ui::input::click(dialog, ui::IDCANCEL)); });
  IMAPISession* cancelled = nullptr;
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_EXTENDED, &cancelled), MAPI_E_USER_CANCEL);
  // Zero unused scripts shows that the chooser really opened for both logons.
  EXPECT_EQ(_driver.unusedScripts(), 0u);
}

TEST_F(Dialogs, TheAddressDialogHandsBackTheNamesMovedToTheWell) {
  Ref<IMAPISession> session(logon());
  Ref<IAddrBook> book;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, 0, book.out()), S_OK);
  // The script checks that the caption passed through ADRPARM reaches the dialog, moves the first
  // directory entry into the well with Add, and confirms.
  _driver.whenShown(testing::kAddressDialog, [](ui::Dialog& dialog) {
    EXPECT_EQ(dialog.caption(), u"Pick");
    EXPECT_TRUE(ui::input::select(dialog, testing::kAddressDirectory, 0));
    EXPECT_TRUE(ui::input::click(dialog, testing::kAddressAddButton));
    EXPECT_TRUE(ui::input::click(dialog, ui::IDOK));
  });
  char caption[] = "Pick";
  ADRPARM parameters;
  parameters.lpszCaption = caption;
  ULONG_PTR parent = 0;
  ADRLIST* chosen = nullptr;
  ASSERT_EQ(book->Address(&parent, &parameters, &chosen), S_OK);
  ASSERT_NE(chosen, nullptr);
  ASSERT_EQ(chosen->cRows, 1u);
  EXPECT_STREQ(chosen->aRow[0].lpProps[1].Value.lpszA, "Jane Doe");
  FreePadrlist(chosen);
}

TEST(ConsoleDialogs, AScriptAtTheConsoleChoosesTheProfile) {
  const win::testing::TempFolder folder("qv-mapi-console");
  const std::filesystem::path& dir = folder.path();
  // Without MapiFixture this test builds its own data folder with one user and two profiles, and
  // points QV_MAPI_DATA at it before MAPIInitialize.
  setenv("QV_MAPI_DATA", dir.c_str(), 1);
  std::string error;
  data::User jane;
  jane.distinguishedName = kJaneDn;
  jane.displayName = "Jane Doe";
  jane.homeServer = "EXCH1";
  ASSERT_TRUE(data::putUser(dir, jane, &error)) << error;
  ASSERT_TRUE(data::putProfile(dir, "Another", "", "", false, &error)) << error;
  ASSERT_TRUE(data::putProfile(dir, "Jane", kJaneDn, "EXCH1", false, &error)) << error;
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  {
    // The console front end prints each dialog to screen and answers it from the queued script
    // lines in order; the inner scope ends the session and console before MAPIUninitialize.
    std::ostringstream screen;
    ui::ConsoleFrontEnd console(screen);
    console.addScriptLine("select 1001 1");
    console.addScriptLine("click 1");
    Ref<IMAPISession> session;
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_EXTENDED, session.out()), S_OK);
    EXPECT_NE(screen.str().find("Choose Profile"), std::string::npos);
    Buffer<BYTE> identity;
    ULONG size = 0;
    EXPECT_EQ(session->QueryIdentity(&size, identity.out()), S_OK);  // Jane's profile, not the empty one
  }
  MAPIUninitialize();
}

}  // namespace
}  // namespace mapi::test
