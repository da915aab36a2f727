// The module's folder and dialog slots as the program meets them:
// QVServerExchange.dll loaded with dlopen, its profile dialog and MAPI's
// address dialog shown through this program's test driver (the module's
// exports.map), its texts from the real Exchange texts module.
#include <dlfcn.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "kvn/encrypt_key.h"
#include "kvn/server_call_table.h"
#include "loaded_plugin_fixture.h"
#include "mapi/testing.h"
#include "notes/testing/store_write_lock.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "ui/test_driver.h"
#include "ui/user_input.h"
#include "win/messages.h"
#include "win/module.h"

namespace qvexch::test {
namespace {

namespace input = ui::input;

struct Shown {
  std::u16string name;
  int state;
  int kind;
  kvn::FolderNode* node;
};
int collectFolder(void* ctx, const char16_t* name, int state, int kind, kvn::FolderNode* folder) {
  static_cast<std::vector<Shown>*>(ctx)->push_back({name, state, kind, folder});
  return 0;
}

class SlotUiTest : public PluginUiTest {
 protected:
  void begin() {
    ASSERT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), 0);
    ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
  }
  std::vector<Shown> children(kvn::FolderNode* parent) {
    std::vector<Shown> out;
    EXPECT_EQ(_t.enumerateFolders(parent, &collectFolder, &out), 0);
    return out;
  }
};

TEST_F(SlotUiTest, ProfileDialogShowsThroughTheHostsFrontEnd) {
  seed(std::string(R"("0x6015001E": "S1234")"));
  EXPECT_EQ(_t.showSettingsDialog(_parent, u"Restart"), -2);  // no session yet
  begin();
  _driver->whenShown(101, [](ui::Dialog& d) {
    EXPECT_EQ(d.caption(), u"Exchange Settings");
    EXPECT_TRUE(d.isItemChecked(1002));  // "Jane" is remembered
    EXPECT_TRUE(input::click(d, 1001));
    EXPECT_TRUE(input::click(d, 1));
  });
  EXPECT_EQ(_t.showSettingsDialog(_parent, u"Restart"), 1);
  EXPECT_EQ(profileName(), "");
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text, u"Restart");
  EXPECT_EQ(_t.showSettingsDialog(nullptr, u"Restart"), -1);
}

TEST_F(SlotUiTest, PickersUseMapisAddressDialogWithTheirOwnTitles) {
  seed(std::string(R"("0x6015001E": "S1234")"));
  begin();
  _driver->whenShown(mapi::testing::kAddressDialog, [](ui::Dialog& d) {
    EXPECT_EQ(d.caption(), u"Select Recipients");
    EXPECT_EQ(d.itemText(mapi::testing::kAddressAddButton), u"Sent to ->");
    EXPECT_TRUE(input::select(d, mapi::testing::kAddressDirectory, 0));
    EXPECT_TRUE(input::click(d, mapi::testing::kAddressAddButton));
    EXPECT_TRUE(input::click(d, 1));
  });
  std::vector<std::string> picked;
  EXPECT_EQ(_t.pickFilterAddressesSecond(_parent, &collectText, &picked), 0);
  EXPECT_EQ(picked, (std::vector<std::string>{"jane.doe@acme.example"}));
  _driver->whenShown(mapi::testing::kAddressDialog, [](ui::Dialog& d) { EXPECT_TRUE(input::click(d, 2)); });
  EXPECT_EQ(_t.pickFilterAddressesFirst(_parent, &collectText, &picked), 0);
  EXPECT_EQ(picked.size(), 1u);
  EXPECT_EQ(_driver->unusedScripts(), 0u);
}

