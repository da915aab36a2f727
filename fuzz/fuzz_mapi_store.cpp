// A mailbox file as the disk may hand it back: any bytes in place of the
// store must open and be walked (store, folders, contents and hierarchy
// tables, messages, recipients, attachments, embedded messages and their
// properties) without fault; what cannot be read fails its call.
#include <sqlite3.h>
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
#include "memory_files.h"

namespace {

// The profiles and the directory sync every commit while the run sets up:
// on a memory-backed folder, where there is one, the syncs cost nothing.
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
  IMAPISession* session = nullptr;
  std::vector<BYTE> storeId;
  Scratch() {
    // Before SQLite's first use: pages from one buffer kept for the run and
    // no large scratch buffers, instead of fresh allocations for every
    // input's connection (under AddressSanitizer each costs page faults and
    // a fill).
    static std::vector<std::uint8_t> pages;
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK) std::abort();
    constexpr int kPages = 512;
    const int pageSize = 4096 + header;
    pages.resize(static_cast<std::size_t>(pageSize) * kPages);
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, pages.data(), pageSize, kPages) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_SMALL_MALLOC, 1) != SQLITE_OK)
      std::abort();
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
    // The store looks for its file on disk before SQLite opens it: an empty
    // one stands there, and SQLite reads the input from memory in its place.
    const std::filesystem::path mailbox = folder / "mailboxes" / "jdoe.db";
    std::ofstream(mailbox).close();
    memory_files::install(mailbox.string());
    if (MAPIInitialize(nullptr) != S_OK) std::abort();
    // The profiles and the directory are not what is fuzzed: one logon
    // serves the run, each input only opens its store.
    if (MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE, &session) !=
        S_OK)
      std::abort();
    IMAPITable* stores = nullptr;
    SRowSet* rows = nullptr;
    if (FAILED(session->GetMsgStoresTable(0, &stores)) ||
        FAILED(HrQueryAllRows(stores, nullptr, nullptr, nullptr, 0, &rows)) || rows == nullptr ||
        rows->cRows != 1)
      std::abort();
    for (ULONG j = 0; j < rows->aRow[0].cValues; ++j) {
      const SPropValue& value = rows->aRow[0].lpProps[j];
      if (value.ulPropTag == PR_ENTRYID)
        storeId.assign(value.Value.bin.lpb, value.Value.bin.lpb + value.Value.bin.cb);
    }
    FreeProws(rows);
    stores->Release();
    if (storeId.empty()) std::abort();
  }
  ~Scratch() {
    session->Release();
    MAPIUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

Scratch& scratch() {
  static Scratch instance;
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

// AddressSanitizer keeps 256 MB of freed blocks out of use by default: each
// input's many small allocations then land on memory not touched for a long
// while (page faults, cache misses), which cost more than the walk itself.
// 32 MB still holds several whole inputs' frees, so a use after free within
// an input is caught as before.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (4u << 20)) return 0;
  Scratch& folder = scratch();
  memory_files::replace(data, size);
  Ref<IMsgStore> store;
  if (SUCCEEDED(folder.session->OpenMsgStore(0, static_cast<ULONG>(folder.storeId.size()),
                                             folder.storeId.data(), nullptr, MDB_WRITE, store.out()))) {
    // The walk's reads share one read transaction, as the Exchange plug-in
    // holds them for its walks: the file's locks are taken once, not at
    // every statement.
    if (HrHoldStoreReads(store.p) != S_OK) __builtin_trap();
    Walk{}.store(store.p);
    if (HrReleaseStoreReads(store.p) != S_OK) __builtin_trap();
  }
  return 0;
}
