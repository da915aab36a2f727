// The session slots and the settings' save linked in-process, where the
// MAPI stand-in's profile chooser can be answered and its calls can fail.
#include <optional>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "exchange.h"
#include "exchange_fixture.h"
#include "kvn/server_settings.h"
#include "kvn/tree_encoder.h"
#include "mapi/data.h"
#include "mapi/testing.h"
#include "plugin_slots.h"
#include "qvlog/RegistryKey.h"
#include "win/codepage.h"
#include "win/error.h"
#include "win/registry.h"
#include "win/testing/ansi_code_page.h"

namespace qvexch::test {
namespace {

namespace p = qvexch::plugin;
using qvlog::testing::clearLog;
using qvlog::testing::loggedText;

constexpr const char* kExchangeKey = "Software\\Korvane\\QVConfig\\Servers\\Exchange";
const auto kParent = reinterpret_cast<win::HWND>(0x10);
win::HMODULE localeLoader(win::HMODULE) { return reinterpret_cast<win::HMODULE>(0x20); }

class ExchangeSessionTest : public ExchangeFixture {
 protected:
  void SetUp() override {
    ExchangeFixture::SetUp();
    clearLog();
    p::resetLogonStateForTests();
    mapi::testing::setProfileChooser([this](mapi::ULONG_PTR, const std::vector<std::string>& profiles) {
      ++_chooserCalls;
      return _chooserAnswer;
    });
  }
  void TearDown() override {
    p::sessionEnd(nullptr);
    mapi::testing::clearFaults();
    mapi::testing::setProfileChooser(nullptr);
    ExchangeFixture::TearDown();
  }
  int begin() { return p::sessionBegin(kParent, &localeLoader, "sig"); }

