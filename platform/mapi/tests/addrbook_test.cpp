// The address book: entries, PrepareRecips and the address dialog.
#include <cstring>

#include "mapi_fixture.h"

namespace mapi::test {
namespace {

// Each test gets a directory holding Bob next to the user kJaneDn names, a logged-on session and
// that session's address book, opened with AB_NO_DIALOG.
class AddressBook : public MapiFixture {
 protected:
  void SetUp() override {
    MapiFixture::SetUp();
    std::string error;
    data::User bob;
    bob.distinguishedName = "/o=Acme/ou=Site/cn=Recipients/cn=bob";
    bob.displayName = "Bob Brown";
    bob.homeServer = "EXCH1";
    // Because Bob is stored without proxy addresses, PrepareRecips has nothing to give for
    // PR_EMS_AB_PROXY_ADDRESSES on his row, which is where the first test expects PT_ERROR.
    ASSERT_TRUE(data::putUser(_dir, bob, &error)) << error;  // no proxy addresses
    _session.p = logon();
    ASSERT_EQ(_session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, _book.out()), S_OK);
  }

  // Builds an ADRLIST with one MAPI_TO row per distinguished name, in the order given. Each row's
  // values sit in their own buffer from ScDupPropset, so FreePadrlist can release the rows and
  // then the list.
  ADRLIST* listOf(const std::vector<std::string>& dns) {
    void* memory = nullptr;
    EXPECT_EQ(
        MAPIAllocateBuffer(static_cast<ULONG>(sizeof(ADRLIST) + sizeof(ADRENTRY) * dns.size()), &memory),
        S_OK);
    auto* list = static_cast<ADRLIST*>(memory);
    list->cRows = static_cast<ULONG>(dns.size());
    for (std::size_t i = 0; i < dns.size(); ++i) {
      const std::string& dn = dns[i];
      // Each entry id is the first 20 bytes of the session identity's id followed by the name's
      // bytes with no terminator; for Bob's 36-character name that is 56 bytes.
      std::vector<BYTE> id(20 + dn.size(), 0);
      // An entry id as the address book hands it out: take one from the identity.
      ULONG size = 0;
      Buffer<BYTE> identity;
      EXPECT_EQ(_session->QueryIdentity(&size, identity.out()), S_OK);
      std::memcpy(id.data(), identity.p, 20);
      std::memcpy(id.data() + 20, dn.data(), dn.size());
      // These values point into the local `id`, which dies at the end of the iteration;
      // ScDupPropset copies them into one block so the row keeps its own copy.
      SPropValue values[2] = {binProp(PR_ENTRYID, id.data(), static_cast<ULONG>(id.size())),
                              longProp(PR_RECIPIENT_TYPE, MAPI_TO)};
      SPropValue* copy = nullptr;
      EXPECT_EQ(ScDupPropset(2, values, MAPIAllocateBuffer, &copy), S_OK);
      list->aRow[i].cValues = 2;
      list->aRow[i].lpProps = copy;
    }
    return list;
  }

  Ref<IMAPISession> _session;
  Ref<IAddrBook> _book;
};

// PrepareRecips puts the asked-for columns first and in the asked order, followed by the entry's
// own values. A value the entry lacks stays in its column as PT_ERROR, as Bob's proxy addresses
// show.
TEST_F(AddressBook, PrepareRecipsPutsTheRequestedColumnsFirst) {
  ADRLIST* list = listOf({kJaneDn, "/o=Acme/ou=Site/cn=Recipients/cn=bob"});
  SizedPropTagArray<3> columns;
  columns.aulPropTag[0] = PR_ADDRTYPE_A;
  columns.aulPropTag[1] = PR_EMAIL_ADDRESS_A;
  columns.aulPropTag[2] = PR_EMS_AB_PROXY_ADDRESSES;
  ASSERT_EQ(_book->PrepareRecips(0, columns.get(), list), S_OK);
  const SPropValue* jane = list->aRow[0].lpProps;
  ASSERT_GE(list->aRow[0].cValues, 3u);
  EXPECT_STREQ(jane[0].Value.lpszA, "EX");
  EXPECT_STREQ(jane[1].Value.lpszA, kJaneDn);
  ASSERT_EQ(jane[2].ulPropTag, PR_EMS_AB_PROXY_ADDRESSES);
  EXPECT_STREQ(jane[2].Value.MVszA.lppszA[1], "SMTP:jane.doe@acme.example");
  const SPropValue* bob = list->aRow[1].lpProps;
  EXPECT_EQ(bob[2].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_EMS_AB_PROXY_ADDRESSES)));
  EXPECT_EQ(bob[3].ulPropTag, PR_ENTRYID);  // the entry's own values follow
  FreePadrlist(list);
}