TEST_F(SlotUiTest, FolderSelectionSurvivesANewSession) {
  seed(std::string(R"("0x6015001E": "S1234")"));
  std::vector<Shown> none;
  EXPECT_EQ(_t.enumerateFolders(nullptr, &collectFolder, &none), 2);  // no session
  begin();
  const std::vector<Shown> root = children(nullptr);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].name, u"Mailbox - Jane Doe");
  EXPECT_EQ(_t.setFolderSelected(root[0].node, true), 1);
  std::vector<Shown> top = children(root[0].node);
  ASSERT_EQ(top.size(), 2u);  // Inbox and Sent Items of the standard folders
  EXPECT_EQ(top[0].name, u"Inbox");
  EXPECT_EQ(top[0].kind, 2);
  EXPECT_EQ(top[1].kind, 4);
  ASSERT_EQ(_t.setFolderSelected(top[0].node, true), 0);
  ASSERT_EQ(_t.setFolderSelected(top[1].node, true), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(_t.getServerStatusRedirectFromSentItems(), 1);
  EXPECT_EQ(storedLong(0x60700003), 1);

  // A later logon of the process lets MAPI ask for the profile.
  _t.sessionEnd(nullptr);
  _driver->whenShown(mapi::testing::kProfileChooserDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::selectText(d, mapi::testing::kProfileList, u"Jane"));
    EXPECT_TRUE(input::click(d, 1));
  });
  ASSERT_EQ(_t.sessionBegin(_parent, &realLocale, ""), 0);
  ASSERT_EQ(_t.refreshSettings(), 0);
  top = children(children(nullptr)[0].node);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].state, 2);
  EXPECT_EQ(top[1].state, 1);  // Sent Items is the setting, shown by the program from slot 6
  EXPECT_EQ(_t.getServerStatusRedirectFromSentItems(), 1);
}

TEST_F(SlotUiTest, CalendarBlocksOfTheMailboxAndASecondLoad) {
  // One appointment ahead (in the window and the handheld's years) and one long past.
  const std::string ahead = R"({"props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", "PR_SUBJECT_W": "Plan",
      "PR_BODY_W": "a\r\nb", "PidLidAppointmentStartWhole": "2035-04-01T08:00:00Z",
      "PidLidAppointmentEndWhole": "2035-04-01T09:00:00Z"}})";
  const std::string past = R"({"props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", "PR_SUBJECT_W": "Old",
      "PidLidAppointmentStartWhole": "2001-04-01T08:00:00Z", "PidLidAppointmentEndWhole": "2001-04-01T09:00:00Z"}})";
  seed(std::string(R"("0x6015001E": "S1234")"), ahead + "," + past);
  std::uint8_t* block = reinterpret_cast<std::uint8_t*>(1);
  int length = 3;
  EXPECT_EQ(_t.getNextCicalBlock(&block, &length, nullptr, nullptr), 2);  // no session
  EXPECT_EQ(block, nullptr);
  begin();
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    // As the program does for each load. The count is the folder's; the
    // walk leaves the past one out.
    ASSERT_EQ(_t.initializeCalendar(-2), 2) << qvlog::testing::loggedText();
    ASSERT_EQ(_t.getNextCicalBlock(&block, &length, nullptr, nullptr), 1);
    const std::string bytes(reinterpret_cast<const char*>(block), static_cast<std::size_t>(length));
    EXPECT_EQ(bytes.substr(0, 7), std::string("\x17\x10\x01\x01\x01\x02\x04", 7));
    EXPECT_EQ(bytes.find(std::string("\x01", 1) + "*"), std::string::npos);  // no mark
    EXPECT_NE(bytes.find("\x0D\x04Plan"), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\x18\x04"
                                     "a\r\nb")),
              std::string::npos);  // the line feed is back
    EXPECT_EQ(_t.getNextCicalBlock(&block, &length, nullptr, nullptr), 2);
    EXPECT_EQ(block, nullptr);
    // The next device session starts a fresh list.
    ASSERT_EQ(_t.endDeviceTransaction(true), 0);
  }
}

