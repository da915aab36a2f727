// The four settings pages and their controllers, driven through the main
// dialog against the scripted server plug-in: what each page loads, what a
// user's change does, and what apply writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "pages/advanced_page.h"
#include "pages/ansi_text.h"
#include "pages/general_page.h"
#include "pages/mail_address.h"
#include "pages/security_page.h"
#include "qvconfig/key_store.h"
#include "ui/user_input.h"

namespace qvtest {
namespace {

using namespace qvconfig;

class Pages : public AppTest {
 protected:
  // Each accessor casts the page its controller holds to that page's own type, so the tests can
  // reach the page-specific members.
  GeneralPage& general() { return *static_cast<GeneralPage*>(controller().generalPC().page()); }
  SecurityPage& security() { return *static_cast<SecurityPage*>(controller().securityPC().page()); }
  AdvancedPage& advanced() { return *static_cast<AdvancedPage*>(controller().advancedPC().page()); }
  std::size_t mark() const { return const_cast<Pages*>(this)->server().calls.size(); }
  // Pair this with mark(): start is a log length taken earlier, and the result holds only the call
  // names the plug-in logged after it, such as the calls of one Apply.
  std::vector<std::string> callsSince(std::size_t start) {
    return {server().calls.begin() + static_cast<long>(start), server().calls.end()};
  }
};

TEST(MailAddress, ChecksOneAddress) {
  struct Case {
    const char* address;
    bool valid;
  };
  // A trailing dot after the domain passes. A leading or doubled dot, an unquoted space, two
  // addresses joined by a comma, a stray or unbalanced quote, a missing part and a byte above 0x7F
  // all fail.
  const Case cases[] = {
      {"a@x.com", true},
      {"\"a b\"@x.com", true},
      {"first.last@mail.x.org", true},
      {"\"a\".\"b\"@x.com", true},
      {"a@b", false},
      {"", false},
      {"@x.com", false},
      {"a.@x.com", false},
      {"a@.x.com", false},
      {"a@x..com", false},
      {"a b@x.com", false},
      {"a@x.com,b@y.com", false},
      {"\"a@x.com", false},
      {"a\"b\"@x.com", false},
      {"a@x.com.", true},
      {"a@", false},
      {"a@x com", false},
      {"\xe9@x.com", false},
  };
  // Streaming the address names the failing case in the report.
  for (const Case& c : cases) EXPECT_EQ(isValidMailAddress(c.address), c.valid) << c.address;
}

// --- General -------------------------------------------------------------

struct PinCase {
  std::uint32_t pin;
  const char16_t* shown;  // null: string 2204
};

// Above 0xFFFFFF the PIN shows as eight uppercase hex digits with leading zeros, so 0x01000000
// gives "01000000". 0xFFFFFF itself and smaller values show in decimal ("16777215", "7"). Both 0
// and 0xFFFFFFFF count as no PIN and show string 2204.
TEST_F(Pages, ThePinShowsInHexAboveSixDigitsOfHexAndOtherwiseInDecimal) {
  const PinCase cases[] = {{0x12345678u, u"12345678"},
                           {0x01000000u, u"01000000"},
                           {0xABCDEF01u, u"ABCDEF01"},
                           {0xFFFFFFu, u"16777215"},
                           {7u, u"7"},
                           {0u, nullptr},
                           {0xFFFFFFFFu, nullptr}};
  EXPECT_EQ(runApp([&](ui::Dialog&) {
              for (const PinCase& c : cases) {
                general().showPIN(c.pin);
                // A null expectation is compared with string 2204; the PIN goes to the stream so a
                // failure names its case.
                EXPECT_EQ(general().pinText(), c.shown != nullptr ? std::u16string(c.shown) : text(2204))
                    << c.pin;
                EXPECT_EQ(general().noPIN(), c.shown == nullptr);
                // The cached text and the dialog item must agree in every case.
                EXPECT_EQ(general().itemText(kIdPin), general().pinText());
              }
            }),
            0);
}

// With no PIN and no signature policy, the page replaces the empty signature with the plug-in's
// default. It writes the default during start-up, so no change is left pending and exactly one
// signature was set.
TEST_F(Pages, AnEmptySignatureWithoutPinBecomesTheDefaultAndIsWrittenAtOnce) {
  server().pin = 0;
  EXPECT_EQ(runApp([&](ui::Dialog&) {
              EXPECT_EQ(general().itemText(kIdSignature).empty(), false);
              EXPECT_FALSE(general().isModified());
            }),
            0);
  ASSERT_EQ(server().signaturesSet.size(), 1u);
  EXPECT_EQ(server().signaturesSet[0], server().defaultSignature);
}

class PagesByFlag : public Pages, public ::testing::WithParamInterface<bool> {};

// True means a PIN and no policy; false means no PIN but a signature policy. Either way the empty
// signature stays empty and nothing is written, and the field is editable only in the PIN case.
TEST_P(PagesByFlag, AnEmptySignatureWithAPinOrUnderPolicyIsLeftAlone) {
  const bool withPin = GetParam();
  server().pin = withPin ? 0x1234 : 0;
  server().signaturePolicy = !withPin;
  EXPECT_EQ(runApp([&](ui::Dialog&) {
              EXPECT_EQ(general().itemText(kIdSignature), u"");
              EXPECT_EQ(general().control(kIdSignature).isEnabled(), withPin);
            }),
            0);
  EXPECT_TRUE(server().signaturesSet.empty());
}

TEST_P(PagesByFlag, TheSentItemsChoiceTextFollowsTheServer) {
  const bool capable = GetParam();
  // The Inbox-only choice reads string 2510 when the server reports it can sync sent items, and
  // string 2509 otherwise.
  server().syncSentItemsCapable = capable;
  EXPECT_EQ(
      runApp([&](ui::Dialog&) { EXPECT_EQ(advanced().itemText(kIdInboxOnly), text(capable ? 2510 : 2509)); }),
      0);
}

INSTANTIATE_TEST_SUITE_P(Both, PagesByFlag, ::testing::Bool());

TEST_F(Pages, UncheckingRedirectionWarnsOnceAndApplyWritesTheChanges) {
  server().pin = 0x1234;
  server().signature = "Sent from my handheld";
  std::vector<std::string> calls;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_EQ(general().itemText(kIdSignature), u"Sent from my handheld");
              EXPECT_TRUE(ui::input::selectPage(dialog, kGeneralTab));
              // Three clicks: uncheck (warns), recheck (no warning), uncheck again (warns). The
              // net state is unchecked.
              EXPECT_TRUE(ui::input::click(dialog, kIdRedirectionEnabled));
              EXPECT_TRUE(general().isModified());
              EXPECT_TRUE(ui::input::click(dialog, kIdRedirectionEnabled));
              EXPECT_TRUE(ui::input::click(dialog, kIdRedirectionEnabled));
              EXPECT_TRUE(ui::input::type(dialog, kIdSignature, u"Mobile"));
              // The mark is taken after the typing, so the calls collected are those of the Apply
              // alone.
              const std::size_t start = mark();
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              calls = callsSince(start);
              // A successful Apply clears the page's modified flag.
              EXPECT_FALSE(general().isModified());
            }),
            0);
  // One warning for each uncheck, none for the check.
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{text(2206), text(2206)}));
  // Only the final unchecked state is written, once, not each click.
  EXPECT_EQ(server().redirectionEnabledSet, std::vector<bool>{false});
  EXPECT_EQ(server().signaturesSet, std::vector<std::string>{"Mobile"});
  // The Filters page, unchanged, sends nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"checkMailServerReady", "setRedirectionEnabled",
                                             "setAutoSignature", "commitSettings"}));
  // The log names the checkbox by string 2205 in its ANSI form.
  EXPECT_TRUE(logged("LM_0285\tUser (un)checked the \"" + controller().getStringAnsi(2205) +
                     "\" checkbox on the General tab."));
}

