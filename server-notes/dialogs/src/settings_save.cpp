/*
 * Saves the local settings and, when the registry refuses, logs LM_6503 and shows the "not saved"
 * warning before returning false.
 */
#include "settings_save.h"

#include "dialog_text.h"
#include "qvlog/Log.h"
#include "qvnotes/dialog_ids.h"

namespace qvnotes::dialogs {

bool saveSettingsOrWarn(win::HWND owner, win::HMODULE locale, const NotesLocalSettings& settings) {
  if (saveLocalSettings(settings)) return true;
  Log(qvlog::kLogFailure, "LM_6503\tThe Notes settings could not be saved in the registry.");
  warning(owner, locale, ids::kSettingsNotSaved);
  return false;
}

}  // namespace qvnotes::dialogs
