// The Advanced page's controller: the redirection address, folders and sent items.
#pragma once

#include <string>

#include "controllers/page_controller.h"

namespace qvconfig {

class AdvancedPage;

class AdvancedPC final : public PageController {
 public:
  using PageController::PageController;

  int load() override;
  int apply() override;
  void applyStored() override;
  void takeTypedText() override;
  // An override address the plug-in refused because it keeps a '?' shown for
  // characters of the stored one names the field.
  [[nodiscard]] std::u16string applyFailureText() override;
  [[nodiscard]] const char* helpTopic() const override { return "dm_QVConfig20.html"; }

  // The override address needs both of its slots (29 and 30).
  [[nodiscard]] bool overrideSupported() const;
  // The user's own address (slot 28); -1 when none was delivered.
  int fetchOwnAddress(std::u16string& address) const;
  // The plug-in's settings dialog (slot 4); true when it changed settings.
  bool showServerSettingsDialog();
  // The folder selection dialog; true when the user changed the selection.
  bool selectFolders();
  // With inbox-only redirection the folder selection is applied silently;
  // false when writing it failed.
  bool applyInboxOnly(const bool* inboxOnly);
  // The text of the page's first redirection choice: whether sent items are
  // redirected too. Only once start-up has completed.
  void updateSentItemsText();

 private:
  [[nodiscard]] AdvancedPage* advancedPage() const;
  [[nodiscard]] bool sentItemsSupported();
  int loadAddress();
  // The values the page was filled with (or last stored): an apply sends
  // only what differs from them.
  void keepShownValues();
  std::string _loadedOverride;
  bool _loadedInboxOnly = false;
  bool _loadedSave = false;
  // The last apply's address was refused as one that keeps a '?' shown for
  // characters the ANSI code page lacks.
  bool _addressShownWithLoss = false;
};

}  // namespace qvconfig