// A page sends only the values the user changed since they were read or
// stored: one shown unchanged may be older than what another desktop stored
// since, and sent back it would undo that. A change the mail server did not
// store goes again with the next apply.
TEST_F(Pages, ApplySendsOnlyTheValuesTheUserChanged) {
  server().pin = 0x1234;
  server().signature = "Jane";
  // The first commitSettings returns 5, so the first Apply is refused and the signature stays
  // pending. The second commit is not scripted and succeeds.
  server().queued["commitSettings"] = {5};
  std::vector<std::string> refused;
  std::vector<std::string> retried;
  std::vector<std::string> next;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kGeneralTab));
              EXPECT_TRUE(ui::input::type(dialog, kIdSignature, u"Jane Doe"));
              std::size_t start = mark();
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              refused = callsSince(start);
              start = mark();
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              retried = callsSince(start);

              // Stored: the next change sends itself alone.
              EXPECT_TRUE(ui::input::selectPage(dialog, kAdvancedTab));
              // Do-not-save changes once, while the key choice and the redirection are each
              // toggled and restored. Only the net change counts as changed.
              EXPECT_TRUE(ui::input::click(dialog, kIdDoNotSaveSent));
              EXPECT_TRUE(ui::input::selectPage(dialog, kSecurityTab));
              EXPECT_TRUE(ui::input::click(dialog, kIdAutoKeys));
              EXPECT_TRUE(ui::input::click(dialog, kIdManualKeys));
              EXPECT_TRUE(ui::input::selectPage(dialog, kGeneralTab));
              EXPECT_TRUE(ui::input::click(dialog, kIdRedirectionEnabled));
              EXPECT_TRUE(ui::input::click(dialog, kIdRedirectionEnabled));
              start = mark();
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              next = callsSince(start);
            }),
            0);
  const std::vector<std::string> signatureOnly{"checkMailServerReady", "setAutoSignature", "commitSettings"};
  EXPECT_EQ(refused, signatureOnly);
  EXPECT_EQ(retried, signatureOnly);
  // The redirection and the key choice are back as they were read.
  EXPECT_EQ(next, (std::vector<std::string>{"checkMailServerReady", "setSaveInSentItems", "commitSettings"}));
  // The signature was written by both Applies, since the refused commit left it pending.
  EXPECT_EQ(server().signaturesSet, (std::vector<std::string>{"Jane Doe", "Jane Doe"}));
}

