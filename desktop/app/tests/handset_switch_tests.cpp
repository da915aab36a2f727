// A handheld whose PIN differs from the one the account knows: the switch
// question, and what the switch leaves of Sent Items redirection. The real
// link over a running qvhandheld.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "connect_fixture.h"
#include "dialogs/key_generation_dialog.h"

namespace qvtest {
namespace {

using namespace qvconfig;

constexpr std::uint32_t kNoPin = 0xFFFFFFFFu;

// --- The question -------------------------------------------------------------

struct SwitchQuestionCase {
  const char* name;
  std::uint32_t accountPin;
  std::uint32_t devicePin;
  const char* oldText;  // null: string 2204
  const char* newText;  // null: string 2204
};
void PrintTo(const SwitchQuestionCase& c, std::ostream* os) { *os << c.name; }

class SwitchQuestion : public ConnectTest, public ::testing::WithParamInterface<SwitchQuestionCase> {};

// Both PINs in decimal up to 0xFFFFFF, above it as eight upper-case
// hexadecimal digits, an unknown one as "not available"; No keeps the
// account's handset.
TEST_P(SwitchQuestion, NamesBothPinsAndNoKeepsTheAccountsHandset) {
  const SwitchQuestionCase& c = GetParam();
  startHandheld({{"pin", c.devicePin}});
  server().pin = c.accountPin;
  _driver.answerMessageBox(ui::IDNO);
  runConnect();

  auto narrow = [&](const char* given) {
    if (given != nullptr) return std::string(given);
    const std::u16string unknown = text(2204);
    return std::string(unknown.begin(), unknown.end());
  };
  const std::u16string expected =
      controller().formatString(2112, narrow(c.oldText).c_str(), narrow(c.newText).c_str());
  ASSERT_FALSE(_driver.messageBoxes().empty());
  const ui::MessageBoxRecord& question = _driver.messageBoxes().front();
  EXPECT_EQ(question.text, expected);
  EXPECT_EQ(question.buttons, (std::vector<int>{ui::IDYES, ui::IDNO}));
  EXPECT_EQ(question.icon, "warning");
  EXPECT_EQ(logged("LM_0029\tOld pin pin-type is unknown."), c.accountPin == kNoPin);

  EXPECT_TRUE(logged("LM_0036\tUser chose not to switch devices. Stopping transaction."));
  EXPECT_FALSE(server().called("setPIN"));
  EXPECT_FALSE(server().called("beginDeviceTransaction"));
  const auto& shown = _driver.shownDialogs();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), kKeyGenerationTemplate), 0);
  EXPECT_FALSE(controller().transactionRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Pins, SwitchQuestion,
    ::testing::Values(SwitchQuestionCase{"LargestDecimal", 0xFFFFFFu, 0x01000000u, "16777215", "01000000"},
                      SwitchQuestionCase{"SmallestHex", 0x01000000u, 0xFFFFFFu, "01000000", "16777215"},
                      SwitchQuestionCase{"UpperCaseHex", 5u, 0xABCDEF01u, "5", "ABCDEF01"},
                      SwitchQuestionCase{"AccountPinUnknown", kNoPin, 0x2100000Au, nullptr, "2100000A"},
                      SwitchQuestionCase{"DevicePinUnknown", 0x1234u, kNoPin, "4660", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// An account without a handset takes the connected one without a question.
TEST_F(ConnectTest, AnAccountWithoutAHandsetTakesTheConnectedOneUnasked) {
  startHandheld(json::object());
  server().pin = 0;
  server().allowOtaCalendar = false;
  runConnect();
  for (const auto& box : _driver.messageBoxes())
    EXPECT_NE(box.buttons, (std::vector<int>{ui::IDYES, ui::IDNO}));
  EXPECT_EQ(server().pinSet, kDevicePin);
  EXPECT_TRUE(boxShown(2147));
}

// Another desktop took this handheld and stored its key after this
// program's logon: the connect goes by the PIN and key the mail system holds
// when it starts, so it asks nothing and makes no key.
TEST_F(ConnectTest, AHandheldAnotherDesktopProvisionedSinceTheLogonIsTheAccountsAlready) {
  startHandheld(json::object());
  server().pin = 0x12345678;  // the account's handset at the logon
  server().allowOtaCalendar = false;
  (void)runApp([&](ui::Dialog& main) {
    server().pin = kDevicePin;
    server().holdsCurrentKey = true;
    EXPECT_TRUE(connectOnce(main));
  });
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{text(2147)});
  const auto& shown = _driver.shownDialogs();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), kKeyGenerationTemplate), 0);
  EXPECT_FALSE(server().called("setPIN"));
  EXPECT_FALSE(server().called("setPendingKey"));
  EXPECT_FALSE(server().called("setKeys"));
  EXPECT_TRUE(logged("LM_0024\tCurrent value of pin: 553648138. New pin matches old pin."));
}

// --- Sent Items redirection --------------------------------------------------------

struct SentItemsSwitchCase {
  const char* name;
  bool device;  // the handheld can redirect sent items
  bool server;  // the mail system can
  int status;   // what the server is told
};
void PrintTo(const SentItemsSwitchCase& c, std::ostream* os) { *os << c.name; }

class SentItemsAfterSwitch : public ConnectTest, public ::testing::WithParamInterface<SentItemsSwitchCase> {};

TEST_P(SentItemsAfterSwitch, StaysOffWhereTheDeviceOrServerCannot) {
  const SentItemsSwitchCase& c = GetParam();
  startHandheld({{"sentItemsRedirection", c.device}});
  server().pin = 0x1234;  // the account's handset is another one
  server().syncSentItemsCapable = c.server;
  server().allowOtaCalendar = false;
  _driver.answerMessageBox(ui::IDYES);
  runConnect();
  EXPECT_EQ(server().pinSet, kDevicePin);
  EXPECT_TRUE(logged("LM_0434\tRedirect of Sent Items is not turned off because of device switch."));
  EXPECT_EQ(server().redirectFromSentSet, std::vector<int>{c.status});
  EXPECT_TRUE(boxShown(2147));
}

INSTANTIATE_TEST_SUITE_P(Capabilities, SentItemsAfterSwitch,
                         ::testing::Values(SentItemsSwitchCase{"BothCan", true, true, 1},
                                           SentItemsSwitchCase{"DeviceCannot", false, true, 0},
                                           SentItemsSwitchCase{"ServerCannot", true, false, 0},
                                           SentItemsSwitchCase{"NeitherCan", false, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
