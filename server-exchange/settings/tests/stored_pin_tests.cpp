// The PIN as the configuration message holds it: a PIN stored in another
// type or size names a handheld this program cannot read. It is unknown,
// never "no handheld", and no commit writes over it until a PIN is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "mapi/fixture.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/results.h"
#include "qvexch/server_properties.h"
#include "win/testing/temp_folder.h"

namespace qvexch::test {
namespace {

using namespace mapi;

constexpr std::uint32_t kUnknownStoredPin = ServerPropertyPin::kUnknownPin;
constexpr std::uint32_t kChosenPin = 0x2100ABCD;
constexpr ULONG kAnyTypePin = PROP_TAG(PT_UNSPECIFIED, 0x6010);

// Jane's mailbox whose configuration message holds `pinProperty` (a JSON
// member, or nothing).
std::string mailboxWithPin(const std::string& pinProperty) {
  return R"({"kind": "mapi",
  "users": [{"dn": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe", "name": "Jane Doe", "server": "EXCH1",
             "mailbox": "jdoe", "proxies": ["SMTP:jane.doe@acme.example"]}],
  "profiles": [{"name": "Jane", "default": true, "user": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe",
                "server": "EXCH1"}],
  "mailboxes": [{"name": "jdoe", "displayName": "Mailbox - Jane Doe", "folders": [
    {"path": "QuorvelHandheldInfo", "messages": [{"props": {)" +
         pinProperty + R"(
      "PR_MESSAGE_CLASS_A": "KVN.Quorvel.Handheld.Config", "0x6015001E": "S1234", "0x600C001E": "EXCH1",
      "0x601D001E": "Jane Doe", "0x60060003": 1, "0x60230003": 3}}]}]}]})";
}

// The PIN property as the message holds it, whatever its type.
struct StoredPin {
  ULONG tag = PR_NULL;
  long number = 0;
  std::string text;
  std::vector<std::uint8_t> bytes;
  bool operator==(const StoredPin&) const = default;
};

class StoredPinTest : public ::testing::Test {
 protected:
  void load(const std::string& pinProperty) {
    _temp = std::make_unique<win::testing::TempFolder>("qv-exch-pin");
    setenv("QV_MAPI_DATA", (_temp->path() / "mapi").c_str(), 1);
    std::string error;
    ASSERT_TRUE(fixture::loadFixture(mailboxWithPin(pinProperty), _temp->path() / "mapi", &error)) << error;
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    _initialised = true;
    ASSERT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                          _session.out()),
              S_OK);
  }
  void TearDown() override { close(); }
  void close() {
    if (_session) _session->Logoff(0, 0, 0);
    _session.reset();
    if (_initialised) MAPIUninitialize();
    _initialised = false;
  }

  StoredPin stored() {
    ServerProperties reader;
    MapiRef<IMessage> message;
    EXPECT_EQ(reader.getConfigMessage(_session.get(), message.out()), kOk);
    StoredPin pin;
    if (!message) return pin;
    MapiBuffer<SPropValue> value;
    if (FAILED(HrGetOneProp(message.get(), kAnyTypePin, value.out())) || !value) return pin;
    pin.tag = value->ulPropTag;
    if (PROP_TYPE(pin.tag) == PT_LONG) pin.number = value->Value.l;
    if (PROP_TYPE(pin.tag) == PT_STRING8) pin.text = value->Value.lpszA;
    if (PROP_TYPE(pin.tag) == PT_BINARY)
      pin.bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    return pin;
  }

  std::uint32_t pinOf(const ServerProperties& p) {
    std::uint32_t pin = 12345;
    EXPECT_EQ(p._pin.getPIN(&pin), kOk);
    return pin;
  }

  std::unique_ptr<win::testing::TempFolder> _temp;
  MapiRef<IMAPISession> _session;
  bool _initialised = false;
};

std::string hexBytes(std::size_t count) { return std::string(count * 2, 'A'); }

