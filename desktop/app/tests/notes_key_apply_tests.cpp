// The Security page's key status for each state of the account's key, and a
// key made on the Security page and the other pages' changes while another
// program holds the profiles database's write lock, against the real Notes
// plug-in (QVServerNotes.dll as "QVServer.dll", the demo's Notes data with a
// current key).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <vector>

#include "CapturedLog.h"
#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "dialogs/filter_properties_dialog.h"
#include "dialogs/key_generation_dialog.h"
#include "notes/fixture.h"
#include "notes/testing/store_write_lock.h"
#include "pages/advanced_page.h"
#include "pages/filters_page.h"
#include "pages/general_page.h"
#include "pages/security_page.h"
#include "qvconfig/key_store.h"
#include "ui/user_input.h"
#include "win/clock.h"
#include "win/registry.h"

namespace qvtest {
namespace {

using namespace qvconfig;
using nlohmann::json;

constexpr char kCurrentKeyId[] = "0+G+1";
constexpr char kCurrentKeyText[] = "000102030405060708090a0b0c0d0e0f";

void addTextItem(json& items, const char* name, const char* value) {
  items.push_back({{"name", name}, {"type", "text"}, {"value", value}});
}

// The account holds a key from long ago, so that the page offers a new one.
void addCurrentKey(json& items) {
  addTextItem(items, "KVNCurrentEncryptionKeyId", kCurrentKeyId);
  addTextItem(items, "KVNCurrentEncryptionKeyText", kCurrentKeyText);
}

class NotesKeyApply : public AppTest {
 protected:
  // `account` changes the items of the demo's Account document.
  explicit NotesKeyApply(const std::function<void(json& items)>& account = addCurrentKey)
      : AppTest(LinkModule::Test, false) {
    _clock->setAutoAdvance(true);
    _driver.cursor().pushDistinct(300);  // the key generator's mouse movements
    _folder.addBuilt(QVSERVERNOTES_PATH, "QVServer.dll");

    _data = seedNotesDemo([&account](json& fixture) {
      for (json& database : fixture["databases"]) {
        if (database.value("path", "") != "QVH\\QuorvelProfiles.nsf") continue;
        for (json& note : database["notes"]) {
          json& items = note["items"];
          if (items.empty() || items[0].value("value", json()) != "Account") continue;
          account(items);
        }
      }
    });
  }
  ~NotesKeyApply() override { ::unsetenv("QV_NOTES_DATA"); }

  [[nodiscard]] std::string profilesDatabase() const {
    return _data + "/servers/mail1_acme/qvh/quorvelprofiles.nsf";
  }

  // A text item of the Account document as stored; nullopt when absent.
  [[nodiscard]] std::optional<std::string> accountText(const std::string& name) const {
    std::string text;
    std::string error;
    if (!notes::fixture::dumpDataFolder(_data, &text, &error)) {
      ADD_FAILURE() << error;
      return std::nullopt;
    }
    const json all = json::parse(text);
    for (const json& database : all.value("databases", json::array())) {
      if (database.value("path", "") != "qvh\\quorvelprofiles.nsf") continue;
      for (const json& note : database.value("notes", json::array())) {
        std::optional<std::string> found;
        bool account = false;
        for (const json& item : note.value("items", json::array())) {
          if (item.value("name", "") == "Form") account = item.value("value", json()) == "Account";
          if (item.value("name", "") == name && item["value"].is_string()) found = item["value"];
        }
        if (account) return found;
      }
    }
    ADD_FAILURE() << "no Account document";
    return std::nullopt;
  }

  SecurityPage& security() { return *static_cast<SecurityPage*>(controller().securityPC().page()); }

