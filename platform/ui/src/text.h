// UTF-8 forms of the toolkit's UTF-16 text for terminals and diagnostics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/codepage.h"
#include "win/visible_text.h"

namespace ui::detail {

inline std::string toUtf8(std::u16string_view text) { return win::ToNarrow(text, win::CP_UTF8).value_or(""); }
inline std::u16string fromUtf8(std::string_view text) {
  return win::ToWide(text, win::CP_UTF8).value_or(u"");
}

// A text as the terminal shows it: whatever it holds (a name from a file, a
// store or a device), its control characters are drawn as escapes and never
// reach the terminal as controls.
inline std::string visible(std::u16string_view text) { return win::VisibleText(text); }
inline std::string visible(std::string_view utf8) { return win::VisibleText(utf8); }

// A text of several lines as the lines the terminal shows: split at each line
// feed (a carriage return before it goes with it), each line visible.
inline std::vector<std::string> visibleLines(std::u16string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find(u'\n');
    std::u16string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    lines.push_back(visible(line));
    text.remove_prefix(end == std::u16string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace ui::detail
