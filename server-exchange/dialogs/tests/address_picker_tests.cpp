// The address-book picker: MAPI's address dialog answered by a scripted
// picker, each chosen entry handed on as its primary SMTP address or, when
// it has none, its display name.
#include <string>
#include <vector>

#include "dialogs_fixture.h"
#include "qvexch/address_picker.h"
#include "qvexch/address_resolution.h"
#include "qvexch/mapi_holders.h"

namespace qvexch::test {
namespace {

// Directory names of the fixture's three users, as the scripted picker returns them.
constexpr const char* kJane = "/o=Acme/ou=Site/cn=Recipients/cn=jdoe";
constexpr const char* kBob = "/o=Acme/ou=Site/cn=Recipients/cn=bob";
constexpr const char* kCy = "/o=Acme/ou=Site/cn=Recipients/cn=cy";

struct Collected {
  std::vector<std::string> texts;
  int answer = 0;
};
// Records each text and returns the preset answer; a non-zero answer stops pickRecipients.
int collect(void* ctx, const char* text) {
  auto* c = static_cast<Collected*>(ctx);
  c->texts.emplace_back(text);
  return c->answer;
}

class AddressPickerTest : public DialogsFixture {
 protected:
  void SetUp() override {
    DialogsFixture::SetUp();
    // Jane's profile, the default one, is logged on by name in a new session.
    seed(profile("Jane", true));
    ASSERT_EQ(mapi::MAPILogonEx(0, "Jane", nullptr,
                                mapi::MAPI_EXTENDED | mapi::MAPI_NEW_SESSION | mapi::MAPI_EXPLICIT_PROFILE,
                                _session.out()),
              mapi::S_OK);
  }
  void TearDown() override {
    if (_session) _session->Logoff(0, 0, 0);
    _session.reset();
    DialogsFixture::TearDown();
  }
  // The scripted picker records the request it was shown and returns the given names, or nothing
  // for a cancel.
  void pickOnly(const std::optional<std::vector<std::string>>& chosen) {
    mapi::testing::setAddressPicker(
        [this, chosen](mapi::ULONG_PTR, const mapi::testing::AddressRequest& request) {
          _request = request;
          return chosen;
        });
  }
  int pick(Collected& out) {
    return pickRecipients(_session.get(), &collect, &out, _parent, u"Select Senders", u"From ->");
  }

  MapiRef<mapi::IMAPISession> _session;
  mapi::testing::AddressRequest _request;
};

// Jane's upper-case SMTP proxy wins over her lower-case one, while Bob has none and goes on as his
// display name.
TEST_F(AddressPickerTest, EachChosenEntryGoesOnAsItsPrimarySmtpAddressOrItsName) {
  pickOnly(std::vector<std::string>{kJane, kBob, kCy});
  Collected out;
  EXPECT_EQ(pick(out), 0);
  EXPECT_EQ(_request.caption, "Select Senders");
  EXPECT_EQ(_request.wellTitle, "From ->");
  // Bob has only a lower-case (secondary) SMTP address.
  EXPECT_EQ(out.texts, (std::vector<std::string>{"jane.doe@acme.example", "Bob Roe", "cy@acme.example"}));
}

TEST_F(AddressPickerTest, TheCallbacksRefusalStopsTheWalk) {
  pickOnly(std::vector<std::string>{kJane, kCy});
  Collected out;
  // The first text, Jane's, already gets 7 back, so Cy is never resolved.
  out.answer = 7;
  EXPECT_EQ(pick(out), 7);
  EXPECT_EQ(out.texts.size(), 1u);
}

TEST_F(AddressPickerTest, CancelNullsAndFailures) {
  pickOnly(std::nullopt);
  Collected out;
  EXPECT_EQ(pick(out), 0);
  EXPECT_TRUE(out.texts.empty());

  // A null callback or parent gives -1, a null session -2, a failing address book -3, and
  // resolveSmtpAddress with no book -1.
  EXPECT_EQ(pickRecipients(_session.get(), nullptr, &out, _parent, u"a", u"b"), -1);
  EXPECT_EQ(pickRecipients(_session.get(), &collect, &out, nullptr, u"a", u"b"), -1);
  EXPECT_EQ(pickRecipients(nullptr, &collect, &out, _parent, u"a", u"b"), -2);
  mapi::testing::injectFault("IMAPISession::OpenAddressBook", mapi::MAPI_E_CALL_FAILED);
  EXPECT_EQ(pick(out), -3);
  EXPECT_EQ(resolveSmtpAddress(nullptr, reinterpret_cast<const std::uint8_t*>("x"), 1, &collect, &out), -1);
}

}  // namespace
}  // namespace qvexch::test
