// UTF-8 forms of the toolkit's UTF-16 text for terminals and diagnostics.
#pragma once

#include <string>
#include <string_view>

#include "win/codepage.h"

namespace ui::detail {

inline std::string toUtf8(std::u16string_view text) { return win::ToNarrow(text, win::CP_UTF8).value_or(""); }
inline std::u16string fromUtf8(std::string_view text) {
  return win::ToWide(text, win::CP_UTF8).value_or(u"");
}

}  // namespace ui::detail
