#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kvn/encrypt_key.h"
#include "plugin_fixture.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"

namespace qvnotes::test {
namespace {

class SettingsSlotTest : public PluginFixture {
 protected:
  // A signature stored in letters the native code page (1252 here) lacks,
  // as the Account `item` holds it, is shown with '?' in their place.
  // Changed with a '?' still in it, it is refused: stored, the letters would
  // become '?'. Sent back as shown, after a change or not, the document
  // keeps it byte for byte. A text of the user's own replaces it.
  void checkSignatureShownWithQuestionMarks(const std::string& item) {
    // A test of the C locale's Windows-1252, in whatever locale it runs.
    const win::testing::AnsiCodePagePin windows1252;
    beginWithSignature(item);
    ASSERT_EQ(win::GetACP(), 1252u) << "the test runs in the C locale";
    const std::vector<std::string> stored = documentEntries("Signature");
    std::vector<std::string> texts;
    bool policy = false;
    ASSERT_EQ(table().getAutoSignature(&collectText, &texts, &policy), 0);
    ASSERT_EQ(texts.size(), 1u);
    const std::string shown = texts[0];
    EXPECT_EQ(shown, "???? ??????\n??? \xAB???????\xBB");

    EXPECT_EQ(table().setAutoSignature((shown + " Ltd").c_str()), kvn::kTextNotReadWhole);
    EXPECT_EQ(table().setAutoSignature("Ivan"), 0);
    EXPECT_EQ(table().setAutoSignature(shown.c_str()), 0);
    ASSERT_EQ(table().commitSettings(false), 0);
    EXPECT_EQ(documentEntries("Signature"), stored);

    ASSERT_EQ(table().setAutoSignature("Ivan Petrov, Romashka Ltd"), 0);
    EXPECT_EQ(committedText("Signature"), "Ivan Petrov, Romashka Ltd");
    // The document now holds what the program showed: a '?' is the user's own.
    EXPECT_EQ(table().setAutoSignature("Questions? Call Ivan"), 0);
  }

