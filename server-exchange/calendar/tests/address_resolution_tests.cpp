// SMTP addresses of address-book entries through the MAPI stand-in's
// directory: the primary "SMTP:" proxy address, lower-case prefixes, entries
// without proxies, and the address picker's display-name fallback.
#include "decode_fixture.h"
#include "qvexch/address_resolution.h"

namespace qvexch::test {
namespace {

using mapi::S_OK;

// Each name here must match a "dn" in the seeded JSON exactly, because entryIdOf builds the entry
// id from these bytes.
constexpr const char* kAnnDn = "/o=Acme/ou=Site/cn=Recipients/cn=alee";
constexpr const char* kBobDn = "/o=Acme/ou=Site/cn=Recipients/cn=bbrown";
constexpr const char* kCarlDn = "/o=Acme/ou=Site/cn=Recipients/cn=cwong";
constexpr const char* kCarlAddress = "carl.wong.of.the.regional.office@subsidiary.acme.example";

class AddressResolution : public DecodeTest {
 protected:
  void SetUp() override {
    DecodeTest::SetUp();
    // The calendar stays empty; the second string starts with a comma because seed splices it
    // right after Jane's user object in the "users" array. Ann has only lower-case smtp proxies,
    // Bob has no proxies key at all, and Carl's list holds an X.400 proxy, one without a colon,
    // and the upper-case SMTP one last.
    seed("[]", std::string(R"(,
      {"dn": ")") + kAnnDn +
                   R"(", "name": "Ann Lee", "server": "EXCH1",
       "proxies": ["smtp:ann@acme.example", "smtp:a.lee@acme.example"]},
      {"dn": ")" + kBobDn +
                   R"(", "name": "Bob Brown", "server": "EXCH1"},
      {"dn": ")" + kCarlDn +
                   R"(", "name": "Carl Wong", "server": "EXCH1",
       "proxies": ["X400:c=US;a= ;p=Acme;s=Wong", "nocolon", "SMTP:)" +
                   kCarlAddress + R"("]})");
  }

  // Turns the distinguished name into an entry id and hands its byte count and bytes to
  // KVN_HrGWResolveProxy; a null type asks for the native address.
  mapi::HRESULT resolve(const char* dn, const char* type, std::string* out) {
    const auto id = entryIdOf(dn);
    return KVN_HrGWResolveProxy(_book.get(), static_cast<mapi::ULONG>(id.size()), id.data(), type, out);
  }
};

// Jane's seeded proxies list the lower-case smtp address before the upper-case SMTP one, so only a
// result that honours the prefix's case passes.
TEST_F(AddressResolution, ThePrimarySmtpProxyAddressIsHandedOutWhole) {
  DiagCapture diag;
  std::string address = "stale";
  ASSERT_EQ(resolve(kJaneDn, "SMTP", &address), S_OK);
  EXPECT_EQ(address, "jane.doe@acme.example");  // not the lower-case "smtp:" one before it
  EXPECT_TRUE(diag.lines().empty());            // the X.400 address is passed over silently

  // Longer than the 39 characters a fixed field would keep.
  ASSERT_EQ(resolve(kCarlDn, "SMTP", &address), S_OK);
  EXPECT_EQ(address, kCarlAddress);
  // The earlier lines() call drained the queue, so these are Carl's lines alone.
  const auto lines = diag.lines();  // the entry without a colon is skipped with a line
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 54u);
  EXPECT_EQ(lines[0].text, "IDE_40200");
}

TEST_F(AddressResolution, EntriesWithoutAPrimarySmtpAddressHaveNone) {
  DiagCapture diag;
  std::string address = "stale";
  // Only lower-case prefixes.
  EXPECT_EQ(resolve(kAnnDn, "SMTP", &address), kNoAddressOfType);
  EXPECT_EQ(address, "");
  // No proxy addresses, and an address type other than SMTP.
  EXPECT_EQ(resolve(kBobDn, "SMTP", &address), kNoAddressOfType);
  EXPECT_EQ(address, "");
  // Read after both the Ann and Bob calls, so between them they queue exactly one line.
  const auto lines = diag.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "IDE_40202");
  // An entry the directory does not know.
  EXPECT_EQ(resolve("/o=Acme/cn=nobody", "SMTP", &address), kNoAddressOfType);
}

TEST_F(AddressResolution, WithoutATypeThePlainEmailAddress) {
  std::string address;
  // For these seeded entries the native address is the distinguished name itself.
  ASSERT_EQ(resolve(kBobDn, nullptr, &address), S_OK);
  EXPECT_EQ(address, kBobDn);  // the native address, whatever its type
  // An entry id of zero bytes with a null pointer is refused as an invalid parameter.
  EXPECT_EQ(KVN_HrGWResolveProxy(_book.get(), 0, nullptr, "SMTP", &address), mapi::MAPI_E_INVALID_PARAMETER);
}