TEST_F(StoredPinTest, APinOfAnotherTypeOrSizeIsUnknownAndKeptUntilAPinIsSet) {
  struct Case {
    const char* name;
    std::string property;
    const char* logged;  // the log names the type and length, never the bytes
  };
  const Case cases[] = {
      {"a plain number", R"("0x60100003": 305419896,)", "type: 0x0003\tlength: -1"},
      {"a text", R"("0x6010001E": "305419896",)", "type: 0x001E\tlength: -1"},
      {"a binary of 1 MB", R"("0x60100102": ")" + hexBytes(1 << 20) + R"(",)",
       "type: 0x0102\tlength: 1048576"},
      {"a binary one byte short of a record", R"("0x60100102": ")" + hexBytes(19) + R"(",)",
       "type: 0x0102\tlength: 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.property);
    const StoredPin before = stored();
    ASSERT_NE(before.tag, PR_NULL);

    ServerProperties p;
    qvlog::testing::clearLog();
    ASSERT_EQ(p.refresh(_session.get()), kOk);
    EXPECT_EQ(pinOf(p), kUnknownStoredPin);
    EXPECT_FALSE(p._pin.isDirty());
    EXPECT_FALSE(p._pin.isDefault());
    EXPECT_TRUE(qvlog::testing::logContains(
        std::string("LM_0398\t") + "The stored PIN is not a PIN record; the PIN is unknown.\t" + c.logged))
        << qvlog::testing::loggedText();
    // A whole commit with another change leaves the stored PIN alone.
    ASSERT_EQ(p._autoSignature.set("Signed"), kOk);
    ASSERT_EQ(p.commit(_session.get(), false), kOk);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(pinOf(p), kUnknownStoredPin);

    // A PIN set and then dropped goes back to the unknown one.
    ASSERT_EQ(p.setPIN(kChosenPin), kOk);
    EXPECT_EQ(pinOf(p), kChosenPin);
    p.discardChanges();
    EXPECT_EQ(pinOf(p), kUnknownStoredPin);
    ASSERT_EQ(p.commit(_session.get(), false), kOk);
    EXPECT_EQ(stored(), before);

    // The handheld the user chose replaces it.
    ASSERT_EQ(p.setPIN(kChosenPin), kOk);
    ASSERT_EQ(p.commit(_session.get(), false), kOk);
    ServerProperties next;
    ASSERT_EQ(next.refresh(_session.get()), kOk);
    EXPECT_EQ(pinOf(next), kChosenPin);
    EXPECT_EQ(stored().tag, 0x60100102u);
    close();
  }
}

// Even "no PIN" replaces an unknown one when set: the user's choice is
// stored, not taken for no change.
TEST_F(StoredPinTest, AnEmptyPinSetOverAnUnknownOneIsWritten) {
  load(R"("0x60100003": 305419896,)");
  ServerProperties p;
  ASSERT_EQ(p.refresh(_session.get()), kOk);
  ASSERT_EQ(p.setPIN(0), kOk);
  EXPECT_TRUE(p._pin.isDirty());
  ASSERT_EQ(p.commit(_session.get(), false), kOk);
  EXPECT_EQ(stored(), (StoredPin{0x60100102, 0, "", {}}));
  ServerProperties next;
  ASSERT_EQ(next.refresh(_session.get()), kOk);
  EXPECT_EQ(pinOf(next), 0u);
}

// What was readable before stays so: a record, an empty value and a
// missing property.
TEST_F(StoredPinTest, AReadablePinAndNoPinReadAsBefore) {
  struct Case {
    const char* name;
    std::string property;
    std::uint32_t pin;
  };
  const Case cases[] = {
      {"a record", R"("0x60100102": "03000000 78563412 00000000 00000000 00000000",)", 0x12345678},
      {"a record of type 9", R"("0x60100102": "09000000 78563412 00000000 00000000 00000000",)",
       kUnknownStoredPin},
      {"an empty value", R"("0x60100102": "",)", 0},
      {"no property", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.property);
    ServerProperties p;
    ASSERT_EQ(p.refresh(_session.get()), kOk);
    EXPECT_EQ(pinOf(p), c.pin);
    close();
  }
  // Nothing read yet: a dropped change leaves no PIN, not an unknown one.
  ServerProperties unread;
  unread.discardChanges();
  EXPECT_EQ(pinOf(unread), 0u);
}

}  // namespace
}  // namespace qvexch::test
