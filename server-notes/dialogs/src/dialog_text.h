// Text helpers the plug-in's dialogs share: locale strings by id, native
// (ANSI) text to and from the dialogs' UTF-16, and the warning box.
#pragma once

#include <string>

#include "win/types.h"

namespace qvnotes::dialogs {

// The locale string `id` of `locale` ("" when there is none).
[[nodiscard]] std::u16string localeText(win::HMODULE locale, unsigned id);
[[nodiscard]] std::u16string toWide(const std::string& native);
[[nodiscard]] std::string toNative(const std::u16string& wide);
// The same; `held` tells whether the native code page holds every character
// (one it does not becomes '?').
[[nodiscard]] std::string toNative(const std::u16string& wide, bool& held);
// A box owned by `owner` with the text of `textId`, caption 2000, an
// exclamation icon and OK.
void warning(win::HWND owner, win::HMODULE locale, unsigned textId);

}  // namespace qvnotes::dialogs