  // The session on an Account whose Signature item is `item`.
  void beginWithSignature(const std::string& item) {
    beginSessionWith(sessionFixtureJson(
        replacedIn(accountItems(kUser, ""),
                   R"({"name": "Signature", "type": "text", "value": "Jane Doe\u0000Acme"})", item)));
  }
};

TEST_F(SettingsSlotTest, ASignatureTextShownWithQuestionMarksIsNeverStoredSo) {
  checkSignatureShownWithQuestionMarks(
      R"({"name": "Signature", "type": "text", "value": "Иван Петров\u0000ООО «Ромашка»"})");
}

// A '?' the user typed over a signature shown with '?': each such text is
// refused once (the program tells the user what the '?' shown stand for)
// and stored as typed when it comes again. The refresh of the program's
// wait for the mail server keeps what the user was told; another stored
// text was not told of.
TEST_F(SettingsSlotTest, ATypedQuestionMarkOverASignatureShownWithQuestionMarksIsStoredOnceTold) {
  // A test of the C locale's Windows-1252, in whatever locale it runs.
  const win::testing::AnsiCodePagePin windows1252;
  beginWithSignature(
      R"({"name": "Signature", "type": "textlist", "value": ["Иван Петров", "ООО «Ромашка»"]})");
  ASSERT_EQ(win::GetACP(), 1252u) << "the test runs in the C locale";
  const std::vector<std::string> stored = documentEntries("Signature");
  ASSERT_EQ(stored.size(), 2u);

  EXPECT_EQ(table().setAutoSignature("Questions?"), kvn::kTextNotReadWhole);
  ASSERT_EQ(table().commitSettings(false), 0);
  EXPECT_EQ(documentEntries("Signature"), stored);
  // Another text is refused once too, and then the first is new again.
  EXPECT_EQ(table().setAutoSignature("Why?"), kvn::kTextNotReadWhole);
  EXPECT_EQ(table().setAutoSignature("Questions?"), kvn::kTextNotReadWhole);
  // Stored again as it was, behind the session's back: read anew, the same text.
  setDocumentEntries("Signature", stored);
  ASSERT_EQ(table().checkMailServerReady(), 0);
  EXPECT_EQ(table().setAutoSignature("Questions?"), 0);
  EXPECT_EQ(documentEntries("Signature"), stored);

  // Another desktop stores another text before the commit: its '?' were not
  // told of (the refresh drops the change not committed).
  setDocumentEntries("Signature", {stored[0]});
  ASSERT_EQ(table().checkMailServerReady(), 0);
  EXPECT_EQ(table().setAutoSignature("Questions?"), kvn::kTextNotReadWhole);
  EXPECT_EQ(documentEntries("Signature"), (std::vector<std::string>{stored[0]}));
  EXPECT_EQ(table().setAutoSignature("Questions?"), 0);
  EXPECT_EQ(committedText("Signature"), "Questions?");
  reopen();
  std::vector<std::string> texts;
  bool policy = false;
  ASSERT_EQ(table().getAutoSignature(&collectText, &texts, &policy), 0);
  EXPECT_EQ(texts, std::vector<std::string>{"Questions?"});
}

// A signature the native code page holds is shown as stored: a '?' typed
// into it is the user's own.
TEST_F(SettingsSlotTest, ASignatureShownAsStoredTakesAQuestionMark) {
  beginSession();
  ASSERT_EQ(table().setAutoSignature("Jane Doe? Acme"), 0);
  EXPECT_EQ(committedText("Signature"), "Jane Doe? Acme");
}

TEST_F(SettingsSlotTest, ASignatureListShownWithQuestionMarksIsNeverStoredSo) {
  checkSignatureShownWithQuestionMarks(
      R"({"name": "Signature", "type": "textlist", "value": ["Иван Петров", "ООО «Ромашка»"]})");
}

// Each boolean slot pair against the text item it keeps.
TEST_F(SettingsSlotTest, BooleanSlotsWriteAndReadTheirTexts) {
  beginSession();
  const auto& t = table();
  struct Case {
    const char* item;
    int (*set)(bool);
    int (*get)(bool*);
    const char* whenTrue;
    const char* whenFalse;
  };
  auto getRedirection = [](bool* v) {
    bool policy = false;
    return table().getRedirectionEnabled(v, &policy);
  };
  int (*getSave)(bool*) = [](bool* v) {
    bool policy = false;
    return table().getSaveInSentItems(v, &policy);
  };
  const Case cases[] = {
      {"AutoGenerateKey", t.setKeyExpirationNotificationEnabled, t.getKeyExpirationNotificationEnabled, "1",
       "0"},
      {"RedirectFromSelectedFolders", t.setRedirectInboxOnly, t.getRedirectInboxOnly, "0", "1"},
      {"Disabled", t.setRedirectionEnabled, getRedirection, "0", "1"},
      {"DontSaveInSentItems", t.setSaveInSentItems, getSave, "0", "1"},
  };
  for (const auto& c : cases) {
    for (bool value : {true, false}) {
      ASSERT_EQ(c.set(value), 0) << c.item;
      bool read = !value;
      EXPECT_EQ(c.get(&read), 0) << c.item;
      // The seeded IT policy fixes saving in sent items (off).
      EXPECT_EQ(read, c.get == getSave ? false : value) << c.item;
      EXPECT_EQ(committedText(c.item), value ? c.whenTrue : c.whenFalse) << c.item;
    }
  }
}

TEST_F(SettingsSlotTest, EmptyBooleanTextsReadAsTheirDefaults) {
  beginSession();
  bool inboxOnly = false;
  EXPECT_EQ(table().getRedirectInboxOnly(&inboxOnly), 0);
  EXPECT_TRUE(inboxOnly);
}

TEST_F(SettingsSlotTest, PolicyThatFixesSavingOverridesTheSetting) {
  beginSession(R"(, {"name": "DontSaveInSentItems", "type": "text", "value": "0"})");
  bool save = false;
  bool policy = false;
  EXPECT_EQ(table().getSaveInSentItems(&save, &policy), 0);
  EXPECT_TRUE(policy);
  EXPECT_FALSE(save);
  EXPECT_EQ(table().getSaveInSentItems(nullptr, &policy), 17);
}

TEST_F(SettingsSlotTest, PinIsDecimalBelowTheTopBitsAndHexadecimalAbove) {
  beginSession();
  struct Case {
    std::uint32_t pin;
    const char* text;
  };
  for (const Case& c : {Case{0x1FFFFFFF, "536870911"}, Case{0x20000000, "20000000"},
                        Case{0xFFFFFFFF, "FFFFFFFF"}, Case{0xE0000001, "E0000001"}}) {
    ASSERT_EQ(table().setPIN(c.pin), 0);
    EXPECT_EQ(committedText("PIN"), c.text);
    std::uint32_t pin = 0;
    std::uint8_t policyFlag = 9;
    EXPECT_EQ(table().getPIN(&pin, &policyFlag), 0);
    EXPECT_EQ(pin, c.pin);
  }
  EXPECT_EQ(documentText("NetworkType"), "gprs");
  notes::NotesInitExtended(0, nullptr);
  EXPECT_EQ(noteNumber(kProfilesPath, _accountId, "DeviceIdType"), 3.0);
  notes::NotesTerm();
}

kvn::EncryptKey makeKey(std::uint32_t kind, const char* id, std::uint8_t seed) {
  kvn::EncryptKey key;
  key.setType(kind);
  key.setText(id);
  std::uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  key.setKey(kind == kvn::EncryptKey::kAes ? 32 : 16, bytes);
  return key;
}

bool sameKey(const kvn::EncryptKey& a, const kvn::EncryptKey& b) {
  std::uint32_t la = 0;
  std::uint32_t lb = 0;
  const std::uint8_t* ka = nullptr;
  const std::uint8_t* kb = nullptr;
  a.getKey(&la, &ka);
  b.getKey(&lb, &kb);
  return a.getType() == b.getType() && a.text() == b.text() && la == lb &&
         (la == 0 || std::memcmp(ka, kb, la) == 0);
}

TEST_F(SettingsSlotTest, KeysRoundTripAsHexadecimalAndNeverReachTheLog) {
  beginSession();
  kvn::EncryptKey current = makeKey(kvn::EncryptKey::kTripleDes, "K1", 0xA0);
  kvn::EncryptKey pendingAes = makeKey(kvn::EncryptKey::kAes, "A2", 0x10);
  kvn::EncryptKey none;
  std::int64_t date = 1700000000;
  ASSERT_EQ(table().setKeys(&none, &current, &none, &none, &none, &pendingAes, &date), 0);
  std::string hex = committedText("KVNCurrentEncryptionKeyText");
  EXPECT_EQ(hex, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(documentText("KVNPendingEncryptionAESKeyText").size(), 64u);
  EXPECT_EQ(documentText("KVNEncryptionKeyType"), "KVN_KEY_TYPE_TRIPLE_DES");

  kvn::EncryptKey out[6];
  std::int64_t readDate = 0x1234567800000000ll;
  ASSERT_EQ(table().getKeys(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &readDate), 0);
  EXPECT_TRUE(sameKey(out[1], current));
  EXPECT_TRUE(sameKey(out[5], pendingAes));
  EXPECT_TRUE(sameKey(out[0], none));
  // Only the low half of the date is the stored time.
  EXPECT_EQ(readDate, 0x1234567800000000ll | 1700000000);
  EXPECT_EQ(loggedText().find(hex), std::string::npos);
}

TEST_F(SettingsSlotTest, KeyWithAnIdentifierButNoKeyTextReadsCleared) {
  beginSession(R"(, {"name": "KVNPendingEncryptionKeyId", "type": "text", "value": "P1"})");
  kvn::EncryptKey out[6];
  std::int64_t date = 0;
  EXPECT_EQ(table().getKeys(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &date), 0);
  EXPECT_EQ(out[2].getType(), 0u);
  EXPECT_EQ(out[2].text(), "");
}

TEST_F(SettingsSlotTest, PendingKeyOfNoKindWritesNothing) {
  beginSession();
  kvn::EncryptKey none;
  EXPECT_EQ(table().setPendingKey(&none), 0);
  kvn::EncryptKey aes = makeKey(kvn::EncryptKey::kAes, "A9", 0);
  EXPECT_EQ(table().setPendingKey(&aes), 0);
  EXPECT_EQ(committedText("KVNPendingEncryptionAESKeyId"), "A9");
  EXPECT_EQ(documentText("KVNPendingEncryptionKeyId"), "<none>");
}

TEST_F(SettingsSlotTest, ServiceNameIsForcedToQuorvelOnCommit) {
  beginSession();
  std::vector<std::string> texts;
  ASSERT_EQ(table().setServiceName(""), 0);
  EXPECT_EQ(table().getServiceName(&collectText, &texts), 0);
  EXPECT_EQ(texts, std::vector<std::string>{"Quorvel"});
  ASSERT_EQ(table().setServiceName("Other"), 0);
  EXPECT_EQ(table().commitSettings(true), 0);
  EXPECT_EQ(documentText("ServiceBook"), "Quorvel");
  EXPECT_NE(loggedText().find("LM_4001\tThe name of the QV Service will change from Other to Quorvel"),
            std::string::npos);
}

TEST_F(SettingsSlotTest, PolicyDeviceBytesFixRedirectionAndStoreIt) {
  // The device policy's redirection flag (group 23, item 1) is off.
  std::string json =
      sessionFixtureJson(accountItems(kUser, R"(, {"name": "Disabled", "type": "text", "value": "0"})"));
  json.replace(json.find(R"("value": "0102")"), 15, R"("value": "1703010100")");
  seed(json);
  ASSERT_EQ(table().sessionBegin(
                reinterpret_cast<win::HWND>(0x10),
                [](win::HMODULE) { return reinterpret_cast<win::HMODULE>(0x20); }, nullptr),
            0);
  _accountId = kPolicyNoteId + 4;
  bool enabled = true;
  bool policy = false;
  EXPECT_EQ(table().getRedirectionEnabled(&enabled, &policy), 0);
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(policy);
  EXPECT_EQ(committedText("Disabled"), "1");
}

TEST_F(SettingsSlotTest, PolicyDeviceBytesWithoutTheFlagLeaveRedirectionFree) {
  beginSession(R"(, {"name": "Disabled", "type": "text", "value": "0"})");
  bool enabled = false;
  bool policy = true;
  EXPECT_EQ(table().getRedirectionEnabled(&enabled, &policy), 0);
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(policy);
}

TEST_F(SettingsSlotTest, ServerReadinessAndCalendarPermission) {
  beginSession();
  EXPECT_EQ(table().checkMailServerReady(), 0);
  bool allowed = true;
  // The configuration profile does not enable calendar sync.
  EXPECT_EQ(table().getAllowOTACalendarSync(&allowed), 0);
  EXPECT_FALSE(allowed);
  EXPECT_FALSE(table().getSyncSentItemsCapable());
}

TEST_F(SettingsSlotTest, CalendarSyncStoresElevenForAnyNonZeroValue) {
  beginSession();
  int value = 0;
  ASSERT_EQ(table().setEnableCalendarSync(3), 0);
  EXPECT_EQ(table().getEnableCalendarSync(&value), 0);
  EXPECT_EQ(value, 11);
  ASSERT_EQ(table().setEnableCalendarSync(0), 0);
  EXPECT_EQ(table().getEnableCalendarSync(&value), 0);
  EXPECT_EQ(value, 0);
}

struct CapabilitiesCase {
  std::string name;  // names the case in the test list
  std::string hex;
  int length;
};

// Printed where the test list shows the parameter.
void PrintTo(const CapabilitiesCase& c, std::ostream* out) { *out << c.name; }

class StoredCapabilitiesTest : public PluginFixture,
                               public ::testing::WithParamInterface<CapabilitiesCase> {};

TEST_P(StoredCapabilitiesTest, ReportOnlyTheBytesDecoded) {
  const auto& c = GetParam();
  beginSession(R"(, {"name": "DeviceCapabilities", "type": "text", "value": ")" + c.hex + "\"}");
  std::vector<std::uint8_t> buffer(1100, 0xEE);
  int length = -1;
  EXPECT_EQ(table().getStoredDeviceCapabilities(buffer.data(), &length), 0);
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(buffer[static_cast<std::size_t>(c.length)], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StoredCapabilitiesTest,
    ::testing::Values(CapabilitiesCase{"LongerThanTheBuffer", std::string(3000, 'a'), 1024},
                      CapabilitiesCase{"OddDigitLeftOver", "0A0b0", 2},
                      CapabilitiesCase{"StopsAtANonHexDigit", "12zz34", 1}, CapabilitiesCase{"Empty", "", 0}),
    [](const ::testing::TestParamInfo<CapabilitiesCase>& info) { return info.param.name; });

TEST_F(SettingsSlotTest, TextSlotsHandTheirItemsToTheCallback) {
  beginSession(R"(, {"name": "DefaultEmailAddress", "type": "text", "value": "jane@acme.example"},
                  {"name": "RoutingInfo", "type": "text", "value": "S12345"})");
  std::vector<std::string> texts;
  bool policy = false;
  EXPECT_EQ(table().getEmailAddress(&collectText, &texts), 0);
  EXPECT_EQ(table().getRoutingInfo(&collectText, &texts), 0);
  EXPECT_EQ(table().getAutoSignature(&collectText, &texts, &policy), 0);
  EXPECT_EQ(table().getITPolicy(&collectText, &texts), 0);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "jane@acme.example");
  EXPECT_EQ(texts[1], "S12345");
  EXPECT_EQ(texts[3], "Read-me");
  EXPECT_EQ(table().getAutoSignature(nullptr, nullptr, &policy), 17);
}

}  // namespace
}  // namespace qvnotes::test