TEST_F(Pages, AChangedValueTheServerRefusesFailsTheApplyBeforeTheCommit) {
  server().pin = 0x1234;
  // Every setSaveInSentItems call returns 7. The advanced page fails the Apply, and the later
  // commit is skipped.
  server().results["setSaveInSentItems"] = 7;
  bool stillChanged = false;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kAdvancedTab));
              EXPECT_TRUE(ui::input::click(dialog, kIdDoNotSaveSent));
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              // Read before clearing, so the test checks that the failed Apply left the settings
              // marked changed.
              stillChanged = controller().settingsChanged();
              controller().setSettingsChanged(false);
            }),
            0);
  EXPECT_TRUE(stillChanged);
  EXPECT_TRUE(logged("LM_1052\tApplying settings failed for component advanced.  Error code: 7"));
  EXPECT_FALSE(server().called("commitSettings"));
}

// The signature reaches the plug-in as a C string: a NUL typed into it would
// cut the stored text there while the page still showed the rest.
TEST_F(Pages, ATypedNulNeverCutsTheStoredSignature) {
  server().pin = 0x1234;
  std::u16string typed = u"Jane";
  // The NUL sits in the middle, followed by a CR LF line break.
  typed += u'\0';
  typed += u" Doe\r\nAcme";
  std::u16string shown;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kGeneralTab));
              EXPECT_TRUE(ui::input::type(dialog, kIdSignature, typed));
              shown = general().itemText(kIdSignature);
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
            }),
            0);
  // The field itself drops the NUL, so what is shown and what is stored are the same text.
  EXPECT_EQ(shown, u"Jane Doe\r\nAcme");
  EXPECT_EQ(server().signaturesSet, std::vector<std::string>{"Jane Doe\r\nAcme"});
}

TEST_F(Pages, ApplyWithoutChangesWritesNoPageSlot) {
  server().pin = 0x1234;
  std::vector<std::string> calls;
  EXPECT_EQ(runApp([&](ui::Dialog&) {
              // Indices 0 to 3 cover all four page controllers.
              for (int i = 0; i < 4; ++i) {
                if (i == 1) continue;  // the Filters page writes what it loaded
                const std::size_t start = mark();
                // Right after load, apply returns 0 and logs no plug-in call.
                EXPECT_EQ(controller().pageController(i).apply(), 0);
                EXPECT_TRUE(callsSince(start).empty()) << i;
              }
            }),
            0);
}

// --- Security ------------------------------------------------------------

