/*
 * Parses XML held as narrow ANSI text and reads its values back as ANSI. Loading first converts
 * the whole text to UTF-8, then parses it with pugixml with DOCTYPE handling turned off, and
 * treats a malformed text as an empty document. valueOf and textContentOf turn the parser's UTF-8
 * back into ANSI through utf8ToAnsi. The number parsers work on plain strings and never touch the
 * parser.
 */
#include "xml_text.h"

#include <cctype>
#include <climits>

#include "kvn/server_log.h"
#include "kvn/text_convert.h"

namespace kvn::xml {
namespace {

constexpr win::UINT kUtf8CodePage = 65001;

// Tells a whitespace-only text from one with content, so that only the latter is logged when it
// fails to parse.
bool hasContent(std::string_view text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Text and CDATA below the element in document order; the walk is not
// recursive, so deep nesting in outside text cannot exhaust the stack.
struct TextCollector : pugi::xml_tree_walker {
  std::string text;
  // traverse calls this for the descendants, not for the element itself; for example,
  // <a>x<b>y</b><![CDATA[z]]></a> gives xyz.
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    return true;
  }
};

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 lies past every base, so a character that is not a letter or digit always ends the digits.
  return 99;
}

}  // namespace

std::string ansiToUtf8(std::string_view ansi, bool* ok) {
  std::u16string wide;
  std::string utf8;
  // Goes through UTF-16, reading the ANSI side with code page 0. If either step fails, the result
  // is empty and *ok is false.
  const bool converted = multiByteToWide(ansi.data(), static_cast<int>(ansi.size()), wide, 0) &&
                         wideToMultiByte(wide.data(), static_cast<int>(wide.size()), utf8, kUtf8CodePage);
  if (ok != nullptr) *ok = converted;
  return converted ? utf8 : std::string();
}

std::string utf8ToAnsi(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Lenient: ill-formed sequences (a character reference to a lone
  // surrogate, say) become U+FFFD rather than losing the whole value.
  std::u16string wide(utf8.size(), u'\0');
  // A UTF-16 buffer as long as the UTF-8 byte count always suffices, since each unit takes at
  // least one byte. The result code is ignored, and target marks how far conversion got.
  const auto* source = reinterpret_cast<const std::uint8_t*>(utf8.data());
  char16_t* target = wide.data();
  utf8ToUtf16(&source, source + utf8.size(), &target, wide.data() + wide.size());
  wide.resize(static_cast<std::size_t>(target - wide.data()));
  std::string ansi;
  if (!wideToMultiByte(wide.data(), static_cast<int>(wide.size()), ansi, 0)) return {};
  return ansi;
}

bool loadDocument(const char* ansiText, std::size_t length, pugi::xml_document& doc) {
  doc.reset();
  if (ansiText == nullptr || length == 0) return true;
  // ansiToUtf8 takes an int length, so a longer text is refused instead of being cut.
  if (length > static_cast<std::size_t>(INT_MAX)) {
    serverLog(4, "LM_5034\tXML Parser:: Failure occured while loading the XML document. Error=%d.", -1);
    return false;
  }
  bool converted = false;
  const std::string utf8 = ansiToUtf8(std::string_view(ansiText, length), &converted);
  if (!converted) {
    serverLog(4, "LM_5034\tXML Parser:: Failure occured while loading the XML document. Error=%d.", -1);
    return false;
  }
  // No DOCTYPE is kept or acted on and only the predefined entities and
  // character references are expanded.
  const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  const pugi::xml_parse_result result =
      doc.load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
  // Only these two statuses fail the load, and the logged number is the negated pugixml status.
  // Every other parse error is handled below as not well-formed.
  if (result.status == pugi::status_out_of_memory || result.status == pugi::status_internal_error) {
    doc.reset();
    serverLog(4, "LM_5034\tXML Parser:: Failure occured while loading the XML document. Error=%d.",
              -static_cast<int>(result.status));
    return false;
  }
  if (!result) {
    // A text that is not well-formed reads as an empty document: nothing
    // of a half-parsed tree may count.
    doc.reset();
    if (hasContent(utf8)) {
      serverLog(2, "LM_5039\tXML Parser:: The XML document is not well-formed: %s at offset %d.",
                result.description(), static_cast<int>(result.offset));
    }
  }
  return true;
}

std::string valueOf(const pugi::xml_attribute& attribute) { return utf8ToAnsi(attribute.value()); }

std::string textContentOf(const pugi::xml_node& element) {
  TextCollector collector;
  pugi::xml_node walked = element;
  // traverse is non-const, hence the copy; an xml_node is a handle, so no tree is copied.
  walked.traverse(collector);
  return utf8ToAnsi(collector.text);
}

std::int32_t parseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at INT_MAX + 1 keeps the 64-bit value from overflowing on long digit runs. It still
    // lets "-2147483648" come out as INT_MIN exactly, while "2147483648" clamps to INT_MAX.
    if (value > static_cast<std::int64_t>(INT_MAX) + 1) value = static_cast<std::int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(value);
}

std::uint32_t parseUnsigned32(std::string_view text, int base, std::size_t* endUsed) {
  if (endUsed != nullptr) *endUsed = 0;
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The prefix counts only when a hex digit follows it: "0x" alone parses under base 0 as the
  // octal "0", with endUsed at 1.
  const bool hexPrefix = i + 1 < text.size() && text[i] == '0' &&
                         (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
                         digitValue(text[i + 2]) < 16;
  if (base == 0) {
    base = hexPrefix ? 16 : (i < text.size() && text[i] == '0') ? 8 : 10;
  }
  if (base == 16 && hexPrefix) i += 2;
  const std::size_t digitsStart = i;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && digitValue(text[i]) < base; ++i) {
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(text[i]));
    // Clamping at each step keeps value times base within 64 bits.
    if (value > UINT32_MAX) {
      overflow = true;
      value = UINT32_MAX;
    }
  }
  if (i == digitsStart) return 0;
  // endUsed is the index after the last digit, so leading white space and the sign count: "  -5"
  // gives 4.
  if (endUsed != nullptr) *endUsed = i;
  if (overflow) return UINT32_MAX;
  const auto result = static_cast<std::uint32_t>(value);
  // A minus wraps modulo 2^32, so "-1" gives 4294967295. Overflow has already returned UINT32_MAX,
  // whatever the sign.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace kvn::xml
