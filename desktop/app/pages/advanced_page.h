// The Advanced page of the main property sheet: the address mail is
// redirected from, the plug-in's settings dialog, inbox-only or
// selected-folder redirection and saving sent mail.
#pragma once

#include <string>

#include "pages/desktop_page.h"

namespace qvconfig {

inline constexpr int kAdvancedPageTemplate = 112;
inline constexpr int kIdAdvancedTitle = 1031;
inline constexpr int kIdAddressLabel = 1032;
inline constexpr int kIdAddress = 1033;
inline constexpr int kIdOverrideAddress = 1034;
inline constexpr int kIdServerGroup = 1035;
inline constexpr int kIdServerText = 1036;
inline constexpr int kIdServerSettings = 1037;
inline constexpr int kIdServiceLabel = 1038;
inline constexpr int kIdServiceName = 1039;
inline constexpr int kIdRedirectionGroup = 1040;
inline constexpr int kIdInboxOnly = 1041;
inline constexpr int kIdSelectedFolders = 1042;
inline constexpr int kIdChooseFolders = 1043;
inline constexpr int kIdSentItemsText = 1044;
inline constexpr int kIdDoNotSaveSent = 1045;

class AdvancedPage final : public DesktopPage {
 public:
  AdvancedPage();

  void setAddress(std::u16string text, bool override, bool overrideSupported);
  // Without the override box checked the page shows the user's own address.
  void refreshAddress();
  void setInboxOnly(bool inboxOnly);
  void setSaveInSent(bool save, bool policyControlled);
  // The address in the ANSI code page.
  [[nodiscard]] std::string getAddress() const;
  // Checks an override address typed into its field and not checked yet, as
  // the field checks it when it loses the focus.
  void checkTypedAddress();
  // The text of the inbox-only choice (whether sent items go along).
  void setSentItemsText(std::u16string text);
  [[nodiscard]] const std::u16string& sentItemsText() const { return _sentItemsText; }

  [[nodiscard]] const std::u16string& address() const { return _address; }
  [[nodiscard]] bool overrideOn() const { return _override; }
  [[nodiscard]] bool overrideSupported() const { return _overrideSupported; }
  [[nodiscard]] bool doNotSave() const { return _doNotSave; }
  // 0 inbox only, 1 selected folders, -1 not known yet.
  [[nodiscard]] int redirectChoice() const { return _choice; }

 protected:
  bool onInitDialog() override;
  void onCommand(int id, ui::UINT code) override;
  void doDataExchange(ui::DataExchange& dx) override;

 private:
  void showAddressControls();
  void checkAddressField();
  void chooseRedirect(int choice, const char* logFormat, int labelId);

  std::u16string _address;
  bool _override = false;
  bool _overrideSupported = false;
  bool _doNotSave = false;
  bool _savePolicy = false;
  int _choice = -1;
  std::u16string _sentItemsText;
};

}  // namespace qvconfig
