#include "quoted_text.h"

namespace qvstore {

std::string quotedOnOneLine(const std::string& text) {
  if (text.empty()) return "empty";
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += c == '\0' || c == '\n' || c == '\r' ? std::string(" / ") : std::string(1, c);
  }
  return "\"" + shown + "\"";
}

}  // namespace qvstore
