// The message store object and opening store objects by entry id.
#include <mutex>

#include "message.h"

namespace mapi::detail {
namespace {

// The provider identifier of the private store in PR_MDB_PROVIDER.
const Bytes kPrivateStoreProvider = {0x54, 0x94, 0xA1, 0xC0, 0x29, 0x7F, 0x10, 0x1B,
                                     0xA5, 0x87, 0x08, 0x00, 0x2B, 0x2A, 0x25, 0x17};

// A message store object over one mailbox. load fills the cached properties from the mailbox's
// store row. OpenEntry and CompareEntryIDs resolve entry ids through the mailbox. visibleProps
// lays the computed identity properties over the cached ones.
class Store final : public PropObject<IMsgStore> {
 public:
  // The store is not usable until load succeeds; newStore only hands one out after that.
  explicit Store(StoreContext context) : PropObject("IMsgStore", false), _store(std::move(context)) {}

  // Returns the shared pointer by reference, so mailboxOf can reach the mailbox without taking a
  // reference of its own.
  [[nodiscard]] const std::shared_ptr<Mailbox>& mailbox() const { return _store.box; }

  // Reads the store object and its properties; the store is handed out only
  // when they read.
  HRESULT load() {
    // The mailbox lock is held across both reads, so the kind check and the property read see the
    // same state of the file.
    std::lock_guard guard(_store.box->lock());
    std::optional<ObjectRow> row;
    // Any nonzero HRESULT ends the load, warnings included, because the if-initializer tests for
    // nonzero.
    if (HRESULT hr = _store.box->object(_store.box->storeId(), &row)) return hr;
    // A missing store row, or one of another kind, means a damaged file rather than an unknown id.
    if (!row || row->kind != Kind::Store) return MAPI_E_CORRUPT_STORE;
    if (HRESULT hr = _store.box->props(_store.box->storeId(), &_props)) return hr;
    // The receive-folder id is kept out of the visible properties; GetReceiveFolder reads it from
    // the mailbox at each call instead.
    _props.erase(PROP_ID(kReceiveFolderTag));
    return S_OK;
  }

  HRESULT OpenEntry(ULONG size, const BYTE* entryId, const IID* iid, ULONG flags, ULONG* objectType,
                    IUnknown** object) override {
    QV_MAPI_CALL("IMsgStore::OpenEntry");
    // Entry-id resolution is shared with the other callers of openStoreObject, using this store's
    // context.
    return openStoreObject(_store, size, entryId, iid, flags, objectType, object);
  }

  HRESULT CompareEntryIDs(ULONG size1, const BYTE* entryId1, ULONG size2, const BYTE* entryId2, ULONG,
                          ULONG* result) override {
    QV_MAPI_CALL("IMsgStore::CompareEntryIDs");
    // A nonzero size needs a pointer; a zero size with a null pointer is accepted.
    if (!result || (size1 && !entryId1) || (size2 && !entryId2)) return MAPI_E_INVALID_PARAMETER;
    auto a = _store.box->objectOf(size1, entryId1);
    auto b = _store.box->objectOf(size2, entryId2);
    // When both ids resolve, they are compared by object, so two differing byte forms naming one
    // object count as equal. Otherwise the bytes are compared: equal only for the same nonzero
    // length and content, so two empty ids compare unequal.
    if (a && b) {
      *result = *a == *b ? 1 : 0;
    } else {
      *result = size1 == size2 && size1 && std::equal(entryId1, entryId1 + size1, entryId2) ? 1 : 0;
    }
    // Succeeds even when neither id names an object of this mailbox.
    return S_OK;
  }