TEST_F(Pages, TheSecurityPageFollowsTheNotificationFlagAndThePermit) {
  // With the notification off, automatic generation is not chosen and the status shows string
  // 2405. Generate stays disabled while the automatic choice stays open.
  server().keyExpiryNotification = false;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_FALSE(security().isAutoGenerationChosen());
              EXPECT_EQ(security().itemText(kIdKeyStatus), text(2405));
              EXPECT_FALSE(security().control(kIdGenerateKey).isEnabled());
              EXPECT_TRUE(security().control(kIdAutoKeys).isEnabled());

              EXPECT_TRUE(ui::input::selectPage(dialog, kSecurityTab));
              EXPECT_TRUE(ui::input::click(dialog, kIdAutoKeys));
              EXPECT_TRUE(security().isModified());
              // Choosing automatic keys empties the status text.
              EXPECT_EQ(security().itemText(kIdKeyStatus), u"");
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              // Withdrawing the permit disables both key choices, whatever is chosen.
              controller().securityPC().setKeyGenerationPermitted(false);
              EXPECT_FALSE(security().control(kIdAutoKeys).isEnabled());
              EXPECT_FALSE(security().control(kIdManualKeys).isEnabled());
            }),
            0);
  // The single Apply wrote the notification flag as true, once.
  EXPECT_EQ(server().keyExpirySet, std::vector<bool>{true});
}

// Automatic keys (the key-expiry notification) stored on, turned off and
// applied: the choice is sent. A key made later in the session and applied
// sends no choice again, so that Apply leaves the stored one alone (another
// desktop may have changed it since).
TEST_F(Pages, TheKeyExpirySettingTurnedOffIsSentAndAKeysApplyLeavesItAsStored) {
  server().keyExpiryNotification = true;
  server().pin = 0x1234;
  server().holdsCurrentKey = true;
  server().hasServerSettings = true;  // the key store has an algorithm
  std::vector<bool> sentByTheFirstApply;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kSecurityTab));
              EXPECT_TRUE(security().isAutoGenerationChosen());
              EXPECT_FALSE(security().control(kIdGenerateKey).isEnabled());
              // Switching to manual keys is the change the first Apply sends as false.
              EXPECT_TRUE(ui::input::click(dialog, kIdManualKeys));
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              sentByTheFirstApply = server().keyExpirySet;

              // The generator fills the key with the fixed byte 0x5A and reports success.
              controller().securityPC().setKeyGenerator([](std::uint8_t* bytes, std::size_t size) {
                std::fill(bytes, bytes + size, std::uint8_t{0x5A});
                return true;
              });
              EXPECT_TRUE(ui::input::click(dialog, kIdGenerateKey));
              EXPECT_TRUE(controller().securityPC().holdsNewKey());
              // This Apply stores the new key through setPendingKey and sends no key-expiry value.
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              // Afterwards nothing is pending.
              EXPECT_FALSE(controller().settingsChanged());
            }),
            0);
  EXPECT_EQ(sentByTheFirstApply, std::vector<bool>{false});
  // Still the single false from the first Apply, so the key's Apply left the stored choice alone.
  EXPECT_EQ(server().keyExpirySet, std::vector<bool>{false});
  EXPECT_EQ(server().count("setPendingKey"), 1);
  EXPECT_TRUE(boxTexts().empty());
}

TEST_F(Pages, GeneratingAKeyNeedsAPinThePermitAndASupportedAlgorithm) {
  server().pin = 0x1234;
  int generated = 0;
  EXPECT_EQ(runApp([&](ui::Dialog&) {
              SecurityPC& pc = controller().securityPC();
              pc.setKeyGenerator([&](std::uint8_t* bytes, std::size_t size) {
                ++generated;
                std::fill(bytes, bytes + size, std::uint8_t{0x5A});
                return true;
              });
              // The test plug-in offers no server settings: no algorithm is supported.
              ASSERT_NE(KeyManager::instance(), nullptr);
              EXPECT_FALSE(KeyManager::instance()->isAlgorithmSupported());
              // It fails before calling the generator, since no algorithm is supported.
              EXPECT_FALSE(pc.generateKey());
              EXPECT_FALSE(pc.holdsNewKey());
              pc.setKeyGenerationPermitted(false);
              // Without the permit, generation fails as well.
              EXPECT_FALSE(pc.generateKey());
            }),
            0);
  EXPECT_EQ(generated, 0);
  // Only the first attempt showed a box (string 4108); the attempt without the permit showed none.
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{text(4108)});
  EXPECT_TRUE(logged("LM_0038\tEncryption on device is not supported by QVH."));
}

