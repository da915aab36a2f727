// The links of a folder-tree node, shared by the server plug-ins' folder
// models: a name and first-child / last-child / next-sibling links. A
// model derives its node from FolderNodeLinks<Node> and adds its fields; it
// also owns the nodes (these links never delete anything).
#pragma once

#include <string>
#include <string_view>

namespace kvn {

template <class Node>
class FolderNodeLinks {
 public:
  // Links child at the tail. 1 (nothing changed) when child is null, is
  // this node, or already has a first child or a next sibling; else 0.
  int appendChild(Node* child) {
    if (child == nullptr || static_cast<FolderNodeLinks*>(child) == this || child->_firstChild != nullptr ||
        child->_nextSibling != nullptr) {
      return 1;
    }
    if (_lastChild != nullptr) {
      _lastChild->_nextSibling = child;
    } else {
      _firstChild = child;
    }
    _lastChild = child;
    return 0;
  }

  // 1 (the name stays) for an empty or null name; else 0.
  int setName(const char16_t* name) { return name == nullptr ? 1 : setName(std::u16string_view(name)); }
  int setName(std::u16string_view name) {
    if (name.empty()) {
      return 1;
    }
    _name.assign(name);
    return 0;
  }

  [[nodiscard]] const std::u16string& name() const { return _name; }
  [[nodiscard]] Node* firstChild() const { return _firstChild; }
  [[nodiscard]] Node* lastChild() const { return _lastChild; }
  [[nodiscard]] Node* nextSibling() const { return _nextSibling; }

 protected:
  // For the owner's tear-down.
  void unlinkChildren() { _firstChild = _lastChild = nullptr; }
  void clearName() { _name.clear(); }

  std::u16string _name;
  Node* _firstChild = nullptr;
  Node* _lastChild = nullptr;
  Node* _nextSibling = nullptr;
};

// A node with nothing but the links, for code that needs no payload.
class FolderNode : public FolderNodeLinks<FolderNode> {};

}  // namespace kvn