  // The message class and flags are ignored: the one stored receive folder answers every class.
  HRESULT GetReceiveFolder(const char*, ULONG, ULONG* entryIdSize, BYTE** entryId,
                           char** explicitClass) override {
    QV_MAPI_CALL("IMsgStore::GetReceiveFolder");
    // The outputs are cleared first, so a caller sees null and zero on every later failure.
    if (!entryIdSize || !entryId) return MAPI_E_INVALID_PARAMETER;
    *entryId = nullptr;
    *entryIdSize = 0;
    if (explicitClass) *explicitClass = nullptr;
    PropMap stored;
    {
      // The lock covers only the read; the copy in `stored` is used after it is released.
      std::lock_guard guard(_store.box->lock());
      if (HRESULT hr = _store.box->props(_store.box->storeId(), &stored)) return hr;
    }
    auto found = stored.find(PROP_ID(kReceiveFolderTag));
    // A store whose properties lack the receive-folder id reports MAPI_E_NOT_FOUND.
    if (found == stored.end()) return MAPI_E_NOT_FOUND;
    void* memory = nullptr;
    const Bytes& id = found->second.bytes;
    // The buffer is sized to the stored id, and the caller frees it with MAPIFreeBuffer.
    if (HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(id.size()), &memory)) return hr;
    std::copy(id.begin(), id.end(), static_cast<BYTE*>(memory));
    if (explicitClass) {
      void* text = nullptr;
      // If this allocation fails, the entry-id buffer made above is freed, so nothing is left
      // allocated on the error path.
      if (HRESULT hr = MAPIAllocateBuffer(1, &text)) {
        MAPIFreeBuffer(memory);
        return hr;
      }
      *explicitClass = static_cast<char*>(text);  // every class goes to the one folder
    }
    *entryId = static_cast<BYTE*>(memory);
    *entryIdSize = static_cast<ULONG>(id.size());
    // Both buffers now belong to the caller.
    return S_OK;
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override {
    // Only these two interfaces are offered by this store object.
    return iid == IID_IMsgStore || iid == IID_IMAPIProp;
  }

  // Starts from the cached properties, then overwrites four computed ones. The computed values
  // therefore win over any stored property with the same id.
  HRESULT visibleProps(PropMap* out) override {
    PropMap& all = *out;
    all = _props;
    all[PROP_ID(PR_ENTRYID)] = Value::ofBytes(PR_ENTRYID, _store.storeEntryId);
    // The record key is the mailbox's uid, not the entry id.
    all[PROP_ID(PR_RECORD_KEY)] = Value::ofBytes(PR_RECORD_KEY, _store.box->uid());
    all[PROP_ID(PR_OBJECT_TYPE)] = Value::ofLong(PR_OBJECT_TYPE, MAPI_STORE);
    all[PROP_ID(PR_MDB_PROVIDER)] = Value::ofBytes(PR_MDB_PROVIDER, kPrivateStoreProvider);
    return S_OK;
  }

  // A raw pointer owned by the context's shared pointer; it stays valid while this store lives.
  Mailbox* namesMailbox() override { return _store.box.get(); }