// --- Advanced ------------------------------------------------------------

TEST_F(Pages, WithoutOverrideSlotsThePageShowsTheOwnAddressAndWritesNoOverride) {
  // Slots 29 and 30 are the override-address pair; both missing is a table the loading tests
  // accept.
  server().nullSlots = {29, 30};
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_EQ(advanced().itemText(kIdAddress), u"user@example.com");
              EXPECT_FALSE(advanced().control(kIdOverrideAddress).isVisible());
              // The address field shows the account's own address and cannot be edited.
              EXPECT_TRUE(advanced().control(kIdAddress).isReadOnly());
              EXPECT_TRUE(ui::input::selectPage(dialog, kAdvancedTab));
              EXPECT_TRUE(ui::input::click(dialog, kIdDoNotSaveSent));
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
            }),
            0);
  EXPECT_TRUE(server().overrideAddressesSet.empty());
  // The do-not-save change is written as save-in-sent false.
  EXPECT_EQ(server().saveInSentSet, std::vector<bool>{false});
  // The redirection choice the user left alone is not written back.
  EXPECT_TRUE(server().inboxOnlySet.empty());
}

TEST_F(Pages, TheOverrideAddressIsCheckedWhenTheFieldLosesTheFocus) {
  server().overrideAddress = "old@x.com";
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(advanced().overrideOn());
              EXPECT_TRUE(ui::input::selectPage(dialog, kAdvancedTab));
              EXPECT_TRUE(ui::input::type(dialog, kIdAddress, u"a@b"));
              EXPECT_TRUE(ui::input::focus(dialog, kIdDoNotSaveSent));
              EXPECT_EQ(advanced().itemText(kIdAddress), u"old@x.com");
              EXPECT_TRUE(ui::input::type(dialog, kIdAddress, u"\"a b\"@x.com"));
              EXPECT_TRUE(ui::input::focus(dialog, kIdDoNotSaveSent));
              // The valid quoted address passes on focus loss and marks the page modified.
              EXPECT_TRUE(advanced().isModified());
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
            }),
            0);
  // Only the invalid address raised a box.
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{text(2515)});
  EXPECT_EQ(server().overrideAddressesSet, std::vector<std::string>{"\"a b\"@x.com"});
}

struct UnleftAddressCase {
  const char* name;
  bool byClick;         // the Apply button, which takes the focus; else the close's question, which leaves it
  bool overrideStored;  // on, with "old@x.com", and the change is the signature; else switching it on
};
// Gives each parameter case its name in the test output.
void PrintTo(const UnleftAddressCase& c, std::ostream* os) { *os << c.name; }

class OverrideAddressApplied : public Pages, public ::testing::WithParamInterface<UnleftAddressCase> {};

