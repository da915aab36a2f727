/*
 * Builds, hands out and saves the tree of mail folders with their selection states. refresh opens
 * the default store once and keeps it, sorts the special folder ids, names the root after the
 * store, loads the excluded ids and the stored selection, and then walks the IPM subtree depth
 * first. enumerate and setSelected serve the desktop program from that tree, and setSelected marks
 * it dirty. save collects the selected keys in tree order for SynchEntryIdList::saveToSynchFolder,
 * while discardChanges sets the states back to storedState. reset, also run by the destructor,
 * frees the tree and releases the store.
 */
#include "qvexch/synch_folders.h"

#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>

#include "kvn/text_convert.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/results.h"
#include "qvexch/server_properties.h"
#include "qvexch/synch_entry_id_list.h"

namespace qvexch {

using namespace mapi;

namespace {

bool isBinaryProp(const SPropValue& v, ULONG tag) {
  return v.ulPropTag == tag && v.Value.bin.cb > 0 && v.Value.bin.lpb != nullptr;
}

// The string member read is the one matching the tag's type, so an empty or missing name in either
// form counts as no text.
bool hasText(const SPropValue& v, ULONG tag) {
  if (v.ulPropTag != tag) return false;
  return PROP_TYPE(tag) == PT_UNICODE ? v.Value.lpszW != nullptr && v.Value.lpszW[0] != u'\0'
                                      : v.Value.lpszA != nullptr && v.Value.lpszA[0] != '\0';
}

// Trailing nulls are trimmed because converting with length -1 may leave the terminator in the
// result.
std::u16string wideOf(const char* narrow) {
  std::u16string wide;
  kvn::multiByteToWide(narrow, -1, wide, 0);
  while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  return wide;
}

// Reads `tags` from `object`; each value that came back goes to `sink`
// (values missing from the object come back as errors). 3 when the read
// fails: ids that could not be read must not pass for missing ones.
template <ULONG N, class Sink>
int readEntryIds(IMAPIProp* object, const ULONG (&tags)[N], Sink sink) {
  SizedPropTagArray<N> columns;
  std::copy(std::begin(tags), std::end(tags), columns.aulPropTag);
  ULONG count = 0;
  MapiBuffer<SPropValue> values;
  if (HRESULT hr = object->GetProps(columns.get(), 0, &count, values.out()); FAILED(hr))
    return mapiFailure(hr);
  if (!values) return kMapiFailure;
  // Unlike appendEntryIds, a short answer is not a failure: only the first min(count, N) values
  // reach the sink, so an id missing from the answer is simply not recorded.
  for (ULONG i = 0; i < std::min(count, N); ++i) sink(i, values.get()[i]);
  return kOk;
}

}  // namespace

SynchFolders::~SynchFolders() { reset(); }

// The store is released here as well as the tree, and _dirty goes back to its initial true.
void SynchFolders::reset() {
  Folder::destroyTree(_tree);
  _tree = nullptr;
  if (_store != nullptr) _store->Release();
  _store = nullptr;
  _hiddenFolderIds.clear();
  _leafFolderIds.clear();
  for (EntryId& id : _specialFolderIds) id.clear();
  _dirty = true;
}

int SynchFolders::openStore(IMAPISession* session) {
  // While a store is held the session argument is not used; only reset drops the store, so that a
  // later call opens one again.
  if (_store != nullptr) return kOk;
  return openDefaultStore(session, &_store);
}

// Sorts the ids into three lists. Special ids are indexed by kind (0 top, 1 Deleted Items, 2
// Inbox, 4 Sent Items). Hidden ids, which the walk leaves out, are the outbox, the root's default
// folders and extra special folders. Leaf ids name folders that are shown but not descended into.
int SynchFolders::readStoreFolderIds() {
  // Filled afresh at each refresh, so the lists do not grow with every one.
  _hiddenFolderIds.clear();
  _leafFolderIds.clear();
  for (EntryId& id : _specialFolderIds) id.clear();
  auto take = [](EntryId& to, const SPropValue& v) {
    to.assign(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
  };

  static constexpr ULONG kStoreTags[] = {PR_IPM_SUBTREE_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID,
                                         PR_IPM_SENTMAIL_ENTRYID, PR_IPM_OUTBOX_ENTRYID};
  // Read wrongly, these would leave Sent Items without its kind, and a save
  // would store it as not selected.
  if (int r = readEntryIds(_store, kStoreTags,
                           [&](ULONG i, const SPropValue& v) {
                             if (!isBinaryProp(v, kStoreTags[i])) return;
                             if (i == 0) take(_specialFolderIds[kFolderTop], v);
                             if (i == 1) take(_specialFolderIds[kFolderDeletedItems], v);
                             if (i == 2) take(_specialFolderIds[kFolderSentItems], v);
                             // The outbox only goes to the hidden list, so it never appears in the
                             // tree.
                             if (i == 3) take(_hiddenFolderIds.emplace_back(), v);
                           });
      r != kOk) {
    return r;
  }

  // A store without a receive folder has no Inbox.
  ULONG inboxSize = 0;
  MapiBuffer<BYTE> inbox;
  MapiBuffer<char> explicitClass;
  HRESULT hr = _store->GetReceiveFolder(nullptr, 0, &inboxSize, inbox.out(), explicitClass.out());
  // Not found or not supported leaves the Inbox slot empty, so no folder gets the Inbox kind; any
  // other failure ends the refresh.
  if (FAILED(hr) && hr != MAPI_E_NOT_FOUND && hr != MAPI_E_NO_SUPPORT) return mapiFailure(hr);
  if (SUCCEEDED(hr) && inbox && inboxSize > 0)
    _specialFolderIds[kFolderInbox].assign(inbox.get(), inbox.get() + inboxSize);

  MapiRef<IMAPIFolder> root;
  if (hr = _store->OpenEntry(0, nullptr, &IID_IMAPIFolder, 0, nullptr, root.unknown()); FAILED(hr))
    return mapiFailure(hr);
  {
    static constexpr ULONG kRootTags[] = {
        PR_IPM_APPOINTMENT_ENTRYID, PR_IPM_CONTACT_ENTRYID, PR_IPM_JOURNAL_ENTRYID,    PR_IPM_NOTE_ENTRYID,
        PR_IPM_TASK_ENTRYID,        PR_IPM_DRAFTS_ENTRYID,  PR_ADDITIONAL_REN_ENTRYIDS};
    int r = readEntryIds(root.get(), kRootTags, [&](ULONG i, const SPropValue& v) {
      // A value that came back as an error carries another tag and is skipped, whether it is one
      // of the binary tags or the multi-valued one.
      if (v.ulPropTag != kRootTags[i]) return;
      if (PROP_TYPE(v.ulPropTag) == PT_BINARY) {
        if (isBinaryProp(v, kRootTags[i])) take(_hiddenFolderIds.emplace_back(), v);
        return;
      }
      // Of the additional special folders, the first four that are set.
      const SBinaryArray& ids = v.Value.MVbin;
      // Only the first four slots are looked at, and empty ones are skipped. Example: six ids with
      // the second one empty add the first, third and fourth.
      for (ULONG k = 0; k < std::min<ULONG>(ids.cValues, 4); ++k) {
        if (ids.lpbin[k].cb > 0 && ids.lpbin[k].lpb != nullptr)
          _hiddenFolderIds.emplace_back(ids.lpbin[k].lpb, ids.lpbin[k].lpb + ids.lpbin[k].cb);
      }
    });
    if (r != kOk) return r;
  }

  static constexpr ULONG kLeafTags[] = {PR_IPM_WASTEBASKET_ENTRYID, PR_IPM_SENTMAIL_ENTRYID};
  // Deleted Items and Sent Items are read again here to form the leaf list.
  return readEntryIds(_store, kLeafTags, [&](ULONG i, const SPropValue& v) {
    if (isBinaryProp(v, kLeafTags[i])) take(_leafFolderIds.emplace_back(), v);
  });
}

int SynchFolders::refresh(IMAPISession* session) {
  if (session == nullptr) return kMissingArgument;
  // The old tree is dropped before anything is read, so a failing refresh leaves either no tree or
  // a partial one.
  if (_tree != nullptr) {
    Folder::destroyTree(_tree);
    _tree = nullptr;
  }
  // The tree read holds the selection as stored: nothing of it is this
  // session's change until the user selects. Written back unchanged, a
  // selection read at logon would undo one another program stored since.
  _dirty = false;
  _whole = false;
  if (int r = openStore(session); r != kOk) return r;
  if (int r = readStoreFolderIds(); r != kOk) return r;

  std::u16string rootName;
  {
    SizedPropTagArray<2> names;
    names.aulPropTag[0] = PR_DISPLAY_NAME_W;
    names.aulPropTag[1] = PR_DISPLAY_NAME_A;
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    if (HRESULT hr = _store->GetProps(names.get(), 0, &count, values.out()); FAILED(hr))
      return mapiFailure(hr);
    // The wide name is preferred, and the ANSI one is converted only when the wide one is missing
    // or empty. With no name at all the refresh fails before any tree exists.
    if (values && count == 2) {
      if (hasText(values.get()[0], PR_DISPLAY_NAME_W)) {
        rootName = values.get()[0].Value.lpszW;
      } else if (hasText(values.get()[1], PR_DISPLAY_NAME_A)) {
        rootName = wideOf(values.get()[1].Value.lpszA);
      }
    }
  }
  if (rootName.empty()) return kMapiFailure;
  auto root = std::make_unique<Folder>();
  if (root->setName(rootName) != 0) return kMapiFailure;
  // _tree takes ownership only after setName succeeds; on a failure the unique_ptr frees the root.
  _tree = root.release();

  SynchEntryIdList excluded;
  if (int r = excluded.loadExcludedFolderIds(_store); r != kOk) return r;

  // A selection that cannot be read must not be taken for an empty one: the
  // next commit would delete it.
  SynchEntryIdList stored;
  {
    MapiRef<IMAPIFolder> synch;
    // Opening the synch folder can create it and its parent in the mailbox, so even a refresh may
    // write to the store.
    if (int r = openSynchFolder(_store, synch.out()); r != kOk) return r;
    if (int r = stored.loadFromSynchFolder(synch.get()); r != kOk) return r;
  }

  MapiBuffer<SPropValue> subtreeId;
  if (HRESULT hr = HrGetOneProp(_store, PR_IPM_SUBTREE_ENTRYID, subtreeId.out()); FAILED(hr))
    return mapiFailure(hr);
  if (!subtreeId || !isBinaryProp(*subtreeId.get(), PR_IPM_SUBTREE_ENTRYID)) return kMapiFailure;
  MapiRef<IMAPIFolder> top;
  if (HRESULT hr = _store->OpenEntry(subtreeId->Value.bin.cb, subtreeId->Value.bin.lpb, &IID_IMAPIFolder,
                                     MAPI_BEST_ACCESS, nullptr, top.unknown());
      FAILED(hr)) {
    return mapiFailure(hr);
  }
  const int r = walkMailFolders(top.get(), _tree, excluded, stored);
  // _whole turns true only here, after a complete walk; every earlier return leaves it false, so
  // save refuses the tree.
  _whole = r == kOk;
  return r;
}

// Empty ids are skipped, since readStoreFolderIds leaves unset slots empty. A CompareEntryIDs
// failure ends the scan as a failure rather than as no match.
int SynchFolders::matchesAny(const std::vector<EntryId>& ids, const SBinary& entryId, bool* found) const {
  *found = false;
  for (const EntryId& id : ids) {
    if (id.empty()) continue;
    ULONG same = 0;
    if (HRESULT hr = _store->CompareEntryIDs(static_cast<ULONG>(id.size()), id.data(), entryId.cb,
                                             entryId.lpb, 0, &same);
        FAILED(hr)) {
      return mapiFailure(hr);
    }
    if (same != 0) {
      *found = true;
      return kOk;
    }
  }
  return kOk;
}

// The slot index is the kind, and slot 3 is never filled. Example: an entry id the store finds
// equal to slot 4's Sent Items id gives kind 4, and no match gives kFolderOther.
int SynchFolders::folderKind(const SBinary& entryId, std::uint32_t* kind) const {
  *kind = kFolderOther;
  for (std::uint32_t k = 0; k < 5; ++k) {
    const EntryId& id = _specialFolderIds[k];
    if (k == 3 || id.empty()) continue;
    ULONG same = 0;
    if (HRESULT hr = _store->CompareEntryIDs(static_cast<ULONG>(id.size()), id.data(), entryId.cb,
                                             entryId.lpb, 0, &same);
        FAILED(hr)) {
      return mapiFailure(hr);
    }
    if (same != 0) {
      *kind = k;
      return kOk;
    }
  }
  return kOk;
}

// Rows are read one at a time, and each accepted child is recursed into before the next row is
// read, so the tree is built depth first in table order. PR_DEPTH 1 keeps only direct children.
int SynchFolders::walkMailFolders(IMAPIFolder* folder, Folder* parent, const SynchEntryIdList& excluded,
                                  const SynchEntryIdList& stored) {
  if (folder == nullptr || parent == nullptr || _store == nullptr) return kMissingArgument;
  MapiRef<IMAPITable> table;
  HRESULT hr = folder->GetHierarchyTable(0, table.out());
  if (hr == MAPI_E_NO_SUPPORT) return kOk;
  if (FAILED(hr)) return mapiFailure(hr);
  SizedPropTagArray<7> columns;
  columns.aulPropTag[0] = PR_ENTRYID;
  columns.aulPropTag[1] = PR_DISPLAY_NAME_A;
  columns.aulPropTag[2] = PR_OBJECT_TYPE;
  columns.aulPropTag[3] = PR_DEPTH;
  columns.aulPropTag[4] = PR_SOURCE_KEY;
  columns.aulPropTag[5] = PR_CONTAINER_CLASS_A;
  columns.aulPropTag[6] = PR_DISPLAY_NAME_W;
  if (hr = table->SetColumns(columns.get(), TBL_BATCH); FAILED(hr)) return mapiFailure(hr);

  for (;;) {
    MapiRows rows;
    if (hr = table->QueryRows(1, 0, rows.out()); FAILED(hr)) return mapiFailure(hr);
    if (rows.count() == 0) return kOk;
    const SRow& row = rows[0];
    // Rows short of five values are skipped; the class and wide-name columns are optional and are
    // checked against cValues.
    if (row.cValues < 5) continue;
    const SPropValue* p = row.lpProps;
    const bool wideName = row.cValues > 6 && hasText(p[6], PR_DISPLAY_NAME_W);
    if (!isBinaryProp(p[0], PR_ENTRYID) || (!wideName && !hasText(p[1], PR_DISPLAY_NAME_A)) ||
        p[2].ulPropTag != PR_OBJECT_TYPE || p[2].Value.l != static_cast<LONG>(MAPI_FOLDER) ||
        p[3].ulPropTag != PR_DEPTH || p[3].Value.l != 1 || !isBinaryProp(p[4], PR_SOURCE_KEY)) {
      continue;
    }
    // Only mail folders; one without a container class counts as one.
    if (row.cValues > 5 && p[5].ulPropTag == PR_CONTAINER_CLASS_A && p[5].Value.lpszA != nullptr &&
        strcasecmp(p[5].Value.lpszA, "IPF.Note") != 0) {
      continue;
    }
    const SBinary& entryId = p[0].Value.bin;
    bool skip = false;
    // A hidden or excluded folder is left out together with everything below it.
    if (int r = matchesAny(_hiddenFolderIds, entryId, &skip); r != kOk || skip) {
      if (r != kOk) return r;
      continue;
    }
    if (int r = excluded.containsEntry(_store, entryId.lpb, entryId.cb, &skip); r != kOk || skip) {
      if (r != kOk) return r;
      continue;
    }

    auto child = std::make_unique<Folder>();
    if (child->setName(wideName ? std::u16string(p[6].Value.lpszW) : wideOf(p[1].Value.lpszA)) != 0)
      return kMapiFailure;
    const SBinary& key = p[4].Value.bin;
    // The state comes from the stored selection, matched on PR_SOURCE_KEY bytes, and is recorded
    // as stored at once, so a fresh tree has nothing to discard.
    child->setState(stored.contains(key.lpb, key.cb) ? kFolderSelected : kFolderUnselected);
    child->keepStateAsStored();
    child->setSourceKey(key.lpb, key.cb);
    std::uint32_t kind = kFolderOther;
    if (int r = folderKind(entryId, &kind); r != kOk) return r;
    child->setKind(kind);
    Folder* node = child.get();
    // On a failing appendChild the unique_ptr still owns the child and frees it; ownership passes
    // only after it is linked.
    if (parent->appendChild(node) != 0) return kMapiFailure;
    (void)child.release();

    bool leaf = false;
    if (int r = matchesAny(_leafFolderIds, entryId, &leaf); r != kOk) return r;
    // A leaf folder is shown without its subfolders.
    if (leaf) continue;
    MapiRef<IMAPIFolder> sub;
    if (hr = folder->OpenEntry(entryId.cb, entryId.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr,
                               sub.unknown());
        FAILED(hr)) {
      return mapiFailure(hr);
    }
    // A subfolder that cannot be listed fails the walk: shown without its
    // children, the selection of those would be lost at the next save.
    if (int r = walkMailFolders(sub.get(), node, excluded, stored); r != kOk) return r;
  }
}

// The checks run in order: a null session gives 1, no tree gives 2, an unchanged tree gives 0 with
// nothing written, and a partial tree gives 2.
int SynchFolders::save(IMAPISession* session, ServerProperties& settings) {
  if (session == nullptr) return kMissingArgument;
  if (_tree == nullptr) return kNotAvailable;
  if (!_dirty) return kOk;
  // The selection is written whole, from the tree: a tree that the last
  // refresh could not finish lacks folders whose selection would be lost.
  if (!_whole) return kNotAvailable;

  SynchEntryIdList selected;
  const std::vector<Folder*> folders = foldersInOrder();
  for (Folder* f : folders) {
    // foldersInOrder leaves out the root, so only real folders are collected, each with its kind
    // so that Sent Items can become the setting.
    if (f->state() == kFolderSelected && !f->sourceKey().empty())
      (void)selected.add(f->sourceKey().data(), static_cast<std::uint32_t>(f->sourceKey().size()), f->kind());
  }

  if (int r = openStore(session); r != kOk) return r;
  MapiRef<IMAPIFolder> synch;
  if (int r = openSynchFolder(_store, synch.out()); r != kOk) return r;
  // On a failure the stored states stay as they were and _dirty stays true, so a later save
  // retries, or discardChanges sets the states back.
  if (int r = selected.saveToSynchFolder(settings, synch.get()); r != kOk) return r;
  // Sent Items stands for a setting, which is stored with the settings after
  // this: its state here counts as stored only once read again.
  for (Folder* f : folders) {
    if (f->kind() != kFolderSentItems) f->keepStateAsStored();
  }
  _dirty = false;
  return kOk;
}

// Each changed folder goes back to its storedState. A Sent Items change counts as dropped only
// when its state differs from the mailbox setting. Example: Sent Items is stored unselected, then
// selected and saved, so storedState stays 1; a later commit fails with sentItemsStored true.
// State 2 matches the setting, so nothing counts as dropped, although the state returns to 1.
bool SynchFolders::discardChanges(bool sentItemsStored) {
  bool dropped = false;
  for (Folder* f : foldersInOrder()) {
    if (f->state() == f->storedState()) continue;
    const bool sentItems = f->kind() == kFolderSentItems;
    if (!sentItems || (f->state() == kFolderSelected) != sentItemsStored) dropped = true;
    f->setState(f->storedState());
  }
  // Once discarded, a save writes nothing until the user selects again.
  _dirty = false;
  return dropped;
}

std::vector<Folder*> SynchFolders::foldersInOrder() const {
  std::vector<Folder*> folders;
  std::vector<Folder*> pending;
  if (_tree != nullptr && _tree->firstChildFolder() != nullptr) pending.push_back(_tree->firstChildFolder());
  // The sibling is pushed before the child, so the child pops first and the order is preorder; the
  // loop keeps deep trees off the call stack.
  while (!pending.empty()) {
    Folder* f = pending.back();
    pending.pop_back();
    folders.push_back(f);
    if (Folder* next = f->nextSiblingFolder()) pending.push_back(next);
    if (Folder* child = f->firstChildFolder()) pending.push_back(child);
  }
  return folders;
}

// The callback gets each folder's name, state and kind, plus the node itself as the handle that
// comes back to enumerate and setSelected. The first non-zero answer stops the walk and is
// returned.
int SynchFolders::enumerate(kvn::FolderNode* parent, kvn::FolderCallback cb, void* ctx) const {
  if (cb == nullptr) return kMissingArgument;
  auto visit = [&](Folder* f) {
    return cb(ctx, f->name().c_str(), static_cast<int>(f->state()), static_cast<int>(f->kind()), f);
  };
  // With no parent only the root is visited, and its answer is returned.
  if (parent == nullptr) return _tree == nullptr ? kOk : visit(_tree);
  for (Folder* child = fromTableNode(parent)->firstChildFolder(); child != nullptr;
       child = child->nextSiblingFolder()) {
    if (int r = visit(child); r != 0) return r;
  }
  return kOk;
}

// refresh leaves only the root kFolderNotSelectable, so that check refuses it. _dirty is set only
// on a real change, so choosing the state a folder already has writes nothing.
int SynchFolders::setSelected(kvn::FolderNode* node, bool selected) {
  Folder* folder = fromTableNode(node);
  if (folder == nullptr || folder->state() == kFolderNotSelectable) return kMissingArgument;
  const std::uint32_t state = selected ? kFolderSelected : kFolderUnselected;
  if (folder->state() != state) {
    folder->setState(state);
    _dirty = true;
  }
  return kOk;
}

}  // namespace qvexch
