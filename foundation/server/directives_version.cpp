// Release numbers and ranges of the directives' "QVRelayVersion" attribute.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "kvn/directives.h"
#include "xml_text.h"

namespace kvn {
namespace {

// Strips leading and trailing whitespace as isspace sees it. The cast keeps bytes above 127 from
// reaching isspace as negative values.
std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Letters count 1..26 whatever their case, and anything else counts 0. So "5" orders before "5a",
// which orders before "5b".
std::uint8_t letterValue(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 1);
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A' + 1);
  return 0;
}

// Parts and letters over the first `count` parts, then any non-zero extra
// number of the longer version.
VersionOrder compareNumbers(const DirectivesVersion& a, const DirectivesVersion& b) {
  const int common = std::min(a.compareCount, b.compareCount);
  for (int i = 0; i < common; ++i) {
    if (a.parts[i] != b.parts[i])
      return a.parts[i] < b.parts[i] ? VersionOrder::kBefore : VersionOrder::kAfter;
    if (a.letters[i] != b.letters[i]) {
      return a.letters[i] < b.letters[i] ? VersionOrder::kBefore : VersionOrder::kAfter;
    }
  }
  // Extra parts decide only when they are non-zero: 1.2 equals 1.2.0 but comes before 1.2.1. The
  // letters of extra parts are never compared.
  for (int i = common; i < a.compareCount; ++i) {
    if (a.parts[i] != 0) return VersionOrder::kAfter;
  }
  for (int i = common; i < b.compareCount; ++i) {
    if (b.parts[i] != 0) return VersionOrder::kBefore;
  }
  return VersionOrder::kEqual;
}

}  // namespace

DirectivesVersion DirectivesVersion::parse(std::string_view text, int maxCompared) {
  DirectivesVersion version;
  version.text.assign(text);
  // Only a lowercase "0x" selects the hex form. The 32-bit number splits into two 16-bit parts,
  // and the text is rewritten in its padded form: "0x10002" gives parts 1 and 2 and the text
  // "0x00010002".
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x')) {
    const std::uint32_t number = xml::parseUnsigned32(text.substr(2), 16);
    version.isHex = true;
    version.parts[0] = static_cast<std::uint16_t>(number >> 16);
    version.parts[1] = static_cast<std::uint16_t>(number & 0xFFFFu);
    version.partCount = version.compareCount = 2;
    char hex[11];
    (void)std::snprintf(hex, sizeof hex, "0x%08X", number);
    version.text = hex;
    return version;
  }
  std::size_t pos = 0;
  // Each part is digits, optional spaces and an optional letter, followed by whatever comes before
  // the next '.'. Parsing stops when a part does not start with a digit, when no dot follows, or
  // when parts is full.
  while (version.partCount < static_cast<int>(version.parts.size()) && pos < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[pos]))) break;
    std::uint32_t number = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      number = std::min<std::uint32_t>(number * 10 + static_cast<std::uint32_t>(text[pos] - '0'), 0xFFFFFFu);
      ++pos;
    }
    while (pos < text.size() && text[pos] == ' ') ++pos;
    std::uint8_t letter = 0;
    if (pos < text.size()) letter = letterValue(text[pos]);
    version.parts[version.partCount] = static_cast<std::uint16_t>(number);
    version.letters[version.partCount] = letter;
    ++version.partCount;
    const std::size_t dot = text.find('.', pos);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // A non-negative maxCompared below the part count limits comparison to the leading parts: with
  // 2, the versions 9.0.1 and 9.0.5 compare equal.
  version.compareCount =
      (maxCompared >= 0 && maxCompared < version.partCount) ? maxCompared : version.partCount;
  return version;
}

VersionOrder compareVersions(const DirectivesVersion& a, const DirectivesVersion& b) {
  // Two versions with no compared parts are matched by text only, giving either equal or not
  // comparable.
  if (a.compareCount == 0 && b.compareCount == 0) {
    return a.text == b.text ? VersionOrder::kEqual : VersionOrder::kNotComparable;
  }
  // Hex versions are only equal or not comparable to each other. A hex version sorts before a
  // dotted version that has parts, and after one that has none.
  if (a.isHex && b.isHex) {
    return a.parts[0] == b.parts[0] && a.parts[1] == b.parts[1] ? VersionOrder::kEqual
                                                                : VersionOrder::kNotComparable;
  }
  if (a.isHex) return b.partCount > 0 ? VersionOrder::kBefore : VersionOrder::kAfter;
  if (b.isHex) return a.partCount > 0 ? VersionOrder::kAfter : VersionOrder::kBefore;
  return compareNumbers(a, b);
}

bool DirectivesVersionRange::parse(std::string_view text, DirectivesVersionRange& out) {
  out = DirectivesVersionRange{};
  // The brackets are the first '[' or '(' and the last ']' or ')', so any text outside them is
  // ignored. Square brackets make an end inclusive, round ones exclusive.
  const std::size_t open = text.find_first_of("[(");
  const std::size_t close = text.find_last_of("])");
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return false;
  const std::string_view inner = text.substr(open + 1, close - open - 1);
  const std::size_t comma = inner.find(',');
  const std::string_view lower = trimSpaces(inner.substr(0, comma));
  // An empty side keeps kind kNone, which leaves that end open: "[9.0,)" means 9.0 or later.
  // "[9.0]" has no comma, so it sets only an inclusive lower bound.
  const std::string_view upper =
      comma == std::string_view::npos ? std::string_view() : trimSpaces(inner.substr(comma + 1));
  if (!lower.empty()) {
    out.lowerKind = text[open] == '[' ? kInclusive : kExclusive;
    out.lower = DirectivesVersion::parse(lower);
  }
  if (!upper.empty()) {
    out.upperKind = text[close] == ']' ? kInclusive : kExclusive;
    out.upper = DirectivesVersion::parse(upper);
  }
  return true;
}

// kNotComparable fails both tests, so a version that cannot be compared with a set bound is
// outside the range.
bool DirectivesVersionRange::contains(const DirectivesVersion& version) const {
  if (lowerKind != kNone) {
    const VersionOrder order = compareVersions(version, lower);
    const bool above =
        order == VersionOrder::kAfter || (lowerKind == kInclusive && order == VersionOrder::kEqual);
    if (!above) return false;
  }
  if (upperKind != kNone) {
    const VersionOrder order = compareVersions(version, upper);
    const bool below =
        order == VersionOrder::kBefore || (upperKind == kInclusive && order == VersionOrder::kEqual);
    if (!below) return false;
  }
  return true;
}

}  // namespace kvn