// An override address in Cyrillic letters, which the ANSI code page of the
// tests (Windows-1252) cannot hold: sent, it would be "????@x.com". Applied
// by the close's question, the field keeps the focus and never hears that
// it lost it; the address is refused all the same, as when Apply is
// clicked: the same box, the address shown before comes back, and the rest
// of the Apply (the override switched on, or the signature) is stored.
TEST_P(OverrideAddressApplied, IsRefusedAlsoWhenTheFieldKeepsTheFocus) {
  const UnleftAddressCase& c = GetParam();
  if (c.overrideStored) server().overrideAddress = "old@x.com";
  std::u16string shownAfter;  // by the Apply button: the field once it was refused
  EXPECT_EQ(
      runApp([&](ui::Dialog& dialog) {
        // The other change: the signature, or the override switched on.
        EXPECT_TRUE(c.overrideStored ? ui::input::type(dialog, kIdSignature, u"Sent by Jane")
                                     : ui::input::Result{});
        EXPECT_TRUE(ui::input::selectPage(dialog, kAdvancedTab));
        EXPECT_TRUE(c.overrideStored ? ui::input::Result{} : ui::input::click(dialog, kIdOverrideAddress));
        // Non-ANSI letters that the test code page cannot hold.
        EXPECT_TRUE(ui::input::type(dialog, kIdAddress, u"\u043f\u0451\u0442\u0440@x.com"));
        if (c.byClick) {
          EXPECT_TRUE(ui::input::click(dialog, kIdApply));
          shownAfter = advanced().itemText(kIdAddress);
          EXPECT_TRUE(ui::input::click(dialog, kIdClose));
        } else {
          // Yes to the question the close asks, so the pending changes are applied before closing.
          _driver.answerMessageBox(ui::IDYES);  // apply before closing
          EXPECT_TRUE(ui::input::close(dialog));
        }
      }),
      0);
  std::vector<std::u16string> boxes{text(2515)};
  // The close's question (string 2118) comes before the refusal box.
  if (!c.byClick) boxes.insert(boxes.begin(), text(2118));
  EXPECT_EQ(boxTexts(), boxes);
  if (c.byClick) {
    // After the Apply button's refusal, the field shows the address it had before: the stored
    // override, or the own address the switched-on field started from.
    EXPECT_EQ(shownAfter, c.overrideStored ? u"old@x.com" : u"user@example.com");
  }
  // Switching the override on still writes the address shown before the refused edit, the own
  // address. A stored override writes nothing.
  EXPECT_EQ(server().overrideAddressesSet,
            c.overrideStored ? std::vector<std::string>{} : std::vector<std::string>{"user@example.com"});
  const auto& signatures = server().signaturesSet;
  // The signature is stored only in the cases where it was the other change.
  EXPECT_EQ(std::find(signatures.begin(), signatures.end(), "Sent by Jane") != signatures.end(),
            c.overrideStored);
  // The refusal of the address does not stop the commit in any case.
  EXPECT_TRUE(server().called("commitSettings"));
}

INSTANTIATE_TEST_SUITE_P(Ways, OverrideAddressApplied,
                         ::testing::Values(UnleftAddressCase{"SwitchedOnByTheApplyButton", true, false},
                                           UnleftAddressCase{"SwitchedOnByTheClosesQuestion", false, false},
                                           UnleftAddressCase{"StoredByTheApplyButton", true, true},
                                           UnleftAddressCase{"StoredByTheClosesQuestion", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A text the mail system holds in characters the ANSI code page cannot show
// reaches the page with '?' in their place. A change that keeps such a '?'
// is refused by the plug-in, and the box names the field; the change stays
// pending. Another refusal of the slot, or a later Apply that fails before
// it, gets the general text.
TEST_F(Pages, AChangedTextThatKeepsAQuestionMarkItWasShownIsRefusedNamingItsField) {
  server().signature = "???? ??????";
  server().overrideAddress = "????@x.com";
  // Scripted per call: the first signature write returns kTextNotReadWhole, which names the field,
  // and the second returns the general failure 3. The address follows the same pattern, while each
  // redirection write fails with 3.
  server().queued["setAutoSignature"] = {kvn::kTextNotReadWhole, 3};
  server().queued["setRedirectionEnabled"] = {3};
  server().queued["setOverrideAddress"] = {kvn::kTextNotReadWhole, 3};
  server().queued["setRedirectInboxOnly"] = {3};
  bool generalPending = false;
  bool advancedPending = false;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              // The '?' from the read text is kept, so the first Apply is refused with the
              // signature-named box.
              EXPECT_TRUE(ui::input::type(dialog, kIdSignature, u"???? ?????? Ltd"));
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              // The refusal leaves both the page and the controller marked changed.
              generalPending = general().isModified() && controller().settingsChanged();
              // The retry meets result 3 and shows string 2105.
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              // The signature as shown is not sent; the redirection fails.
              EXPECT_TRUE(ui::input::type(dialog, kIdSignature, u"???? ??????"));
              // OK answers the string 2206 warning that the uncheck below raises. The redirection
              // write then fails with 3, giving string 2105.
              _driver.answerMessageBox(ui::IDOK);
              EXPECT_TRUE(ui::input::click(dialog, kIdRedirectionEnabled));
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              // Cleared so the General page adds nothing to the Advanced Applies.
              general().setModified(false);

              EXPECT_TRUE(ui::input::selectPage(dialog, kAdvancedTab));
              EXPECT_TRUE(ui::input::type(dialog, kIdAddress, u"????@y.com"));
              EXPECT_TRUE(ui::input::focus(dialog, kIdDoNotSaveSent));
              // The address keeps the '?', so it is refused with the box naming its field; the
              // second Apply gets 3 and string 2105.
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              advancedPending = advanced().isModified() && controller().settingsChanged();
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              EXPECT_TRUE(ui::input::type(dialog, kIdAddress, u"????@x.com"));
              EXPECT_TRUE(ui::input::focus(dialog, kIdDoNotSaveSent));
              EXPECT_TRUE(ui::input::click(dialog, kIdInboxOnly));
              // The address is back as read and is not sent, so only Inbox-only is written; it
              // fails with 3 and shows string 2105.
              EXPECT_TRUE(ui::input::click(dialog, kIdApply));
              // No answers the close's question (string 2118).
              _driver.answerMessageBox(ui::IDNO);  // close without applying
            }),
            0);
  const std::u16string signature = withFieldName(text(kTextShownWithLoss), u"Signature");
  const std::u16string address = withFieldName(text(kTextShownWithLoss), u"Redirect mail sent to");
  EXPECT_EQ(boxTexts(), (std::vector<std::u16string>{signature, text(2105), text(2206), text(2105), address,
                                                     text(2105), text(2105), text(2118)}));
  EXPECT_TRUE(generalPending);
  EXPECT_TRUE(advancedPending);
  // Each refused text was sent twice, and the unchanged ones never.
  EXPECT_EQ(server().signaturesSet, (std::vector<std::string>{"???? ?????? Ltd", "???? ?????? Ltd"}));
  EXPECT_EQ(server().overrideAddressesSet, (std::vector<std::string>{"????@y.com", "????@y.com"}));
}

