#include "qvexch/folder_tree.h"

namespace qvexch {

void Folder::destroyTree(Folder* folder) {
  // Iterative, so a deep folder hierarchy cannot exhaust the stack.
  std::vector<Folder*> pending;
  if (folder != nullptr) pending.push_back(folder);
  while (!pending.empty()) {
    Folder* f = pending.back();
    pending.pop_back();
    if (Folder* child = f->firstChildFolder()) pending.push_back(child);
    if (Folder* next = f->nextSiblingFolder()) pending.push_back(next);
    delete f;
  }
}

}  // namespace qvexch
