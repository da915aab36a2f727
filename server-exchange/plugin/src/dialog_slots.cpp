// Slots 2 to 4: the address-book pickers and the profile settings dialog.
#include "exchange.h"
#include "kvn/string_ring.h"
#include "plugin_slots.h"
#include "qvexch/address_picker.h"
#include "qvexch/dialog_ids.h"
#include "qvexch/profile_settings_dialog.h"

namespace qvexch {

namespace {

// Routes the dialog interface to the MAPI helpers, using the plug-in's current session and its
// modules.
class MapiProfileDialogs final : public ProfileDialogs {
 public:
  int showSettingsDialog(win::HWND parent, const char16_t* confirmation) override {
    // The dialog is told only whether a session is held, not given the session itself.
    return showProfileSettingsDialog(plugin::currentSession() != nullptr, plugin::pluginModule(),
                                     plugin::localeModule(), parent, confirmation);
  }

  // When second is true the recipients caption and well texts are used, otherwise the senders
  // ones. Both are loaded from the locale module before the picker opens.
  int pickAddresses(win::HWND parent, bool second, kvn::TextCallback cb, void* ctx) override {
    kvn::LocaleStrings strings(1024);
    const std::u16string caption =
        strings.loadStringW(plugin::localeModule(), second ? ids::kRecipientsCaption : ids::kSendersCaption);
    const std::u16string well =
        strings.loadStringW(plugin::localeModule(), second ? ids::kRecipientsWell : ids::kSendersWell);
    return pickRecipients(plugin::currentSession(), cb, ctx, parent, caption.c_str(), well.c_str());
  }
};

}  // namespace

// A function-local static: it is made on first use and shared by every call.
ProfileDialogs& mapiProfileDialogs() {
  static MapiProfileDialogs dialogs;
  return dialogs;
}

}  // namespace qvexch
