// The folders chosen for redirection to the handheld. Every settings
// refresh rebuilds the tree of the mailbox's mail folders with each
// folder's selection; the desktop program walks it (enumerate) and changes
// it (setSelected); a commit writes the selection back (save).
#pragma once

#include <cstdint>
#include <vector>

#include "kvn/server_call_table.h"
#include "mapi/mapi.h"
#include "qvexch/folder_tree.h"

namespace qvexch {

class ServerProperties;
class SynchEntryIdList;

class SynchFolders {
 public:
  SynchFolders() = default;
  SynchFolders(const SynchFolders&) = delete;
  SynchFolders& operator=(const SynchFolders&) = delete;
  ~SynchFolders();

  // Rebuilds the tree. 1 null session; 3 a MAPI failure (a folder anywhere
  // in the tree that cannot be read included) or no memory; or the failure
  // of opening the store. A failure midway keeps the partial tree, to be
  // shown but not saved.
  int refresh(mapi::IMAPISession* session);
  // Writes the selection when it changed since the last save or refresh.
  // 1 null session; 2 no tree yet, or only
  // the part of one that a failed refresh left; 3 a MAPI failure (the
  // selection stays unsaved).
  int save(mapi::IMAPISession* session, ServerProperties& settings);
  // Null parent: cb for the root (0 without a tree); else cb for each child
  // in order until one answers non-zero. 1 for a null cb.
  int enumerate(kvn::FolderNode* parent, kvn::FolderCallback cb, void* ctx) const;
  // 1 for a null folder or the root; else 0.
  int setSelected(kvn::FolderNode* folder, bool selected);
  // Back to the just-constructed state, releasing the store (the session
  // that opened it ends).
  void reset();

  [[nodiscard]] Folder* tree() const { return _tree; }
  [[nodiscard]] bool isDirty() const { return _dirty; }
  // A commit failed: every folder goes back to the state the last refresh
  // or save left it in, and no later save writes what it held over what the
  // mailbox holds by then. `sentItemsStored`: whether the mailbox holds Sent
  // Items as selected (its setting; no message stands for it). True when a
  // choice went: a folder whose state was not the one stored.
  bool discardChanges(bool sentItemsStored);

 private:
  using EntryId = std::vector<std::uint8_t>;

  int openStore(mapi::IMAPISession* session);
  int readStoreFolderIds();
  int walkMailFolders(mapi::IMAPIFolder* folder, Folder* parent, const SynchEntryIdList& excluded,
                      const SynchEntryIdList& stored);
  int matchesAny(const std::vector<EntryId>& ids, const mapi::SBinary& entryId, bool* found) const;
  int folderKind(const mapi::SBinary& entryId, std::uint32_t* kind) const;
  // Every folder of the tree below the root, each before its children and
  // its children before its next sibling.
  [[nodiscard]] std::vector<Folder*> foldersInOrder() const;

  std::vector<EntryId> _hiddenFolderIds;
  std::vector<EntryId> _leafFolderIds;
  EntryId _specialFolderIds[5];
  Folder* _tree = nullptr;
  // The last refresh built the whole tree.
  bool _whole = false;
  bool _dirty = true;
  mapi::IMsgStore* _store = nullptr;
};

}  // namespace qvexch