  // The user chooses manual keys on the Security page and makes a key.
  void makeKey(ui::Dialog& main) {
    ASSERT_TRUE(ui::input::selectPage(main, kSecurityTab));
    ASSERT_TRUE(ui::input::click(main, kIdManualKeys));
    ASSERT_TRUE(security().control(kIdGenerateKey).isEnabled());
    ASSERT_TRUE(ui::input::click(main, kIdGenerateKey));
    ASSERT_TRUE(controller().securityPC().holdsNewKey());
    ASSERT_EQ(security().itemText(kIdKeyStatus), text(2406));
  }

  std::string _data;
  std::shared_ptr<win::ManualClock> _clock = std::make_shared<win::ManualClock>();
  win::ScopedClock _scopedClock{_clock};
};

// --- The key status --------------------------------------------------------

constexpr std::uint64_t kMinute = 60;
constexpr std::uint64_t kDay = kMinute * 60 * 24;

struct KeyStatusCase {
  const char* name;
  bool inUse;         // the account holds a key (dated as the demo's account)
  bool waiting;       // and a new key waiting to be sent to the device
  std::uint64_t age;  // seconds from the key's date to the program's start
  int state;          // the key store's state that the row is meant to reach
  int status;         // the string the page shows with keys made by hand
};
void PrintTo(const KeyStatusCase& c, std::ostream* os) { *os << c.name; }

class KeyStatus : public NotesKeyApply, public ::testing::WithParamInterface<KeyStatusCase> {
 protected:
  KeyStatus() : NotesKeyApply(&KeyStatus::holdKeys) {}

  static void holdKeys(json& items) {
    const KeyStatusCase& c = GetParam();
    if (c.inUse) addCurrentKey(items);
    if (c.waiting) {
      addTextItem(items, "KVNPendingEncryptionKeyId", "0+G+2");
      addTextItem(items, "KVNPendingEncryptionKeyText", "101112131415161718191a1b1c1d1e1f");
    }
  }

  // Sets the clock to `seconds` after 1970 began.
  void setClockTo(std::int64_t seconds) {
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600;
    _clock->setSystemTime((static_cast<std::uint64_t>(seconds) + kSecondsFrom1601To1970) * 10000000);
  }
};

// With keys made by hand (the account's choice) the Security page tells the
// state of the stored key: none, a new one waiting, or a key in use however
// old it is. Automatic keys show no status, and choosing manual keys again
// shows it again. Generate Key is offered only once the account has a key.
TEST_P(KeyStatus, IsShownForEveryKeyStateWhenKeysAreMadeByHand) {
  const KeyStatusCase& c = GetParam();
  // A first session reads the key's date as the program takes it from the
  // Account document (the client's time zone applied); the clock then moves
  // to the row's age before the session under test starts.
  std::int64_t keyDate = 0;
  ASSERT_EQ(runApp([&](ui::Dialog&) {
              ASSERT_TRUE(controller().sessionOpen());
              keyDate = KeyManager::instance()->keyDate();
            }),
            0);
  ASSERT_GT(keyDate, 0);
  setClockTo(keyDate + static_cast<std::int64_t>(c.age));

  const bool generateOffered = c.state != kKeyStatusNone;
  _app = std::make_unique<DesktopApp>(options());
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              ASSERT_TRUE(controller().sessionOpen());
              ASSERT_EQ(controller().securityPC().keyState(), c.state) << "the row's key is not as meant";
              ASSERT_TRUE(ui::input::selectPage(main, kSecurityTab));
              EXPECT_FALSE(security().isAutoGenerationChosen());
              EXPECT_EQ(security().itemText(kIdKeyStatus), text(c.status));
              EXPECT_EQ(security().control(kIdGenerateKey).isEnabled(), generateOffered);

              ASSERT_TRUE(ui::input::click(main, kIdAutoKeys));
              EXPECT_EQ(security().itemText(kIdKeyStatus), u"");
              EXPECT_FALSE(security().control(kIdGenerateKey).isEnabled());

              ASSERT_TRUE(ui::input::click(main, kIdManualKeys));
              EXPECT_FALSE(security().isAutoGenerationChosen());
              EXPECT_EQ(security().itemText(kIdKeyStatus), text(c.status));
              EXPECT_EQ(security().control(kIdGenerateKey).isEnabled(), generateOffered);
              controller().setSettingsChanged(false);  // the choice is the stored one again
            }),
            0);
  EXPECT_TRUE(boxTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, KeyStatus,
    ::testing::Values(
        KeyStatusCase{"NoKey", false, false, 0, kKeyStatusNone, 2405},
        KeyStatusCase{"NewKeyWaitingOverAnExpiredOne", true, true, 31 * kDay, kKeyStatusPending, 2406},
        KeyStatusCase{"FreshToItsLastMinute", true, false, kDay - kMinute, kKeyStatusFresh, 2407},
        KeyStatusCase{"CurrentFromTheFirstDay", true, false, kDay, kKeyStatusCurrent, 2407},
        KeyStatusCase{"CurrentToItsLastMinute", true, false, 31 * kDay - kMinute, kKeyStatusCurrent, 2407},
        KeyStatusCase{"ExpiredAfter31Days", true, false, 31 * kDay, kKeyStatusExpired, 2407}),
    [](const auto& info) { return std::string(info.param.name); });

