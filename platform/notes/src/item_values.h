// Building and reading item values (type word first), shared by the item
// calls and the rich-text conversions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notes/global.h"

namespace notes::detail {

std::vector<BYTE> textValue(std::string_view text);
std::vector<BYTE> textListValue(const std::vector<std::string>& entries);
std::vector<BYTE> numberValue(double number);
std::vector<BYTE> timeValue(const TIMEDATE& time);

// The entries of a TEXT (one entry) or TEXT_LIST value read where they lie,
// for callers that only look at them: valid while the value is unchanged.
class TextEntryView {
 public:
  // False (and no entries) for other types or a value whose lengths run past
  // its end.
  [[nodiscard]] bool read(std::span<const BYTE> value);
  [[nodiscard]] size_t size() const { return _count; }
  [[nodiscard]] bool empty() const { return _count == 0; }
  // Entry `index` (< size()).
  [[nodiscard]] std::string_view operator[](size_t index) const;

 private:
  const BYTE* _value = nullptr;
  size_t _size = 0;
  size_t _count = 0;
  bool _list = false;
};

// Entries of a TEXT (one entry) or TEXT_LIST value; nullopt for other types
// or a value whose lengths run past its end.
std::optional<std::vector<std::string>> textEntries(std::span<const BYTE> value);
std::optional<std::vector<double>> numberEntries(std::span<const BYTE> value);
// The first number of a NUMBER or NUMBER_RANGE value; nullopt where
// numberEntries gives none.
std::optional<double> firstNumber(std::span<const BYTE> value);
// Single times of a TIME or TIME_RANGE value, then the pairs.
bool timeEntries(std::span<const BYTE> value, std::vector<TIMEDATE>* singles,
                 std::vector<TIMEDATE_PAIR>* pairs);
// The first single time of a TIME or TIME_RANGE value, else the lower end of
// its first pair; nullopt where timeEntries gives neither.
std::optional<TIMEDATE> firstTime(std::span<const BYTE> value);

// Rich text: paragraphs of runs. Our record layout is {WORD signature,
// WORD length of the whole record, payload}; a paragraph record starts each
// paragraph, a text record {FONTID, LMBCS text} carries its text.
inline constexpr WORD SIG_CD_PARAGRAPH = 0x0081;
inline constexpr WORD SIG_CD_TEXT = 0x0085;
std::vector<BYTE> compositeFromText(std::string_view text, std::string_view lineDelimiter, FONTID font);
std::optional<std::string> textFromComposite(const BYTE* value, size_t length,
                                             std::string_view lineDelimiter);

}  // namespace notes::detail
