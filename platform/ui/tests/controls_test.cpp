// List views, tree views, combo boxes and progress bars as dialogs use them.
#include <gtest/gtest.h>

#include <map>

#include "ui/test_driver.h"

namespace ui {
namespace {

// Control ids used both in the template and in every lookup, so each must stay distinct within
// ListsDialog.
constexpr int kList = 1013;
constexpr int kTree = 1078;
constexpr int kCombo = 1069;
constexpr int kVirtual = 1031;

// A rule list with check-box state images, a folder tree and a virtual list,
// handled the way the settings pages handle them.
class ListsDialog : public Dialog {
 public:
  ListsDialog()
      : Dialog(DialogTemplate(110, u"Lists")
                   .add(ControlKind::ListView, kList, u"", Style::SingleSelection, {0, 0, 200, 64})
                   .add(ControlKind::TreeView, kTree)
                   .add(ControlKind::ComboBox, kCombo)
                   .add(ControlKind::ListView, kVirtual, u"", Style::OwnerData | Style::NoTypeAhead,
                        {0, 0, 260, 160})) {}

  // Every notification except display-info requests, in arrival order; tests read its tail to see
  // what reached the dialog.
  std::vector<Notification> notes;
  // Counts display-info requests per row, which shows whether storeText stops repeat requests.
  std::map<int, int> dispInfoAsked;  // row -> times asked

 protected:
  void onNotify(Notification& n) override {
    if (n.code == NotifyCode::GetDispInfo) {
      ++dispInfoAsked[n.row];
      // Row 27 gives 27 % 26 = 1, so u'A' + 1 and the text "Entry B"; 27 % 2 = 1 makes image 1.
      n.text = u"Entry " + std::u16string(1, static_cast<char16_t>(u'A' + n.row % 26));
      n.image = n.row % 2;
      // Asks the list to keep the text, so a second itemText for the row asks nothing. Returning
      // early keeps these requests out of notes, so notes.back() can be the last key.
      n.storeText = true;
      return;
    }
    notes.push_back(n);
    // A click on a state image flips the rule (list) or the folder (tree).
    if (n.code == NotifyCode::Click && n.hit == HitArea::StateIcon) {
      if (n.controlId == kList)
        listView(kList).setStateImage(n.row, listView(kList).stateImage(n.row) == 2 ? 1 : 2);
      if (n.controlId == kTree) flip(n.item);
    }
    // Space toggles the item named in the notification, matching a state-icon click on the tree.
    if (n.code == NotifyCode::KeyDown && n.controlId == kTree && n.key == VK_SPACE) flip(n.item);
  }

