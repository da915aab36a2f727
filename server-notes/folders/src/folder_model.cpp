// The folder tree, the flat entry, the folder record and the name-keyed list.
#include "qvnotes/folder_model.h"

#include <cstring>
#include <vector>

namespace qvnotes {

// True only for an exact match with one of the three system names. No case folding or trimming is
// done.
bool isSystemFolderName(std::u16string_view name) {
  return name == kInboxName || name == kTrashName || name == kSentName;
}

// Needs at least two characters, so "()" counts as parenthesised but a lone "(" does not.
bool isParenthesisedName(std::u16string_view name) {
  return name.size() >= 2 && name.front() == u'(' && name.back() == u')';
}

void FolderNode::destroyChildren() {
  // Iterative, so a deep tree cannot exhaust the stack.
  std::vector<FolderNode*> pending;
  // Each node's next sibling and first child are pushed before the node is deleted, because its
  // links cannot be followed once it is gone.
  if (FolderNode* first = getFirstChild()) pending.push_back(first);
  while (!pending.empty()) {
    FolderNode* node = pending.back();
    pending.pop_back();
    if (FolderNode* next = node->getNextSibling()) pending.push_back(next);
    if (FolderNode* child = node->getFirstChild()) pending.push_back(child);
    delete node;
  }
  // This node itself survives. After its descendants are freed, its child link and its name are
  // reset.
  unlinkChildren();
  clearName();
}

void deleteFolderTree(FolderNode* root) {
  // A null root does nothing.
  if (root == nullptr) return;
  root->destroyChildren();
  delete root;
}

std::u16string FolderEntry::path(std::u16string_view rootName) const {
  // A top-level folder has the root's name or nothing as its parent, and its path is just its
  // name. Otherwise parent "Work" and name "Reports" give "Work\Reports".
  if (parent.empty() || parent == rootName) return name;
  return parent + u'\\' + name;
}

Folder::Folder(const notes::UNID* unidIn, std::uint32_t idIn, const char16_t* nameIn, std::uint32_t typeIn,
               std::uint32_t attributesIn, std::uint32_t redirectIn)
    : id(idIn),
      name(nameIn != nullptr ? nameIn : u""),
      type(typeIn),
      attributes(attributesIn),
      redirect(redirectIn) {
  if (unidIn != nullptr) unid = *unidIn;
}

int compareUNID(const notes::UNID& a, const notes::UNID& b) {
  // Compares the two UNIDs byte by byte. Zero means equal, and the sign gives an ordering.
  return std::memcmp(&a, &b, sizeof(notes::UNID));
}

FolderList::iterator FolderList::add(std::unique_ptr<Folder> folder) {
  // The key is copied first because the folder is moved into the same call.
  std::u16string key = folder->name;
  // A duplicate name adds a second entry instead of replacing the first.
  return emplace(std::move(key), FolderPtr(std::move(folder)));
}

FolderList::iterator FolderList::rename(iterator it, const char16_t* newName) {
  std::u16string name = newName != nullptr ? newName : u"";
  FolderPtr folder = it->second;
  // The pointer copy keeps the folder alive across the erase. The new key goes in before the old
  // entry leaves, and the folder's own name is set last to match it.
  auto renamed = emplace(name, folder);
  erase(it);
  folder->name = std::move(name);
  return renamed;
}

FolderList::iterator FolderList::findByUNID(const notes::UNID* unid) {
  if (unid == nullptr) return end();
  // Linear scan of every entry, because the list is keyed by name, not by UNID.
  for (auto it = begin(); it != end(); ++it) {
    if (compareUNID(it->second->unid, *unid) == 0) return it;
  }
  return end();
}

}  // namespace qvnotes