// An id for a user the directory holds opens as a property object; a well-formed id for an unknown
// name gives MAPI_E_NOT_FOUND; 24 zero bytes, not of the form listOf builds, give
// MAPI_E_INVALID_ENTRYID.
TEST_F(AddressBook, OpenEntryGivesTheUserOrRefuses) {
  ADRLIST* list = listOf({"/o=Acme/ou=Site/cn=Recipients/cn=bob", "/o=Acme/cn=nobody"});
  Ref<IMAPIProp> bob;
  const SBinary& id = list->aRow[0].lpProps[0].Value.bin;
  ASSERT_EQ(_book->OpenEntry(id.cb, id.lpb, &IID_IMAPIProp, MAPI_BEST_ACCESS, nullptr, bob.unknown()), S_OK);
  Buffer<SPropValue> name;
  ASSERT_EQ(HrGetOneProp(bob.get(), PR_DISPLAY_NAME_A, name.out()), S_OK);
  EXPECT_STREQ(name->Value.lpszA, "Bob Brown");
  const SBinary& missing = list->aRow[1].lpProps[0].Value.bin;
  IUnknown* none = nullptr;
  EXPECT_EQ(_book->OpenEntry(missing.cb, missing.lpb, nullptr, 0, nullptr, &none), MAPI_E_NOT_FOUND);
  BYTE junk[24] = {};
  EXPECT_EQ(_book->OpenEntry(sizeof junk, junk, nullptr, 0, nullptr, &none), MAPI_E_INVALID_ENTRYID);
  FreePadrlist(list);
}

// The picker receives the caption, the title of the single well and the directory entries, then
// answers with distinguished names; Address turns those into an ADRLIST whose rows begin with the
// entry id and then the display name.
TEST_F(AddressBook, TheAddressDialogAnswersWithTheChosenEntries) {
  testing::AddressRequest seen;
  testing::setAddressPicker([&seen](ULONG_PTR, const testing::AddressRequest& request) {
    seen = request;
    return std::optional<std::vector<std::string>>({"/o=Acme/ou=Site/cn=Recipients/cn=bob", kJaneDn});
  });
  char caption[] = "Filter addresses";
  char well[] = "To";
  char* titles[] = {well};
  ADRPARM parameters;
  parameters.ulFlags = DIALOG_MODAL | AB_RESOLVE;
  parameters.lpszCaption = caption;
  parameters.cDestFields = 1;
  parameters.lppszDestTitles = titles;
  ULONG_PTR parent = 0;
  ADRLIST* chosen = nullptr;
  ASSERT_EQ(_book->Address(&parent, &parameters, &chosen), S_OK);
  EXPECT_EQ(seen.caption, "Filter addresses");
  EXPECT_EQ(seen.wellTitle, "To");
  ASSERT_EQ(seen.entries.size(), 2u);
  EXPECT_EQ(seen.entries[1].smtpAddress, "jane.doe@acme.example");  // sorted by name: Bob, Jane
  ASSERT_NE(chosen, nullptr);
  ASSERT_EQ(chosen->cRows, 2u);
  EXPECT_STREQ(chosen->aRow[0].lpProps[1].Value.lpszA, "Bob Brown");
  EXPECT_EQ(chosen->aRow[0].lpProps[0].ulPropTag, PR_ENTRYID);
  FreePadrlist(chosen);

  // A picker returning no list stands for the user cancelling, which Address reports as
  // MAPI_E_USER_CANCEL and which must leave *chosen null.
  testing::setAddressPicker(
      [](ULONG_PTR, const testing::AddressRequest&) { return std::optional<std::vector<std::string>>(); });
  chosen = nullptr;
  EXPECT_EQ(_book->Address(&parent, &parameters, &chosen), MAPI_E_USER_CANCEL);
  EXPECT_EQ(chosen, nullptr);
}

}  // namespace
}  // namespace mapi::test
