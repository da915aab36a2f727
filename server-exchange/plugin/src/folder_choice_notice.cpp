/*
 * Logs the dropped folder choice and shows the locale's warning box, with one OK button, over the
 * given window. A text that cannot be loaded is shown as empty rather than passed as null.
 */
#include "folder_choice_notice.h"

#include "kvn/string_ring.h"
#include "plugin_slots.h"
#include "qvexch/dialog_ids.h"
#include "qvlog/Log.h"
#include "ui/services.h"

namespace qvexch::plugin {

void reportDroppedFolderChoice(win::HWND parent) {
  Log(qvlog::kLogFailure, "LM_2094\tThe folder selection was not saved and has been dropped.");
  kvn::LocaleStrings strings(1024);
  const char16_t* message = strings.loadStringW(localeModule(), ids::kFolderChoiceNotSavedText);
  const char16_t* caption = strings.loadStringW(localeModule(), ids::kCaptionText);
  ui::messageBox(parent, message != nullptr ? message : u"", caption != nullptr ? caption : u"",
                 ui::MB_OK | ui::MB_ICONWARNING);
}

}  // namespace qvexch::plugin
