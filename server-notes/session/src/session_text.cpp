/*
 * Text helpers for session setup. One drops every entry equal to kSiblingAddin from a
 * comma-separated list. The other builds an Account-form selection formula for a user name.
 */
#include "qvnotes/session_text.h"

#include <vector>

namespace qvnotes {

std::optional<std::string> withoutSiblingAddin(const std::string& addins) {
  std::vector<std::string> kept;
  bool removed = false;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = addins.find(',', start);
    // Empty entries are kept as they are, so "a,,b" keeps its empty middle entry.
    std::string entry = addins.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (entry == kSiblingAddin) {
      removed = true;
    } else {
      kept.push_back(std::move(entry));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // nullopt means nothing was removed. For example, "a,X,b" with X the sibling add-in gives "a,b".
  if (!removed) return std::nullopt;
  std::string result;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) result += ',';
    result += kept[i];
  }
  return result;
}

std::optional<std::u16string> accountSelectionFormula(const std::u16string& userName) {
  if (userName.empty()) return std::nullopt;
  std::u16string formula = u"Form = \"Account\" & UserName = \"";
  for (char16_t ch : userName) {
    // A NUL or line break refuses the whole name. A quote or backslash gets a backslash before it,
    // so the name stays inside one string literal.
    if (ch == u'\0' || ch == u'\n' || ch == u'\r') return std::nullopt;
    if (ch == u'"' || ch == u'\\') formula += u'\\';
    formula += ch;
  }
  formula += u'"';
  return formula;
}

}  // namespace qvnotes