struct LaterApplyCase {
  const char* name;
  bool byClose;           // the close's question answered Yes, else the Apply button
  bool anotherCancelled;  // before it, the user starts another key and cancels it
};
void PrintTo(const LaterApplyCase& c, std::ostream* os) { *os << c.name; }

class LockedKeyApply : public NotesKeyApply, public ::testing::WithParamInterface<LaterApplyCase> {};

// The Apply fails while the lock is held and says so; the key stays waiting
// on the page (also when the user starts another key and cancels it). Once
// the lock is gone, the next Apply (or the close's) stores the key and the
// manual choice, and the next session shows that key.
TEST_P(LockedKeyApply, IsStoredByALaterApplyOnceTheLockIsGone) {
  const LaterApplyCase& c = GetParam();
  std::u16string statusAfterFailure;
  bool changedAfterFailure = false;
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              ASSERT_TRUE(controller().sessionOpen());
              makeKey(main);
              {
                notes::test::StoreWriteLock lock(profilesDatabase());
                ASSERT_TRUE(lock.held());
                EXPECT_TRUE(ui::input::click(main, kIdApply));
              }
              EXPECT_TRUE(boxShown(2105));
              statusAfterFailure = security().itemText(kIdKeyStatus);
              changedAfterFailure = main.control(kIdApply).isEnabled();
              if (c.anotherCancelled) {
                _driver.cursor().keepStill();  // no key until Cancel, however late it comes
                _driver.whenShown(kKeyGenerationTemplate, [](ui::Dialog& generator) {
                  EXPECT_TRUE(ui::input::click(generator, ui::IDCANCEL));
                });
                EXPECT_TRUE(ui::input::click(main, kIdGenerateKey));
                EXPECT_TRUE(controller().securityPC().holdsNewKey());
              }
              if (c.byClose) {
                _driver.answerMessageBox(ui::IDYES);  // "apply your changes?"
                EXPECT_TRUE(ui::input::click(main, kIdClose));
              } else {
                EXPECT_TRUE(ui::input::click(main, kIdApply));
                EXPECT_FALSE(main.control(kIdApply).isEnabled());
              }
            }),
            0);
  EXPECT_TRUE(logged("LM_1052\tApplying settings failed for component mail server."));
  EXPECT_EQ(statusAfterFailure, text(2406));
  EXPECT_TRUE(changedAfterFailure);
  // The only box is the failed Apply's.
  std::vector<std::u16string> expected{text(2105)};
  if (c.byClose) expected.push_back(text(2118));
  EXPECT_EQ(boxTexts(), expected);

  EXPECT_EQ(accountText("KVNPendingEncryptionKeyId").value_or(""), "0+G+2");
  EXPECT_EQ(accountText("KVNPendingEncryptionKeyText").value_or("").size(), 32u);
  // Manual keys, as the account held them already: the unchanged choice is not written.
  EXPECT_NE(accountText("AutoGenerateKey").value_or(""), "1");
  EXPECT_EQ(accountText("KVNCurrentEncryptionKeyId").value_or(""), kCurrentKeyId);

  // The next session: the key waits to be sent to the device.
  _app = std::make_unique<DesktopApp>(options());
  std::u16string status;
  std::string pending;
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              ASSERT_TRUE(controller().sessionOpen());
              EXPECT_TRUE(ui::input::selectPage(main, kSecurityTab));
              status = security().itemText(kIdKeyStatus);
              pending = KeyManager::instance()->pendingKey(KeyManager::kPreferenceTripleDes).text();
            }),
            0);
  EXPECT_EQ(status, text(2406));
  EXPECT_EQ(pending, "0+G+2");
}

