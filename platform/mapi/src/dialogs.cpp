// MAPI's own dialogs: the profile chooser of MAPILogonEx and the address
// dialog of IAddrBook::Address. A test installs its answers with
// mapi::testing; otherwise the dialogs open through platform/ui, where the
// console front end or a test driver answers them.
#include <mutex>

#include "objects.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "values.h"

namespace mapi::detail {
namespace {

// Guards the two test hooks below, which the setters write and the dialog calls copy.
std::mutex g_hookLock;
testing::ProfileChooser g_chooser;
testing::AddressPicker g_picker;

// The UI parameter is the owner window's handle, passed as an integer.
win::HWND ownerOf(ULONG_PTR uiParam) {
  return reinterpret_cast<win::HWND>(uiParam);  // NOLINT(performance-no-int-to-ptr)
}

class ProfileChooserDialog final : public ui::Dialog {
 public:
  explicit ProfileChooserDialog(const std::vector<std::string>& profiles)
      : Dialog(ui::DialogTemplate{testing::kProfileChooserDialog, u"Choose Profile"}
                   .add(ui::ControlKind::Static, 1000, u"Profile Name:")
                   .add(ui::ControlKind::ComboBox, testing::kProfileList)
                   .add(ui::ControlKind::Button, ui::IDOK, u"OK", ui::Style::DefaultButton)
                   .add(ui::ControlKind::Button, ui::IDCANCEL, u"Cancel")),
        _profiles(profiles) {}

  // Set only by onOK, so it stays empty unless OK ended the dialog with a profile selected.
  std::optional<std::string> chosen;

 protected:
  bool onInitDialog() override {
    for (const auto& name : _profiles) comboBox(testing::kProfileList).addString(wideOfUtf8(name));
    // The first profile starts selected so OK works at once; with no profiles OK returns without
    // endDialog and the dialog stays open.
    if (!_profiles.empty()) comboBox(testing::kProfileList).setCurSel(0);
    return true;
  }
  void onOK() override {
    const int at = comboBox(testing::kProfileList).curSel();
    if (at < 0 || at >= static_cast<int>(_profiles.size())) return;  // nothing chosen yet
    chosen = _profiles[static_cast<std::size_t>(at)];
    endDialog(ui::IDOK);
  }

 private:
  std::vector<std::string> _profiles;
};

class AddressDialog final : public ui::Dialog {
 public:
  explicit AddressDialog(const testing::AddressRequest& request)
      : Dialog(ui::DialogTemplate{testing::kAddressDialog,
                                  request.caption.empty() ? u"Select Names" : wideOfUtf8(request.caption)}
                   .add(ui::ControlKind::ListView, testing::kAddressDirectory)
                   .add(ui::ControlKind::Button, testing::kAddressAddButton,
                        request.wellTitle.empty() ? u"To ->" : wideOfUtf8(request.wellTitle))
                   .add(ui::ControlKind::ListView, testing::kAddressWell)
                   .add(ui::ControlKind::Button, ui::IDOK, u"OK", ui::Style::DefaultButton)
                   .add(ui::ControlKind::Button, ui::IDCANCEL, u"Cancel")),
        _request(request) {}

  std::vector<std::string> chosen;

 protected:
  bool onInitDialog() override {
    ui::ListView& directory = listView(testing::kAddressDirectory);
    directory.insertColumn(0, u"Name", 160);
    directory.insertColumn(1, u"E-mail Address", 200);
    for (std::size_t i = 0; i < _request.entries.size(); ++i) {
      int row = directory.insertItem(static_cast<int>(i), wideOfUtf8(_request.entries[i].displayName));
      directory.setItemText(row, 1, wideOfUtf8(_request.entries[i].smtpAddress));
      // Each item carries its index in request.entries, so a selected row maps back to its entry
      // whatever the list shows.
      directory.setItemData(row, i);
    }
    listView(testing::kAddressWell).insertColumn(0, u"Name", 200);
    return true;
  }
  void onCommand(int id, win::UINT code) override {
    if (id != testing::kAddressAddButton) {
      Dialog::onCommand(id, code);
      return;
    }
    ui::ListView& directory = listView(testing::kAddressDirectory);
    // Each add-button command appends the selected rows, so an entry added twice is picked twice,
    // and picks keep the order of adding.
    for (int row : directory.selectedRows()) {
      const auto index = directory.itemData(row);
      _picked.push_back(index);
      listView(testing::kAddressWell).insertItem(1 << 30, wideOfUtf8(_request.entries[index].displayName));
    }
  }
  void onOK() override {
    // The picked entries are returned by distinguished name, in picked order.
    for (auto index : _picked) chosen.push_back(_request.entries[index].distinguishedName);
    endDialog(ui::IDOK);
  }

 private:
  testing::AddressRequest _request;
  std::vector<std::uintptr_t> _picked;
};

}  // namespace

std::optional<std::string> chooseProfile(ULONG_PTR uiParam, const std::vector<std::string>& profiles) {
  testing::ProfileChooser chooser;
  {
    std::lock_guard guard(g_hookLock);
    // The hook is copied under the lock and called after it is released, so a hook may itself set
    // hooks without deadlock, and a slow hook blocks no setter.
    chooser = g_chooser;
  }
  // With a hook installed no dialog opens, and the hook's answer is returned as it is.
  if (chooser) return chooser(uiParam, profiles);
  ProfileChooserDialog dialog(profiles);
  // Cancel or any end other than IDOK answers nullopt; otherwise chosen was set by onOK.
  if (dialog.runModal(ownerOf(uiParam)) != ui::IDOK) return std::nullopt;
  return dialog.chosen;
}

std::optional<std::vector<std::string>> pickAddresses(ULONG_PTR uiParam,
                                                      const testing::AddressRequest& request) {
  testing::AddressPicker picker;
  {
    std::lock_guard guard(g_hookLock);
    picker = g_picker;
  }
  if (picker) return picker(uiParam, request);
  AddressDialog dialog(request);
  // A cancelled address dialog gives nullopt, while OK with nothing picked gives an empty list.
  if (dialog.runModal(ownerOf(uiParam)) != ui::IDOK) return std::nullopt;
  return dialog.chosen;
}

}  // namespace mapi::detail

namespace mapi::testing {

void setProfileChooser(ProfileChooser chooser) {
  std::lock_guard guard(detail::g_hookLock);
  // A hook that tests false, such as an empty one, makes chooseProfile open its dialog again.
  detail::g_chooser = std::move(chooser);
}

void setAddressPicker(AddressPicker picker) {
  std::lock_guard guard(detail::g_hookLock);
  detail::g_picker = std::move(picker);
}

}  // namespace mapi::testing
