/*
 * Conversions for text bound for the ANSI code page: an exact conversion that refuses rather than
 * substitutes, plus fitting a field name into a locale message.
 */
#include "pages/ansi_text.h"

#include "kvn/text_convert.h"

namespace qvconfig {

std::optional<std::string> toAnsiExactly(std::u16string_view text) {
  std::string narrow;
  if (!kvn::wideToMultiByteExactly(text.data(), static_cast<int>(text.size()), narrow, 0))
    return std::nullopt;
  return narrow;
}

std::u16string withFieldName(std::u16string format, std::u16string_view field) {
  // Only the first "%s" is replaced; a format without one is returned unchanged.
  if (const std::size_t at = format.find(u"%s"); at != std::u16string::npos) format.replace(at, 2, field);
  return format;
}

std::u16string fieldName(std::u16string label) {
  while (!label.empty() && (label.back() == u':' || label.back() == u' ')) label.pop_back();
  return label;
}

}  // namespace qvconfig
