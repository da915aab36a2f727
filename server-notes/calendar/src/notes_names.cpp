// Cleaning and normalising names, attendee lists, and the wide-text helpers.
#include "qvnotes/notes_names.h"

#include <cctype>
#include <cwctype>

#include "notes/security.h"
#include "qvnotes/lmbcs_text.h"

namespace qvnotes {

namespace {

// Capacity of the buffer that DNCanonicalize writes the canonical name into; the same value is
// passed as its size limit.
constexpr notes::WORD kCanonicalBytes = 256;

bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }

char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool hasCanonicalLabel(std::u16string_view name) { return containsNoCase(name, u"CN="); }

}  // namespace

// Names under three characters are left untouched, so a bare pair of quotes survives. Example:
// quoted CN=X/O=Y@D loses its quotes and then @D, while a@b keeps its domain because it has
// neither CN= nor a slash.
void cleanNotesName(std::u16string& name) {
  if (name.size() < 3) return;
  if (isQuote(name.front()) && isQuote(name.back())) name = name.substr(1, name.size() - 2);
  if (auto at = name.find(u'@'); at != std::u16string::npos) {
    // A hierarchical name loses its Notes domain; an Internet address keeps
    // its own.
    if (hasCanonicalLabel(name) || name.find(u'/') != std::u16string::npos) name.erase(at);
  }
  // Anything from the first embedded NUL onward is dropped.
  if (auto nul = name.find(u'\0'); nul != std::u16string::npos) name.erase(nul);
}

// After cleaning there are three cases. A name with CN= is returned as is. A slash name is
// converted to LMBCS and canonicalised, keeping the cleaned form if that call fails. Any other
// name goes to lookupFullName.
std::u16string NormalizeName(std::u16string_view name) {
  std::u16string result(name);
  cleanNotesName(result);
  if (hasCanonicalLabel(result)) return result;
  if (result.find(u'/') != std::u16string::npos) {
    std::string abbreviated;
    wideToLMBCS(result.data(), static_cast<int>(result.size()), &abbreviated);
    char canonical[kCanonicalBytes] = {};
    notes::WORD length = 0;
    if (notes::DNCanonicalize(0, nullptr, abbreviated.c_str(), canonical, kCanonicalBytes, &length) ==
        notes::NOERROR) {
      lmbcsToWide(canonical, -1, &result);
    }
    return result;
  }
  // A flat name or an address: the cleaned form is what the directory is
  // asked for, so a quoted address and the same address unquoted agree.
  std::u16string cleaned = result;
  lookupFullName(cleaned, &result);
  return result;
}

std::u16string crlfToNul(const char16_t* text) {
  return text == nullptr ? std::u16string() : crlfToNul(std::u16string_view(text));
}

// Each CRLF pair and each lone LF becomes one NUL, while a lone CR is kept; e.g. a, CR, LF, b, LF,
// c gives a, NUL, b, NUL, c.
std::u16string crlfToNul(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      out.push_back(u'\0');
      ++i;
    } else if (text[i] == u'\n') {
      out.push_back(u'\0');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string toLowerString(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::u16string toLowerWide(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    // Surrogate halves have no case of their own.
    if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(c)));
  }
  return out;
}

// An empty part always matches; otherwise both sides are lowered per character with towlower, so
// the result follows the current C locale.
bool containsNoCase(std::u16string_view text, std::u16string_view part) {
  if (part.empty()) return true;
  return toLowerWide(text).find(toLowerWide(part)) != std::u16string::npos;
}

// Only A to Z are folded, so other letters must match exactly, and the lengths must be equal.
bool equalsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

// The wanted name and every stored name are normalised on each call, so the cost grows with the
// list. The first match wins.
AttendeeList::Names::iterator AttendeeList::Find(std::u16string_view name) {
  std::u16string wanted = NormalizeName(name);
  for (auto it = _names.begin(); it != _names.end(); ++it) {
    if (equalsAsciiNoCase(NormalizeName(*it), wanted)) return it;
  }
  return _names.end();
}

bool AttendeeList::Contains(std::u16string_view name) { return Find(name) != _names.end(); }

// Only the first matching entry is erased.
void AttendeeList::Remove(std::u16string_view name) {
  if (auto it = Find(name); it != _names.end()) _names.erase(it);
}

void AttendeeList::RemoveAll(const Names& names) {
  for (const std::u16string& name : names) Remove(name);
}

// Erasing returns the next iterator, so the loop advances only on kept entries; other is non-const
// because Contains is.
void AttendeeList::RetainOnly(AttendeeList& other) {
  for (auto it = _names.begin(); it != _names.end();) {
    it = other.Contains(*it) ? std::next(it) : _names.erase(it);
  }
}

// Each pushed name is in _names before the next check, so duplicates within names are added once.
void AttendeeList::AddMissing(const Names& names) {
  for (const std::u16string& name : names) {
    if (!Contains(name)) _names.push_back(name);
  }
}

}  // namespace qvnotes
