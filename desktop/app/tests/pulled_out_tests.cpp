// The handheld pulled out while the connect waits for the user (a question,
// the device password): the transaction ends there and is told once, and
// nothing of it goes on afterwards, whatever the user answers. The real link
// over a running qvhandheld.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "CapturedLog.h"
#include "connect_fixture.h"
#include "dialogs/key_generation_dialog.h"
#include "dialogs/password_dialog.h"
#include "ui/services.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// The test driver's boxes, except that while the box the test waits for is
// open, `meanwhile` runs first (its own messages pumped as a box's loop does).
class BoxWithPullOut final : public ui::MessageBoxService {
 public:
  BoxWithPullOut(ui::TestDriver& driver, std::function<bool(const std::u16string&)> isTheBox,
                 std::function<void()> meanwhile)
      : _driver(driver), _isTheBox(std::move(isTheBox)), _meanwhile(std::move(meanwhile)) {}

  int show(const ui::MessageBoxRequest& request) override {
    if (_meanwhile && _isTheBox(request.text)) std::exchange(_meanwhile, nullptr)();
    return _driver.show(request);
  }

 private:
  ui::TestDriver& _driver;
  std::function<bool(const std::u16string&)> _isTheBox;
  std::function<void()> _meanwhile;
};

int loggedCount(const std::string& text) {
  int n = 0;
  for (const auto& line : qvlog::testing::loggedLines()) n += line.text == text ? 1 : 0;
  return n;
}

enum class Question { SwitchHandset, ReplaceExpiredKey };

struct PulledOutCase {
  const char* name;
  Question question;
  int answer;  // the user's answer to the question once the failure was told
};
void PrintTo(const PulledOutCase& c, std::ostream* os) { *os << c.name; }

class PulledOutAtAQuestion : public ConnectTest, public ::testing::WithParamInterface<PulledOutCase> {
 protected:
  // Pulls the handheld out while the box is open and waits until the
  // transaction has ended and the link has the handheld back.
  void pullOutAndWaitForItsReturn() {
    _handheld.unplug();
    EXPECT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
    EXPECT_TRUE(pumpFor([&] { return _main != nullptr && _main->control(kIdConnect).isEnabled(); }));
  }

  ui::Dialog* _main = nullptr;
};

TEST_P(PulledOutAtAQuestion, EndsTheTransactionAndTheAnswerStartsNothing) {
  const PulledOutCase& c = GetParam();
  startHandheld(json::object());
  if (c.question == Question::SwitchHandset) {
    server().pin = 0x1234;  // another handset: the user is asked to switch
  } else {
    server().holdsCurrentKey = true;  // the account's handset, its key expired
    server().keyExpiryNotification = true;
  }
  std::u16string question;  // the texts, once the program has its strings
  std::u16string failure;
  BoxWithPullOut boxes(
      _driver, [&](const std::u16string& shown) { return shown == question; },
      [&] { pullOutAndWaitForItsReturn(); });
  ui::Services services = ui::installedServices();
  services.messageBox = &boxes;
  ui::ScopedServices installed(services);

  // The failure is shown while the question is open, and answered first.
  _driver.answerMessageBox(ui::IDOK);
  _driver.answerMessageBox(c.answer);  // the question
  std::size_t boxesBefore = 0;
  (void)runApp([&](ui::Dialog& main) {
    _main = &main;
    question = c.question == Question::SwitchHandset ? controller().formatString(2112, "4660", "2100000A")
                                                     : text(2114);
    failure = text(2116);
    EXPECT_TRUE(connectOnce(main));
    (void)_driver.pumpUntilIdle();
    boxesBefore = _driver.messageBoxes().size();
    // The next connect, with the handheld back, configures it.
    _driver.answerMessageBox(c.question == Question::SwitchHandset ? ui::IDYES : ui::IDOK);
    EXPECT_TRUE(connectOnce(main));
  });

  // The failure told once, over the question; the answer given after it
  // changed nothing and asked nothing more.
  // (The driver records a box as it answers it: the failure first.)
  ASSERT_EQ(boxesBefore, 2u);
  EXPECT_EQ(_driver.messageBoxes()[0].text, failure);
  EXPECT_EQ(_driver.messageBoxes()[1].text, question);
  EXPECT_TRUE(logged("LM_2003\tDevice is not connected. Stopping transaction."));
  const auto& shown = _driver.shownDialogs();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), kKeyGenerationTemplate), 1);  // the second connect's
  EXPECT_EQ(loggedCount("LM_0041\tQVServer calling setPIN function. PIN: " + std::to_string(kDevicePin)),
            c.question == Question::SwitchHandset ? 1 : 0);
  EXPECT_EQ(server().count("setPendingKey"), 1);
  EXPECT_EQ(server().count("beginDeviceTransaction"), 1);
  EXPECT_EQ(loggedCount("LM_0036\tUser chose not to switch devices. Stopping transaction."), 0);
  EXPECT_EQ(_driver.stuckDialogs(), std::vector<int>{});

  // The second connect: asked again, and the handheld configured.
  ASSERT_EQ(_driver.messageBoxes().size(), 4u);
  EXPECT_EQ(_driver.messageBoxes()[2].text, question);
  EXPECT_EQ(_driver.messageBoxes()[3].text, text(2147));
  const json s = state();
  ASSERT_EQ(s["keys"].size(), 1u);
  EXPECT_EQ(s["keys"][0]["identifier"], server().injectedKeyId);
  if (c.question == Question::SwitchHandset) {
    EXPECT_EQ(server().pinSet, kDevicePin);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Questions, PulledOutAtAQuestion,
    ::testing::Values(PulledOutCase{"SwitchAnsweredYes", Question::SwitchHandset, ui::IDYES},
                      PulledOutCase{"SwitchAnsweredNo", Question::SwitchHandset, ui::IDNO},
                      PulledOutCase{"ExpiredKeyReplaced", Question::ReplaceExpiredKey, ui::IDOK}),
    [](const auto& info) { return std::string(info.param.name); });

// The password dialog goes with the transaction: the password is never
// asked for a handheld that has gone, and nothing is sent.
TEST_F(ConnectTest, PulledOutAtThePasswordTheDialogClosesAndNothingIsSent) {
  startHandheld({{"password", kPassword}, {"passwordAttempts", 3}});
  bool closedWithTheTransaction = false;
  _driver.whenShown(kPasswordTemplate, [&](ui::Dialog& d) {
    _handheld.unplug();
    EXPECT_TRUE(pumpFor([&] { return !controller().transactionRunning(); }));
    closedWithTheTransaction = d.hasEnded() || !d.isOpen();
    // A user who types on anyway is not heard.
    if (!closedWithTheTransaction) {
      EXPECT_TRUE(ui::input::type(d, kIdPasswordField, u"secret"));
      EXPECT_TRUE(ui::input::click(d, ui::IDOK));
    }
  });
  runConnect();
  EXPECT_TRUE(closedWithTheTransaction);
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{text(2116)});
  EXPECT_EQ(loggedCount("LM_0160\tQVLink call to ioctl function."), 1);  // the first connect request only
  EXPECT_FALSE(logged("LM_5037\tUser entered a password and pressed ok"));
  EXPECT_FALSE(server().called("beginDeviceTransaction"));
  EXPECT_FALSE(controller().transactionRunning());
}

}  // namespace
}  // namespace qvtest
