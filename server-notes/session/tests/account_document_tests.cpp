/*
 * Tests NotesSession's handling of the Account document: reading and logging settings, the
 * one-time move of the folder list, lookup by user name, failure codes, commits of dirty marks,
 * unusual stored forms, key-text wiping, size limits, refresh and time conversion. Each test seeds
 * the fixture's data folder, opens a session, and checks getters or the stored note. Cases needing
 * a fresh data folder call TearDown and SetUp in the middle.
 */
#include <gtest/gtest.h>

#include <vector>

#include "notes/errors.h"
#include "notes/runtime.h"
#include "notes/timedate.h"
#include "session_fixture.h"
#include "win/testing/ansi_code_page.h"
#include "win/testing/wipe_recorder.h"
#include "win/utf.h"

namespace qvnotes::test {
namespace {

class AccountDocumentTest : public SessionFixture {};

TEST_F(AccountDocumentTest, ReadsTheAccountSettingsAndLogsThemWithoutKeys) {
  seedDefault();
  NotesSession* session = openProfile();
  ASSERT_NE(session, nullptr);
  std::string text;
  ASSERT_EQ(session->getTextSetting("Signature", &text), 0);
  EXPECT_EQ(text, "Jane Doe\nAcme");
  session->getTextSetting("ServiceBook", &text);
  EXPECT_EQ(text, "Book");
  session->getTextSetting("KVNCurrentEncryptionKeyText", &text);
  EXPECT_EQ(text, "0123456789ABCDEF");
  session->getTextSetting("ServerSettings", &text);
  EXPECT_EQ(text, "<settings/>");
  std::uint32_t number = 0;
  session->getNumberSetting("DeviceAddress", &number);
  EXPECT_EQ(number, 305419896u);
  session->getNumberSetting("OTAFolderManagementServerSupport", &number);
  // This number comes from the session's own field, not from the number table.
  EXPECT_EQ(number, 3u);
  std::uint8_t flag = 0;
  session->getFlagSetting("ExternalServices", &flag);
  EXPECT_EQ(flag, 1);
  session->getTimeSetting("KeyDate", &number);
  EXPECT_EQ(number, 1706779800u);  // 2024-02-01 09:30 UTC
  EXPECT_EQ(session->itPolicyNoteId(), kPolicyNoteId);

  std::string log = loggedText();
  EXPECT_NE(log.find("LM_0446\tREAD PROPERTY: ServiceBook VALUE: Book"), std::string::npos) << log;
  EXPECT_NE(log.find("LM_0447\tREAD PROPERTY: DeviceAddress VALUE: 305419896"), std::string::npos);
  // The key text is logged with an empty value, and the next check finds the key nowhere in the
  // log.
  EXPECT_NE(log.find("LM_0446\tREAD PROPERTY: KVNCurrentEncryptionKeyText VALUE: \n"), std::string::npos);
  EXPECT_EQ(log.find("0123456789ABCDEF"), std::string::npos);
}

TEST_F(AccountDocumentTest, FirstReadResetsInCradleMovesTheFolderListAndCreatesTheUserInfoNote) {
  seed(sessionFixtureJson(accountItems(kUser, R"J(,
      {"name": "RedirectFolderNames", "type": "textlist", "value": ["1,Inbox,($Inbox)", "7,Projects,Projects"]})J")));
  NotesSession* session = openProfile();
  EXPECT_EQ(noteNumber(kProfilesPath, session->accountNoteId(), "InCradle"), 0.0);
  EXPECT_EQ(accountText("RedirectFolderNames"), "<none>");

  notes::DBHANDLE sync = 0;
  ASSERT_EQ(session->openStateDatabase(&sync), 0);
  notes::NOTEHANDLE info = 0;
  ASSERT_EQ(session->openUserInfoNote(sync, &info), 0);
  // Both entries now sit in the user-info note, which is found rather than created on this second
  // open.
  EXPECT_EQ(notes::NSFItemGetTextListEntries(info, "RedirectFolderNames"), 2);
  char buffer[256] = {};
  notes::NSFItemGetText(info, "Username", buffer, sizeof buffer);
  // Username holds the abbreviated form of the canonical name.
  EXPECT_STREQ(buffer, "Jane Doe/Acme");
  notes::NSFNoteClose(info);
  notes::NSFDbClose(sync);
}

// The folder list moves from the Account document to the user information
// note: when the copy cannot be made (an entry refused, or the note with the
// copy not saved), the Account document keeps the list, and the next session
// moves it whole.
TEST_F(AccountDocumentTest, AFolderListWhoseCopyFailsStaysInTheAccountDocument) {
  struct Case {
    const char* call;
    int skip;
  } cases[] = {
      {"NSFItemAppendTextList", 1},  // the second entry
      {"NSFNoteUpdate", 0},          // the first save is the copy's
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    if (!first) {  // a fresh data folder
      TearDown();
      SetUp();
    }
    first = false;
    seed(sessionFixtureJson(accountItems(kUser, R"J(,
        {"name": "InCradle", "type": "number", "value": 0},
        {"name": "RedirectFolderNames", "type": "textlist", "value": ["1,Inbox,($Inbox)", "7,Projects,Projects"]})J")));
    ASSERT_EQ(openNotesSession("Sent from my handheld", nullptr), 0);
    notes::testing::failCall(c.call, notes::ERR_DB_IO, 1, c.skip);
    // The failed move makes opening the profile fail.
    EXPECT_EQ(openUserProfile(kServer, "", false), kNotesFailure);
    notes::testing::clearFaults();
    // The list is still in the Account document; accountText shows its first entry.
    EXPECT_EQ(accountText("RedirectFolderNames"), "1,Inbox,($Inbox)");
    closeNotesSession();

    NotesSession* session = openProfile();
    ASSERT_NE(session, nullptr);
    // Without the fault the next session moves the list, and both entries arrive.
    EXPECT_EQ(accountText("RedirectFolderNames"), "<none>");
    notes::DBHANDLE sync = 0;
    ASSERT_EQ(session->openStateDatabase(&sync), 0);
    notes::NOTEHANDLE info = 0;
    ASSERT_EQ(session->openUserInfoNote(sync, &info), 0);
    EXPECT_EQ(notes::NSFItemGetTextListEntries(info, "RedirectFolderNames"), 2);
    notes::NSFNoteClose(info);
    notes::NSFDbClose(sync);
    closeNotesSession();
  }
}

TEST_F(AccountDocumentTest, NameWithAQuoteFindsItsDocumentAndACaseVariantDoesNot) {
  const std::string quoted = "CN=Jane \\\"JJ\\\" Doe/O=Acme";  // JSON escaping of CN=Jane "JJ" Doe/O=Acme
  std::string json = sessionFixtureJson(accountItems(quoted, ""));
  // The ID belongs to the quoted name.
  json.replace(json.find(R"("name": "CN=Jane Doe/O=Acme")"), 28, R"("name": "CN=Jane \"JJ\" Doe/O=Acme")");
  seed(json);
  NotesSession* session = openProfile();
  EXPECT_NE(session->accountNoteId(), 0u);

  closeNotesSession();
  TearDown();
  SetUp();
  // An Account whose name differs only in case is not the user's.
  seed(sessionFixtureJson(accountItems("CN=jane doe/O=Acme", "")));
  EXPECT_EQ(openNotesSession("Sig", nullptr), 0);
  // Name matching is case-sensitive, so no Account is found. The defaults stand in, including the
  // 14-byte default filter blob.
  EXPECT_EQ(openUserProfile(kServer, "", false), kNotesFailure);
  EXPECT_EQ(currentSession()->accountNoteId(), 0u);
  std::string signature;
  currentSession()->getTextSetting("Signature", &signature);
  EXPECT_EQ(signature, "Sig");  // the default signature stands in
  std::vector<std::uint8_t> blob(64);
  EXPECT_EQ(currentSession()->getSettingsBlob(blob.data(), 64), 14u);
}

// A name of up to 256 characters is looked for, whatever its native form's
// length: in a UTF-8 code page each accented letter takes two bytes.
TEST_F(AccountDocumentTest, ALongAccentedNameFindsItsDocumentInAUtf8CodePage) {
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  const std::string name =
      "CN=Françoise-Hélène Lefèvre-Bérégovoy/OU=Comptabilité Générale Européenne"
      "/OU=Département Sécurité Intérieure Sûreté/OU=Hérault Pyrénées Ardèche Isère Drôme Lozère Rhône"
      "/O=Société Générale Européenne de Développement Économique/C=FR";
  // The name is over 256 bytes in UTF-8 but under 256 UTF-16 units.
  ASSERT_GT(name.size(), 256u);
  ASSERT_LT(win::utf::fromUtf8(name).size(), 256u);
  std::string json = sessionFixtureJson(accountItems(name, ""));
  json.replace(json.find(R"("name": "CN=Jane Doe/O=Acme")"), 28, R"("name": ")" + name + "\"");
  seed(json);
  NotesSession* session = openProfile();
  EXPECT_NE(session->accountNoteId(), 0u);
  std::string signature;
  session->getTextSetting("Signature", &signature);
  EXPECT_EQ(signature, "Jane Doe\nAcme");
}

TEST_F(AccountDocumentTest, TheFirstMatchingDocumentStaysTheAccount) {
  // Seeds a second Account document for the same user after the first.
  seed(sessionFixtureJson(accountItems(kUser, ""), "", ",{\"items\": [" + accountItems(kUser, "") + "]}"));
  NotesSession* session = openProfile();
  notes::NOTEID first = session->accountNoteId();
  ASSERT_NE(first, 0u);
  // Both change; only the first one is read.
  setNoteText(kProfilesPath, first, "ServiceBook", "First");
  notes::NOTEID second = first + 4;
  while (second < first + 64 && noteText(kProfilesPath, second, "Form") != "Account") second += 4;
  ASSERT_EQ(noteText(kProfilesPath, second, "Form"), "Account");
  setNoteText(kProfilesPath, second, "ServiceBook", "Second");
  ASSERT_EQ(session->refreshAccountSettings(), 0);
  std::string text;
  session->getTextSetting("ServiceBook", &text);
  EXPECT_EQ(text, "First");
  EXPECT_EQ(session->accountNoteId(), first);
}

TEST_F(AccountDocumentTest, OpenFailuresMapToSettingsCodes) {
  struct Case {
    notes::STATUS status;
    int refresh;
    int open;
  } cases[] = {
      {notes::ERR_DB_NOT_FOUND, kProfilesNotFound, kProfilesNotFound},
      {notes::ERR_NOACCESS | notes::STS_REMOTE, kProfilesNoAccess, kProfilesNoAccess},
      {notes::ERR_SERVER_NOT_RESPONDING, kServerNotResponding, kNotesFailure},
      {notes::ERR_DB_IO, kNotesFailure, kNotesFailure},
  };
  for (const auto& c : cases) {
    // The flag chooses between the refresh mapping and the open mapping. A server not responding
    // is only its own code on refresh.
    EXPECT_EQ(profilesOpenResult(c.status, true), c.refresh) << c.status;
    EXPECT_EQ(profilesOpenResult(c.status, false), c.open) << c.status;
  }
  // A server without the profiles database.
  seedDefault();
  ASSERT_EQ(openNotesSession(nullptr, nullptr), 0);
  // With no folder for the server, opening reports kServerNotResponding. Once the folder exists
  // without a profiles database, refresh reports kProfilesNotFound.
  EXPECT_EQ(openUserProfile("CN=Other/O=Acme", "", false), kServerNotResponding);
  std::filesystem::create_directories(root() / "notes" / "servers" / "other_acme");
  EXPECT_EQ(currentSession()->refreshAccountSettings(), kProfilesNotFound);
}

TEST_F(AccountDocumentTest, CommitWritesDirtyItemsAndClearsTheirMarksOnlyOnceSaved) {
  seedDefault();
  NotesSession* session = openProfile();
  session->setTextSetting("ServiceBook", "New book");
  session->setTextSetting("PIN", "2A3B4C5D");
  session->setNumberSetting("DeviceIdType", 7);
  session->setTextSetting("KVNPendingEncryptionKeyText", "FEDCBA9876543210");
  clearLog();

  // Only the named text, but every dirty number.
  ASSERT_EQ(session->commitAccountDocument("ServiceBook"), 0);
  EXPECT_EQ(accountText("ServiceBook"), "New book");
  EXPECT_EQ(accountText("PIN"), "<none>");
  EXPECT_EQ(noteNumber(kProfilesPath, session->accountNoteId(), "DeviceIdType"), 7.0);
  // Mark 26 is PIN, which the named commit left unwritten.
  EXPECT_TRUE(session->settings().isDirty(26));

  // A failed save keeps the marks of what it wrote into the note.
  notes::testing::failCall("NSFNoteUpdate");
  EXPECT_EQ(session->commitAccountDocument(nullptr), kNotesFailure);
  EXPECT_TRUE(session->settings().isDirty(26));
  // The failed save wrote nothing to the stored document.
  EXPECT_EQ(accountText("PIN"), "<none>");

  ASSERT_EQ(session->commitAccountDocument(nullptr), 0);
  EXPECT_EQ(accountText("PIN"), "2A3B4C5D");
  EXPECT_EQ(accountText("KVNPendingEncryptionKeyText"), "FEDCBA9876543210");
  // Marks 7, 16, 26 and 28 belong to ServiceBook, KVNPendingEncryptionKeyText, PIN and
  // DeviceIdType in the settings tables.
  for (int mark : {7, 16, 26, 28}) EXPECT_FALSE(session->settings().isDirty(mark)) << mark;
  std::string log = loggedText();
  EXPECT_NE(log.find("LM_0444\tCOMMIT PROPERTY: PIN VALUE: 2A3B4C5D"), std::string::npos) << log;
  EXPECT_NE(log.find("LM_0445\tCOMMIT PROPERTY: DeviceIdType VALUE: 7"), std::string::npos);
  // The key text is committed but never logged.
  EXPECT_EQ(log.find("FEDCBA9876543210"), std::string::npos);

  // Nothing dirty: nothing is opened.
  clearLog();
  EXPECT_EQ(session->commitAccountDocument(nullptr), 0);
  // LM_6002 is absent from the log after this commit.
  EXPECT_EQ(loggedText().find("LM_6002"), std::string::npos);
}

// The Account document's items with DeviceAddress stored as `item` (a
// fixture item, or "" for none).
std::string accountWithDeviceAddress(const std::string& item) {
  std::string items = accountItems(kUser, "");
  const std::string stored = R"({"name": "DeviceAddress", "type": "number", "value": 305419896},)";
  const std::size_t at = items.find(stored);
  EXPECT_NE(at, std::string::npos);
  // The stored item is replaced by the given one, or dropped along with its trailing comma when
  // item is empty.
  items.replace(at, stored.size(), item.empty() ? "" : item + ",");
  return items;
}

// A DeviceAddress that is not one number a PIN can be names some handheld
// all the same: it reads as the unknown PIN, never as none, and stays as
// stored until a PIN is set.
TEST_F(AccountDocumentTest, ADeviceAddressThatIsNotOnePinNumberIsTheUnknownPin) {
  struct Case {
    const char* item;
    std::uint32_t pin;
  };
  // A text, a two-entry list, a value above 32 bits and a negative value read as the unknown PIN.
  // A one-entry list, a fraction (truncated), zero and a missing item read as plain numbers.
  const Case cases[] = {
      {R"({"name": "DeviceAddress", "type": "text", "value": "305419896"})", kUnknownDeviceAddress},
      {R"({"name": "DeviceAddress", "type": "numberlist", "value": [305419896, 1]})", kUnknownDeviceAddress},
      {R"({"name": "DeviceAddress", "type": "number", "value": 4294967296})", kUnknownDeviceAddress},
      {R"({"name": "DeviceAddress", "type": "number", "value": -1})", kUnknownDeviceAddress},
      {R"({"name": "DeviceAddress", "type": "numberlist", "value": [305419896]})", 305419896u},
      {R"({"name": "DeviceAddress", "type": "number", "value": 305419896.7})", 305419896u},
      {R"({"name": "DeviceAddress", "type": "number", "value": 0})", 0u},
      {"", 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    seed(sessionFixtureJson(accountWithDeviceAddress(c.item)));
    clearLog();
    NotesSession* session = openProfile();
    ASSERT_NE(session, nullptr);
    std::uint32_t pin = 12345;
    ASSERT_EQ(session->getNumberSetting("DeviceAddress", &pin), 0);
    EXPECT_EQ(pin, c.pin);
    // Reading an unusual form never marks DeviceAddress (mark 29) dirty. LM_0451 is logged only
    // for the unknown PIN.
    EXPECT_FALSE(session->settings().isDirty(29));
    EXPECT_EQ(loggedText().find("LM_0451") != std::string::npos, c.pin == kUnknownDeviceAddress)
        << loggedText();
    std::uint32_t other = 0;
    ASSERT_EQ(session->getNumberSetting("DeviceIdType", &other), 0);
    EXPECT_EQ(other, 1u) << "the numbers beside it read as before";
    closeNotesSession();
    TearDown();
    SetUp();
  }

  // Another change applied leaves the stored text; the PIN set replaces it.
  seed(sessionFixtureJson(accountWithDeviceAddress(cases[0].item)));
  NotesSession* session = openProfile();
  ASSERT_NE(session, nullptr);
  session->setTextSetting("ServiceBook", "New book");
  ASSERT_EQ(session->commitAccountDocument(nullptr), 0);
  // Committing an unrelated change leaves DeviceAddress in its stored text form.
  EXPECT_EQ(accountText("DeviceAddress"), "305419896");
  ASSERT_EQ(session->setNumberSetting("DeviceAddress", 0x2100ABCD), 0);
  ASSERT_EQ(session->commitAccountDocument(nullptr), 0);
  // 0x2100ABCD is 553692109 in decimal, now stored as a number.
  EXPECT_EQ(noteNumber(kProfilesPath, session->accountNoteId(), "DeviceAddress"), 553692109.0);
}

// A Signature stored as a text list is shown whole, an entry a line, and
// an edit of it stores every line the page showed.
TEST_F(AccountDocumentTest, ASignatureStoredAsAListReadsAsItsLines) {
  std::string items = accountItems(kUser, "");
  // The fixture stores the default Signature as lines separated by a NUL; here it is replaced by a
  // two-entry list.
  const std::string stored = R"({"name": "Signature", "type": "text", "value": "Jane Doe\u0000Acme"})";
  const std::size_t at = items.find(stored);
  ASSERT_NE(at, std::string::npos);
  items.replace(at, stored.size(),
                R"({"name": "Signature", "type": "textlist", "value": ["Line one", "Line two"]})");
  // A one-line setting stored as a list keeps reading as its first entry.
  const std::string storedBook = R"({"name": "ServiceBook", "type": "text", "value": "Book"})";
  ASSERT_NE(items.find(storedBook), std::string::npos);
  items.replace(items.find(storedBook), storedBook.size(),
                R"({"name": "ServiceBook", "type": "textlist", "value": ["Book", "Other"]})");
  seed(sessionFixtureJson(items));
  NotesSession* session = openProfile();
  ASSERT_NE(session, nullptr);
  std::string text;
  ASSERT_EQ(session->getTextSetting("Signature", &text), 0);
  EXPECT_EQ(text, "Line one\nLine two");
  std::string book;
  ASSERT_EQ(session->getTextSetting("ServiceBook", &book), 0);
  EXPECT_EQ(book, "Book");

  // The edited text holds three lines, and all of them survive commit and refresh.
  ASSERT_EQ(session->setTextSetting("Signature", (text + "\nLine three").c_str()), 0);
  ASSERT_EQ(session->commitAccountDocument(nullptr), 0);
  ASSERT_EQ(session->refreshAccountSettings(), 0);
  ASSERT_EQ(session->getTextSetting("Signature", &text), 0);
  EXPECT_EQ(text, "Line one\nLine two\nLine three");
}

TEST_F(AccountDocumentTest, TheConvertedCopyOfAKeyTextIsWipedAlsoWhenItsWriteFails) {
  seedDefault();
  NotesSession* session = openProfile();
  session->setTextSetting("KVNPendingEncryptionKeyText", "0123456789ABCDEF");
  win::testing::WipeRecorder wipes;
  // Failing NSFItemSetTextSummary makes the commit fail. The converted key copy is still wiped
  // once, and once more on the retry that succeeds.
  notes::testing::failCall("NSFItemSetTextSummary");
  EXPECT_EQ(session->commitAccountDocument(nullptr), kNotesFailure);
  EXPECT_EQ(wipes.wipesOf("0123456789ABCDEF"), 1u);
  ASSERT_EQ(session->commitAccountDocument(nullptr), 0);
  EXPECT_EQ(wipes.wipesOf("0123456789ABCDEF"), 2u);
}

TEST_F(AccountDocumentTest, SignatureAndFiltersTogetherAreLimited) {
  seedDefault();
  NotesSession* session = openProfile();
  std::vector<std::uint8_t> blob(800, 1);
  ASSERT_EQ(session->setSettingsBlob(blob.data(), 800), 0);
  session->setTextSetting("Signature", std::string(30000, 's').c_str());
  // An 800-byte blob with a 30000-character signature (30800 in all) is refused, and the stored
  // signature keeps its 13 characters.
  EXPECT_EQ(session->commitAccountDocument(nullptr), kCommitTooLarge);
  EXPECT_EQ(accountText("Signature").size(), 13u);
  session->setTextSetting("Signature", std::string(29920, 's').c_str());
  // With 29920 characters the total is 30720, which commits.
  EXPECT_EQ(session->commitAccountDocument(nullptr), 0);
  EXPECT_EQ(accountText("Signature").size(), 4095u);  // read back through a 4 KB buffer
}

TEST_F(AccountDocumentTest, RefreshPutsBackUnsavedValuesAndRereadsChangedDocuments) {
  seedDefault();
  NotesSession* session = openProfile();
  session->setTextSetting("ServiceBook", "Unsaved");
  session->setNumberSetting("KVNCurrentEncryptionAESKeyType", 2);  // kept by a refresh
  ASSERT_EQ(session->refreshAccountSettings(), 0);
  std::string text;
  session->getTextSetting("ServiceBook", &text);
  EXPECT_EQ(text, "Book");
  // Refresh puts the stored ServiceBook back and clears mark 7, while mark 22 stays set.
  EXPECT_FALSE(session->settings().isDirty(7));
  EXPECT_TRUE(session->settings().isDirty(22));

  setNoteText(kProfilesPath, session->accountNoteId(), "ServiceBook", "Changed elsewhere");
  ASSERT_EQ(session->refreshAccountSettings(), 0);
  session->getTextSetting("ServiceBook", &text);
  // A change made outside the session is picked up by the next refresh.
  EXPECT_EQ(text, "Changed elsewhere");
}

TEST_F(AccountDocumentTest, AFailedReadIsTriedAgainByTheNextRefresh) {
  seedDefault();
  NotesSession* session = openProfile();
  setNoteText(kProfilesPath, session->accountNoteId(), "ServiceBook", "Second");
  notes::testing::failCall("NSFSearch");
  // With NSFSearch failing, the refresh fails, and the next refresh reads the changed note.
  EXPECT_EQ(session->refreshAccountSettings(), kNotesFailure);
  ASSERT_EQ(session->refreshAccountSettings(), 0);
  std::string text;
  session->getTextSetting("ServiceBook", &text);
  EXPECT_EQ(text, "Second");
}

TEST_F(AccountDocumentTest, DeletedAndDisabledAccounts) {
  seed(sessionFixtureJson(accountItems(kUser, "", "1", "1")));
  // This seeding opens as kAccountDeleted. The next one, differing only in its first flag, opens
  // as kAccountDisabled.
  openProfile(kAccountDeleted);
  closeNotesSession();
  TearDown();
  SetUp();
  seed(sessionFixtureJson(accountItems(kUser, "", "0", "1")));
  openProfile(kAccountDisabled);
}

TEST_F(AccountDocumentTest, TimeConversionsRoundTrip) {
  seedDefault();
  ASSERT_EQ(openNotesSession(nullptr, nullptr), 0);
  notes::TIMEDATE td;
  ASSERT_TRUE(timeToTimeDate(1706779800u, &td));
  EXPECT_EQ(timeDateToTime(td), 1706779800u);
  // 86400 seconds is one day after the Unix epoch, and it converts back unchanged.
  EXPECT_EQ(timeDateToTime(notes::timeDateFromUnix(86400)), 86400u);
}

}  // namespace
}  // namespace qvnotes::test
