// Logon, profiles and message services, the stores and status tables, and
// the memory and utility calls.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mapi_fixture.h"
#include "win/codepage.h"
#include "win/error.h"
#include "win/testing/ansi_code_page.h"

namespace mapi::test {
namespace {

// The fixture provides the profiles, the logon and openStore helpers, and the fault and call-count
// hooks used below.
class Session : public MapiFixture {};

TEST_F(Session, LogonFindsTheProfileOrAsksOrFails) {
  Ref<IMAPISession> named(logon("jane"));  // profile names ignore case
  ASSERT_NE(named.get(), nullptr);

  // A profile that is not there fails the logon and leaves the out pointer null.
  IMAPISession* none = nullptr;
  EXPECT_EQ(MAPILogonEx(0, "Nobody", nullptr, MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE, &none),
            MAPI_E_LOGON_FAILED);
  EXPECT_EQ(none, nullptr);

  std::vector<std::string> offered;
  // The chooser is given every profile name and picks one. Here it records the list and answers
  // "Jane".
  testing::setProfileChooser([&offered](ULONG_PTR, const std::vector<std::string>& profiles) {
    offered = profiles;
    return std::optional<std::string>("Jane");
  });
  Ref<IMAPISession> chosen;
  // With an empty profile name and MAPI_LOGON_UI, the logon asks the chooser.
  EXPECT_EQ(MAPILogonEx(0, "", nullptr, MAPI_LOGON_UI | MAPI_EXTENDED | MAPI_NEW_SESSION, chosen.out()),
            S_OK);
  EXPECT_EQ(offered, std::vector<std::string>{"Jane"});

  // A chooser that picks nothing makes the logon a user cancel, with no session handed out.
  testing::setProfileChooser(
      [](ULONG_PTR, const std::vector<std::string>&) { return std::optional<std::string>(); });
  IMAPISession* cancelled = nullptr;
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_EXTENDED, &cancelled), MAPI_E_USER_CANCEL);
  EXPECT_EQ(cancelled, nullptr);
}

TEST_F(Session, LogonNeedsInitialisationAndTheUsersHomeServer) {
  MAPIUninitialize();
  IMAPISession* session = nullptr;
  EXPECT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE, &session),
            MAPI_E_NOT_INITIALIZED);
  // Initialised again so the rest of the test and its teardown run as usual.
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);

  std::string error;
  // kJaneDn's home server is EXCH1, as the identity test shows, so a profile on EXCH9 fails as a
  // network error.
  ASSERT_TRUE(data::putProfile(_dir, "Elsewhere", kJaneDn, "EXCH9", false, &error)) << error;
  EXPECT_EQ(MAPILogonEx(0, "Elsewhere", nullptr, MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE, &session),
            MAPI_E_NETWORK_ERROR);

  // The injected fault fails the logon just after it; the next logon succeeds.
  testing::injectFault("MAPILogonEx", MAPI_E_LOGON_FAILED);
  EXPECT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE, &session),
            MAPI_E_LOGON_FAILED);
  Ref<IMAPISession> again(logon());
  EXPECT_NE(again.get(), nullptr);
}

