// The user's mail folders in the three shapes the plug-in keeps them in:
// the tree the desktop program walks (FolderNode), the flat list that moves
// folders between the databases and the tree (FolderEntry), and the
// name-keyed FolderList that mirrors the folder documents of the user sync
// database while they are reconciled with the mail file.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "kvn/folder_node.h"
#include "notes/global.h"

namespace qvnotes {

// The desktop program draws 0 without a check box, 1 unchecked, 2 checked.
enum FolderState : std::uint32_t { kFolderNotSelectable = 0, kFolderUnselected = 1, kFolderSelected = 2 };

// Also the FolderType item of the folder documents.
enum FolderKind : std::uint32_t {
  kFolderRoot = 0,
  kFolderTrash = 1,
  kFolderInbox = 2,
  kFolderSent = 4,
  kFolderOther = 5,
};

inline constexpr char16_t kInboxName[] = u"($Inbox)";
inline constexpr char16_t kTrashName[] = u"($Trash)";
inline constexpr char16_t kSentName[] = u"($Sent)";

// True when the whole name is one of the three system folder names (exact,
// case-sensitive).
[[nodiscard]] bool isSystemFolderName(std::u16string_view name);
// True when the name starts with "(" and ends with ")"; a lone "(" is not.
[[nodiscard]] bool isParenthesisedName(std::u16string_view name);

// One folder of the tree. It derives from the call table's node type, so a
// node travels through the table as kvn::FolderNode* and comes back with
// fromTableNode; every node of a tree built here is a qvnotes::FolderNode.
class FolderNode : public kvn::FolderNode {
 public:
  FolderNode() = default;
  FolderNode(const FolderNode&) = delete;
  FolderNode& operator=(const FolderNode&) = delete;

  [[nodiscard]] std::uint32_t getState() const { return _state; }
  void setState(std::uint32_t state) { _state = state; }
  [[nodiscard]] std::uint32_t getId() const { return _id; }
  void setId(std::uint32_t id) { _id = id; }
  [[nodiscard]] bool isModified() const { return _modified; }
  void setModified(bool modified) { _modified = modified; }
  // A state chosen since the selection was last stored: a commit has
  // something to write for this node. Unlike the modified flag (the folder
  // document still to update) it is cleared once the whole selection is
  // stored, with or without the server managing folders.
  [[nodiscard]] bool isPending() const { return _pending; }
  void setPending(bool pending) { _pending = pending; }
  [[nodiscard]] std::uint32_t getKind() const { return _kind; }
  void setKind(std::uint32_t kind) { _kind = kind; }
  [[nodiscard]] FolderNode* getFirstChild() const { return static_cast<FolderNode*>(firstChild()); }
  [[nodiscard]] FolderNode* getNextSibling() const { return static_cast<FolderNode*>(nextSibling()); }

  // Deletes everything under this node (children and their siblings, depth
  // first) and empties the name; the node itself stays.
  void destroyChildren();

 private:
  std::uint32_t _state = 0;
  std::uint32_t _id = 0;
  bool _modified = false;
  bool _pending = false;
  std::uint32_t _kind = 0;
};

[[nodiscard]] inline FolderNode* fromTableNode(kvn::FolderNode* node) {
  return static_cast<FolderNode*>(node);
}

// destroyChildren of root, then deletes root itself (null: nothing).
void deleteFolderTree(FolderNode* root);

// One folder of the flat list.
struct FolderEntry {
  static constexpr std::uint32_t notSelectable = 2;

  std::uint32_t id = 0;
  std::u16string name;    // last path component, or the root's / system folder's name
  std::u16string parent;  // full path of the parent; the root's name at top level; empty for the root
  std::uint32_t kind = 0;
  std::uint32_t flags = 0;
  std::uint32_t selected = 0;

  // name alone when the parent is empty or the root's name, else parent\name.
  [[nodiscard]] std::u16string path(std::u16string_view rootName) const;
};
using FolderEntryList = std::list<FolderEntry>;

// One folder document of the user sync database.
struct Folder {
  Folder(const notes::UNID* unid, std::uint32_t id, const char16_t* name, std::uint32_t type,
         std::uint32_t attributes, std::uint32_t redirect);

  notes::UNID unid{};
  std::uint32_t id = 0;
  std::u16string name;
  std::uint32_t type = 0;
  std::uint32_t attributes = 0;
  std::uint32_t redirect = 0;
};
using FolderPtr = std::shared_ptr<Folder>;

// Bytewise order of the sixteen UNID bytes, first byte most significant.
[[nodiscard]] int compareUNID(const notes::UNID& a, const notes::UNID& b);
struct UnidLess {
  bool operator()(const notes::UNID& a, const notes::UNID& b) const { return compareUNID(a, b) < 0; }
};

class UserSyncDB;

// Folders keyed by full name (ordinal, case-sensitive); names may repeat,
// and equal keys keep their insertion order.
class FolderList : public std::multimap<std::u16string, FolderPtr> {
 public:
  virtual ~FolderList() = default;

  // Takes ownership and inserts under the folder's name.
  iterator add(std::unique_ptr<Folder> folder);
  // The same folder under a new key, named newName; returns the new element.
  iterator rename(iterator it, const char16_t* newName);
  // The first element in key order whose folder has this UNID, or end().
  iterator findByUNID(const notes::UNID* unid);
  // Replaces the content with the folder documents of the database; the
  // Notes status masked with 0x3FFF.
  notes::STATUS load(UserSyncDB& db);
};

}  // namespace qvnotes
