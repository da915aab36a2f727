// An apply that the mail system or the key store cannot complete is reported
// and leaves the changes pending, and the Security page makes a key only for
// a known handset.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "pages/security_page.h"
#include "qvconfig/key_store.h"
#include "ui/user_input.h"

namespace qvtest {
namespace {

using namespace qvconfig;

class ApplyFailure : public AppTest {
 protected:
  ApplyFailure() {
    server().pin = 0x1234;
    // With server settings the key store has an algorithm, so keys can be made.
    server().hasServerSettings = true;
  }
  SecurityPage& security() { return *static_cast<SecurityPage*>(controller().securityPC().page()); }
  // Key material without the key-generation dialog.
  void generateWithoutDialog(int* count = nullptr) {
    controller().securityPC().setKeyGenerator([count](std::uint8_t* bytes, std::size_t size) {
      if (count != nullptr) ++*count;
      std::fill(bytes, bytes + size, std::uint8_t{0x5A});
      return true;
    });
  }
};

TEST_F(ApplyFailure, ACommitTheMailSystemRefusesIsReportedAndTheChangesStayPending) {
  server().queued["commitSettings"] = {5};
  bool changed = false;
  bool buttonsEnabled = false;
  bool changedAfterRetry = true;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              controller().filtersPC().page()->setModified(true);
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              changed = controller().settingsChanged();
              buttonsEnabled = dialog.control(kIdApply).isEnabled() && dialog.control(kIdRefresh).isEnabled();
              // The user applies again once the mail system takes it.
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              changedAfterRetry = controller().settingsChanged();
            }),
            0);
  EXPECT_TRUE(logged("LM_1052\tApplying settings failed for component mail server.  Error code: 5"));
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{text(2105)});
  EXPECT_TRUE(changed);
  EXPECT_TRUE(buttonsEnabled);
  EXPECT_EQ(server().count("commitSettings"), 2);
  EXPECT_FALSE(changedAfterRetry);
}

// The key store keeps a key the mail system did not take as pending: the
// apply fails on the Security page, and the page never calls it in use.
TEST_F(ApplyFailure, AKeyTheStoreCannotCommitIsNotShownAsInUse) {
  server().results["setPendingKey"] = 17;
  bool changed = false;
  bool modified = false;
  std::u16string statusAfterApply;
  std::u16string statusAfterRefresh;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              generateWithoutDialog();
              EXPECT_TRUE(ui::input::selectPage(dialog, kSecurityTab));
              ASSERT_TRUE(controller().securityPC().generateKey());
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              changed = controller().settingsChanged();
              modified = security().isModified();
              statusAfterApply = security().itemText(kIdKeyStatus);
              _driver.answerMessageBox(ui::IDOK);  // the refresh drops the pending changes
              EXPECT_TRUE(ui::input::click(dialog, kIdRefresh));
              statusAfterRefresh = security().itemText(kIdKeyStatus);
            }),
            0);
  EXPECT_TRUE(logged("LM_5090\tQVServer key slot setPendingKey failed. Error code: 17"));
  EXPECT_TRUE(logged("LM_1052\tApplying settings failed for component security.  Error code: -1"));
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{text(2105), text(2102)}));
  EXPECT_FALSE(server().called("setKeyExpirationNotificationEnabled"));
  EXPECT_FALSE(server().called("commitSettings"));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(modified);
  EXPECT_EQ(statusAfterApply, text(2406));  // still waiting to go out
  EXPECT_NE(statusAfterRefresh, text(2407));
  ASSERT_NE(KeyManager::instance(), nullptr);
  EXPECT_LT(KeyManager::instance()->getKeyStatus(), kKeyStatusFresh);
}

struct ManualKeyCase {
  const char* name;
  std::uint32_t pin;  // the handset the account knows
  bool made;
};
void PrintTo(const ManualKeyCase& c, std::ostream* os) { *os << c.name; }

class ManualKey : public ApplyFailure, public ::testing::WithParamInterface<ManualKeyCase> {};

TEST_P(ManualKey, IsOfferedOnlyForAKnownHandset) {
  const ManualKeyCase& c = GetParam();
  server().pin = c.pin;
  int generated = 0;
  bool made = !c.made;
  bool modified = !c.made;
  bool held = !c.made;
  EXPECT_EQ(runApp([&](ui::Dialog&) {
              generateWithoutDialog(&generated);
              made = controller().securityPC().generateKey();
              modified = security().isModified();
              held = controller().securityPC().holdsNewKey();
              controller().setSettingsChanged(false);
            }),
            0);
  EXPECT_EQ(made, c.made);
  EXPECT_EQ(generated, c.made ? 1 : 0);
  EXPECT_EQ(modified, c.made);
  EXPECT_EQ(held, c.made);
  EXPECT_TRUE(boxTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(Pins, ManualKey,
                         ::testing::Values(ManualKeyCase{"NoHandset", 0, false},
                                           ManualKeyCase{"PinUnknown", 0xFFFFFFFFu, false},
                                           ManualKeyCase{"KnownHandset", 0x1234, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
