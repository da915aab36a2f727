// Folders: contents and hierarchy tables, creating messages and
// sub-folders, deleting messages, emptying. Creating a folder writes it at
// once; SetProps on a folder is written by its SaveChanges.
#include <mutex>
#include <set>

#include "message.h"

namespace mapi::detail {
namespace {

// A folder with no stored display name reads as an empty name.
std::u16string folderName(const PropMap& props) {
  auto found = props.find(PROP_ID(PR_DISPLAY_NAME_W));
  return found == props.end() ? std::u16string() : found->second.text;
}

// `seen`: the folders listed so far; one met again (a loop of parents) is damage.
HRESULT addChildren(Mailbox& box, std::int64_t parent, LONG depth, bool deep, std::vector<PropMap>* rows,
                    std::set<std::int64_t>* seen) {
  // Takes no lock; the caller holds the mailbox lock for the whole walk. Each row gets its stored
  // props, the computed ones from folderProps, and a PR_DEPTH of 1 for direct children, 2 for
  // their children, and so on when deep.
  std::vector<ObjectRow> folders;
  if (HRESULT hr = box.children(parent, Kind::Folder, &folders)) return hr;
  for (const ObjectRow& child : folders) {
    // seen starts with the folder being listed. A child whose parent chain leads back to it, or a
    // folder reached twice, stops the walk with MAPI_E_CORRUPT_STORE, and rows already added stay
    // in rows.
    if (!seen->insert(child.id).second) return MAPI_E_CORRUPT_STORE;
    PropMap row;
    if (HRESULT hr = box.props(child.id, &row)) return hr;
    if (HRESULT hr = folderProps(box, child, &row)) return hr;
    row[PROP_ID(PR_DEPTH)] = Value::ofLong(PR_DEPTH, depth);
    rows->push_back(std::move(row));
    if (deep) {
      if (HRESULT hr = addChildren(box, child.id, depth + 1, deep, rows, seen)) return hr;
    }
  }
  return S_OK;
}

// An open folder whose inherited _props caches its stored properties; load() reads them and save()
// writes them back. _writable decides whether creating, deleting, emptying and saving are allowed.
class Folder final : public PropObject<IMAPIFolder> {
 public:
  Folder(StoreContext store, ObjectRow row, bool writable)
      : PropObject("IMAPIFolder", writable), _store(std::move(store)), _row(row) {}

  // Must succeed before the folder is handed out; openFolder releases the folder otherwise.
  HRESULT load() {
    std::lock_guard guard(_store.box->lock());
    return _store.box->props(_row.id, &_props);
  }

  HRESULT GetContentsTable(ULONG flags, IMAPITable** table) override {
    QV_MAPI_CALL("IMAPIFolder::GetContentsTable");
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    // MAPI_ASSOCIATED selects the folder's associated messages instead of its normal ones.
    return newTable("IMAPITable", folderContents(_store.box, _row.id, (flags & MAPI_ASSOCIATED) != 0),
                    {PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_SUBJECT_A, PR_LAST_MODIFICATION_TIME}, table);
  }

  HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) override {
    QV_MAPI_CALL("IMAPIFolder::GetHierarchyTable");
    if (!table) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    // The source copies the shared box and the folder id rather than capturing this, so the table
    // can reread its rows after the folder is released.
    std::shared_ptr<Mailbox> box = _store.box;
    const std::int64_t id = _row.id;
    const bool deep = (flags & CONVENIENT_DEPTH) != 0;
    RowSource source = [box, id, deep](std::vector<PropMap>* rows) {
      // Each run rebuilds the whole list under the lock, so a reread reflects folders created or
      // removed since the last one.
      rows->clear();
      std::lock_guard guard(box->lock());
      std::set<std::int64_t> seen{id};
      return addChildren(*box, id, 1, deep, rows, &seen);
    };
    return newTable("IMAPITable", rereadRows(std::move(source)), {PR_ENTRYID, PR_DISPLAY_NAME_A, PR_DEPTH},
                    table);
  }