INSTANTIATE_TEST_SUITE_P(Later, LockedKeyApply,
                         ::testing::Values(LaterApplyCase{"ApplyButton", false, false},
                                           LaterApplyCase{"CloseQuestion", true, false},
                                           LaterApplyCase{"ApplyAfterAnotherKeyWasCancelled", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user drops the changes of the failed Apply with Refresh: the page and
// the key store show the key the Account document holds, not the one it
// never stored.
TEST_F(NotesKeyApply, ARefreshAfterTheFailedApplyShowsTheStoredKeyAgain) {
  std::u16string status;
  std::string pending;
  std::string current;
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              ASSERT_TRUE(controller().sessionOpen());
              makeKey(main);
              {
                notes::test::StoreWriteLock lock(profilesDatabase());
                ASSERT_TRUE(lock.held());
                EXPECT_TRUE(ui::input::click(main, kIdApply));
              }
              _driver.answerMessageBox(ui::IDOK);  // the pending changes go
              EXPECT_TRUE(ui::input::click(main, kIdRefresh));
              EXPECT_FALSE(controller().securityPC().holdsNewKey());
              status = security().itemText(kIdKeyStatus);
              pending = KeyManager::instance()->pendingKey(KeyManager::kPreferenceTripleDes).text();
              current = KeyManager::instance()->currentKey(KeyManager::kPreferenceTripleDes).text();
              EXPECT_FALSE(main.control(kIdApply).isEnabled());
            }),
            0);
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{text(2105), text(2102)}));
  EXPECT_EQ(status, text(2407));
  EXPECT_EQ(pending, "");
  EXPECT_EQ(current, kCurrentKeyId);
  EXPECT_FALSE(accountText("KVNPendingEncryptionKeyId").has_value());
}