// A profile refused for what it holds (an Exchange service never configured,
// a user the directory does not know, another server) is no failed store: the
// logon names no file and leaves the thread's last error alone, so the
// caller's log does not call it a disk failure.
TEST_F(Session, AProfileRefusedForWhatItHoldsNamesNoFailedStore) {
  {
    // The block releases admin and services before the logons below.
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    ASSERT_EQ(admin->CreateProfile("Unconfigured", nullptr, 0, 0), S_OK);
    Ref<IMsgServiceAdmin> services;
    ASSERT_EQ(admin->AdminServices("Unconfigured", nullptr, 0, 0, services.out()), S_OK);
    // The Exchange service is added but never configured.
    ASSERT_EQ(services->CreateMsgService("MSEMS", "Microsoft Exchange", 0, 0), S_OK);
  }
  std::string error;
  ASSERT_TRUE(
      data::putProfile(_dir, "Stranger", "/o=Acme/ou=Site/cn=Recipients/cn=nobody", "EXCH1", false, &error))
      << error;
  ASSERT_TRUE(data::putProfile(_dir, "Elsewhere", kJaneDn, "EXCH9", false, &error)) << error;
  const struct {
    const char* profile;
    HRESULT refused;
  } cases[] = {
      {"Unconfigured", MAPI_E_UNCONFIGURED},
      {"Stranger", MAPI_E_LOGON_FAILED},
      {"Elsewhere", MAPI_E_NETWORK_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    // Any value set before the logon; it must still be there afterwards.
    constexpr win::DWORD kBefore = 0x4D2;
    win::SetLastError(kBefore);
    IMAPISession* session = nullptr;
    EXPECT_EQ(MAPILogonEx(0, c.profile, nullptr, MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE, &session), c.refused);
    EXPECT_EQ(session, nullptr);
    // None of these refusals is charged to a store.
    EXPECT_EQ(MAPILogonFailedStore(), MAPI_LOGON_STORE_NONE);
    EXPECT_EQ(win::GetLastError(), kBefore);
  }
}

TEST_F(Session, AProfileMadeThroughAdministrationOpensTheConfiguredMailbox) {
  Ref<IProfAdmin> admin;
  ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
  ASSERT_EQ(admin->CreateProfile("Private1", nullptr, 0, 0), S_OK);
  // Profile names compare without case, so "PRIVATE1" is already taken.
  EXPECT_EQ(admin->CreateProfile("PRIVATE1", nullptr, 0, 0), E_ACCESSDENIED);

  Ref<IMsgServiceAdmin> services;
  ASSERT_EQ(admin->AdminServices("Private1", nullptr, 0, 0, services.out()), S_OK);
  ASSERT_EQ(services->CreateMsgService("MSEMS", "Microsoft Exchange", 0, 0), S_OK);
  Ref<IMAPITable> table;
  ASSERT_EQ(services->GetMsgServiceTable(0, table.out()), S_OK);
  SizedPropTagArray<2> columns;
  columns.aulPropTag[0] = PR_SERVICE_NAME_A;
  columns.aulPropTag[1] = PR_SERVICE_UID;
  Rows rows;
  ASSERT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_STREQ(rows->aRow[0].lpProps[0].Value.lpszA, "MSEMS");
  MAPIUID uid;
  // The service's UID is 16 bytes; it is copied out before the rows are freed, because
  // ConfigureMsgService needs it.
  ASSERT_EQ(rows->aRow[0].lpProps[1].Value.bin.cb, 16u);
  std::memcpy(uid.ab, rows->aRow[0].lpProps[1].Value.bin.lpb, 16);

  // The server is given in lower case, and the logon below still reaches Jane's mailbox on EXCH1.
  SPropValue config[2] = {textProp(PR_PROFILE_UNRESOLVED_NAME, kJaneDn),
                          textProp(PR_PROFILE_UNRESOLVED_SERVER, "exch1")};
  ASSERT_EQ(services->ConfigureMsgService(&uid, 0, 0, 2, config), S_OK);

  // The connect flags of the global section are kept with the profile.
  {
    Ref<IProfSect> section;
    ASSERT_EQ(services->OpenProfileSection(&pbGlobalProfileSectionGuid, nullptr, MAPI_MODIFY, section.out()),
              S_OK);
    Buffer<SPropValue> flags;
    // A new profile's global section has no connect flags yet.
    EXPECT_EQ(HrGetOneProp(section.get(), PR_PROFILE_CONNECT_FLAGS, flags.out()), MAPI_E_NOT_FOUND);
    SPropValue separate = longProp(PR_PROFILE_CONNECT_FLAGS, CONNECT_USE_SEPARATE_CONNECTION);
    ASSERT_EQ(HrSetOneProp(section.get(), &separate), S_OK);
  }
  {
    Ref<IProfSect> section;
    // Opened again read-only, the section still holds the flag set above.
    ASSERT_EQ(services->OpenProfileSection(&pbGlobalProfileSectionGuid, nullptr, 0, section.out()), S_OK);
    Buffer<SPropValue> flags;
    ASSERT_EQ(HrGetOneProp(section.get(), PR_PROFILE_CONNECT_FLAGS, flags.out()), S_OK);
    EXPECT_EQ(flags->Value.l, static_cast<LONG>(CONNECT_USE_SEPARATE_CONNECTION));
  }

  Ref<IMAPISession> session;
  ASSERT_EQ(MAPILogonEx(0, "Private1", nullptr, 0x20032, session.out()), S_OK);
  Ref<IMsgStore> store(openStore(session.get()));
  ASSERT_NE(store.get(), nullptr);
  Buffer<SPropValue> name;
  ASSERT_EQ(HrGetOneProp(store.get(), PR_DISPLAY_NAME_A, name.out()), S_OK);
  EXPECT_STREQ(name->Value.lpszA, "Mailbox - Jane Doe");

  EXPECT_EQ(admin->DeleteProfile("Private1", 0), S_OK);
  // Deleting twice gives MAPI_E_NOT_FOUND the second time.
  EXPECT_EQ(admin->DeleteProfile("Private1", 0), MAPI_E_NOT_FOUND);
  Ref<IMAPITable> profiles;
  ASSERT_EQ(admin->GetProfileTable(0, profiles.out()), S_OK);
  ULONG count = 0;
  ASSERT_EQ(profiles->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 1u);  // Jane
}

// Without MAPI_UNICODE a profile's name comes in the ANSI code page, as the
// names the profile table hands out narrow go: a name of Western accented
// letters (one byte each in Windows-1252, two in UTF-8) is the same profile
// in every code page, and its limit counts characters.
TEST_F(Session, NarrowProfileNamesAreInTheAnsiCodePage) {
  // Both strings hold the same text, one in UTF-8 and one in UTF-16.
  const std::string utf8Name = "Gesch\u00e4ftsf\u00fchrer, M\u00fcller & S\u00f6hne, K\u00f6ln";
  const std::u16string wideName = u"Gesch\u00e4ftsf\u00fchrer, M\u00fcller & S\u00f6hne, K\u00f6ln";
  std::string error;
  ASSERT_TRUE(data::putProfile(_dir, utf8Name, kJaneDn, "EXCH1", false, &error)) << error;
  const std::u16string office = u"B\u00fcro K\u00f6ln";
  // Reads every profile's wide name and default flag, in the table's order.
  const auto profileNames = [] {
    Ref<IProfAdmin> admin;
    EXPECT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    Ref<IMAPITable> table;
    EXPECT_EQ(admin->GetProfileTable(0, table.out()), S_OK);
    SizedPropTagArray<2> columns;
    columns.aulPropTag[0] = PR_DISPLAY_NAME_W;
    columns.aulPropTag[1] = PR_DEFAULT_PROFILE;
    Rows rows;
    EXPECT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
    std::vector<std::pair<std::u16string, bool>> names;
    // The rows.p check keeps a failed query from being read.
    for (ULONG i = 0; rows.p && i < rows->cRows; ++i)
      names.emplace_back(rows->aRow[i].lpProps[0].Value.lpszW, rows->aRow[i].lpProps[1].Value.b != 0);
    return names;
  };
  for (const win::UINT codePage : {win::CP_WINDOWS_1252, win::CP_UTF8}) {
    SCOPED_TRACE(codePage);
    // The pin holds the ANSI code page for this loop pass only.
    const win::testing::AnsiCodePagePin pinned(codePage);
    // The name is handed in as narrow bytes in the pinned code page: one byte per accented letter
    // in Windows-1252, two in UTF-8.
    const std::string named = *win::ToNarrow(wideName, codePage);
    Ref<IMAPISession> session;
    ASSERT_EQ(MAPILogonEx(0, named.c_str(), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                          session.out()),
              S_OK);

    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
    const std::string officeNamed = *win::ToNarrow(office, codePage);
    ASSERT_EQ(admin->CreateProfile(officeNamed.c_str(), nullptr, 0, 0), S_OK);
    {
      Ref<IMsgServiceAdmin> services;
      ASSERT_EQ(admin->AdminServices(officeNamed.c_str(), nullptr, 0, 0, services.out()), S_OK);
      // The service's display name is also given narrow, and it must read back wide as the same
      // text.
      ASSERT_EQ(services->CreateMsgService("MSEMS", officeNamed.c_str(), 0, 0), S_OK);
      Ref<IMAPITable> table;
      ASSERT_EQ(services->GetMsgServiceTable(0, table.out()), S_OK);
      SizedPropTagArray<1> columns;
      columns.aulPropTag[0] = PR_DISPLAY_NAME_W;
      Rows rows;
      ASSERT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
      ASSERT_EQ(rows->cRows, 1u);
      EXPECT_EQ(std::u16string(rows->aRow[0].lpProps[0].Value.lpszW), office);
    }
    ASSERT_EQ(admin->SetDefaultProfile(officeNamed.c_str(), 0), S_OK);
    // After SetDefaultProfile, only the office profile is flagged as the default.
    const std::vector<std::pair<std::u16string, bool>> made{
        {office, true}, {wideName, false}, {u"Jane", false}};
    EXPECT_EQ(profileNames(), made);
    // The default is moved to the named profile before the office one is deleted, so the remaining
    // list has a default.
    ASSERT_EQ(admin->SetDefaultProfile(named.c_str(), 0), S_OK);
    EXPECT_EQ(admin->DeleteProfile(officeNamed.c_str(), 0), S_OK);
    const std::vector<std::pair<std::u16string, bool>> left{{wideName, true}, {u"Jane", false}};
    EXPECT_EQ(profileNames(), left);

    // 64 characters are a name, 65 are not.
    const std::string letter = *win::ToNarrow(u"\u00e4", codePage);
    std::string longest;
    for (int i = 0; i < 64; ++i) longest += letter;
    EXPECT_EQ(admin->CreateProfile(longest.c_str(), nullptr, 0, 0), S_OK);
    EXPECT_EQ(admin->CreateProfile((longest + letter).c_str(), nullptr, 0, 0), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(admin->DeleteProfile(longest.c_str(), 0), S_OK);
  }
}

TEST_F(Session, OpenMsgStoreHonoursItsFlags) {
  Ref<IMAPISession> session(logon());
  Ref<IMAPITable> table;
  ASSERT_EQ(session->GetMsgStoresTable(0, table.out()), S_OK);
  Rows rows;
  SizedPropTagArray<2> columns;
  columns.aulPropTag[0] = PR_ENTRYID;
  columns.aulPropTag[1] = PR_DEFAULT_STORE;
  ASSERT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  // The one store in the table is the default one.
  EXPECT_EQ(rows->aRow[0].lpProps[1].Value.b, 1);
  const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;

  IMsgStore* store = nullptr;
  // The high bit is no flag OpenMsgStore knows, so the call is refused.
  EXPECT_EQ(session->OpenMsgStore(0, id.cb, id.lpb, nullptr, 0x80000000u, &store), MAPI_E_UNKNOWN_FLAGS);
  testing::injectFault("IMAPISession::OpenMsgStore", MAPI_E_FAILONEPROVIDER);
  // The injected fault makes this otherwise valid call fail.
  EXPECT_EQ(session->OpenMsgStore(0, id.cb, id.lpb, nullptr, 0x184, &store), MAPI_E_FAILONEPROVIDER);

  // Opened without MDB_WRITE, the store's folders refuse changes.
  Ref<IMsgStore> readOnly;
  ASSERT_EQ(session->OpenMsgStore(0, id.cb, id.lpb, nullptr, MDB_NO_MAIL, readOnly.out()), S_OK);
  Ref<IMAPIFolder> top(root(readOnly.get()));
  IMessage* message = nullptr;
  // A read-only store refuses to create a message in its root folder.
  EXPECT_EQ(top->CreateMessage(nullptr, 0, &message), MAPI_E_NO_ACCESS);
  // The count matches the three OpenMsgStore calls above, including the two that failed.
  EXPECT_EQ(testing::callCount("IMAPISession::OpenMsgStore"), 3);
}

TEST_F(Session, StatusTableNamesTheProfileAndTheTransportIdentity) {
  Ref<IMAPISession> session(logon());
  Ref<IMAPITable> table;
  ASSERT_EQ(session->GetStatusTable(0, table.out()), S_OK);
  SizedPropTagArray<4> columns;
  columns.aulPropTag[0] = PR_RESOURCE_TYPE;
  columns.aulPropTag[1] = PR_DISPLAY_NAME_A;
  columns.aulPropTag[2] = PR_MDB_PROVIDER;
  columns.aulPropTag[3] = PR_IDENTITY_ENTRYID;
  Rows rows;
  ASSERT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
  bool subsystem = false;
  bool transport = false;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue* row = rows->aRow[i].lpProps;
    // The subsystem's row carries the profile's name.
    if (row[0].Value.l == static_cast<LONG>(MAPI_SUBSYSTEM)) {
      subsystem = true;
      EXPECT_STREQ(row[1].Value.lpszA, "Jane");
    }
    // The tag is checked before memcmp, so a row without a provider GUID is never read as one. The
    // Exchange transport row is picked by that GUID.
    if (row[2].ulPropTag == PR_MDB_PROVIDER &&
        std::memcmp(row[2].Value.bin.lpb, pbExchangeProviderXportGuid.ab, 16) == 0) {
      transport = true;
      ASSERT_EQ(row[3].ulPropTag, PR_IDENTITY_ENTRYID);
      Buffer<BYTE> identity;
      ULONG size = 0;
      ASSERT_EQ(session->QueryIdentity(&size, identity.out()), S_OK);
      ULONG same = 0;
      // The transport's identity must be the same entry as the session's own identity.
      ASSERT_EQ(
          session->CompareEntryIDs(size, identity.p, row[3].Value.bin.cb, row[3].Value.bin.lpb, 0, &same),
          S_OK);
      EXPECT_EQ(same, 1u);
    }
  }
  EXPECT_TRUE(subsystem);
  EXPECT_TRUE(transport);
}

TEST_F(Session, TheIdentityOpensAsAMailUserWithItsDirectoryProperties) {
  Ref<IMAPISession> session(logon());
  Buffer<BYTE> identity;
  ULONG size = 0;
  ASSERT_EQ(session->QueryIdentity(&size, identity.out()), S_OK);
  Ref<IMAPIProp> user;
  ULONG type = 0;
  // The identity entry ID opens through the session as a mail user.
  ASSERT_EQ(session->OpenEntry(size, identity.p, &IID_IMailUser, MAPI_BEST_ACCESS, &type, user.unknown()),
            S_OK);
  EXPECT_EQ(type, MAPI_MAILUSER);
  SizedPropTagArray<5> tags;
  tags.aulPropTag[0] = PR_ADDRTYPE_A;
  tags.aulPropTag[1] = PR_EMAIL_ADDRESS_A;
  tags.aulPropTag[2] = PR_DISPLAY_NAME_A;
  tags.aulPropTag[3] = PR_EMS_AB_HOME_MDB;
  tags.aulPropTag[4] = PR_EMS_AB_OBJ_DIST_NAME;
  ULONG count = 0;
  Buffer<SPropValue> values;
  ASSERT_EQ(user->GetProps(tags.get(), 0, &count, values.out()), S_OK);
  EXPECT_STREQ(values[0].Value.lpszA, "EX");
  EXPECT_STREQ(values[1].Value.lpszA, kJaneDn);
  EXPECT_STREQ(values[2].Value.lpszA, "Jane Doe");
  // The home store names server EXCH1, the server the profiles must use.
  EXPECT_STREQ(values[3].Value.lpszA,
               "/o=Acme/ou=Site/cn=Configuration/cn=Servers/cn=EXCH1/cn=Microsoft Private MDB");
  EXPECT_STREQ(values[4].Value.lpszA, kJaneDn);

  // After Logoff the session answers no more.
  ASSERT_EQ(session->Logoff(0, 0, 0), S_OK);
  Buffer<BYTE> again;
  // Once logged off, the session refuses calls as an invalid object.
  EXPECT_EQ(session->QueryIdentity(&size, again.out()), MAPI_E_INVALID_OBJECT);
}

TEST(MapiMemory, MoreBlocksGoWithTheirRootAndUtilitiesCopy) {
  void* root = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(16, &root), S_OK);
  void* more = nullptr;
  // A block allocated with MAPIAllocateMore is tied to its root.
  ASSERT_EQ(MAPIAllocateMore(64, root, &more), S_OK);
  // Only a root taken from MAPIAllocateBuffer can take more blocks; a block from MAPIAllocateMore
  // cannot.
  ASSERT_EQ(MAPIAllocateMore(64, more, &more), MAPI_E_INVALID_PARAMETER);  // only roots take more
  // Freeing the root also frees the block tied to it.
  EXPECT_EQ(MAPIFreeBuffer(root), 0u);  // the sanitizer build sees any leak
  EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);

  const char* texts[] = {"SMTP:a@x", "smtp:b@x"};
  SPropValue source[2];
  source[0] = textProp(PR_DISPLAY_NAME_A, "Jane");
  source[1].ulPropTag = PR_EMS_AB_PROXY_ADDRESSES;
  source[1].Value.MVszA.cValues = 2;
  source[1].Value.MVszA.lppszA = const_cast<char**>(texts);
  SPropValue* copy = nullptr;
  // ScDupPropset copies the whole set into one allocation, strings and the multi-valued array
  // included.
  ASSERT_EQ(ScDupPropset(2, source, MAPIAllocateBuffer, &copy), S_OK);
  EXPECT_STREQ(copy[0].Value.lpszA, "Jane");
  // The copy points at its own string, not at the source's.
  EXPECT_NE(copy[0].Value.lpszA, source[0].Value.lpszA);
  ASSERT_EQ(copy[1].Value.MVszA.cValues, 2u);
  EXPECT_STREQ(copy[1].Value.MVszA.lppszA[1], "smtp:b@x");
  MAPIFreeBuffer(copy);

  // An allocation can be made to fail like any call, and the calls that
  // allocate for their caller hand out nothing then.
  testing::injectFault("MAPIAllocateMore", MAPI_E_NOT_ENOUGH_MEMORY);
  SPropValue* none = nullptr;
  // With an allocation failing, the copy fails and hands out nothing.
  EXPECT_EQ(ScDupPropset(2, source, MAPIAllocateBuffer, &none), MAPI_E_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(none, nullptr);
  // Cleared so later allocations in the test succeed.
  testing::clearFaults();

  const BYTE bytes[] = {0x00, 0xAB, 0x5F};
  char hex[7];
  // HexFromBin writes two upper-case digits per byte and a terminator: 3 bytes need 7 characters.
  HexFromBin(bytes, 3, hex);
  EXPECT_STREQ(hex, "00AB5F");
}

}  // namespace
}  // namespace mapi::test
