// Saving the plug-in's local settings from a dialog: a save the registry
// refuses (a full disk, no access) is logged and shown, so a dialog never
// goes on as if the user's choice were kept.
#pragma once

#include "qvnotes/notes_local_settings.h"
#include "win/types.h"

namespace qvnotes::dialogs {

// True when `settings` were stored; otherwise logs LM_6503 and shows the
// "could not be saved" warning owned by `owner`.
[[nodiscard]] bool saveSettingsOrWarn(win::HWND owner, win::HMODULE locale,
                                      const NotesLocalSettings& settings);

}  // namespace qvnotes::dialogs
