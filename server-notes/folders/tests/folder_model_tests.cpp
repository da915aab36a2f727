// The folder model and the list <-> tree conversions, without Notes.
#include <gtest/gtest.h>

#include "qvnotes/folder_model.h"
#include "qvnotes/mail_folders.h"

namespace qvnotes {
namespace {

// Unit tests for the folder name checks, FolderList's lookups by name and by UNID, the FolderNode
// tree, and the conversions between a flat FolderEntry list, the tree and the redirect text
// entries, all run without a Notes database. kRootName is the root folder's name and the parent of
// every top-level entry. formatRedirectEntry also takes it as the root name.
const std::u16string kRootName = u"Jane Doe/Acme";

// Only the exact-case names ($Inbox), ($Sent) and ($Trash) count as system names, so "($inbox)"
// does not. A name counts as parenthesised when it opens with "(" and closes with ")", which
// includes "()" but not a lone "(".
TEST(FolderNames, SystemAndParenthesisedNames) {
  struct Case {
    const char16_t* name;
    bool system;
    bool parenthesised;
  } cases[] = {
      {u"($Inbox)", true, true},  {u"($Sent)", true, true},    {u"($Trash)", true, true},
      {u"($inbox)", false, true}, {u"(", false, false},        {u"()", false, true},
      {u"", false, false},        {u"Projects", false, false}, {u"(Private)", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSystemFolderName(c.name), c.system)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(isParenthesisedName(c.name), c.parenthesised);
  }
}

// Gives UNIDs that differ only in their first File byte, so each byte value makes a distinct UNID.
notes::UNID unidOf(std::uint8_t b) {
  notes::UNID u{};
  u.File.Innards[0] = b;
  return u;
}

// Renaming onto a name already in use keeps both folders under that name. find returns the one
// added first (id 10), and the old "Beta" key is gone.
TEST(FolderListTest, RenameOntoExistingNameKeepsBothAndFindReturnsTheFirst) {
  FolderList list;
  const notes::UNID a = unidOf(1), b = unidOf(2);
  list.add(std::make_unique<Folder>(&a, 10, u"Alpha", 5, 0, 0));
  auto beta = list.add(std::make_unique<Folder>(&b, 11, u"Beta", 5, 0, 0));
  auto renamed = list.rename(beta, u"Alpha");
  EXPECT_EQ(renamed->second->name, u"Alpha");
  EXPECT_EQ(list.count(u"Alpha"), 2u);
  EXPECT_EQ(list.find(u"Alpha")->second->id, 10u);
  EXPECT_EQ(list.find(u"Beta"), list.end());
}

// Two folders share one UNID. findByUNID returns the first in name order, "Bravo" with id 2, not
// the first one added, "Zulu".
TEST(FolderListTest, FindByUnidReturnsTheFirstInKeyOrder) {
  FolderList list;
  const notes::UNID shared = unidOf(7), other = unidOf(8);
  list.add(std::make_unique<Folder>(&shared, 1, u"Zulu", 5, 0, 0));
  list.add(std::make_unique<Folder>(&shared, 2, u"Bravo", 5, 0, 0));
  list.add(std::make_unique<Folder>(nullptr, 3, u"Alpha", 5, 0, 0));
  EXPECT_EQ(list.findByUNID(&shared)->second->id, 2u);
  EXPECT_EQ(list.findByUNID(&other), list.end());
  EXPECT_EQ(compareUNID(list.find(u"Alpha")->second->unid, notes::UNID{}), 0);  // null UNID: all zero
}

// destroyChildren on a node without children clears its name and leaves it with no first child.
TEST(FolderTree, DestroyingAChildlessRootOnlyEmptiesItsName) {
  FolderNode root;
  root.setName(u"Root");
  root.destroyChildren();
  EXPECT_TRUE(root.name().empty());
  EXPECT_EQ(root.getFirstChild(), nullptr);
}

// Builds a FolderEntry field by field. flags and selected default to 0, which means selectable and
// not selected.
FolderEntry entry(std::uint32_t id, std::u16string name, std::u16string parent, std::uint32_t kind,
                  std::uint32_t flags = 0, std::uint32_t selected = 0) {
  return FolderEntry{id, std::move(name), std::move(parent), kind, flags, selected};
}

struct Seen {
  std::u16string name;
  std::uint32_t state, kind, id;
  int depth;
};
// Walks the tree depth first: each node comes before its children, siblings keep their order, and
// the root has depth 0.
void walk(const FolderNode* node, int depth, std::vector<Seen>* out) {
  for (; node != nullptr; node = node->getNextSibling()) {
    out->push_back({node->name(), node->getState(), node->getKind(), node->getId(), depth});
    walk(node->getFirstChild(), depth + 1, out);
  }
}

// The expected tree shows how the list is built. ($Trash) and the entry whose parent does not
// exist are left out. System names lose "($" and ")". Acme is placed under Projects even though it
// is listed first. A notSelectable entry gets state 0, a selected one state 2 and the rest state
// 1. Kind 7 is shown as 0 and kind 3 as 5.
TEST(FolderTree, BuildsFromTheFlatList) {
  FolderEntryList list = {
      entry(1, kRootName, u"", kFolderRoot, FolderEntry::notSelectable),
      entry(2, u"($Inbox)", kRootName, kFolderInbox, 0, 1),
      entry(3, u"($Trash)", kRootName, kFolderTrash),
      entry(4, u"($Sent)", kRootName, kFolderSent),
      entry(5, u"Acme", u"Projects", kFolderOther, 0, 1),  // before its parent: still placed
      entry(6, u"Projects", kRootName, kFolderOther, FolderEntry::notSelectable),
      entry(7, u"Odd", kRootName, 7),
      entry(8, u"Three", kRootName, 3),
      entry(9, u"Orphan", u"Nowhere", kFolderOther),
  };
  std::u16string rootName;
  FolderNode* root = nullptr;
  ASSERT_EQ(buildFolderTree(list, &rootName, &root), 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(rootName, kRootName);
  std::vector<Seen> seen;
  walk(root, 0, &seen);
  const std::vector<Seen> expected = {
      {kRootName, 0, 0, 1, 0}, {u"Inbox", 2, 2, 2, 1}, {u"Sent", 1, 4, 4, 1},  {u"Projects", 0, 5, 6, 1},
      {u"Acme", 2, 5, 5, 2},   {u"Odd", 1, 0, 7, 1},   {u"Three", 1, 5, 8, 1},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].name, expected[i].name) << i;
    EXPECT_EQ(seen[i].state, expected[i].state) << i;
    EXPECT_EQ(seen[i].kind, expected[i].kind) << i;
    EXPECT_EQ(seen[i].id, expected[i].id) << i;
    EXPECT_EQ(seen[i].depth, expected[i].depth) << i;
  }
  // The tree written back: system folders under their own names, full paths.
  FolderEntryList back;
  // The tree is written back starting from the root, with system folders under their "($...)"
  // names and nested folders as backslash-joined paths. Each entry has the form
  // "id,selected,path". Trash and Orphan, which never entered the tree, are not written.
  collectFolderSelection(0, root, false, rootName, u"", &back);
  std::vector<std::u16string> written;
  for (const FolderEntry& e : back) written.push_back(formatRedirectEntry(e, rootName));
  EXPECT_EQ(written,
            (std::vector<std::u16string>{u"1,0,Jane Doe/Acme", u"2,1,($Inbox)", u"4,0,($Sent)",
                                         u"6,0,Projects", u"5,1,Projects\\Acme", u"7,0,Odd", u"8,0,Three"}));
  deleteFolderTree(root);
}

// Without a kFolderRoot entry the build still returns 0, but it gives no root.
TEST(FolderTree, NoRootEntryLeavesTheRootUnset) {
  FolderEntryList list = {entry(2, u"($Inbox)", kRootName, kFolderInbox)};
  std::u16string rootName;
  FolderNode* root = nullptr;
  EXPECT_EQ(buildFolderTree(list, &rootName, &root), 0);
  EXPECT_EQ(root, nullptr);
}

// setFolderSelected returns 1 for a level node and for null. Setting the state a node already has
// returns 0 and leaves it unmodified. A real change sets kFolderSelected and marks the node
// modified.
TEST(FolderSelection, SetFolderSelectedChangesStateAndMarksModified) {
  FolderNode level, folder;
  level.setState(kFolderNotSelectable);
  folder.setState(kFolderUnselected);
  EXPECT_EQ(setFolderSelected(&level, true), 1);
  EXPECT_EQ(setFolderSelected(nullptr, true), 1);
  EXPECT_EQ(setFolderSelected(&folder, false), 0);
  EXPECT_FALSE(folder.isModified());
  EXPECT_EQ(setFolderSelected(&folder, true), 0);
  EXPECT_EQ(folder.getState(), kFolderSelected);
  EXPECT_TRUE(folder.isModified());
}

// An id that does not start with digits parses as 0 and the entry is still kept. The path is
// everything after the second comma, commas included. A selection field other than "1", such as
// "11", reads as not selected. Text with fewer than two commas, or empty text, is rejected.
TEST(RedirectEntries, ParsedAsIdSelectionAndPath) {
  struct Case {
    const char16_t* text;
    bool kept;
    std::uint32_t id;
    bool selected;
    const char16_t* path;
  } cases[] = {
      {u"12,1,Projects\\Acme", true, 12, true, u"Projects\\Acme"},
      {u"4294967294,0,Jane Doe/Acme", true, 0xFFFFFFFEu, false, u"Jane Doe/Acme"},
      {u"x7,1,Notes", true, 0, true, u"Notes"},
      {u"3,1,Path, with, commas", true, 3, true, u"Path, with, commas"},
      {u"3,11,Loose", true, 3, false, u"Loose"},
      {u"12,1", false, 0, false, u""},
      {u"", false, 0, false, u""},
  };
  for (const Case& c : cases) {
    std::u16string path;
    RedirectChoice choice;
    ASSERT_EQ(parseRedirectEntry(c.text, &path, &choice), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(choice.id, c.id);
    EXPECT_EQ(choice.selected, c.selected);
    EXPECT_EQ(path, c.path);
  }
}

// A 40000-unit name produces an entry cut to exactly kMaxRedirectEntry units.
TEST(RedirectEntries, OverlongEntryIsCut) {
  FolderEntry e = entry(1, std::u16string(40000, u'a'), kRootName, kFolderOther);
  EXPECT_EQ(formatRedirectEntry(e, kRootName).size(), kMaxRedirectEntry);
}

}  // namespace
}  // namespace qvnotes
