// A mailbox file as the disk may hand it back: any bytes in place of the
// store must open and be walked (store, folders, contents and hierarchy
// tables, messages, recipients, attachments, embedded messages and their
// properties) without fault; what cannot be read fails its call.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mapi/data.h"
#include "mapi/mapi.h"

namespace {

// Stores sync every commit: on a memory-backed folder, where there is one,
// the syncs cost nothing and the run tries many more inputs.
std::filesystem::path scratchParent() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

using namespace mapi;

constexpr const char* kUser = "/o=Acme/ou=Site/cn=Recipients/cn=jdoe";
// Bounds on one walk, so that a large or looping store stays quick.
constexpr int kMaxObjects = 400;
constexpr LONG kRowsPerQuery = 50;

// One data folder for the whole run: the directory and the profile stay, the
// mailbox file is replaced by each input.
struct Scratch {
  std::filesystem::path folder;
  Scratch() {
    std::string pattern = (scratchParent() / "qv-fuzz-mapi-store-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    ::setenv("QV_MAPI_DATA", folder.c_str(), 1);
    data::User jane;
    jane.distinguishedName = kUser;
    jane.displayName = "Jane Doe";
    jane.homeServer = "EXCH1";
    jane.mailbox = "jdoe";
    std::string error;
    if (!data::putUser(folder, jane, &error) ||
        !data::putProfile(folder, "Jane", kUser, "EXCH1", true, &error))
      std::abort();
    std::filesystem::create_directories(folder / "mailboxes");
    if (MAPIInitialize(nullptr) != S_OK) std::abort();
  }
  ~Scratch() {
    MAPIUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

const Scratch& scratch() {
  static const Scratch instance;
  return instance;
}

template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  IUnknown** unknown() { return reinterpret_cast<IUnknown**>(&p); }
  T* operator->() const { return p; }
};

struct Walk {
  int budget = kMaxObjects;

  bool spend() { return budget-- > 0; }

  static void readProps(IMAPIProp* object) {
    ULONG count = 0;
    SPropValue* props = nullptr;
    if (SUCCEEDED(object->GetProps(nullptr, MAPI_UNICODE, &count, &props))) {
      if (props == nullptr && count != 0) __builtin_trap();
    }
    MAPIFreeBuffer(props);
  }

  // Every row of a table, a batch at a time; each row's entry id handed on.
  template <class Visit>
  void rows(IMAPITable* table, Visit visit) {
    for (;;) {
      SRowSet* set = nullptr;
      if (FAILED(table->QueryRows(kRowsPerQuery, 0, &set)) || set == nullptr) return;
      const ULONG n = set->cRows;
      for (ULONG i = 0; i < n && spend(); ++i) {
        const SRow& row = set->aRow[i];
        for (ULONG j = 0; j < row.cValues; ++j) {
          if (row.lpProps[j].ulPropTag == PR_ENTRYID) visit(row.lpProps[j].Value.bin);
        }
      }
      FreeProws(set);
      if (n == 0 || budget <= 0) return;
    }
  }

  void message(IMessage* message, int depth) {
    readProps(message);
    Ref<IMAPITable> recipients;
    if (SUCCEEDED(message->GetRecipientTable(0, recipients.out()))) rows(recipients.p, [](const SBinary&) {});
    Ref<IMAPITable> attachments;
    if (FAILED(message->GetAttachmentTable(0, attachments.out()))) return;
    std::vector<ULONG> numbers;
    for (;;) {
      SRowSet* set = nullptr;
      if (FAILED(attachments->QueryRows(kRowsPerQuery, 0, &set)) || set == nullptr) break;
      const ULONG n = set->cRows;
      for (ULONG i = 0; i < n; ++i) {
        for (ULONG j = 0; j < set->aRow[i].cValues; ++j) {
          if (set->aRow[i].lpProps[j].ulPropTag == PR_ATTACH_NUM)
            numbers.push_back(set->aRow[i].lpProps[j].Value.l);
        }
      }
      FreeProws(set);
      if (n == 0 || numbers.size() > static_cast<std::size_t>(kMaxObjects)) break;
    }
    for (ULONG number : numbers) {
      if (!spend()) return;
      Ref<IAttach> attach;
      if (FAILED(message->OpenAttach(number, nullptr, 0, attach.out()))) continue;
      readProps(attach.p);
      Ref<IMessage> embedded;
      if (depth < 4 &&
          SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, embedded.unknown())))
        this->message(embedded.p, depth + 1);
    }
  }

  void folder(IMsgStore* store, IMAPIFolder* folder) {
    readProps(folder);
    for (ULONG flags : {ULONG{0}, MAPI_ASSOCIATED}) {
      Ref<IMAPITable> contents;
      if (FAILED(folder->GetContentsTable(flags, contents.out()))) continue;
      rows(contents.p, [&](const SBinary& id) {
        Ref<IMessage> opened;
        if (SUCCEEDED(
                store->OpenEntry(id.cb, id.lpb, &IID_IMessage, MAPI_BEST_ACCESS, nullptr, opened.unknown())))
          message(opened.p, 0);
      });
    }
  }

  void store(IMsgStore* store) {
    readProps(store);
    Ref<IMAPIFolder> root;
    if (FAILED(store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown())))
      return;
    folder(store, root.p);
    Ref<IMAPITable> tree;
    if (FAILED(root->GetHierarchyTable(CONVENIENT_DEPTH, tree.out()))) return;
    rows(tree.p, [&](const SBinary& id) {
      Ref<IMAPIFolder> opened;
      if (SUCCEEDED(
              store->OpenEntry(id.cb, id.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, opened.unknown())))
        folder(store, opened.p);
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (4u << 20)) return 0;
  const std::filesystem::path file = scratch().folder / "mailboxes" / "jdoe.db";
  std::error_code ignored;
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    std::filesystem::remove(file.string() + suffix, ignored);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Ref<IMAPISession> session;
  if (MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                  session.out()) != S_OK)
    __builtin_trap();  // the profiles and the directory are whole
  Ref<IMAPITable> stores;
  SRowSet* rows = nullptr;
  if (FAILED(session->GetMsgStoresTable(0, stores.out())) ||
      FAILED(HrQueryAllRows(stores.p, nullptr, nullptr, nullptr, 0, &rows)) || rows == nullptr ||
      rows->cRows != 1)
    __builtin_trap();
  SBinary id{};
  for (ULONG j = 0; j < rows->aRow[0].cValues; ++j) {
    if (rows->aRow[0].lpProps[j].ulPropTag == PR_ENTRYID) id = rows->aRow[0].lpProps[j].Value.bin;
  }
  Ref<IMsgStore> store;
  if (SUCCEEDED(session->OpenMsgStore(0, id.cb, id.lpb, nullptr, MDB_WRITE, store.out())))
    Walk{}.store(store.p);
  FreeProws(rows);
  return 0;
}