  int _chooserCalls = 0;
  std::optional<std::string> _chooserAnswer = std::string("Jane");
};

TEST_F(ExchangeSessionTest, OnlyTheFirstLogonUsesTheRememberedProfile) {
  seed(std::nullopt);
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(_chooserCalls, 0);
  p::sessionEnd(kParent);
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(_chooserCalls, 1);
  EXPECT_EQ(profileName(), "Jane");
}

TEST_F(ExchangeSessionTest, ProfileNameOf64CharactersIsIgnoredAndReplaced) {
  seed(std::nullopt);
  setProfileName(std::string(64, 'x').c_str());
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(_chooserCalls, 1);
  EXPECT_EQ(profileName(), "Jane");
}

// The profile in use named with 64 characters does not fit the remembered
// name: none is remembered, and MAPI asks from then on.
TEST_F(ExchangeSessionTest, AProfileInUseOf64CharactersIsRememberedAsNone) {
  const std::string name(64, 'x');
  seedWithAnotherProfile(name);
  setProfileName("Nobody");
  _chooserAnswer = name;
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(_chooserCalls, 1);
  EXPECT_EQ(profileName(), "");
}

// The limit counts characters: in a UTF-8 code page a name of 63 Cyrillic
// letters (126 bytes) is used at logon and remembered after it.
TEST_F(ExchangeSessionTest, ProfileNameOf63CyrillicLettersIsUsedAndRememberedInAUtf8CodePage) {
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  std::string name;
  for (int i = 0; i < 63; ++i) name += "Ж";
  seedWithAnotherProfile(name);
  setProfileName(name.c_str());
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(_chooserCalls, 0);
  EXPECT_EQ(profileName(), name);
}

// In the C locale (Windows-1252) a Western profile name is one byte a letter
// and the logon takes it as it is. A name that code page cannot hold would
// read with a '?' for each Cyrillic letter: the logon neither hands that to
// MAPI (where it would name the profile really called so) nor stores it,
// and the registry keeps what it held: nothing, or the name whole as a
// desktop in a UTF-8 locale stored it.
TEST_F(ExchangeSessionTest, AProfileNameTheCodePageCannotHoldIsNeitherUsedNorStoredWithQuestionMarks) {
  const win::testing::AnsiCodePagePin windows1252;
  const std::u16string western = u"Gesch\u00e4ftsf\u00fchrer, M\u00fcller & S\u00f6hne, K\u00f6ln";
  const std::u16string cyrillic = u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!";
  const struct {
    const char* what;
    std::optional<std::u16string> stored;
    int asked;
  } cases[] = {
      {"a Western name: used without asking", western, 0},
      {"no name: MAPI asks, none is stored", std::nullopt, 1},
      {"the name whole: MAPI asks, it stays", cyrillic, 1},
  };
  seedWithAnotherProfile(*win::ToNarrow(western, win::CP_UTF8));
  std::string error;
  for (const std::u16string& name : {cyrillic, std::u16string(u"??????, ???"
                                                              u"!")})
    ASSERT_TRUE(mapi::data::putProfile(_root / "mapi", *win::ToNarrow(name, win::CP_UTF8), kJaneDn, "EXCH1",
                                       false, &error))
        << error;
  _chooserAnswer = *win::ToNarrow(cyrillic, win::CP_UTF8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    _chooserCalls = 0;
    qvlog::RegistryKey key(true, kExchangeKey);
    {
      qvlog::RegistryKey::Handle handle = key.openKey(true);
      ASSERT_TRUE(handle);
      (void)win::RegDeleteValueA(handle.get(), "ProfileName");
    }
    if (c.stored) key.writeStringW("ProfileName", c.stored->c_str());
    p::resetLogonStateForTests();

    ASSERT_EQ(begin(), 0);
    EXPECT_EQ(_chooserCalls, c.asked);
    bool missing = false;
    const std::u16string kept = key.readStringW("ProfileName", u"", &missing);
    EXPECT_EQ(missing, !c.stored.has_value());
    EXPECT_EQ(kept, c.stored.value_or(u""));
    p::sessionEnd(nullptr);
  }
}

TEST_F(ExchangeSessionTest, EmptyProfileNameAsksEveryTimeAndStaysEmpty) {
  seed(std::nullopt);
  setProfileName("");
  ASSERT_EQ(begin(), 0);
  EXPECT_EQ(_chooserCalls, 1);
  EXPECT_EQ(profileName(), "");
}

TEST_F(ExchangeSessionTest, CancelledLogonAnswersMinus10AndCanBeRetried) {
  seed(std::nullopt);
  setProfileName("");
  _chooserAnswer = std::nullopt;
  EXPECT_EQ(begin(), -10);
  _chooserAnswer = "Jane";
  EXPECT_EQ(begin(), 0);
}

TEST_F(ExchangeSessionTest, FailedLogonAndMissingStore) {
  seed(std::nullopt);
  mapi::testing::injectFault("MAPILogonEx", mapi::MAPI_E_LOGON_FAILED);
  EXPECT_EQ(begin(), -101);
  EXPECT_NE(loggedText().find("LM_0416\tFailed to login to MAPI."), std::string::npos);
  mapi::testing::injectFault("IMAPISession::GetMsgStoresTable", mapi::MAPI_E_NOT_FOUND);
  EXPECT_EQ(begin(), -107);
  EXPECT_EQ(mapi::testing::callCount("IMAPISession::Logoff"), 1);
  EXPECT_EQ(p::checkMailServerReady(), 2);
  EXPECT_EQ(begin(), 0);
}

// The remembered profile's Exchange service was never configured: the logon
// fails and says so with MAPI's code, naming no store that failed (no disk
// error in the log line, no "mail store cannot be used"), and the next logon
// may choose another profile.
TEST_F(ExchangeSessionTest, AnUnconfiguredProfileIsNoFailedStore) {
  seed(std::nullopt);
  ASSERT_EQ(mapi::MAPIInitialize(nullptr), mapi::S_OK);
  {
    mapi::IProfAdmin* admin = nullptr;
    ASSERT_EQ(mapi::MAPIAdminProfiles(0, &admin), mapi::S_OK);
    ASSERT_EQ(admin->CreateProfile("Unconfigured", nullptr, 0, 0), mapi::S_OK);
    mapi::IMsgServiceAdmin* services = nullptr;
    ASSERT_EQ(admin->AdminServices("Unconfigured", nullptr, 0, 0, &services), mapi::S_OK);
    EXPECT_EQ(services->CreateMsgService("MSEMS", "Microsoft Exchange", 0, 0), mapi::S_OK);
    services->Release();
    admin->Release();
  }
  mapi::MAPIUninitialize();
  setProfileName("Unconfigured");
  win::SetLastError(0);
  EXPECT_EQ(begin(), -101);
  const std::string text = loggedText();
  const std::size_t line = text.find("LM_0416\tFailed to login to MAPI.\tError: ");
  ASSERT_NE(line, std::string::npos) << text;
  const std::string logged = text.substr(line, text.find('\n', line) - line);
  EXPECT_NE(logged.find("\tHRESULT: " + std::to_string(static_cast<int>(mapi::MAPI_E_UNCONFIGURED))),
            std::string::npos)
      << logged;
  // The last error the stand-in leaves for a store that cannot be read: none.
  for (const char* storeFailure : {"cannot read from the specified device", "corrupted", "Access is denied",
                                   "not enough space", "in use"}) {
    EXPECT_EQ(logged.find(storeFailure), std::string::npos) << logged;
  }
  EXPECT_EQ(text.find("LM_2090"), std::string::npos) << text;
  EXPECT_EQ(begin(), 0);  // the chooser's answer
  EXPECT_EQ(_chooserCalls, 1);
}

// The settings keep every change of a save that failed pending (their own
// second try relies on it); the facade, whose caller sends its changes
// again, drops them.
TEST_F(ExchangeSessionTest, ASaveThatFailsKeepsEveryChangePendingInTheSettings) {
  seed(R"("0x6015001E": "S1")");
  ASSERT_EQ(begin(), 0);
  ASSERT_EQ(p::refreshSettings(), 0);
  ASSERT_EQ(p::setAutoSignature("Regards"), 0);
  ASSERT_EQ(p::setPIN(4321), 0);
  ServerProperties& settings = Exchange::getInstance()->settings();
  mapi::testing::injectFault("IMessage::SaveChanges", mapi::MAPI_E_CALL_FAILED);
  EXPECT_EQ(settings.commit(Exchange::getInstance()->session(), false), 3);
  EXPECT_NE(loggedText().find("LM_2051\tChanges to settings could not be saved."), std::string::npos);
  EXPECT_EQ(storedText(0x601D001E), std::nullopt);
  EXPECT_TRUE(settings._autoSignature.isDirty());
  EXPECT_TRUE(settings._pin.isDirty());
  EXPECT_EQ(settings.commit(Exchange::getInstance()->session(), false), 0);
  EXPECT_EQ(storedText(0x601D001E), "Regards");
  EXPECT_EQ(storedBytes(0x60100102)->size(), 20u);
  EXPECT_FALSE(settings._autoSignature.isDirty());
}

int collectFolderNodes(void* ctx, const char16_t*, int, int kind, kvn::FolderNode* folder) {
  static_cast<std::vector<std::pair<int, kvn::FolderNode*>>*>(ctx)->emplace_back(kind, folder);
  return 0;
}

// A folder selection saved by an Apply whose settings then could not be
// saved (others kept saving the message): Sent Items' redirection, one of
// those settings, was not stored. The choice is dropped, for the user to be
// told and to make again, and the next Apply writes nothing of it.
TEST_F(ExchangeSessionTest, AFolderChoiceWhoseSettingsAFailedApplyLostIsDroppedNotWrittenLater) {
  seed(R"("0x6015001E": "S1")");
  ASSERT_EQ(begin(), 0);
  ASSERT_EQ(p::refreshSettings(), 0);
  std::vector<std::pair<int, kvn::FolderNode*>> root;
  ASSERT_EQ(p::enumerateFolders(nullptr, &collectFolderNodes, &root), 0);
  ASSERT_EQ(root.size(), 1u);
  std::vector<std::pair<int, kvn::FolderNode*>> top;
  ASSERT_EQ(p::enumerateFolders(root[0].second, &collectFolderNodes, &top), 0);
  ASSERT_EQ(top.size(), 2u);
  ASSERT_EQ(top[1].first, 4);  // Sent Items, whose selection is no message of its own
  ASSERT_EQ(p::setFolderSelected(top[1].second, true), 0);
  // The facade itself: the slot would tell the user in a box.
  Exchange* facade = Exchange::getInstance();
  mapi::testing::injectFault("IMessage::SaveChanges", mapi::MAPI_E_OBJECT_CHANGED, 3);
  ASSERT_EQ(facade->commitSettings(false), 3);
  mapi::testing::clearFaults();
  EXPECT_TRUE(facade->droppedFolderChoice());
  ASSERT_EQ(facade->commitSettings(false), 0) << loggedText();
  EXPECT_FALSE(facade->droppedFolderChoice());
  EXPECT_EQ(storedLong(0x60700003), 0);
}

// A failure that is neither the disk's nor another program's lock (here a
// plain failure of a call the refresh makes) stays for the session: the
// refresh, the setting slots and the commit answer 2 until the session ends.
TEST_F(ExchangeSessionTest, AFailureThatDoesNotPassByItselfLatches) {
  seed(R"("0x6015001E": "S1")");
  ASSERT_EQ(begin(), 0);
  mapi::testing::injectFault("IMAPIFolder::GetHierarchyTable", mapi::MAPI_E_CALL_FAILED);
  EXPECT_EQ(p::refreshSettings(), 3);
  mapi::testing::clearFaults();
  EXPECT_EQ(p::refreshSettings(), 2);
  EXPECT_EQ(p::setAutoSignature("Typed over nothing"), 2);
  EXPECT_EQ(p::commitSettings(false), 2);
}

TEST_F(ExchangeSessionTest, DefaultSignatureIsCopiedAtLogon) {
  seed(R"("0x6015001E": "S1")");
  std::string signature = "Sent from my handheld";
  ASSERT_EQ(p::sessionBegin(kParent, &localeLoader, signature.c_str()), 0);
  signature.assign(200, 'z');
  ASSERT_EQ(p::refreshSettings(), 0);
  ASSERT_EQ(p::commitSettings(false), 0);
  EXPECT_EQ(storedText(0x601D001E), "Sent from my handheld");
}

TEST_F(ExchangeSessionTest, CalendarApplicationDataOfAnEmptyPolicy) {
  seed(R"("0x6015001E": "S1")");
  ASSERT_EQ(begin(), 0);
  ASSERT_EQ(p::refreshSettings(), 0);
  kvn::ServerSettings::instance()->reset();
  kvn::TREE_ENCODER encoder;
  ASSERT_EQ(p::buildCalendarAppData(&encoder), 0);
  int size = 0;
  const std::uint8_t* bytes = encoder.getBuffer(size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(hexOf(std::vector<std::uint8_t>(bytes, bytes + size)), "00000004000700016000");
  EXPECT_EQ(p::buildCalendarAppData(nullptr), -1);
}

}  // namespace
}  // namespace qvexch::test