TEST_F(Pages, TheAdvancedLoadFailsWithTheSumOfItsTwoResultsAndKeepsTheOldValues) {
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_EQ(advanced().redirectChoice(), 1);
              server().inboxOnly = true;
              server().saveInSent = false;
              // Only the first getRedirectInboxOnly returns 2. The values changed on the server
              // just before must not reach the page.
              server().queued["getRedirectInboxOnly"] = {2};
              const std::size_t start = mark();
              // load returns 2, the sum of 0 from getSaveInSentItems and 2 from the failed read.
              EXPECT_EQ(controller().advancedPC().load(), 2);
              const auto calls = callsSince(start);
              // The second read is made even though the first failed.
              EXPECT_NE(std::find(calls.begin(), calls.end(), "getSaveInSentItems"), calls.end());
              // The old values stay: the redirect choice is still 1, and do-not-save is still
              // false although the server now holds save-in-sent false.
              EXPECT_EQ(advanced().redirectChoice(), 1);
              EXPECT_FALSE(advanced().doNotSave());
              (void)dialog;
            }),
            0);
}

TEST_F(Pages, ChoosingInboxOnlyTwiceMarksTheChangeOnceAndSettingsAskTheServer) {
  // The settings dialog's result is 0 here and 1 later. Only a result of 1 marks the page
  // modified.
  server().results["showSettingsDialog"] = 0;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kAdvancedTab));
              EXPECT_TRUE(advanced().control(kIdChooseFolders).isEnabled());
              EXPECT_TRUE(ui::input::click(dialog, kIdInboxOnly));
              EXPECT_TRUE(advanced().isModified());
              // Inbox-only disables the folder choice.
              EXPECT_FALSE(advanced().control(kIdChooseFolders).isEnabled());
              advanced().setModified(false);
              // Choosing the already chosen option is no change.
              EXPECT_TRUE(ui::input::click(dialog, kIdInboxOnly));
              EXPECT_FALSE(advanced().isModified());

              EXPECT_TRUE(ui::input::click(dialog, kIdServerSettings));
              EXPECT_FALSE(advanced().isModified());
              server().results["showSettingsDialog"] = 1;
              EXPECT_TRUE(ui::input::click(dialog, kIdServerSettings));
              EXPECT_TRUE(advanced().isModified());
              advanced().setModified(false);
              // Both flags are cleared so that nothing is left pending when the run ends.
              controller().setSettingsChanged(false);
            }),
            0);
  // The plug-in's settings dialog was given string 3200 as its notice.
  EXPECT_EQ(server().settingsNotice, text(3200));
}

}  // namespace
}  // namespace qvtest