// The key's bytes as the Account document holds them (lower-case hex).
std::string keyHexOf(const kvn::EncryptKey& key) {
  std::uint32_t length = 0;
  const std::uint8_t* bytes = nullptr;
  std::string hex;
  if (!key.getKey(&length, &bytes)) return hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint32_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

std::size_t pendingKeysMade() {
  std::size_t made = 0;
  for (const qvlog::testing::LoggedLine& line : qvlog::testing::loggedLines())
    if (line.text.rfind("LM_5026\t", 0) == 0) ++made;
  return made;
}

// The key waiting after a failed Apply is the one the next Apply stores,
// byte for byte, when the user starts another key in between and cancels
// it. Once stored, its material is gone from the page: a later change on the
// Security page stores that change and makes no key again.
TEST_F(NotesKeyApply, ACancelledSecondKeyLeavesTheWaitingKeyAndAStoredKeyIsNotMadeAgain) {
  std::string waiting;
  std::size_t madeWhenStored = 0;
  std::string storedHex;
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              ASSERT_TRUE(controller().sessionOpen());
              makeKey(main);
              {
                notes::test::StoreWriteLock lock(profilesDatabase());
                ASSERT_TRUE(lock.held());
                EXPECT_TRUE(ui::input::click(main, kIdApply));
              }
              ASSERT_TRUE(boxShown(2105));
              waiting = keyHexOf(KeyManager::instance()->pendingKey(KeyManager::kPreferenceTripleDes));
              _driver.cursor().keepStill();  // no key until Cancel, however late it comes
              _driver.whenShown(kKeyGenerationTemplate, [](ui::Dialog& generator) {
                EXPECT_TRUE(ui::input::click(generator, ui::IDCANCEL));
              });
              EXPECT_TRUE(ui::input::click(main, kIdGenerateKey));
              EXPECT_EQ(security().itemText(kIdKeyStatus), text(2406));
              EXPECT_TRUE(ui::input::click(main, kIdApply));
              EXPECT_FALSE(main.control(kIdApply).isEnabled());
              madeWhenStored = pendingKeysMade();
              storedHex = accountText("KVNPendingEncryptionKeyText").value_or("");

              // Another change on the Security page, stored by its own Apply.
              ASSERT_TRUE(ui::input::click(main, kIdAutoKeys));
              ASSERT_TRUE(main.control(kIdApply).isEnabled());
              EXPECT_TRUE(ui::input::click(main, kIdApply));
              EXPECT_FALSE(main.control(kIdApply).isEnabled());
            }),
            0);
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{text(2105)});
  ASSERT_EQ(waiting.size(), 32u);
  EXPECT_NE(waiting, std::string(32, '0'));
  EXPECT_EQ(storedHex, waiting);
  EXPECT_EQ(madeWhenStored, 2u);  // the failed Apply's and the one that stored it
  EXPECT_EQ(pendingKeysMade(), madeWhenStored) << qvlog::testing::loggedText();
  EXPECT_EQ(accountText("AutoGenerateKey").value_or(""), "1");
  EXPECT_EQ(accountText("KVNPendingEncryptionKeyId").value_or(""), "0+G+2");
  EXPECT_EQ(accountText("KVNPendingEncryptionKeyText").value_or(""), waiting);
}

enum class ChangedPage { General, Advanced, Filters };

struct PageApplyCase {
  const char* name;
  ChangedPage page;
  bool byClose;  // the close's question answered Yes, else the Apply button
};
void PrintTo(const PageApplyCase& c, std::ostream* os) { *os << c.name; }

class LockedPageApply : public NotesKeyApply, public ::testing::WithParamInterface<PageApplyCase> {
 protected:
  static constexpr int kGeneralTabIndex = 0;
  static constexpr int kFiltersTabIndex = 1;
  static constexpr int kAdvancedTabIndex = 3;

  // The user's change on the page of the case.
  void change(ui::Dialog& main, ChangedPage page) {
    switch (page) {
      case ChangedPage::General:
        ASSERT_TRUE(ui::input::selectPage(main, tab(page)));
        ASSERT_TRUE(ui::input::type(main, kIdSignature, u"Mobile"));
        return;
      case ChangedPage::Advanced:
        ASSERT_TRUE(ui::input::selectPage(main, tab(page)));
        // The demo's Account names no choice: mail of the inbox only.
        ASSERT_TRUE(controller().advancedPC().page()->isItemChecked(kIdInboxOnly));
        ASSERT_TRUE(ui::input::click(main, kIdSelectedFolders));
        return;
      case ChangedPage::Filters:
        _driver.whenShown(kFilterPropertiesTemplate, [](ui::Dialog& editor) {
          EXPECT_TRUE(ui::input::type(editor, kIdRuleName, u"Boss"));
          EXPECT_TRUE(ui::input::click(editor, kIdSubjectCheck));
          EXPECT_TRUE(ui::input::type(editor, kIdSubjectText, u"urgent"));
          EXPECT_TRUE(ui::input::click(editor, ui::IDOK));
        });
        ASSERT_TRUE(ui::input::selectPage(main, tab(page)));
        ASSERT_TRUE(ui::input::click(main, kIdFilterAdd));
        return;
    }
  }