TEST_F(AddressResolution, AFailingAddressBookIsItsResult) {
  DiagCapture diag;
  mapi::testing::injectFault("IAddrBook::PrepareRecips", mapi::MAPI_E_NETWORK_ERROR);
  std::string address = "stale";
  EXPECT_EQ(resolve(kJaneDn, "SMTP", &address), mapi::MAPI_E_NETWORK_ERROR);
  EXPECT_EQ(address, "");
  const auto lines = diag.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].text, "IDE_20125");
}

// The part before the colon must equal the type as a whole word, so SMTPX fails. The type's case
// never matters, but with primaryOnly set a lower-case proxy prefix fails. An empty address after
// the colon still succeeds.
TEST(CheckForType, ThePrefixDecides) {
  const struct {
    const char* type;
    const char* proxy;
    bool primaryOnly;
    mapi::HRESULT result;
    const char* address;
  } cases[] = {
      {"SMTP", "SMTP:a@b.example", true, S_OK, "a@b.example"},
      {"SMTP", "smtp:a@b.example", true, kNoAddressOfType, ""},
      {"SMTP", "smtp:a@b.example", false, S_OK, "a@b.example"},
      {"smtp", "SMTP:a@b.example", true, S_OK, "a@b.example"},
      {"SMTP", "SMTPX:a@b.example", false, kNoAddressOfType, ""},
      {"SMTP", "X400:c=US", true, kNoAddressOfType, ""},
      {"X400", "x400:c=US", false, S_OK, "c=US"},
      {"SMTP", "SMTP:", true, S_OK, ""},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(KVN_HrCheckForType(c.type, c.proxy, &out, c.primaryOnly), c.result) << c.proxy;
    EXPECT_EQ(out, c.address) << c.proxy;
  }
  // Capture starts after the table, so only these two calls count; a colon in the first position
  // is treated like no colon at all.
  DiagCapture diag;
  std::string out;
  for (const char* noPrefix : {"nocolon", ":a@b.example"}) {
    EXPECT_EQ(KVN_HrCheckForType("SMTP", noPrefix, &out, true), kNoAddressOfType) << noPrefix;
  }
  EXPECT_EQ(diag.texts(), (std::vector<std::string>{"IDE_40200", "IDE_40200"}));
}

// Callback for resolveSmtpAddress: ctx is the vector passed beside it, each text is appended, and
// 0 is returned.
int collect(void* ctx, const char* text) {
  static_cast<std::vector<std::string>*>(ctx)->emplace_back(text);
  return 0;
}

// Records the text like collect but returns 7, which resolveSmtpAddress hands back as its own
// result.
int refuse(void* ctx, const char* text) {
  collect(ctx, text);
  return 7;
}

// Jane yields her upper-case SMTP proxy; Bob and Ann have none, so their display names go to the
// callback instead.
TEST_F(AddressResolution, ThePickersChoiceGoesOutAsItsSmtpAddressOrItsDisplayName) {
  std::vector<std::string> got;
  for (const char* dn : {kJaneDn, kBobDn, kAnnDn}) {
    const auto id = entryIdOf(dn);
    EXPECT_EQ(resolveSmtpAddress(_book.get(), id.data(), static_cast<mapi::ULONG>(id.size()), collect, &got),
              0);
  }
  // Bob has no proxy addresses, Ann only lower-case ones.
  EXPECT_EQ(got, (std::vector<std::string>{"jane.doe@acme.example", "Bob Brown", "Ann Lee"}));

  const auto jane = entryIdOf(kJaneDn);
  EXPECT_EQ(resolveSmtpAddress(_book.get(), jane.data(), static_cast<mapi::ULONG>(jane.size()), refuse, &got),
            7);
  // A null callback and a null address book each give -1, and an entry the directory lacks gives
  // -3.
  EXPECT_EQ(
      resolveSmtpAddress(_book.get(), jane.data(), static_cast<mapi::ULONG>(jane.size()), nullptr, &got), -1);
  EXPECT_EQ(resolveSmtpAddress(nullptr, jane.data(), static_cast<mapi::ULONG>(jane.size()), collect, &got),
            -1);
  const auto nobody = entryIdOf("/o=Acme/cn=nobody");
  EXPECT_EQ(
      resolveSmtpAddress(_book.get(), nobody.data(), static_cast<mapi::ULONG>(nobody.size()), collect, &got),
      -3);
}

}  // namespace
}  // namespace qvexch::test
