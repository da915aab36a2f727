// The folder selection dialog: the mail folders whose new mail is redirected
// to the handheld, as a tree with a check image per folder. The selection is
// kept in the mail system through the server's folder slots (22 and 23). In
// its silent mode the dialog never shows and applies the stored selection at
// once (with the sent-items folder selected when sent items are redirected).
#pragma once

#include <string>
#include <vector>

#include "kvn/server_call_table.h"
#include "ui/dialog.h"

namespace qvconfig {

class ApplicationController;

inline constexpr int kSelectFoldersTemplate = 116;
inline constexpr int kIdFoldersText = 1077;
inline constexpr int kIdFolderTree = 1078;
inline constexpr int kFolderKindSentItems = 4;
inline constexpr int kFolderImageClear = 1;
inline constexpr int kFolderImageSelected = 2;
// enumerateFolders: the folders cannot be listed now.
inline constexpr int kFoldersUnavailable = 1000;

using EnumerateFolders = int (*)(kvn::FolderNode* parent, kvn::FolderCallback cb, void* ctx);
using SetFolderSelected = int (*)(kvn::FolderNode* folder, bool redirect);

class SelectFoldersDialog final : public ui::Dialog {
 public:
  // Shown to the user; true when the selection was changed and written.
  static bool show(ApplicationController& controller, bool sentItemsSupported, int redirectFromSentItems,
                   EnumerateFolders enumerate, SetFolderSelected select);
  // Without a window; true when every folder state was written.
  static bool runSilent(ApplicationController& controller, bool sentItemsSupported,
                        EnumerateFolders enumerate, SetFolderSelected select);

  SelectFoldersDialog(ApplicationController& controller, bool silent, bool sentItemsSupported,
                      int redirectFromSentItems, EnumerateFolders enumerate, SetFolderSelected select);

  [[nodiscard]] bool changed() const { return _changed; }
  [[nodiscard]] bool writeFailed() const { return _writeFailed; }

 protected:
  bool onInitDialog() override;
  void onCommand(int id, ui::UINT code) override;
  void onNotify(ui::Notification& notification) override;
  void onOK() override;
  void onCancel() override;

 private:
  struct Level {
    SelectFoldersDialog* dialog;
    ui::TreeItem parent;
  };
  static int addFolder(void* context, const char16_t* name, int state, int kind, kvn::FolderNode* folder);
  int fill();
  void toggle(ui::TreeItem item);
  bool writeSelection();

  ApplicationController& _controller;
  bool _silent;
  bool _sentItemsSupported;
  int _redirectFromSentItems;
  EnumerateFolders _enumerate;
  SetFolderSelected _select;
  std::vector<kvn::FolderNode*> _folders;
  ui::TreeItem _sentItems = 0;
  bool _changed = false;
  bool _writeFailed = false;
};

}  // namespace qvconfig
