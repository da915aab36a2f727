// The mailbox's mail folders as the desktop program walks them: a tree of
// Folder nodes below a root named after the store. A node travels through
// the call table as kvn::FolderNode* and comes back with fromTableNode;
// every node of a tree built here is a qvexch::Folder.
#pragma once

#include <cstdint>
#include <vector>

#include "kvn/folder_node.h"

namespace qvexch {

// The desktop program draws 0 without a check box, 1 unchecked, 2 checked.
enum FolderState : std::uint32_t { kFolderNotSelectable = 0, kFolderUnselected = 1, kFolderSelected = 2 };

// What a folder is, from its entry id (3 is never given).
enum FolderKind : std::uint32_t {
  kFolderTop = 0,
  kFolderDeletedItems = 1,
  kFolderInbox = 2,
  kFolderSentItems = 4,
  kFolderOther = 5,
};

class Folder : public kvn::FolderNode {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  [[nodiscard]] std::uint32_t state() const { return _state; }
  void setState(std::uint32_t state) { _state = state; }
  // The state the mailbox held at the last refresh or save: a change that
  // could not be stored goes back to it.
  [[nodiscard]] std::uint32_t storedState() const { return _storedState; }
  void keepStateAsStored() { _storedState = _state; }
  [[nodiscard]] std::uint32_t kind() const { return _kind; }
  void setKind(std::uint32_t kind) { _kind = kind; }
  // The folder's PR_SOURCE_KEY: the identity its selection is stored under.
  [[nodiscard]] const std::vector<std::uint8_t>& sourceKey() const { return _sourceKey; }
  void setSourceKey(const std::uint8_t* data, std::uint32_t size) { _sourceKey.assign(data, data + size); }

  [[nodiscard]] Folder* firstChildFolder() const { return static_cast<Folder*>(firstChild()); }
  [[nodiscard]] Folder* nextSiblingFolder() const { return static_cast<Folder*>(nextSibling()); }

  // Deletes `folder`, everything below it and its following siblings (null: nothing).
  static void destroyTree(Folder* folder);

 private:
  std::uint32_t _state = kFolderNotSelectable;
  std::uint32_t _storedState = kFolderNotSelectable;
  std::uint32_t _kind = kFolderTop;
  std::vector<std::uint8_t> _sourceKey;
};

[[nodiscard]] inline Folder* fromTableNode(kvn::FolderNode* node) { return static_cast<Folder*>(node); }

}  // namespace qvexch
