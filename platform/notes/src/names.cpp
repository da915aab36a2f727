// Hierarchical names: abbreviation and canonicalisation.
#include <string>
#include <vector>

#include "internal.h"
#include "notes/security.h"
#include "state.h"

namespace notes {

using namespace detail;

namespace {

// Splits at every slash, keeping empty parts: "a//b" gives "a", "", "b", and an empty name gives
// one empty part.
std::vector<std::string> splitParts(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    auto slash = name.find('/', start);
    parts.emplace_back(
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The label of a part ("CN" of "cn=Jane"), empty when it has none.
std::string labelOf(const std::string& part) {
  auto eq = part.find('=');
  // A label is one or two ASCII letters before the first '='; "OU=Sales" gives "OU", while
  // "Name=x" and "=x" give none.
  if (eq == std::string::npos || eq == 0 || eq > 2) return {};
  std::string label = part.substr(0, eq);
  for (char c : label) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return {};
  }
  return label;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

STATUS deliver(const std::string& text, char* retName, WORD retSize, WORD* retLength) {
  if (retName == nullptr || retSize == 0) return ERR_INVALID_ARGUMENT;
  // Room is needed for the text and a terminator, so a 5-byte name needs retSize 6 or more.
  if (text.size() >= retSize) return ERR_BUFFER_TOO_SMALL;
  copyOut(text, retName, retSize, retLength);
  return NOERROR;
}

}  // namespace

namespace detail {

std::string abbreviateName(std::string_view name) {
  auto parts = splitParts(name);
  for (auto& part : parts) {
    std::string label = labelOf(part);
    // Drops the label and its '=', so "CN=Jane/O=Acme" becomes "Jane/Acme"; parts without a label
    // are left as they are.
    if (!label.empty()) part = part.substr(label.size() + 1);
  }
  return join(parts);
}

std::string canonicalizeName(std::string_view name) {
  // A single plain name with no slash and no '=' is returned unchanged.
  if (name.find('/') == std::string_view::npos && name.find('=') == std::string_view::npos) {
    return std::string(name);
  }
  auto parts = splitParts(name);
  size_t n = parts.size();
  // The last part is a country only when there are at least three parts and it is an unlabelled
  // two-character part: "Jane/Sales/Acme/US" becomes "CN=Jane/OU=Sales/O=Acme/C=US", and
  // "Jane/Acme" becomes "CN=Jane/O=Acme".
  bool hasCountry = n >= 3 && labelOf(parts[n - 1]).empty() && parts[n - 1].size() == 2;
  size_t orgIndex = hasCountry ? n - 2 : n - 1;
  for (size_t i = 0; i < n; ++i) {
    std::string label = labelOf(parts[i]);
    if (!label.empty()) {
      // An existing label is only upper-cased; its value and the part's position are left alone.
      for (size_t k = 0; k < label.size(); ++k) {
        char& c = parts[i][k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      continue;
    }
    const char* assigned =
        i == 0 ? "CN=" : (hasCountry && i == n - 1 ? "C=" : (i == orgIndex ? "O=" : "OU="));
    parts[i] = assigned + parts[i];
  }
  return join(parts);
}

}  // namespace detail

STATUS DNAbbreviate(DWORD /*flags*/, const char* /*templateName*/, const char* name, char* retName,
                    WORD retSize, WORD* retLength) {
  Call call("DNAbbreviate");
  if (call.failed()) return call.status();
  if (name == nullptr) return ERR_INVALID_ARGUMENT;
  return deliver(abbreviateName(name), retName, retSize, retLength);
}

STATUS DNCanonicalize(DWORD /*flags*/, const char* /*templateName*/, const char* name, char* retName,
                      WORD retSize, WORD* retLength) {
  Call call("DNCanonicalize");
  if (call.failed()) return call.status();
  if (name == nullptr) return ERR_INVALID_ARGUMENT;
  return deliver(canonicalizeName(name), retName, retSize, retLength);
}

}  // namespace notes
