#include "qvnotes/session_text.h"

#include <vector>

namespace qvnotes {

std::optional<std::string> withoutSiblingAddin(const std::string& addins) {
  std::vector<std::string> kept;
  bool removed = false;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = addins.find(',', start);
    std::string entry = addins.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (entry == kSiblingAddin) {
      removed = true;
    } else {
      kept.push_back(std::move(entry));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!removed) return std::nullopt;
  std::string result;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) result += ',';
    result += kept[i];
  }
  return result;
}

std::optional<std::string> accountSelectionFormula(const std::string& userName) {
  if (userName.empty()) return std::nullopt;
  std::string formula = "Form = \"Account\" & UserName = \"";
  for (char ch : userName) {
    if (ch == '\0' || ch == '\n' || ch == '\r') return std::nullopt;
    if (ch == '"' || ch == '\\') formula += '\\';
    formula += ch;
  }
  formula += '"';
  return formula;
}

}  // namespace qvnotes
