// The connect against the real Exchange plug-in (QVServerExchange.dll as
// "QVServer.dll", the demo's mailbox) over the real link to a running
// qvhandheld, with the MAPI stand-in's stores on a file layer whose disk can
// fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "HandheldProcess.h"
#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "dialogs/key_generation_dialog.h"
#include "mapi/fixture.h"
#include "mapi/testing.h"
#include "notes/testing/test_file_layer.h"
#include "pages/general_page.h"
#include "qvconfig/entropy_collector.h"
#include "ui/user_input.h"
#include "win/clock.h"

namespace qvtest {
namespace {

using nlohmann::json;
using notes::test::TestFileLayer;

class ExchangeConnect : public AppTest {
 protected:
  ExchangeConnect() : AppTest(LinkModule::Real, false), _handheld(json::object()) {
    _clock->setAutoAdvance(true);
    // Cursor positions for a key generator that must not open (so that,
    // opened, it ends instead of waiting).
    _driver.cursor().pushDistinct(300);
    _folder.addBuilt(QVSERVEREXCHANGE_PATH, "QVServer.dll");
    _folder.addBuilt(ProgramFolder::binPath("QVI18nExchange.dll"), "QVI18nExchange.dll");
    std::ifstream in(QV_EXCHANGE_DEMO_FIXTURE);
    const std::string fixture{std::istreambuf_iterator<char>(in), {}};
    const std::string data = _folder.path() + "mapi-data";
    std::string error;
    EXPECT_TRUE(mapi::fixture::loadFixture(fixture, data, &error)) << error;
    ::setenv("QV_MAPI_DATA", data.c_str(), 1);
    // The logon chooses Jane's profile.
    _driver.whenShown(mapi::testing::kProfileChooserDialog, [](ui::Dialog& chooser) {
      EXPECT_TRUE(ui::input::selectText(chooser, mapi::testing::kProfileList, u"Jane"));
      EXPECT_TRUE(ui::input::click(chooser, 1));
    });
  }
  ~ExchangeConnect() override { ::unsetenv("QV_MAPI_DATA"); }
  // The handheld configuration message's properties as the mailbox holds
  // them, by their dump names ("0x60100102").
  [[nodiscard]] json configuration() const {
    std::string text;
    std::string error;
    EXPECT_TRUE(mapi::fixture::dumpDataFolder(_folder.path() + "mapi-data", &text, &error)) << error;
    const json all = json::parse(text, nullptr, false);
    for (const json& mailbox : all.value("mailboxes", json::array()))
      for (const json& folder : mailbox.value("folders", json::array()))
        for (const json& message : folder.value("messages", json::array()))
          if (message["props"].value("PR_MESSAGE_CLASS_A", "") == "KVN.Quorvel.Handheld.Config")
            return message["props"];
    ADD_FAILURE() << "no configuration message";
    return json::object();
  }
  void SetUp() override {
    ::setenv("QV_HANDHELD_SOCKET", _handheld.socketPath().c_str(), 1);
    ASSERT_TRUE(_handheld.start()) << _handheld.output();
  }
  void TearDown() override {
    TestFileLayer::failWrites(false);
    ::unsetenv("QV_HANDHELD_SOCKET");
  }

  TestFileLayer _files{TestFileLayer::Mode::FailingReads};
  std::shared_ptr<win::ManualClock> _clock = std::make_shared<win::ManualClock>();
  win::ScopedClock _scopedClock{_clock};
  qvhandheld::testing::HandheldProcess _handheld;
};

// The disk fails every write once Connect is pressed: the mailbox cannot
// take the connect's first write. The user is told so, and the connect ends
// there: the handheld is asked nothing, and no question about a change of
// handset or a new key follows the failure.
TEST_F(ExchangeConnect, AConnectWhoseFirstWriteTheDiskFailsEndsWithoutAskingAnything) {
  std::vector<std::u16string> boxes;
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(controller().sessionOpen());
    ASSERT_TRUE(pumpFor([&] { return main.control(qvconfig::kIdConnect).isEnabled(); }));
    TestFileLayer::failWrites(true);
    ASSERT_TRUE(ui::input::click(main, qvconfig::kIdConnect));
    ASSERT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
    boxes = boxTexts();
    TestFileLayer::failWrites(false);
  });
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.front().find(u"cannot be read or written on this computer"), std::u16string::npos);
  EXPECT_EQ(boxes.back(), text(2116));
  for (const std::u16string& box : boxes)
    EXPECT_EQ(box.find(u"Do you want to use the connected device"), std::u16string::npos);
  const std::vector<int>& shown = _driver.shownDialogs();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), qvconfig::kKeyGenerationTemplate), 0);
  // The handheld was sent nothing: no connect, no desktop data.
  EXPECT_TRUE(_handheld.state().value("requests", json::array()).empty()) << _handheld.state().dump(1);
}

// A connect that took the new handset (the mailbox knows another PIN) and
// ended before the handheld kept its desktop data, as the key generator
// opens: what the connect set in the plug-in (the PIN, the device's
// capabilities, the key) reaches the mailbox neither then nor with the next
// Apply, which stores only the page's change.
//
// The generator's cursor stays still until the case's step has run, so the
// generator cannot finish first and leave the step a closed dialog: the step
// itself gives the cursor its moves where the key is to be made.
class ExchangeEndedConnect;
struct EndedConnectCase {
  const char* name;
  std::function<void(ExchangeEndedConnect&, ui::Dialog& generator)> end;
  const char* logLine;  // how it ended
};
void PrintTo(const EndedConnectCase& c, std::ostream* os) { *os << c.name; }

