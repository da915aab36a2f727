// Two programs on one mailbox, each with its own MAPI session and its own
// image of the configuration message: a commit writes what its program
// changed and never puts back over the other's newer values what it read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kvn/encrypt_key.h"
#include "mapi/fixture.h"
#include "mapi/testing.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/results.h"
#include "qvexch/server_properties.h"
#include "win/testing/temp_folder.h"

namespace qvexch::test {
namespace {

using namespace mapi;

// Jane's mailbox with a configuration message set up for another handheld:
// no key, no key date, no device capabilities.
constexpr const char* kMailbox = R"({"kind": "mapi",
  "users": [{"dn": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe", "name": "Jane Doe", "server": "EXCH1",
             "mailbox": "jdoe", "proxies": ["SMTP:jane.doe@acme.example"]}],
  "profiles": [{"name": "Jane", "default": true, "user": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe",
                "server": "EXCH1"}],
  "mailboxes": [{"name": "jdoe", "displayName": "Mailbox - Jane Doe", "folders": [
    {"path": "QuorvelHandheldInfo", "messages": [{"props": {
      "PR_MESSAGE_CLASS_A": "KVN.Quorvel.Handheld.Config", "0x6015001E": "S1234", "0x600C001E": "EXCH1",
      "0x60100102": "03000000 78563412 00000000 00000000 00000000", "0x601D001E": "Jane Doe",
      "0x60060003": 1, "0x60230003": 3}}]}]}]})";

constexpr std::uint32_t kNewPin = 0x2100ABCD;
const std::vector<std::uint8_t> kCapabilities = {0x04, 0x01, 0x04, 0x05, 0x01, 0x01, 0x06, 0x01, 0x03, 0x08};

class TwoSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    _temp = std::make_unique<win::testing::TempFolder>("qv-exch-two");
    setenv("QV_MAPI_DATA", (_temp->path() / "mapi").c_str(), 1);
    std::string error;
    ASSERT_TRUE(fixture::loadFixture(kMailbox, _temp->path() / "mapi", &error)) << error;
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    for (MapiRef<IMAPISession>* session : {&_sessionA, &_sessionB}) {
      ASSERT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                            session->out()),
                S_OK);
    }
  }
  void TearDown() override {
    mapi::testing::clearFaults();
    _a.reset();
    _b.reset();
    for (MapiRef<IMAPISession>* session : {&_sessionA, &_sessionB}) {
      if (*session) (*session)->Logoff(0, 0, 0);
      session->reset();
    }
    MAPIUninitialize();
  }

  // What A stores on taking the new handheld: its PIN, a key and its date,
  // the device's capabilities.
  void aTakesTheNewHandheld() {
    ASSERT_EQ(_a.refresh(_sessionA.get()), kOk);
    ASSERT_EQ(_a.setPIN(kNewPin), kOk);
    kvn::EncryptKey key;
    key.setType(kvn::EncryptKey::kTripleDes);
    key.setText("0+G+1");
    const std::uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    key.setKey(16, bytes);
    ASSERT_EQ(_a._currentKey.set(&key), kOk);
    ASSERT_EQ(_a._currentKeyDate.set(1797411175), kOk);
    ASSERT_EQ(_a._deviceCapabilities.set(kCapabilities.data(), static_cast<int>(kCapabilities.size())), kOk);
    ASSERT_EQ(_a.commit(_sessionA.get(), false), kOk);
  }

  // The message as stored, read by a third image.
  ServerProperties& stored() {
    _check = std::make_unique<ServerProperties>();
    EXPECT_EQ(_check->refresh(_sessionA.get()), kOk);
    return *_check;
  }

  std::unique_ptr<win::testing::TempFolder> _temp;
  MapiRef<IMAPISession> _sessionA;
  MapiRef<IMAPISession> _sessionB;
  ServerProperties _a;
  ServerProperties _b;
  std::unique_ptr<ServerProperties> _check;
};

TEST_F(TwoSessions, ACommitKeepsWhatTheOtherProgramStoredSinceItsRead) {
  // B reads first: the message has no key, no date and no capabilities, so
  // B holds their defaults.
  ASSERT_EQ(_b.refresh(_sessionB.get()), kOk);
  aTakesTheNewHandheld();

  ASSERT_EQ(_b._autoSignature.set("Signed on B"), kOk);
  // B's page sends back a value it did not change (the redirection) and,
  // for a property the message lacked, the default it shows.
  ASSERT_EQ(_b._redirectionEnabled.set(true), kOk);
  ASSERT_EQ(_b._currentKeyDate.set(0), kOk);
  ASSERT_EQ(_b.commit(_sessionB.get(), false), kOk);

  ServerProperties& now = stored();
  EXPECT_STREQ(now._autoSignature.value(), "Signed on B");
  std::uint32_t pin = 0;
  ASSERT_EQ(now._pin.getPIN(&pin), kOk);
  EXPECT_EQ(pin, kNewPin);
  kvn::EncryptKey key;
  ASSERT_EQ(now._currentKey.get(&key), kOk);
  EXPECT_EQ(key.text(), "0+G+1");
  EXPECT_EQ(now._currentKeyDate.value(), 1797411175u);
  EXPECT_EQ(now._deviceCapabilities.bytes(), kCapabilities);
}

TEST_F(TwoSessions, AValueBothProgramsChangedKeepsTheLastWriter) {
  ASSERT_EQ(_b.refresh(_sessionB.get()), kOk);
  aTakesTheNewHandheld();
  const std::vector<std::uint8_t> others = {0x00, 0x01};
  ASSERT_EQ(_b._deviceCapabilities.set(others.data(), static_cast<int>(others.size())), kOk);
  ASSERT_EQ(_b.commit(_sessionB.get(), false), kOk);
  EXPECT_EQ(stored()._deviceCapabilities.bytes(), others);
}

TEST_F(TwoSessions, AMessageSavedElsewhereWhileACommitSavesIsWrittenAgainOrNotAtAll) {
  ASSERT_EQ(_b.refresh(_sessionB.get()), kOk);
  ASSERT_EQ(_b._autoSignature.set("Signed on B"), kOk);
  // The stand-in's answer when another program saved the message between
  // the commit's opening and its save: the commit goes again.
  mapi::testing::injectFault("IMessage::SaveChanges", MAPI_E_OBJECT_CHANGED, 1);
  ASSERT_EQ(_b.commit(_sessionB.get(), false), kOk);
  EXPECT_STREQ(stored()._autoSignature.value(), "Signed on B");
  EXPECT_FALSE(_b._autoSignature.isDirty());
  // The default taken for a property still missing is written, as it was.
  EXPECT_FALSE(stored()._currentKeyDate.isDirty()) << "read from the message, not defaulted";

  // Saved elsewhere at every try: nothing stored, the change still pending.
  ASSERT_EQ(_b._autoSignature.set("Signed again"), kOk);
  clearStoreFailure();
  mapi::testing::injectFault("IMessage::SaveChanges", MAPI_E_OBJECT_CHANGED, 100);
  EXPECT_EQ(_b.commit(_sessionB.get(), false), kMapiFailure);
  // A busy mailbox: the plug-in fails this commit alone, and the next runs.
  EXPECT_TRUE(lastFailurePasses());
  mapi::testing::clearFaults();
  EXPECT_TRUE(_b._autoSignature.isDirty());
  EXPECT_STREQ(stored()._autoSignature.value(), "Signed on B");
  ASSERT_EQ(_b.commit(_sessionB.get(), false), kOk);
  EXPECT_STREQ(stored()._autoSignature.value(), "Signed again");
}

}  // namespace
}  // namespace qvexch::test