 private:
  void flip(TreeItem item) {
    TreeView& tree = treeView(kTree);
    tree.setStateImage(item, tree.stateImage(item) == 2 ? 1 : 2);
  }
};

TEST(ListView, StateImagesItemDataSelectionAndTypeAhead) {
  TestDriver driver;
  ListsDialog d;
  ASSERT_TRUE(d.create());
  ListView& list = d.listView(kList);
  list.insertColumn(0, u"Name", 110);
  list.insertColumn(1, u"Action", 90);
  const char16_t* names[] = {u"Boss", u"Newsletters", u"Build server", u"Family"};
  for (int i = 0; i < 4; ++i) {
    int row = list.insertItem(i, names[i]);
    list.setItemText(row, 1, u"Forward");
    list.setItemData(row, std::uintptr_t{100} + i);
    // Even rows start at 2 and odd rows at 1, so row 1 "Newsletters" reads 2 after the click
    // below.
    list.setStateImage(row, i % 2 == 0 ? 2 : 1);
  }
  EXPECT_EQ(list.visibleRowCount(), 4);

  ASSERT_TRUE(input::clickStateIcon(d, kList, 1));
  EXPECT_EQ(list.stateImage(1), 2);
  EXPECT_EQ(list.firstSelected(), -1);  // a state-image click does not select
  ASSERT_TRUE(input::select(d, kList, 2));
  EXPECT_EQ(list.selectedRows(), std::vector<int>{2});
  EXPECT_EQ(list.focusedRow(), 2);
  EXPECT_EQ(list.itemData(2), 102u);

  // Type-ahead starts after the focused row and wraps.
  ASSERT_TRUE(input::key(d, kList, 'b'));
  EXPECT_EQ(list.firstSelected(), 0);
  ASSERT_TRUE(input::key(d, kList, 'B'));
  // From row 0 the search tries row 1 "Newsletters" and then finds "Build server" at row 2; the
  // 'b' before it found no match at row 3 and wrapped to "Boss" at row 0. Case is ignored.
  EXPECT_EQ(list.firstSelected(), 2);
  ASSERT_TRUE(input::key(d, kList, VK_DOWN));
  EXPECT_EQ(list.firstSelected(), 3);

  // Deleting rows keeps the focus on the same row.
  list.deleteItem(0);
  // Row 3 "Family" became row 2 when row 0 went, and the focus moved with it.
  EXPECT_EQ(list.focusedRow(), 2);
  EXPECT_EQ(list.itemText(2, 0), u"Family");
  // There is no row 9, so the setter reports failure instead of adding a row.
  EXPECT_FALSE(list.setStateImage(9, 1));

  bool sawKeyDown = false;
  for (const auto& n : d.notes) sawKeyDown |= n.code == NotifyCode::KeyDown && n.key == 'B';
  EXPECT_TRUE(sawKeyDown);
  d.destroy();
}

TEST(ListView, VirtualRowsAskForTheirTextOnceAndScroll) {
  TestDriver driver;
  ListsDialog d;
  ASSERT_TRUE(d.create());
  ListView& entries = d.listView(kVirtual);
  entries.setVirtualItemCount(1000);
  EXPECT_EQ(entries.itemCount(), 1000);
  EXPECT_EQ(entries.itemText(27), u"Entry B");
  EXPECT_EQ(entries.itemText(27), u"Entry B");
  EXPECT_EQ(d.dispInfoAsked[27], 1);  // stored after the first answer
  EXPECT_EQ(entries.itemImage(27), 1);

  // 491 = 500 − 10 + 1, the top row that makes row 500 the last visible one. Scrolling back 91
  // rows gives 400, and an oversized scroll stops at 1000 − 10 = 990.
  EXPECT_EQ(entries.visibleRowCount(), 10);
  entries.ensureVisible(500);
  EXPECT_EQ(entries.topIndex(), 491);
  entries.scroll(entries.rowHeight() * -91);
  EXPECT_EQ(entries.topIndex(), 400);
  entries.scroll(entries.rowHeight() * 5000);
  EXPECT_EQ(entries.topIndex(), 990);
  // Row 991 sits one row below the top row 990.
  EXPECT_EQ(entries.itemRect(991).top, entries.rowHeight());

  // This list does its own search no more: keys only reach the dialog.
  ASSERT_TRUE(input::key(d, kVirtual, 'E'));
  EXPECT_EQ(entries.firstSelected(), -1);
  ASSERT_EQ(d.notes.back().code, NotifyCode::KeyDown);
  EXPECT_EQ(d.notes.back().key, static_cast<UINT>('E'));
  d.destroy();
}

TEST(TreeView, InsertWalkStateImagesExpandAndSpace) {
  TestDriver driver;
  ListsDialog d;
  ASSERT_TRUE(d.create());
  TreeView& tree = d.treeView(kTree);
  TreeItem inbox = tree.insertItem(kTreeRoot, u"Inbox", 1, 2);
  TreeItem work = tree.insertItem(inbox, u"Work", 2, 1);
  TreeItem projects = tree.insertItem(work, u"Projects", 3, 1);
  TreeItem sent = tree.insertItem(kTreeRoot, u"Sent", 4, 2);
  TreeItem home = tree.insertItem(inbox, u"Home", 5, 2);
  // An unknown parent yields item 0 and inserts nothing, as depthFirst shows.
  EXPECT_EQ(tree.insertItem(999, u"orphan"), 0u);
  EXPECT_EQ(tree.depthFirst(), (std::vector<TreeItem>{inbox, work, projects, home, sent}));
  EXPECT_EQ(tree.depth(projects), 2);
  EXPECT_EQ(tree.itemData(home), 5u);

  // Until Inbox is expanded, only top-level items count as shown, and indices in input calls refer
  // to this shown order.
  EXPECT_EQ(input::shownTreeItems(tree), (std::vector<TreeItem>{inbox, sent}));
  ASSERT_TRUE(input::expand(d, kTree, 0));
  EXPECT_EQ(input::shownTreeItems(tree), (std::vector<TreeItem>{inbox, work, home, sent}));
  EXPECT_FALSE(input::clickTreeStateIcon(d, kTree, projects));  // under a collapsed item

  ASSERT_TRUE(input::clickStateIcon(d, kTree, 1));  // Work
  EXPECT_EQ(tree.stateImage(work), 2);
  ASSERT_TRUE(input::select(d, kTree, 2));  // Home
  EXPECT_EQ(tree.selectedItem(), home);
  ASSERT_TRUE(input::key(d, kTree, VK_SPACE));
  EXPECT_EQ(tree.stateImage(home), 1);
  d.destroy();
}

TEST(ComboBox, DropListSelectionAndSearch) {
  TestDriver driver;
  ListsDialog d;
  ASSERT_TRUE(d.create());
  ComboBox& combo = d.comboBox(kCombo);
  combo.addString(u"Low");
  combo.addString(u"Normal");
  // Inserting at 0 shifts the others, giving None, Low, Normal.
  combo.insertString(0, u"None");
  EXPECT_EQ(combo.curSel(), -1);
  EXPECT_EQ(combo.text(), u"");
  // The text match ignores case, so "normal" picks index 2.
  ASSERT_TRUE(input::selectText(d, kCombo, u"normal"));
  EXPECT_EQ(combo.curSel(), 2);
  EXPECT_EQ(combo.text(), u"Normal");
  // Only indices 0 to 2 exist.
  EXPECT_FALSE(input::select(d, kCombo, 3));
  EXPECT_FALSE(combo.setCurSel(7));
  // A refused setCurSel still clears the selection.
  EXPECT_EQ(combo.curSel(), -1);
  combo.setCurSel(1);
  combo.deleteString(0);
  // Low was at index 1. Deleting None moves it to 0, and the selection follows it.
  EXPECT_EQ(combo.curSel(), 0);
  EXPECT_EQ(combo.findStringExact(u"LOW"), 0);
  d.destroy();
}

TEST(ProgressBar, RangePositionAndStep) {
  TestDriver driver;
  Dialog d(DialogTemplate(1, u"").add(ControlKind::ProgressBar, 1));
  ASSERT_TRUE(d.create());
  ProgressBar& bar = d.progressBar(1);
  bar.setRange(1, 100);
  // setRange pulls the old position into the new range, here up to its minimum 1.
  EXPECT_EQ(bar.pos(), 1);
  bar.setPos(250);
  // A position past the maximum is clamped to it.
  EXPECT_EQ(bar.pos(), 100);
  bar.setRange(0, 4);
  bar.setStep(1);
  bar.setPos(0);
  for (int i = 0; i < 3; ++i) bar.stepIt();
  EXPECT_EQ(bar.pos(), 3);
  // 3 steps over a range of 0 to 4 is 3/4, or 75.
  EXPECT_EQ(bar.percent(), 75);
  bar.stepIt();
  bar.stepIt();  // past the end: starts again
  // The position steps from 3 to 4, and the next step passes the maximum and wraps to 1, not 0.
  EXPECT_EQ(bar.pos(), 1);
  d.destroy();
}

}  // namespace
}  // namespace ui