class ExchangeEndedConnect : public ExchangeConnect, public ::testing::WithParamInterface<EndedConnectCase> {
 public:
  bool transactionRunning() { return controller().transactionRunning(); }
  bool pump(const std::function<bool()>& done) { return pumpFor(done); }
  qvhandheld::testing::HandheldProcess& handheld() { return _handheld; }
  ui::ScriptedCursor& cursor() { return _driver.cursor(); }
  // Once the generator's collection has failed: whether the generator closed
  // by itself (if not, it is cancelled here, so that the test goes on).
  bool closesByItself(ui::Dialog& generator) {
    (void)qvconfig::EntropyCollector::instance().wait();
    (void)_driver.pumpUntilIdle();  // what the collection posted has run
    if (generator.hasEnded()) return true;
    EXPECT_TRUE(ui::input::click(generator, ui::IDCANCEL));
    return false;
  }
};

TEST_P(ExchangeEndedConnect, StoresNothingTheConnectChangedNowOrWithTheNextApply) {
  const EndedConnectCase& c = GetParam();
  const json before = configuration();
  const std::u16string signature = u"Signed after the connect";
  _driver.answerMessageBox(ui::IDYES);  // take the connected handheld
  // A cursor that is never moved: the generator waits for the step.
  _driver.cursor().keepStill();
  _driver.cursor().push(win::POINT{1, 1});
  bool stepRan = false;
  _driver.whenShown(qvconfig::kKeyGenerationTemplate, [&](ui::Dialog& generator) {
    stepRan = true;
    c.end(*this, generator);
  });
  (void)runApp([&](ui::Dialog& main) {
    ASSERT_TRUE(pumpFor([&] { return main.control(qvconfig::kIdConnect).isEnabled(); }));
    ASSERT_TRUE(ui::input::click(main, qvconfig::kIdConnect));
    ASSERT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
    ASSERT_TRUE(ui::input::selectPage(main, kGeneralTab));
    ASSERT_TRUE(ui::input::type(main, qvconfig::kIdSignature, signature));
    ASSERT_TRUE(ui::input::click(main, qvconfig::kIdApply));
    EXPECT_FALSE(controller().settingsChanged());
  });
  ASSERT_TRUE(stepRan) << c.name << ": the case's step never ran at the key generator";
  EXPECT_TRUE(logged("LM_0041\tQVServer calling setPIN function. PIN: " + std::to_string(0x2100000A)));
  EXPECT_TRUE(logged(c.logLine)) << c.name;
  EXPECT_FALSE(boxShown(2147));
  // The handheld was given no key.
  EXPECT_TRUE(_handheld.state().value("keys", json::array()).empty()) << _handheld.state().dump(1);
  const json after = configuration();
  EXPECT_EQ(after.value("0x601D001E", ""), "Signed after the connect");
  EXPECT_EQ(after.value("0x60100102", json()), before.value("0x60100102", json()));  // the PIN
  // The device's capabilities and the current key: none stored (a first
  // commit writes every setting, these empty).
  for (const char* tag : {"0x60810102", "0x60030102"}) {
    const std::string stored = after.value(tag, "");
    EXPECT_EQ(stored.find_first_not_of('0'), std::string::npos) << tag << ": " << stored;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ExchangeEndedConnect,
    ::testing::Values(EndedConnectCase{"KeyGenerationCancelled",
                                       [](ExchangeEndedConnect&, ui::Dialog& generator) {
                                         EXPECT_TRUE(ui::input::click(generator, ui::IDCANCEL));
                                       },
                                       "LM_0044\tEnd of WM_LINK_GET_DEV_CAPS_COMPLETED case of "
                                       "MAIN_DIALOG::clientDialogProc.  Result = 4."},
                      // Enter before the key is made: the generator's OK, with no key.
                      EndedConnectCase{"KeyGenerationEndedWithEnter",
                                       [](ExchangeEndedConnect&, ui::Dialog& generator) {
                                         EXPECT_TRUE(ui::input::pressEnter(generator));
                                       },
                                       "LM_0044\tEnd of WM_LINK_GET_DEV_CAPS_COMPLETED case of "
                                       "MAIN_DIALOG::clientDialogProc.  Result = 4."},
                      EndedConnectCase{"KeyGenerationCursorUnreadable",
                                       [](ExchangeEndedConnect& test, ui::Dialog& generator) {
                                         test.cursor().failNextRead();
                                         EXPECT_TRUE(test.closesByItself(generator))
                                             << "the generator still waits after its collection failed";
                                       },
                                       "LM_2081\tKey generation ended without a key: -3"},
                      // The key is made; the handheld's disk is full when its desktop data comes.
                      EndedConnectCase{
                          "DesktopDataNotKept",
                          [](ExchangeEndedConnect& test, ui::Dialog&) {
                            EXPECT_TRUE(test.handheld().limitFileSize(0));
                            test.cursor().pushDistinct(300);  // now the key can be made
                          },
                          "LM_2008\tDesktop data has not been set.  User has disconnected the device."},
                      EndedConnectCase{"HandheldPulledOut",
                                       [](ExchangeEndedConnect& test, ui::Dialog&) {
                                         test.handheld().unplug();
                                         EXPECT_TRUE(test.pump([&] { return !test.transactionRunning(); }));
                                       },
                                       "LM_2003\tDevice is not connected. Stopping transaction."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