// A store that is damaged is reported as such: never as a lost connection
// (which ends the program), an account never activated, or an empty choice.
struct Damage {
  const char* name;
  std::function<void(const std::filesystem::path& file)> apply;
  // The settings are read whole before the damage is met (the settings
  // the seed lacks take their defaults).
  bool settingsRead = false;
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

void damage(const std::filesystem::path& file, const char* table) {
  std::string error;
  ASSERT_TRUE(mapi::testing::damageStorePage(file, table, &error)) << error;
}

void cutInHalf(const std::filesystem::path& file) {
  std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
}

// One setting of the configuration message (the service name) stored as
// bytes that are no value of its type.
void undecodableSetting(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE props SET value = x'41' WHERE (tag >> 16) = 0x601C", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
}

constexpr const char16_t* kMailboxDamaged =
    u"Your mailbox is damaged and cannot be read. Please contact your administrator.";
constexpr const char* kCorruptStore = "HRESULT: -2147219968";  // MAPI_E_CORRUPT_STORE

class DamagedMailboxTest : public SlotUiTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedMailboxTest, ARefreshSaysTheMailboxIsDamaged) {
  seed(std::string(R"("0x6015001E": "S1234", "0x601C001E": "Quorvel")"));
  ASSERT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), 0);
  GetParam().apply(_root / "mapi" / "mailboxes" / "jdoe.db");  // no connection holds it now
  qvlog::testing::clearLog();                                  // the refresh's lines alone
  EXPECT_EQ(_t.refreshSettings(), 3);  // a MAPI failure: not 200 (connection lost), not 100 (not activated)
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text, kMailboxDamaged);
  EXPECT_EQ(_driver->messageBoxes()[0].owner, _parent);
  const std::string log = qvlog::testing::loggedText();
  EXPECT_NE(
      log.find(std::string("LM_2090\tThe mail store cannot be used.\tStore: mailbox\t") + kCorruptStore),
      std::string::npos)
      << log;
  if (!GetParam().settingsRead) {
    EXPECT_EQ(log.find("setting defaults"), std::string::npos) << log;  // nothing read as missing
  }
  EXPECT_EQ(_t.refreshSettings(), 2);  // latched, and told once
  EXPECT_EQ(_driver->messageBoxes().size(), 1u);
  // Nothing read is shown as the defaults, nor written over what is stored.
  std::vector<std::string> names;
  EXPECT_EQ(_t.getServiceName(&collectText, &names), 2);
  std::vector<std::uint8_t> filters;
  EXPECT_EQ(_t.getFilters(&collectBlob, &filters), 2);
  EXPECT_EQ(_t.setAutoSignature("Typed over nothing"), 2);
  EXPECT_EQ(_t.commitSettings(true), 2);
  EXPECT_EQ(_t.commitSettings(false), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedMailboxTest,
    ::testing::Values(
        Damage{"ObjectsPage", [](const std::filesystem::path& f) { damage(f, "objects"); }},
        Damage{"PropertiesPage", [](const std::filesystem::path& f) { damage(f, "props"); }},
        // The named-property map, which only the folder selection reads.
        Damage{"NamedPropertiesPage", [](const std::filesystem::path& f) { damage(f, "names"); }, true},
        Damage{"NamedPropertiesIndexPage",
               [](const std::filesystem::path& f) { damage(f, "sqlite_autoindex_names_1"); }, true},
        Damage{"CutInHalf", cutInHalf},
        // The configuration message itself.
        Damage{"UndecodableSetting", undecodableSetting}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST_F(SlotUiTest, DamagedProfilesAreReportedAndNamedInTheLog) {
  seed(std::string(R"("0x6015001E": "S1234")"));
  cutInHalf(_root / "mapi" / "profiles.db");
  EXPECT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), kvn::kSessionBeginRefused);
  EXPECT_TRUE(_driver->shownDialogs().empty());  // no profile chooser, empty or not
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text,
            u"The mail profiles are damaged and cannot be read. Please contact your administrator.");
  const std::string log = qvlog::testing::loggedText();
  EXPECT_NE(
      log.find(std::string("LM_0416\tFailed to login to MAPI.\tError: The file or directory is corrupted "
                           "and unreadable.\t") +
               kCorruptStore),
      std::string::npos)
      << log;
}

// The logon also reads the directory: its damage names the address book,
// not the profiles (which are whole), in the box and in the log.
TEST_F(SlotUiTest, ADamagedDirectoryIsNamedAsItself) {
  seed(std::string(R"("0x6015001E": "S1234")"));
  std::filesystem::resize_file(_root / "mapi" / "directory.db", 0);
  EXPECT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), kvn::kSessionBeginRefused);
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text,
            u"The address book (the mail directory) is damaged and cannot be read. Please contact your "
            u"administrator.");
  const std::string log = qvlog::testing::loggedText();
  EXPECT_NE(
      log.find(std::string("LM_2090\tThe mail store cannot be used.\tStore: directory\t") + kCorruptStore),
      std::string::npos)
      << log;
}

TEST_F(SlotUiTest, AMailboxDamagedBeforeTheLogonIsReported) {
  seed(std::string(R"("0x6015001E": "S1234")"));
  damage(_root / "mapi" / "mailboxes" / "jdoe.db", "props");
  EXPECT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), kvn::kSessionBeginRetry);
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text, kMailboxDamaged);
}

