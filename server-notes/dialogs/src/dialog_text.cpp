/*
 * Turns locale string ids into UTF-16 text, converts between native multibyte strings and the
 * dialogs' UTF-16, and shows the shared warning box, whose text and caption both come from the
 * locale module. Empty input skips the converters and yields an empty string.
 */
#include "dialog_text.h"

#include "kvn/string_ring.h"
#include "kvn/text_convert.h"
#include "qvnotes/dialog_ids.h"
#include "ui/constants.h"
#include "ui/services.h"

namespace qvnotes::dialogs {

std::u16string localeText(win::HMODULE locale, unsigned id) {
  kvn::LocaleStrings strings(1024);
  return strings.loadStringW(locale, id);
}

std::u16string toWide(const std::string& native) {
  std::u16string wide;
  if (!native.empty()) kvn::multiByteToWide(native.data(), static_cast<int>(native.size()), wide, 0);
  return wide;
}

std::string toNative(const std::u16string& wide) {
  std::string native;
  if (!wide.empty()) kvn::wideToMultiByte(wide.data(), static_cast<int>(wide.size()), native, 0);
  return native;
}

std::string toNative(const std::u16string& wide, bool& held) {
  std::string native;
  // Unlike the one-argument overload, empty input still reaches the converter, so `held` is always
  // assigned.
  held = kvn::wideToMultiByteExactly(wide.data(), static_cast<int>(wide.size()), native, 0);
  return native;
}

void warning(win::HWND owner, win::HMODULE locale, unsigned textId) {
  ui::messageBox(owner, localeText(locale, textId), localeText(locale, ids::kCaptionText),
                 ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

}  // namespace qvnotes::dialogs