  HRESULT OpenEntry(ULONG size, const BYTE* entryId, const IID* iid, ULONG flags, ULONG* objectType,
                    IUnknown** object) override {
    QV_MAPI_CALL("IMAPIFolder::OpenEntry");
    return openStoreObject(_store, size, entryId, iid, flags, objectType, object);
  }

  HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) override {
    QV_MAPI_CALL("IMAPIFolder::CreateMessage");
    if (!message) return MAPI_E_INVALID_PARAMETER;
    *message = nullptr;
    // The out pointer is cleared before the access check, so a refused call leaves it null.
    if (!_writable) return MAPI_E_NO_ACCESS;
    IUnknown* out = nullptr;
    // handOut converts the new message to the requested interface; *message takes whatever it
    // produced, even when hr reports a failure.
    HRESULT hr = handOut(newMessage(_store.box, _row.id, (flags & MAPI_ASSOCIATED) != 0), iid, &out);
    *message = static_cast<IMessage*>(out);
    return hr;
  }

  HRESULT DeleteMessages(const ENTRYLIST* messages, ULONG_PTR, void*, ULONG) override {
    QV_MAPI_CALL("IMAPIFolder::DeleteMessages");
    if (!messages || (messages->cValues && !messages->lpbin)) return MAPI_E_INVALID_PARAMETER;
    if (!_writable) return MAPI_E_NO_ACCESS;
    Mailbox& box = *_store.box;
    std::lock_guard guard(box.lock());
    // All deletions share one transaction. A failing removal returns before the commit, while
    // entries that do not name a message of this folder are only skipped.
    Transaction tx(box.db());
    if (!tx.began()) return tx.failure();
    bool partial = false;
    for (ULONG i = 0; i < messages->cValues; ++i) {
      auto id = box.objectOf(messages->lpbin[i].cb, messages->lpbin[i].lpb);
      std::optional<ObjectRow> row;
      if (id) {
        if (HRESULT hr = box.object(*id, &row)) return hr;
      }
      // An entry id of another mailbox, an object that no longer exists, a non-message or a
      // message of another folder only marks the result partial. With three entries, one of them
      // from elsewhere, the other two are removed and MAPI_W_PARTIAL_COMPLETION is returned.
      // Associated messages are removed like any other.
      if (!row || row->kind != Kind::Message || row->parent != _row.id) {
        partial = true;
        continue;
      }
      if (!box.removeTree(row->id)) return tx.failure();
    }
    if (!tx.commit()) return tx.failure();
    return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
  }