// Another program writing the mailbox: its own connection holds the write
// lock from construction until release (or the end). A lock that cannot be
// taken fails the test.
class MailboxWriteLock : public notes::test::StoreWriteLock {
 public:
  explicit MailboxWriteLock(const std::filesystem::path& file) : notes::test::StoreWriteLock(file) {
    if (!held()) ADD_FAILURE() << "cannot lock " << file;
  }
};

std::optional<std::string> signatureOf(const kvn::ServerCallTable& t) {
  std::vector<std::string> texts;
  bool forced = false;
  if (t.getAutoSignature(&collectText, &texts, &forced) != 0 || texts.size() != 1) return std::nullopt;
  return texts[0];
}

// Renames the folder of the folder selection, as another program may: for
// this program it is gone.
void renameSelectionFolder(const char* newName) {
  withInfoFolderElsewhere([newName](mapi::IMAPIFolder* info) {
    using namespace mapi;
    MapiRef<IMAPIFolder> folder;
    ASSERT_EQ(findOrCreateFolder(info, "QuorvelSynch", folder.out()), 0);
    SPropValue value;
    value.ulPropTag = PR_DISPLAY_NAME_A;
    value.Value.lpszA = const_cast<char*>(newName);
    EXPECT_EQ(HrSetOneProp(folder.get(), &value), S_OK);
    EXPECT_EQ(folder->SaveChanges(0), S_OK);
  });
}

constexpr const char* kBusyStore = "hResult: -2147221237";  // MAPI_E_BUSY

