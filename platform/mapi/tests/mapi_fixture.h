// A fresh MAPI data folder per test: one user (Jane Doe on EXCH1) with a
// mailbox and a profile "Jane", MAPI initialised, and small helpers that
// hold MAPI objects and buffers for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "mapi/data.h"
#include "mapi/mapi.h"
#include "mapi/testing.h"
#include "win/testing/temp_folder.h"

namespace mapi::test {

// Two user properties the table tests give their messages: a reference id and a key.
inline constexpr ULONG kRefId = PROP_TAG(PT_LONG, 0x6203);
inline constexpr ULONG kKey = PROP_TAG(PT_BINARY, 0x6201);

// Releases a MAPI object at the end of a scope.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* object) : p(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  IUnknown** unknown() { return reinterpret_cast<IUnknown**>(&p); }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

// Frees a MAPI buffer at the end of a scope.
template <class T>
struct Buffer {
  T* p = nullptr;
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { MAPIFreeBuffer(p); }
  T** out() { return &p; }
  T* operator->() const { return p; }
  T& operator[](std::size_t i) const { return p[i]; }
};

struct Rows {
  SRowSet* p = nullptr;
  Rows() = default;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows() { FreeProws(p); }
  SRowSet** out() { return &p; }
  SRowSet* operator->() const { return p; }
};

inline const char* kJaneDn = "/o=Acme/ou=Site/cn=Recipients/cn=jdoe";

class MapiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    _folder.emplace("qv-mapi");
    _dir = _folder->path();
    setenv("QV_MAPI_DATA", _dir.c_str(), 1);
    std::string error;
    data::User jane;
    jane.distinguishedName = kJaneDn;
    jane.displayName = "Jane Doe";
    jane.homeServer = "EXCH1";
    jane.proxyAddresses = {"smtp:jd@acme.example", "SMTP:jane.doe@acme.example",
                           "X400:c=US;a= ;p=Acme;s=Doe"};
    jane.mailbox = "jdoe";
    ASSERT_TRUE(data::putUser(_dir, jane, &error)) << error;
    ASSERT_TRUE(data::createMailbox(_dir, "jdoe", "Mailbox - Jane Doe", &error)) << error;
    ASSERT_TRUE(data::putProfile(_dir, "Jane", kJaneDn, "EXCH1", true, &error)) << error;
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  }

  void TearDown() override {
    testing::clearFaults();
    testing::setProfileChooser(nullptr);
    testing::setAddressPicker(nullptr);
    MAPIUninitialize();
    _folder.reset();
  }

  IMAPISession* logon(const char* profile = "Jane") {
    IMAPISession* session = nullptr;
    EXPECT_EQ(
        MAPILogonEx(0, profile, nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE, &session),
        S_OK);
    return session;
  }

  // The default store of a session, opened for writing.
  IMsgStore* openStore(IMAPISession* session, ULONG flags = MDB_ONLINE | MDB_NO_MAIL | MDB_WRITE) {
    Ref<IMAPITable> table;
    EXPECT_EQ(session->GetMsgStoresTable(0, table.out()), S_OK);
    SizedPropTagArray<2> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    columns.aulPropTag[1] = PR_DEFAULT_STORE;
    Rows rows;
    EXPECT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
    if (!rows.p || rows->cRows != 1) return nullptr;
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    IMsgStore* store = nullptr;
    EXPECT_EQ(session->OpenMsgStore(0, id.cb, id.lpb, nullptr, flags, &store), S_OK);
    return store;
  }

  // A folder of the store by a binary property of `holder` (store or root).
  static IMAPIFolder* folderBy(IMsgStore* store, IMAPIProp* holder, ULONG tag) {
    Buffer<SPropValue> value;
    EXPECT_EQ(HrGetOneProp(holder, tag, value.out()), S_OK);
    if (!value.p) return nullptr;
    IMAPIFolder* folder = nullptr;
    ULONG type = 0;
    EXPECT_EQ(store->OpenEntry(value->Value.bin.cb, value->Value.bin.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS,
                               &type, reinterpret_cast<IUnknown**>(&folder)),
              S_OK);
    EXPECT_EQ(type, MAPI_FOLDER);
    return folder;
  }

  static IMAPIFolder* root(IMsgStore* store) {
    IMAPIFolder* folder = nullptr;
    EXPECT_EQ(store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr,
                               reinterpret_cast<IUnknown**>(&folder)),
              S_OK);
    return folder;
  }

  std::optional<win::testing::TempFolder> _folder;
  std::filesystem::path _dir;
};

// Property value builders.
inline SPropValue longProp(ULONG tag, LONG v) {
  SPropValue p;
  p.ulPropTag = tag;
  p.Value.l = v;
  return p;
}
inline SPropValue boolProp(ULONG tag, bool v) {
  SPropValue p;
  p.ulPropTag = tag;
  p.Value.b = v ? 1 : 0;
  return p;
}
inline SPropValue textProp(ULONG tag, const char* v) {
  SPropValue p;
  p.ulPropTag = tag;
  p.Value.lpszA = const_cast<char*>(v);
  return p;
}
inline SPropValue wideProp(ULONG tag, const char16_t* v) {
  SPropValue p;
  p.ulPropTag = tag;
  p.Value.lpszW = const_cast<char16_t*>(v);
  return p;
}
inline SPropValue binProp(ULONG tag, BYTE* data, ULONG size) {
  SPropValue p;
  p.ulPropTag = tag;
  p.Value.bin.cb = size;
  p.Value.bin.lpb = data;
  return p;
}

// A session on Jane's profile, her default store open for writing and a new
// folder under the store's root, for the tests of one folder's messages.
class FolderFixture : public MapiFixture {
 protected:
  // Call from SetUp through ASSERT_NO_FATAL_FAILURE.
  void openFolder(const char* name) {
    _session.p = logon();
    _store.p = openStore(_session.get());
    ASSERT_NE(_store.get(), nullptr);
    Ref<IMAPIFolder> top(root(_store.get()));
    ASSERT_EQ(top->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, 0, _folder.out()), S_OK);
  }

  Ref<IMAPISession> _session;
  Ref<IMsgStore> _store;
  Ref<IMAPIFolder> _folder;
};

// Saves a new message in `folder` carrying the reference id `ref`.
inline HRESULT saveNewMessage(IMAPIFolder* folder, LONG ref) {
  Ref<IMessage> message;
  HRESULT hr = folder->CreateMessage(nullptr, 0, message.out());
  SPropValue value = longProp(kRefId, ref);
  if (hr == S_OK) hr = message->SetProps(1, &value, nullptr);
  return hr == S_OK ? message->SaveChanges(0) : hr;
}

}  // namespace mapi::test
