// The store and its folders: the root, special-folder entry ids, the
// hierarchy, creating folders, named properties.
#include <cstring>

#include "mapi_fixture.h"

namespace mapi::test {
namespace {

// The fixture logs on with the default profile and opens that session's default store before each
// test. The ASSERT stops a test when no single default store could be found, because openStore
// then returns null.
class Folders : public MapiFixture {
 protected:
  void SetUp() override {
    MapiFixture::SetUp();
    _session.p = logon();
    _store.p = openStore(_session.get());
    ASSERT_NE(_store.get(), nullptr);
  }
  Ref<IMAPISession> _session;
  Ref<IMsgStore> _store;
};

// Runs a full query over the folder's hierarchy table and turns each row into "name@depth", so
// Inbox directly below the folder gives "Inbox@1". It also checks that every row is a folder and
// carries a source key.
std::vector<std::string> childNames(IMAPIFolder* folder, ULONG flags = 0) {
  Ref<IMAPITable> table;
  EXPECT_EQ(folder->GetHierarchyTable(flags, table.out()), S_OK);
  SizedPropTagArray<4> columns;
  columns.aulPropTag[0] = PR_DISPLAY_NAME_A;
  columns.aulPropTag[1] = PR_DEPTH;
  columns.aulPropTag[2] = PR_OBJECT_TYPE;
  columns.aulPropTag[3] = PR_SOURCE_KEY;
  Rows rows;
  EXPECT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
  std::vector<std::string> names;
  // The rows.p check turns a failed query into an empty list rather than a null dereference.
  for (ULONG i = 0; rows.p && i < rows->cRows; ++i) {
    const SPropValue* row = rows->aRow[i].lpProps;
    EXPECT_EQ(row[2].Value.l, static_cast<LONG>(MAPI_FOLDER));
    // Only the tag is compared here: a source key that could not be read would come back with a
    // PT_ERROR tag instead.
    EXPECT_EQ(row[3].ulPropTag, PR_SOURCE_KEY);
    names.push_back(std::string(row[0].Value.lpszA) + "@" + std::to_string(row[1].Value.l));
  }
  return names;
}

TEST_F(Folders, TheStoreNamesItsSpecialFoldersAndTheRootItsOwn) {
  Ref<IMAPIFolder> top(folderBy(_store.get(), _store.get(), PR_IPM_SUBTREE_ENTRYID));
  // The order of this list matters, since vectors compare element by element.
  EXPECT_EQ(childNames(top.get()),
            (std::vector<std::string>{"Inbox@1", "Outbox@1", "Sent Items@1", "Deleted Items@1", "Calendar@1",
                                      "Contacts@1", "Journal@1", "Notes@1", "Tasks@1", "Drafts@1"}));
  Ref<IMAPIFolder> rootFolder(root(_store.get()));
  // CONVENIENT_DEPTH takes in descendants at every depth, not only direct children. That gives the
  // subtree folder itself plus its ten folders.
  EXPECT_EQ(childNames(rootFolder.get(), CONVENIENT_DEPTH).size(), 11u);

  // The appointment folder's id is read from the root folder rather than from the store.
  Ref<IMAPIFolder> calendar(folderBy(_store.get(), rootFolder.get(), PR_IPM_APPOINTMENT_ENTRYID));
  Buffer<SPropValue> cls;
  ASSERT_EQ(HrGetOneProp(calendar.get(), PR_CONTAINER_CLASS_A, cls.out()), S_OK);
  EXPECT_STREQ(cls->Value.lpszA, "IPF.Appointment");

  // Comparing entry ids: the sent-items id names the Sent Items folder.
  Buffer<SPropValue> sent;
  ASSERT_EQ(HrGetOneProp(_store.get(), PR_IPM_SENTMAIL_ENTRYID, sent.out()), S_OK);
  Ref<IMAPIFolder> sentFolder(folderBy(_store.get(), _store.get(), PR_IPM_SENTMAIL_ENTRYID));
  Buffer<SPropValue> sentId;
  ASSERT_EQ(HrGetOneProp(sentFolder.get(), PR_ENTRYID, sentId.out()), S_OK);
  // CompareEntryIDs sets `same` to nonzero when both ids name one object, even if their bytes
  // differ, which memcmp would not see.
  ULONG same = 0;
  ASSERT_EQ(_store->CompareEntryIDs(sent->Value.bin.cb, sent->Value.bin.lpb, sentId->Value.bin.cb,
                                    sentId->Value.bin.lpb, 0, &same),
            S_OK);
  EXPECT_EQ(same, 1u);

  ULONG size = 0;
  Buffer<BYTE> inbox;
  // The store sets `size` and allocates the id buffer, and the Buffer frees it at the end of the
  // scope.
  ASSERT_EQ(_store->GetReceiveFolder("IPM.Note", 0, &size, inbox.out(), nullptr), S_OK);
  Ref<IMAPIFolder> received;
  ASSERT_EQ(_store->OpenEntry(size, inbox.p, nullptr, 0, nullptr, received.unknown()), S_OK);
  Buffer<SPropValue> name;
  ASSERT_EQ(HrGetOneProp(received.get(), PR_DISPLAY_NAME_W, name.out()), S_OK);
  EXPECT_EQ(std::u16string(name->Value.lpszW), u"Inbox");
}

TEST_F(Folders, OpenEntryRefusesForeignOrWrongIds) {
  BYTE junk[28] = {};
  IUnknown* object = nullptr;
  // Bytes this store did not make are refused. GetLastError below then describes that same code as
  // coming from IMsgStore.
  EXPECT_EQ(_store->OpenEntry(sizeof junk, junk, nullptr, 0, nullptr, &object), MAPI_E_INVALID_ENTRYID);
  Buffer<MAPIERROR> error;
  ASSERT_EQ(_store->GetLastError(MAPI_E_INVALID_ENTRYID, 0, error.out()), S_OK);
  EXPECT_STREQ(error->lpszError, "MAPI_E_INVALID_ENTRYID (0x80040107)");
  EXPECT_STREQ(error->lpszComponent, "IMsgStore");
  Ref<IMAPIFolder> rootFolder(root(_store.get()));
  // An empty id opens the root, which is a folder, so asking for IMessage on it is refused and the
  // out pointer stays null.
  EXPECT_EQ(_store->OpenEntry(0, nullptr, &IID_IMessage, 0, nullptr, &object),
            MAPI_E_INTERFACE_NOT_SUPPORTED);
  EXPECT_EQ(object, nullptr);
}

TEST_F(Folders, CreateFolderOpensAnExistingOneOnlyWhenAsked) {
  Ref<IMAPIFolder> rootFolder(root(_store.get()));
  Ref<IMAPIFolder> info;
  ASSERT_EQ(rootFolder->CreateFolder(FOLDER_GENERIC, "QuorvelHandheldInfo", nullptr, nullptr, OPEN_IF_EXISTS,
                                     info.out()),
            S_OK);
  Ref<IMAPIFolder> again;
  // The name differs only in case, yet the same folder is opened. The entry-id comparison below
  // proves that folder names match without regard to case.
  ASSERT_EQ(rootFolder->CreateFolder(FOLDER_GENERIC, "quorvelhandheldinfo", nullptr, nullptr, OPEN_IF_EXISTS,
                                     again.out()),
            S_OK);
  Buffer<SPropValue> a;
  Buffer<SPropValue> b;
  ASSERT_EQ(HrGetOneProp(info.get(), PR_ENTRYID, a.out()), S_OK);
  ASSERT_EQ(HrGetOneProp(again.get(), PR_ENTRYID, b.out()), S_OK);
  ASSERT_EQ(a->Value.bin.cb, b->Value.bin.cb);
  EXPECT_EQ(std::memcmp(a->Value.bin.lpb, b->Value.bin.lpb, a->Value.bin.cb), 0);

  IMAPIFolder* collision = nullptr;
  // Without OPEN_IF_EXISTS, an existing name (here in its first spelling) is a collision.
  EXPECT_EQ(rootFolder->CreateFolder(FOLDER_GENERIC, "QuorvelHandheldInfo", nullptr, nullptr, 0, &collision),
            MAPI_E_COLLISION);
  EXPECT_EQ(info->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // An injected fault fails only the next call of that method. childNames after it shows
  // GetHierarchyTable working again.
  testing::injectFault("IMAPIFolder::SaveChanges", MAPI_E_OBJECT_CHANGED);
  EXPECT_EQ(info->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_OBJECT_CHANGED);
  testing::injectFault("IMAPIFolder::GetHierarchyTable", MAPI_E_NO_SUPPORT);
  IMAPITable* table = nullptr;
  EXPECT_EQ(rootFolder->GetHierarchyTable(0, &table), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(childNames(rootFolder.get()),
            (std::vector<std::string>{"Top of Information Store@1", "QuorvelHandheldInfo@1"}));
}

TEST_F(Folders, NamedPropertiesHaveOneMapPerStore) {
  Ref<IMAPIFolder> rootFolder(root(_store.get()));
  Ref<IMAPIFolder> calendar(folderBy(_store.get(), rootFolder.get(), PR_IPM_APPOINTMENT_ENTRYID));
  MAPINAMEID start{&PSETID_Appointment, MNID_ID, {}};
  start.Kind.lID = PidLidAppointmentStartWhole;
  char16_t text[] = u"PR_KVN_SYNCH_ENTRYID";
  MAPINAMEID synch{&PS_PUBLIC_STRINGS, MNID_STRING, {}};
  synch.Kind.lpwstrName = text;
  MAPINAMEID* names[] = {&start, &synch};

  Buffer<SPropTagArray> unknown;
  // Without MAPI_CREATE, names the store has not seen come back as PT_ERROR tags along with a
  // warning rather than a failure.
  EXPECT_EQ(calendar->GetIDsFromNames(2, names, 0, unknown.out()), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(PROP_TYPE(unknown->aulPropTag[0]), PT_ERROR);

  Buffer<SPropTagArray> created;
  ASSERT_EQ(calendar->GetIDsFromNames(2, names, MAPI_CREATE, created.out()), S_OK);
  // Named properties are given ids from 0x8000 upward, with no type. Each name gets its own id.
  EXPECT_GE(PROP_ID(created->aulPropTag[0]), 0x8000u);
  EXPECT_NE(created->aulPropTag[0], created->aulPropTag[1]);
  EXPECT_EQ(PROP_TYPE(created->aulPropTag[0]), PT_UNSPECIFIED);

  // Any object of the store answers the same ids.
  Buffer<SPropTagArray> fromRoot;
  // The root is asked without MAPI_CREATE and still finds both names, so the mapping belongs to
  // the store, not to the folder.
  ASSERT_EQ(rootFolder->GetIDsFromNames(2, names, 0, fromRoot.out()), S_OK);
  EXPECT_EQ(fromRoot->aulPropTag[0], created->aulPropTag[0]);
  EXPECT_EQ(fromRoot->aulPropTag[1], created->aulPropTag[1]);
}

}  // namespace
}  // namespace mapi::test