 private:
  // Holds the mailbox, the store's entry id and whether the store may be written.
  StoreContext _store;
};

// The mailbox of one of our stores, or null.
Mailbox* mailboxOf(IMsgStore* store) {
  // dynamic_cast yields null for stores of other implementations and for a null argument, so the
  // Hr* functions below reject them with MAPI_E_INVALID_PARAMETER.
  auto* ours = dynamic_cast<Store*>(store);
  return ours != nullptr ? ours->mailbox().get() : nullptr;
}

// A null IID means no particular interface was asked for, and is accepted; IUnknown is always
// accepted. For example, asking for IID_IMessage with the folder list gives false.
bool wants(const IID* iid, std::initializer_list<IID> offered) {
  if (!iid) return true;
  for (const IID& one : offered) {
    if (*iid == one) return true;
  }
  return *iid == win::IID_IUnknown;
}

}  // namespace

// Resolves an entry id to a folder or a message of the mailbox and opens it with the interface
// asked for. The mailbox lock is held throughout.
HRESULT openStoreObject(const StoreContext& store, ULONG size, const BYTE* entryId, const IID* iid,
                        ULONG flags, ULONG* objectType, IUnknown** object) {
  // *object is cleared before the other checks, so it is null on every failure that follows.
  if (!object) return MAPI_E_INVALID_PARAMETER;
  *object = nullptr;
  if (size && !entryId) return MAPI_E_INVALID_PARAMETER;
  Mailbox& box = *store.box;
  std::lock_guard guard(box.lock());
  std::optional<ObjectRow> row;
  // An empty entry id opens the mailbox's root.
  if (size == 0) {
    if (HRESULT hr = box.object(box.rootId(), &row)) return hr;
  } else {
    auto id = box.objectOf(size, entryId);
    // Bytes that name no object give MAPI_E_INVALID_ENTRYID; an id that names an object whose row
    // is gone gives MAPI_E_NOT_FOUND below.
    if (!id) return MAPI_E_INVALID_ENTRYID;
    if (HRESULT hr = box.object(*id, &row)) return hr;
    if (!row) return MAPI_E_NOT_FOUND;
  }
  // Reached as null only in the root case, since the other path already returned on a missing row.
  if (!row) return MAPI_E_CORRUPT_STORE;  // a mailbox always has its root
  // Writing needs both the store's permission and MAPI_MODIFY or MAPI_BEST_ACCESS. A read-only
  // store asked for MAPI_MODIFY opens read-only rather than failing.
  const bool writable = store.writable && (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0;
  if (row->kind == Kind::Folder) {
    if (!wants(iid, {IID_IMAPIFolder, IID_IMAPIContainer, IID_IMAPIProp}))
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    IMAPIFolder* folder = nullptr;
    if (HRESULT hr = openFolder(store, *row, writable, &folder)) return hr;
    if (objectType) *objectType = MAPI_FOLDER;
    return handOut(folder, iid, object);
  }
  // The parent is read only for messages; a message must sit directly in a folder to be opened.
  std::optional<ObjectRow> parent;
  if (row->kind == Kind::Message) {
    if (HRESULT hr = box.object(row->parent, &parent)) return hr;
  }
  if (row->kind == Kind::Message && parent && parent->kind == Kind::Folder) {
    if (!wants(iid, {IID_IMessage, IID_IMAPIProp})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    IMessage* message = nullptr;
    if (HRESULT hr = openMessage(store.box, *row, writable, false, &message)) return hr;
    if (objectType) *objectType = MAPI_MESSAGE;
    return handOut(message, iid, object);
  }
  // Rows of any other kind, and messages whose parent is not a folder, are not openable here.
  return MAPI_E_INVALID_ENTRYID;
}

// The new store starts with one reference. If load fails, Release drops it and *out is left
// untouched; on success that reference passes to the caller.
HRESULT newStore(StoreContext context, IMsgStore** out) {
  auto* store = new Store(std::move(context));
  if (HRESULT hr = store->load()) {
    store->Release();
    return hr;
  }
  *out = store;
  return S_OK;
}

}  // namespace mapi::detail

namespace mapi {

using detail::Mailbox;
using detail::mailboxOf;

// Each Hr* function accepts only stores made by newStore and calls the mailbox database under the
// mailbox lock. This one and the other hold/release calls always report S_OK once the store is
// accepted.
HRESULT HrHoldStoreReads(IMsgStore* store) {
  QV_MAPI_CALL("HrHoldStoreReads");
  Mailbox* box = mailboxOf(store);
  if (!box) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard guard(box->lock());
  box->db().holdReads();
  return S_OK;
}

// The counterpart of HrHoldStoreReads on the same mailbox database.
HRESULT HrReleaseStoreReads(IMsgStore* store) {
  QV_MAPI_CALL("HrReleaseStoreReads");
  Mailbox* box = mailboxOf(store);
  if (!box) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard guard(box->lock());
  box->db().releaseReads();
  return S_OK;
}

// Holds saves on the mailbox database until HrReleaseStoreSaves.
HRESULT HrHoldStoreSaves(IMsgStore* store) {
  QV_MAPI_CALL("HrHoldStoreSaves");
  Mailbox* box = mailboxOf(store);
  if (!box) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard guard(box->lock());
  box->db().holdSaves();
  return S_OK;
}

HRESULT HrReleaseStoreSaves(IMsgStore* store) {
  QV_MAPI_CALL("HrReleaseStoreSaves");
  Mailbox* box = mailboxOf(store);
  if (!box) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard guard(box->lock());
  // Unlike the other three, this returns the database's own status for the release.
  return box->db().releaseSaves();
}

}  // namespace mapi