  HRESULT CreateFolder(ULONG folderType, const char* name, const char* comment, const IID* iid, ULONG flags,
                       IMAPIFolder** folder) override {
    QV_MAPI_CALL("IMAPIFolder::CreateFolder");
    if (!folder || !name) return MAPI_E_INVALID_PARAMETER;
    *folder = nullptr;
    if (!_writable) return MAPI_E_NO_ACCESS;
    if (folderType != FOLDER_GENERIC) return MAPI_E_INVALID_PARAMETER;
    const bool wide = (flags & MAPI_UNICODE) != 0;
    // With MAPI_UNICODE the char pointers are read as UTF-16 strings; otherwise wideOf converts
    // them.
    const std::u16string text = wide ? std::u16string(reinterpret_cast<const char16_t*>(name)) : wideOf(name);
    std::u16string note;
    if (comment) note = wide ? std::u16string(reinterpret_cast<const char16_t*>(comment)) : wideOf(comment);
    // Checked after conversion, so a name that converts to nothing is refused too.
    if (text.empty()) return MAPI_E_INVALID_PARAMETER;
    Mailbox& box = *_store.box;
    // The lock is held from the name check through the insert, so two calls in this process cannot
    // both create the same name.
    std::lock_guard guard(box.lock());
    std::vector<ObjectRow> children;
    if (HRESULT hr = box.children(_row.id, Kind::Folder, &children)) return hr;
    for (const ObjectRow& child : children) {
      PropMap props;
      if (HRESULT hr = box.props(child.id, &props)) return hr;
      // Names are compared case-insensitively against each existing sub-folder.
      if (!equalNoCase(folderName(props), text)) continue;
      if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
      IMAPIFolder* existing = nullptr;
      // The existing folder opens with this folder's writability.
      if (HRESULT hr = openFolder(_store, child, _writable, &existing)) return hr;
      IUnknown* out = nullptr;
      HRESULT hr = handOut(existing, iid, &out);
      *folder = static_cast<IMAPIFolder*>(out);
      return hr;
    }
    Transaction tx(box.db());
    if (!tx.began()) return tx.failure();
    auto id = box.insert(Kind::Folder, _row.id, 0, 0);
    if (!id) return tx.failure();
    PropMap props;
    props[PROP_ID(PR_DISPLAY_NAME_W)] = Value::ofText(PR_DISPLAY_NAME_W, text);
    props[PROP_ID(PR_FOLDER_TYPE)] = Value::ofLong(PR_FOLDER_TYPE, FOLDER_GENERIC);
    if (!note.empty()) props[PROP_ID(PR_COMMENT_A)] = Value::ofText(PR_COMMENT_A, note);
    if (!box.replaceProps(*id, props) || !tx.commit()) return tx.failure();
    std::optional<ObjectRow> row;
    if (HRESULT hr = box.object(*id, &row)) return hr;
    // A row just committed under the lock is expected to be there; its absence is reported as a
    // disk error.
    if (!row) return MAPI_E_DISK_ERROR;
    IMAPIFolder* made = nullptr;
    // The row is reread so the folder handed out carries the stored version and times. It opens
    // writable because this folder passed the writable check.
    if (HRESULT hr = openFolder(_store, *row, true, &made)) return hr;
    IUnknown* out = nullptr;
    HRESULT hr = handOut(made, iid, &out);
    *folder = static_cast<IMAPIFolder*>(out);
    return hr;
  }

  HRESULT EmptyFolder(ULONG_PTR, void*, ULONG flags) override {
    QV_MAPI_CALL("IMAPIFolder::EmptyFolder");
    if (!_writable) return MAPI_E_NO_ACCESS;
    Mailbox& box = *_store.box;
    std::lock_guard guard(box.lock());
    Transaction tx(box.db());
    if (!tx.began()) return tx.failure();
    std::vector<ObjectRow> messages;
    std::vector<ObjectRow> folders;
    if (HRESULT hr = box.children(_row.id, Kind::Message, &messages)) return hr;
    if (HRESULT hr = box.children(_row.id, Kind::Folder, &folders)) return hr;
    for (const ObjectRow& row : messages) {
      // Associated messages stay unless DEL_ASSOCIATED is set, while every sub-folder goes with
      // everything under it.
      if ((row.flags & kAssociated) && !(flags & DEL_ASSOCIATED)) continue;
      if (!box.removeTree(row.id)) return tx.failure();
    }
    for (const ObjectRow& row : folders) {
      if (!box.removeTree(row.id)) return tx.failure();
    }
    return tx.commit() ? S_OK : tx.failure();
  }

 protected:
  // Returned by DeleteMessages when some entries were skipped.
  static constexpr HRESULT MAPI_W_PARTIAL_COMPLETION = static_cast<HRESULT>(0x00040680u);

  [[nodiscard]] bool supports(const IID& iid) const override {
    return iid == IID_IMAPIFolder || iid == IID_IMAPIContainer || iid == IID_IMAPIProp;
  }

  HRESULT visibleProps(PropMap* out) override {
    std::lock_guard guard(_store.box->lock());
    *out = _props;
    // Computed props are written over stored ones that have the same id.
    return folderProps(*_store.box, _row, out);
  }

