#include "quoted_text.h"

#include <cstdio>

#include "win/utf.h"
#include "win/visible_text.h"

namespace qvstore {

std::string quotedOnOneLine(const std::string& text) {
  if (text.empty()) return "empty";
  std::string joined;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined += c == '\0' || c == '\n' || c == '\r' ? std::string(" / ") : std::string(1, c);
  }
  return "\"" + win::VisibleText(joined) + "\"";
}

std::string shownOnOneLine(const std::string& text) { return win::VisibleText(text); }

std::string jsonForTerminal(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  const auto* s = reinterpret_cast<const unsigned char*>(json.data());
  const auto* end = s + json.size();
  while (s < end) {
    char32_t c = 0;
    const int n = win::utf::decodeUtf8(s, end, c);
    const int length = n > 0 ? n : 1;
    // C0 controls never stand raw in a string of the dump (the writer escapes
    // them); outside strings they are its own line breaks and indents.
    if (n > 0 && c >= 0x20 && win::IsHiddenControl(c)) {
      char escape[16];
      (void)std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(reinterpret_cast<const char*>(s), static_cast<std::size_t>(length));
    }
    s += length;
  }
  return out;
}

}  // namespace qvstore