// A mailbox that another program holds longer than the wait for it fails
// the one Apply that met it, and only that one: nothing is latched for the
// session. What the failed Apply held is dropped (the program sends its
// changes again), so the next Apply stores what it sends and nothing else.
TEST_F(SlotUiTest, AnApplyThatALockOutlastsFailsAloneAndTheNextOneStoresWhatItSends) {
  seed(std::string(R"("0x6015001E": "S1234", "0x601D001E": "Stored signature")"));
  begin();
  ASSERT_EQ(_t.commitSettings(false), 0);  // an earlier Apply
  ASSERT_EQ(_t.setAutoSignature("Typed during the lock"), 0);
  ASSERT_EQ(_t.setPIN(0x2A3B4C5D), 0);
  MailboxWriteLock lock(_root / "mapi" / "mailboxes" / "jdoe.db");
  qvlog::testing::clearLog();
  EXPECT_EQ(_t.commitSettings(false), 3);
  lock.release();
  const std::string log = qvlog::testing::loggedText();
  EXPECT_NE(log.find(std::string("LM_2051\tChanges to settings could not be saved.\t") + kBusyStore),
            std::string::npos)
      << log;
  // Busy is no damage: the program's own box tells of the failed Apply.
  EXPECT_TRUE(_driver->messageBoxes().empty());
  EXPECT_EQ(storedText(0x601D001E), "Stored signature");
  EXPECT_EQ(storedBytes(0x60100102), std::vector<std::uint8_t>{}) << "no PIN yet";
  EXPECT_EQ(signatureOf(_t), "Stored signature");

  ASSERT_EQ(_t.setAutoSignature("Typed during the lock"), 0);
  ASSERT_EQ(_t.setPIN(0x2A3B4C5D), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(storedText(0x601D001E), "Typed during the lock");
  EXPECT_EQ(hexOf(*storedBytes(0x60100102)), "030000005d4c3b2a000000000000000000000000");
  ASSERT_EQ(_t.refreshSettings(), 0);
  EXPECT_EQ(signatureOf(_t), "Typed during the lock");
  ASSERT_EQ(_t.setAutoSignature("After"), 0);
  ASSERT_EQ(_t.commitSettings(false), 0);
  EXPECT_EQ(storedText(0x601D001E), "After");
}

struct AbandonedCase {
  const char* name;
  mapi::ULONG tag;
  std::function<int(const kvn::ServerCallTable&)> send;
};
void PrintTo(const AbandonedCase& c, std::ostream* os) { *os << c.name; }

class AbandonedSetting : public SlotUiTest, public ::testing::WithParamInterface<AbandonedCase> {
 protected:
  // The stored value of a configuration property as text, whatever its
  // type (nullopt when missing).
  std::optional<std::string> storedAsText(mapi::ULONG tag) {
    switch (tag & 0xFFFFu) {
      case 0x001E:
        return storedText(tag);
      case 0x0003:
        if (auto v = storedLong(tag)) return std::to_string(*v);
        return std::nullopt;
      case 0x0040:
        if (auto v = storedFileTime(tag)) return std::to_string(*v);
        return std::nullopt;
      default:
        if (auto v = storedBytes(tag)) return hexOf(*v);
        return std::nullopt;
    }
  }
};

// Each setting the pages or the connect send, sent to an Apply that the
// lock fails: the user takes it back (the program sends nothing of it), and
// the next Apply, which stores another change, leaves it as stored.
TEST_P(AbandonedSetting, IsNotWrittenByTheNextApply) {
  const AbandonedCase& c = GetParam();
  seed(std::string(R"("0x6015001E": "S1234", "0x601D001E": "Stored signature", "0x60060003": 1,)"
                   R"( "0x60100102": "03000000 78563412 00000000 00000000 00000000", "0x60230003": 3)"));
  begin();
  ASSERT_EQ(_t.commitSettings(false), 0);  // an earlier Apply
  const std::optional<std::string> before = storedAsText(c.tag);
  ASSERT_EQ(c.send(_t), 0);
  {
    MailboxWriteLock lock(_root / "mapi" / "mailboxes" / "jdoe.db");
    ASSERT_EQ(_t.commitSettings(false), 3);
  }
  const bool bySignature = c.tag != 0x601D001E;
  ASSERT_EQ(bySignature ? _t.setAutoSignature("Applied since") : _t.setRedirectionEnabled(false), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(storedAsText(c.tag), before);
  if (bySignature) {
    EXPECT_EQ(storedText(0x601D001E), "Applied since");
  } else {
    EXPECT_EQ(storedLong(0x60060003), 0);
  }
}

kvn::EncryptKey abandonedKey() {
  kvn::EncryptKey key;
  key.setType(kvn::EncryptKey::kTripleDes);
  key.setText("0+G+7");
  const std::vector<std::uint8_t> bytes(16, 0x5A);
  key.setKey(16, bytes.data());
  return key;
}

INSTANTIATE_TEST_SUITE_P(
    EverySettingSent, AbandonedSetting,
    ::testing::Values(
        AbandonedCase{"Signature", 0x601D001E, [](const auto& t) { return t.setAutoSignature("Abandoned"); }},
        AbandonedCase{"Redirection", 0x60060003,
                      [](const auto& t) { return t.setRedirectionEnabled(false); }},
        AbandonedCase{"SaveInSentItems", 0x60210003,
                      [](const auto& t) { return t.setSaveInSentItems(false); }},
        AbandonedCase{"InboxOnly", 0x60220003, [](const auto& t) { return t.setRedirectInboxOnly(false); }},
        AbandonedCase{"SelectedFoldersTime", 0x60250040,
                      [](const auto& t) { return t.setRedirectInboxOnly(false); }},
        AbandonedCase{"OverrideAddress", 0x6016001E,
                      [](const auto& t) { return t.setOverrideAddress("abandoned@acme.example"); }},
        AbandonedCase{"KeyExpirationNotification", 0x600A0003,
                      [](const auto& t) { return t.setKeyExpirationNotificationEnabled(false); }},
        AbandonedCase{"Filters", 0x60050102,
                      [](const auto& t) {
                        const std::uint8_t keep[] = {1, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
                        return t.setFilters(keep, sizeof keep);
                      }},
        AbandonedCase{"Pin", 0x60100102, [](const auto& t) { return t.setPIN(0x2A3B4C5D); }},
        AbandonedCase{"CurrentKey", 0x60030102,
                      [](const auto& t) {
                        const kvn::EncryptKey none;
                        const kvn::EncryptKey key = abandonedKey();
                        const std::int64_t date = 0x12345678;
                        return t.setKeys(&none, &key, &none, &none, &none, &none, &date);
                      }},
        AbandonedCase{"PendingKey", 0x60020102,
                      [](const auto& t) {
                        const kvn::EncryptKey key = abandonedKey();
                        return t.setPendingKey(&key);
                      }},
        AbandonedCase{"CalendarSync", 0x60230003, [](const auto& t) { return t.setEnableCalendarSync(0); }},
        AbandonedCase{"SentItemsRedirection", 0x60700003,
                      [](const auto& t) { return t.setServerStatusRedirectFromSentItems(1) == 1 ? 0 : -1; }}),
    [](const auto& info) { return std::string(info.param.name); });

struct FolderChoiceCase {
  const char* name;
  int folder;             // of the top level: 0 Inbox, 1 Sent Items
  long sentItemsSetting;  // as stored
  bool told;
};
void PrintTo(const FolderChoiceCase& c, std::ostream* os) { *os << c.name; }

class FolderChoiceOfAFailedApply : public SlotUiTest,
                                   public ::testing::WithParamInterface<FolderChoiceCase> {};

constexpr const char16_t* kFolderChoiceNotSaved =
    u"The folders you selected could not be saved. Please open Select Folders, choose your folders again and "
    u"apply.";

// A folder chosen for an Apply that the lock fails is dropped, and the user
// is told: the program does not send it again, and no later Apply writes it
// over the selection the mailbox holds by then (another desktop's). Sent
// Items selected as its setting already stands (the program's own on each
// Apply of inbox-only redirection) is no choice to tell of.
TEST_P(FolderChoiceOfAFailedApply, IsDroppedAndToldOfWhenItWasAChange) {
  const FolderChoiceCase& c = GetParam();
  seed(std::string(R"("0x6015001E": "S1234", "0x601D001E": "Stored signature", "0x60700003": )") +
       std::to_string(c.sentItemsSetting));
  begin();
  std::vector<Shown> top = children(children(nullptr)[0].node);
  ASSERT_EQ(top.size(), 2u);
  ASSERT_EQ(_t.setFolderSelected(top[c.folder].node, true), 0);
  {
    MailboxWriteLock lock(_root / "mapi" / "mailboxes" / "jdoe.db");
    ASSERT_EQ(_t.commitSettings(false), 3);
  }
  if (c.told) {
    ASSERT_EQ(_driver->messageBoxes().size(), 1u);
    EXPECT_EQ(_driver->messageBoxes()[0].text, kFolderChoiceNotSaved);
    EXPECT_EQ(_driver->messageBoxes()[0].owner, _parent);
  } else {
    EXPECT_TRUE(_driver->messageBoxes().empty());
  }
  EXPECT_EQ(children(children(nullptr)[0].node)[0].state, 1) << "the tree shows what is stored";

  ASSERT_EQ(_t.setAutoSignature("Applied since"), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(storedText(0x601D001E), "Applied since");
  EXPECT_EQ(storedLong(0x60700003), c.sentItemsSetting);
  ASSERT_EQ(_t.refreshSettings(), 0);
  top = children(children(nullptr)[0].node);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].state, 1) << "Inbox is not selected";
  EXPECT_EQ(_driver->messageBoxes().size(), c.told ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Choices, FolderChoiceOfAFailedApply,
                         ::testing::Values(FolderChoiceCase{"Inbox", 0, 0, true},
                                           FolderChoiceCase{"SentItemsNotStored", 1, 0, true},
                                           FolderChoiceCase{"SentItemsAsStored", 1, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An Apply that stored the user's choices (Sent Items selected, a new
// signature), then, in the same session, an Apply of another change
// (redirection off) that the lock fails: the plug-in still holds what the
// first one stored, as stored. Sent Items, selected again by the failed
// Apply as the program selects it on each Apply by its setting, is no
// dropped choice to tell of: the box decides by the setting as the first
// Apply stored it. A later Apply of another change leaves the first one's
// values as they are.
TEST_F(SlotUiTest, AFailedApplyAfterOneThatStoredKeepsWhatThatOneStored) {
  seed(std::string(R"("0x6015001E": "S1234", "0x601D001E": "Stored signature", "0x60700003": 0)"));
  begin();
  const std::vector<Shown> top = children(children(nullptr)[0].node);
  ASSERT_EQ(top.size(), 2u);
  ASSERT_EQ(top[1].kind, 4);  // Sent Items
  // The program's Select Folders: the folder, and its setting beside it.
  auto selectSentItems = [&] {
    ASSERT_EQ(_t.setFolderSelected(top[1].node, true), 0);
    ASSERT_EQ(_t.setServerStatusRedirectFromSentItems(1), 1);
  };
  selectSentItems();
  ASSERT_EQ(_t.setAutoSignature("Stored by the first Apply"), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  ASSERT_EQ(storedLong(0x60700003), 1);
  const std::optional<long> redirection = storedLong(0x60060003);

  ASSERT_EQ(_t.setRedirectionEnabled(false), 0);
  selectSentItems();
  {
    MailboxWriteLock lock(_root / "mapi" / "mailboxes" / "jdoe.db");
    ASSERT_EQ(_t.commitSettings(false), 3);
  }
  EXPECT_TRUE(_driver->messageBoxes().empty()) << "no folder choice was dropped";
  EXPECT_EQ(signatureOf(_t), "Stored by the first Apply");
  EXPECT_EQ(_t.getServerStatusRedirectFromSentItems(), 1);

  selectSentItems();
  ASSERT_EQ(_t.setSaveInSentItems(false), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  EXPECT_TRUE(_driver->messageBoxes().empty());
  EXPECT_EQ(storedLong(0x60210003), 1);  // kept as "do not save"
  EXPECT_EQ(storedLong(0x60700003), 1);
  EXPECT_EQ(storedText(0x601D001E), "Stored by the first Apply");
  EXPECT_EQ(storedLong(0x60060003), redirection);
}

// What the refresh itself set (here the service's new name) is no change of
// the failed Apply: the next Apply still writes it.
TEST_F(SlotUiTest, WhatTheRefreshSetIsWrittenByTheApplyAfterAFailedOne) {
  seed(std::string(R"("0x6015001E": "S1234", "0x601C001E": "quorvel")"));
  begin();
  {
    MailboxWriteLock lock(_root / "mapi" / "mailboxes" / "jdoe.db");
    ASSERT_EQ(_t.commitSettings(false), 3);
  }
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(storedText(0x601C001E), "Quorvel");
}

// A refresh that meets the lock part-way (the folder selection's folder has
// to be made again) changes nothing: the unsaved change goes with the next
// Apply, and the next refresh reads the mailbox.
TEST_F(SlotUiTest, ARefreshThatALockOutlastsKeepsTheUnsavedChanges) {
  seed(std::string(R"("0x6015001E": "S1234", "0x601D001E": "Stored signature")"));
  begin();
  ASSERT_EQ(_t.setAutoSignature("Not applied yet"), 0);
  renameSelectionFolder("QuorvelSynch (old)");
  {
    MailboxWriteLock lock(_root / "mapi" / "mailboxes" / "jdoe.db");
    EXPECT_EQ(_t.refreshSettings(), 3);
  }
  EXPECT_TRUE(_driver->messageBoxes().empty());
  EXPECT_EQ(signatureOf(_t), "Not applied yet");
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(storedText(0x601D001E), "Not applied yet");
  ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(children(children(nullptr)[0].node).size(), 2u);
}

// The first refresh of a session that meets the lock has read nothing: the
// settings are not shown as their defaults, nor written over the stored
// ones, until a refresh reads them. Also in a later session of the process,
// after one that read them, and when only the folders could not be read.
TEST_F(SlotUiTest, AFirstRefreshThatALockOutlastsShowsAndWritesNoDefaults) {
  seed(std::string(R"("0x6015001E": "S1234", "0x601D001E": "Stored signature")"));
  begin();
  _t.sessionEnd(nullptr);
  renameSelectionFolder("QuorvelSynch (old)");
  _driver->whenShown(mapi::testing::kProfileChooserDialog, [](ui::Dialog& d) {
    EXPECT_TRUE(input::selectText(d, mapi::testing::kProfileList, u"Jane"));
    EXPECT_TRUE(input::click(d, 1));
  });
  ASSERT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), 0);
  {
    MailboxWriteLock lock(_root / "mapi" / "mailboxes" / "jdoe.db");
    EXPECT_EQ(_t.refreshSettings(), 3);
  }
  EXPECT_EQ(signatureOf(_t), std::nullopt);
  EXPECT_EQ(_t.setAutoSignature("Typed over nothing"), 2);
  EXPECT_EQ(_t.commitSettings(false), 2);
  EXPECT_EQ(_t.commitSettings(true), 2);
  EXPECT_EQ(storedText(0x601D001E), "Stored signature");
  ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(signatureOf(_t), "Stored signature");
}

}  // namespace
}  // namespace qvexch::test