  static int tab(ChangedPage page) {
    switch (page) {
      case ChangedPage::General:
        return kGeneralTabIndex;
      case ChangedPage::Advanced:
        return kAdvancedTabIndex;
      case ChangedPage::Filters:
        return kFiltersTabIndex;
    }
    return kGeneralTabIndex;
  }

  // What the page shows of the change.
  [[nodiscard]] std::u16string shown(ChangedPage page) {
    switch (page) {
      case ChangedPage::General:
        return controller().generalPC().page()->itemText(kIdSignature);
      case ChangedPage::Advanced:
        return controller().advancedPC().page()->isItemChecked(kIdSelectedFolders) ? u"selected folders"
                                                                                   : u"inbox only";
      case ChangedPage::Filters: {
        std::u16string names;
        for (const FilterRule& rule : static_cast<FiltersPage*>(controller().filtersPC().page())->rules())
          names += rule.name + u";";
        return names;
      }
    }
    return u"";
  }
};

// The Apply fails while the lock is held and says so; the page keeps showing
// the change and Apply stays enabled. Once the lock is gone, the next Apply
// (or the close's) stores the change in the Account document, and the next
// session shows it.
TEST_P(LockedPageApply, IsStoredByALaterApplyOnceTheLockIsGone) {
  const PageApplyCase& c = GetParam();
  std::u16string shownBefore;
  std::u16string shownAfterFailure;
  bool changedAfterFailure = false;
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              ASSERT_TRUE(controller().sessionOpen());
              change(main, c.page);
              ASSERT_TRUE(main.control(kIdApply).isEnabled());
              shownBefore = shown(c.page);
              {
                notes::test::StoreWriteLock lock(profilesDatabase());
                ASSERT_TRUE(lock.held());
                EXPECT_TRUE(ui::input::click(main, kIdApply));
              }
              EXPECT_TRUE(boxShown(2105));
              shownAfterFailure = shown(c.page);
              changedAfterFailure = main.control(kIdApply).isEnabled();
              if (c.byClose) {
                _driver.answerMessageBox(ui::IDYES);  // "apply your changes?"
                EXPECT_TRUE(ui::input::click(main, kIdClose));
              } else {
                EXPECT_TRUE(ui::input::click(main, kIdApply));
                EXPECT_FALSE(main.control(kIdApply).isEnabled());
              }
            }),
            0);
  EXPECT_TRUE(logged("LM_1052\tApplying settings failed for component mail server."));
  EXPECT_EQ(shownAfterFailure, shownBefore);
  EXPECT_TRUE(changedAfterFailure);
  // The only box is the failed Apply's.
  std::vector<std::u16string> expected{text(2105)};
  if (c.byClose) expected.push_back(text(2118));
  EXPECT_EQ(boxTexts(), expected);

  switch (c.page) {
    case ChangedPage::General:
      EXPECT_EQ(accountText("Signature").value_or(""), "Mobile");
      break;
    case ChangedPage::Advanced:
      EXPECT_EQ(accountText("RedirectFromSelectedFolders").value_or(""), "1");
      break;
    case ChangedPage::Filters:
      break;  // the rules are a blob: the next session reads them
  }

  // The next session shows the stored change.
  _app = std::make_unique<DesktopApp>(options());
  std::u16string shownNext;
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              ASSERT_TRUE(controller().sessionOpen());
              EXPECT_TRUE(ui::input::selectPage(main, tab(c.page)));
              shownNext = shown(c.page);
            }),
            0);
  EXPECT_EQ(shownNext, shownBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Later, LockedPageApply,
    ::testing::Values(PageApplyCase{"GeneralSignatureByApply", ChangedPage::General, false},
                      PageApplyCase{"GeneralSignatureByClose", ChangedPage::General, true},
                      PageApplyCase{"AdvancedSelectedFoldersByApply", ChangedPage::Advanced, false},
                      PageApplyCase{"AdvancedSelectedFoldersByClose", ChangedPage::Advanced, true},
                      PageApplyCase{"FiltersRuleByApply", ChangedPage::Filters, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
