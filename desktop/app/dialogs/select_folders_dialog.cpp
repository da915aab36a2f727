/*
 * Lists the mail folders as a tree with a check image per folder and writes each folder's state
 * through the select callback on OK. fill starts a recursive enumeration: addFolder inserts each
 * folder under its Level's parent item, then enumerates that folder's children with a new Level.
 * _folders maps each item's data index back to the folder handle. show reports whether the
 * selection was written, and runSilent hides the window, posts OK once the tree is filled, and
 * reports whether every write succeeded.
 */
#include "dialogs/select_folders_dialog.h"

#include "controllers/application_controller.h"
#include "qvlog/Log.h"
#include "ui/services.h"

namespace qvconfig {
namespace {

constexpr char kHelpTopic[] = "dm_QVConfig22.html";

}  // namespace

bool SelectFoldersDialog::show(ApplicationController& controller, bool sentItemsSupported,
                               int redirectFromSentItems, EnumerateFolders enumerate,
                               SetFolderSelected select) {
  SelectFoldersDialog dialog(controller, false, sentItemsSupported, redirectFromSentItems, enumerate, select);
  (void)dialog.runModal(controller.mainWindow());
  return dialog.changed();
}

bool SelectFoldersDialog::runSilent(ApplicationController& controller, bool sentItemsSupported,
                                    EnumerateFolders enumerate, SetFolderSelected select) {
  SelectFoldersDialog dialog(controller, true, sentItemsSupported, 0, enumerate, select);
  (void)dialog.runModal(controller.mainWindow());
  return !dialog.writeFailed();
}

SelectFoldersDialog::SelectFoldersDialog(ApplicationController& controller, bool silent,
                                         bool sentItemsSupported, int redirectFromSentItems,
                                         EnumerateFolders enumerate, SetFolderSelected select)
    : ui::Dialog(ui::DialogTemplate(kSelectFoldersTemplate, u"")
                     .add(ui::ControlKind::Static, kIdFoldersText)
                     .add(ui::ControlKind::TreeView, kIdFolderTree)
                     .add(ui::ControlKind::Button, ui::IDOK, u"", ui::Style::DefaultButton)
                     .add(ui::ControlKind::Button, ui::IDCANCEL)
                     .add(ui::ControlKind::Button, ui::IDHELP)),
      _controller(controller),
      _silent(silent),
      _sentItemsSupported(sentItemsSupported),
      _redirectFromSentItems(redirectFromSentItems),
      _enumerate(enumerate),
      _select(select) {}

bool SelectFoldersDialog::onInitDialog() {
  if (_silent) {
    Dialog::show(false);
    setShowRequestsDropped(true);
  }
  setCaption(_controller.getString(2900));
  setItemText(kIdFoldersText, _controller.getString(2901));
  setItemText(ui::IDOK, _controller.getString(1000));
  setItemText(ui::IDCANCEL, _controller.getString(1001));
  setItemText(ui::IDHELP, _controller.getString(1002));
  enableItem(ui::IDOK, false);

  const int result = fill();
  if (result != 0) {
    // Only kFoldersUnavailable shows the warning, in silent mode too. Other nonzero codes are only
    // logged.
    if (result == kFoldersUnavailable) (void)_controller.messageBox(4003, ui::MB_OK | ui::MB_ICONWARNING);
    Log(qvlog::kLogInfo, "LM_0290\tThe mail folders could not be listed.  Error code: %d", result);
    // Nothing was written; a silent run that could not list the folders has nothing to apply.
    endDialog(ui::IDCANCEL);
    return true;
  }
  ui::TreeView& tree = treeView(kIdFolderTree);
  // Only the first top-level folder is expanded.
  if (const ui::TreeItem first = tree.firstChild(ui::kTreeRoot); first != 0) (void)tree.expand(first);
  // The silent run presses OK itself, so the states as listed are written without user input.
  if (_silent) (void)postCommand(ui::IDOK);
  return true;
}

int SelectFoldersDialog::fill() {
  // The root Level inserts under kTreeRoot. A null parent is passed to start at the top-level
  // folders.
  Level root{this, ui::kTreeRoot};
  return _enumerate(nullptr, &SelectFoldersDialog::addFolder, &root);
}

int SelectFoldersDialog::addFolder(void* context, const char16_t* name, int state, int kind,
                                   kvn::FolderNode* folder) {
  const auto& level = *static_cast<Level*>(context);
  SelectFoldersDialog& self = *level.dialog;
  // -1 goes back to the enumerator for a folder with no handle or no name.
  if (folder == nullptr || name == nullptr || *name == u'\0') return -1;
  // Sent items that cannot be redirected are left out with their subfolders;
  // the other folders are listed on.
  if (kind == kFolderKindSentItems && !self._sentItemsSupported) return 0;
  // Only states 1 and 2 keep their check image. Any other state gives image 0, and toggle and
  // writeSelection skip those items.
  int image = state == kFolderImageSelected ? kFolderImageSelected
              : state == kFolderImageClear  ? kFolderImageClear
                                            : 0;
  // Example: a sent-items folder reported with state 1 while redirectFromSentItems is 1 is shown
  // as image 2 (selected).
  if (kind == kFolderKindSentItems && (self._silent || self._redirectFromSentItems != 0)) {
    image = kFolderImageSelected;
  }
  ui::TreeView& tree = self.treeView(kIdFolderTree);
  // Items keep the index of their folder's handle.
  const ui::TreeItem item = tree.insertItem(level.parent, name, self._folders.size(), image);
  // A failed insert ends the enumeration with -3, and the folder is not recorded.
  if (item == 0) return -3;
  self._folders.push_back(folder);
  // With several sent-items folders, the last one listed is the one tied to the redirect status.
  if (kind == kFolderKindSentItems) self._sentItems = item;
  Level children{&self, item};
  // The children's result is returned, so a failure anywhere below ends the whole fill with that
  // code.
  return self._enumerate(folder, &SelectFoldersDialog::addFolder, &children);
}

void SelectFoldersDialog::toggle(ui::TreeItem item) {
  ui::TreeView& tree = treeView(kIdFolderTree);
  const int image = tree.stateImage(item);
  // Items without a check image cannot be toggled. OK becomes enabled at the first real toggle.
  if (image != kFolderImageClear && image != kFolderImageSelected) return;
  (void)tree.setStateImage(item, image == kFolderImageSelected ? kFolderImageClear : kFolderImageSelected);
  enableItem(ui::IDOK, true);
}

void SelectFoldersDialog::onNotify(ui::Notification& notification) {
  if (notification.controlId != kIdFolderTree) return;
  const bool clickedImage =
      notification.code == ui::NotifyCode::Click && notification.hit == ui::HitArea::StateIcon;
  // A space key needs a focused item. A click on the state icon is passed through as reported.
  const bool spacePressed = notification.code == ui::NotifyCode::KeyDown &&
                            notification.key == ui::VK_SPACE && notification.item != 0;
  if (clickedImage || spacePressed) toggle(notification.item);
}

void SelectFoldersDialog::onCommand(int id, ui::UINT code) {
  if (id == ui::IDHELP && code == ui::BN_CLICKED) {
    _controller.showHelpTopic(kHelpTopic, hwnd());
    return;
  }
  Dialog::onCommand(id, code);
}

bool SelectFoldersDialog::writeSelection() {
  ui::TreeView& tree = treeView(kIdFolderTree);
  // Items are written in depth-first order and the loop stops at the first failure, so later
  // folders keep their old state.
  for (const ui::TreeItem item : tree.depthFirst()) {
    const int image = tree.stateImage(item);
    if (image == 0) continue;
    const bool selected = image == kFolderImageSelected;
    kvn::FolderNode* folder = _folders.at(tree.itemData(item));
    const int result = _select(folder, selected);
    // The redirect status is sent before the folder's own result is checked, even when that write
    // failed.
    if (item == _sentItems) {
      (void)_controller.callSlot(_controller.serverTable().setServerStatusRedirectFromSentItems,
                                 "setServerStatusRedirectFromSentItems", selected ? 1 : 0);
    }
    if (result != 0) {
      Log(qvlog::kLogInfo, "LM_0291\tSaving the folder selection failed.  Error code: %d", result);
      return false;
    }
  }
  return true;
}

void SelectFoldersDialog::onOK() {
  ui::TreeView& tree = treeView(kIdFolderTree);
  if (!_silent) {
    bool any = false;
    for (const ui::TreeItem item : tree.depthFirst())
      any = any || tree.stateImage(item) == kFolderImageSelected;
    // With no folder selected, the dialog stays open unless the user answers Yes.
    if (!any && _controller.messageBox(2905, ui::MB_YESNO | ui::MB_ICONWARNING) != ui::IDYES) return;
  }
  if (!writeSelection()) {
    _writeFailed = true;
    if (!_silent) (void)_controller.messageBox(2906, ui::MB_OK | ui::MB_ICONERROR);
    // _changed stays false, so show reports false after a failed write.
    endDialog(ui::IDABORT);
    return;
  }
  _changed = true;
  endDialog(ui::IDOK);
}

void SelectFoldersDialog::onCancel() {
  _changed = false;
  endDialog(ui::IDCANCEL);
}

}  // namespace qvconfig