  [[nodiscard]] bool isComputed(ULONG id) const override {
    return id == PROP_ID(PR_ENTRYID) || id == PROP_ID(PR_OBJECT_TYPE) || id == PROP_ID(PR_SOURCE_KEY) ||
           id == PROP_ID(PR_PARENT_ENTRYID) || id == PROP_ID(PR_CONTENT_COUNT) ||
           id == PROP_ID(PR_SUBFOLDERS) || id == PROP_ID(PR_RECORD_KEY) || id == PROP_ID(PR_CHANGE_KEY);
  }

  HRESULT save(ULONG) override {
    if (!_writable) return MAPI_E_NO_ACCESS;
    Mailbox& box = *_store.box;
    std::lock_guard guard(box.lock());
    Transaction tx(box.db());
    if (!tx.began()) return tx.failure();
    std::optional<ObjectRow> current;
    if (HRESULT hr = box.object(_row.id, &current)) return hr;
    // A folder deleted since it was opened cannot be saved back.
    if (!current) return MAPI_E_OBJECT_DELETED;
    // In one transaction, replaces every stored property with _props and gives the folder a new
    // version and modified time.
    if (!box.replaceProps(_row.id, _props) || !box.stamp(_row.id) || !tx.commit()) return tx.failure();
    // The row is reread so that _row's version and times, and the change key folderProps derives
    // from them, follow the save.
    if (HRESULT hr = box.object(_row.id, &current)) return hr;
    if (current) _row = *current;
    return S_OK;
  }

  Mailbox* namesMailbox() override { return _store.box.get(); }

 private:
  StoreContext _store;
  ObjectRow _row;
};

}  // namespace

// Writes the properties derived from the object row and its children into stored, overwriting
// stored values with the same id; its callers hold the mailbox lock.
HRESULT folderProps(Mailbox& box, const ObjectRow& row, PropMap* stored) {
  std::vector<ObjectRow> messages;
  std::vector<ObjectRow> folders;
  if (HRESULT hr = box.children(row.id, Kind::Message, &messages)) return hr;
  if (HRESULT hr = box.children(row.id, Kind::Folder, &folders)) return hr;
  auto put = [stored](Value v) { (*stored)[v.id()] = std::move(v); };
  put(Value::ofLong(PR_OBJECT_TYPE, MAPI_FOLDER));
  put(Value::ofBytes(PR_ENTRYID, box.entryId(row.id)));
  put(Value::ofBytes(PR_RECORD_KEY, box.entryId(row.id)));
  put(Value::ofBytes(PR_SOURCE_KEY, box.sourceKey(row.id)));
  put(Value::ofBytes(PR_CHANGE_KEY, box.changeKey(row.version)));
  // A folder directly under the store, which is the root, names itself as its parent.
  put(Value::ofBytes(PR_PARENT_ENTRYID, box.entryId(row.parent == box.storeId() ? row.id : row.parent)));
  put(Value::ofTime(PR_CREATION_TIME, row.created));
  put(Value::ofTime(PR_LAST_MODIFICATION_TIME, row.modified));
  std::int64_t count = 0;
  // PR_CONTENT_COUNT counts only normal messages, so two normal messages and one associated
  // message give 2.
  for (const ObjectRow& child : messages) {
    if (!(child.flags & kAssociated)) ++count;
  }
  put(Value::ofLong(PR_CONTENT_COUNT, count));
  put(Value::ofBool(PR_SUBFOLDERS, !folders.empty()));
  return S_OK;
}

HRESULT openFolder(StoreContext store, const ObjectRow& row, bool writable, IMAPIFolder** out) {
  // On success the new folder's reference goes to the caller; it is released if loading its
  // properties fails.
  auto* folder = new Folder(std::move(store), row, writable);
  if (HRESULT hr = folder->load()) {
    folder->Release();
    return hr;
  }
  *out = folder;
  return S_OK;
}

}  // namespace mapi::detail
