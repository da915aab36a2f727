/*
 * Builds and parses item values whose first two bytes are the type word, and converts plain text
 * to and from rich-text records. The builders write the type, then the payload: counts and lengths
 * before the texts for a list, and raw bytes for numbers and times. The readers check every length
 * against the span before touching the bytes and return false or nullopt when something runs past
 * the end. compositeFromText and textFromComposite use the same record layout, so text written by
 * one is read back by the other.
 */
#include "item_values.h"

#include <cstring>

#include "notes/nsfitem.h"
#include "state.h"

namespace notes::detail {
namespace {

// Copies the object's bytes as they lie in memory, in host byte order, with no conversion.
template <typename T>
void append(std::vector<BYTE>& out, const T& value) {
  auto* p = reinterpret_cast<const BYTE*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

}  // namespace

std::vector<BYTE> textValue(std::string_view text) {
  std::vector<BYTE> out;
  out.reserve(sizeof(WORD) + text.size());
  writeWord(out, TYPE_TEXT);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::vector<BYTE> textListValue(const std::vector<std::string>& entries) {
  std::vector<BYTE> out;
  // Type and count words, then a length word and the bytes of each entry; for {"ab", "c"} this is
  // 4 + 4 + 3 = 11 bytes.
  std::size_t size = 2 * sizeof(WORD);
  for (const auto& e : entries) size += sizeof(WORD) + e.size();
  out.reserve(size);
  writeWord(out, TYPE_TEXT_LIST);
  // Layout: type, count, all the length words, then all the texts with no separators or
  // terminators.
  writeWord(out, static_cast<WORD>(entries.size()));
  for (const auto& e : entries) writeWord(out, static_cast<WORD>(e.size()));
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

std::vector<BYTE> numberValue(double number) {
  std::vector<BYTE> out;
  out.reserve(sizeof(WORD) + sizeof number);
  writeWord(out, TYPE_NUMBER);
  append(out, number);
  return out;
}

std::vector<BYTE> timeValue(const TIMEDATE& time) {
  std::vector<BYTE> out;
  out.reserve(sizeof(WORD) + sizeof time);
  writeWord(out, TYPE_TIME);
  append(out, time);
  return out;
}

bool TextEntryView::read(std::span<const BYTE> value) {
  *this = TextEntryView{};
  if (value.size() < 2) return false;
  const WORD type = readWord(value.data());
  if (type == TYPE_TEXT) {
    // A plain TEXT value holds one entry: every byte after the type word.
    _value = value.data();
    _size = value.size();
    _count = 1;
    return true;
  }
  if (type != TYPE_TEXT_LIST || value.size() < 4) return false;
  const WORD count = readWord(value.data() + 2);
  // The header is 4 bytes plus 2 per length word, then each length is added in turn; for lengths
  // {2, 1} end goes 8, 10, 11, and each step must stay within the value.
  size_t end = 4 + 2u * count;
  if (end > value.size()) return false;
  for (WORD i = 0; i < count; ++i) {
    end += readWord(value.data() + 4 + std::size_t{2} * i);
    if (end > value.size()) return false;
  }
  _value = value.data();
  _size = value.size();
  _count = count;
  _list = true;
  return true;
}

std::string_view TextEntryView::operator[](size_t index) const {
  const auto* text = reinterpret_cast<const char*>(_value);
  if (!_list) return {text + 2, _size - 2};
  size_t pos = 4 + 2 * _count;
  // Sums the lengths of the entries before `index` to find its start; for lengths {2, 1}, index 1
  // starts at 8 + 2 = 10 and is 1 byte long.
  for (size_t i = 0; i < index; ++i) pos += readWord(_value + 4 + 2 * i);
  return {text + pos, readWord(_value + 4 + 2 * index)};
}

std::optional<std::vector<std::string>> textEntries(std::span<const BYTE> value) {
  TextEntryView entries;
  if (!entries.read(value)) return {};
  std::vector<std::string> out;
  out.reserve(entries.size());
  // Unlike TextEntryView, each entry is copied, so the result outlives the value.
  for (size_t i = 0; i < entries.size(); ++i) out.emplace_back(entries[i]);
  return out;
}

std::optional<std::vector<double>> numberEntries(std::span<const BYTE> value) {
  if (value.size() < 2) return {};
  WORD type = readWord(value.data());
  double d;
  // A NUMBER value too short for a double falls through to the range check, which then fails
  // because its type is not NUMBER_RANGE.
  if (type == TYPE_NUMBER && value.size() >= 2 + sizeof d) {
    std::memcpy(&d, value.data() + 2, sizeof d);
    return std::vector<double>{d};
  }
  if (type != TYPE_NUMBER_RANGE || value.size() < 6) return {};
  WORD count = readWord(value.data() + 2);
  // The doubles start at byte 6, after the type word, the count word and one more word; three
  // numbers need 6 + 24 = 30 bytes.
  if (6 + count * sizeof d > value.size()) return {};
  std::vector<double> out;
  for (WORD i = 0; i < count; ++i) {
    std::memcpy(&d, value.data() + 6 + i * sizeof d, sizeof d);
    out.push_back(d);
  }
  return out;
}

std::optional<double> firstNumber(std::span<const BYTE> value) {
  if (value.size() < 2) return {};
  const WORD type = readWord(value.data());
  double d;
  if (type == TYPE_NUMBER && value.size() >= 2 + sizeof d) {
    std::memcpy(&d, value.data() + 2, sizeof d);
    return d;
  }
  if (type != TYPE_NUMBER_RANGE || value.size() < 6) return {};
  const WORD count = readWord(value.data() + 2);
  // A range with no numbers has no first one, so it gives nullopt rather than an empty result.
  if (count == 0 || 6 + count * sizeof d > value.size()) return {};
  std::memcpy(&d, value.data() + 6, sizeof d);
  return d;
}

// Appends to both vectors without clearing them, so neither pointer may be null; every length
// check comes before the first append, so a false result adds nothing.
bool timeEntries(std::span<const BYTE> value, std::vector<TIMEDATE>* singles,
                 std::vector<TIMEDATE_PAIR>* pairs) {
  if (value.size() < 2) return false;
  WORD type = readWord(value.data());
  TIMEDATE t;
  if (type == TYPE_TIME && value.size() >= 2 + sizeof t) {
    std::memcpy(&t, value.data() + 2, sizeof t);
    singles->push_back(t);
    return true;
  }
  if (type != TYPE_TIME_RANGE || value.size() < 6) return false;
  WORD count = readWord(value.data() + 2);
  WORD ranges = readWord(value.data() + 4);
  // Bytes 2 and 4 hold the counts of single times and of pairs; the singles follow from byte 6 and
  // the pairs come straight after them.
  size_t need = 6 + count * sizeof(TIMEDATE) + ranges * sizeof(TIMEDATE_PAIR);
  if (need > value.size()) return false;
  const BYTE* p = value.data() + 6;
  for (WORD i = 0; i < count; ++i, p += sizeof t) {
    std::memcpy(&t, p, sizeof t);
    singles->push_back(t);
  }
  for (WORD i = 0; i < ranges; ++i, p += sizeof(TIMEDATE_PAIR)) {
    TIMEDATE_PAIR pair;
    std::memcpy(&pair, p, sizeof pair);
    pairs->push_back(pair);
  }
  return true;
}

std::optional<TIMEDATE> firstTime(std::span<const BYTE> value) {
  if (value.size() < 2) return {};
  const WORD type = readWord(value.data());
  TIMEDATE t;
  if (type == TYPE_TIME && value.size() >= 2 + sizeof t) {
    std::memcpy(&t, value.data() + 2, sizeof t);
    return t;
  }
  if (type != TYPE_TIME_RANGE || value.size() < 6) return {};
  const WORD count = readWord(value.data() + 2);
  const WORD ranges = readWord(value.data() + 4);
  const size_t need = 6 + count * sizeof(TIMEDATE) + ranges * sizeof(TIMEDATE_PAIR);
  // A range holding neither singles nor pairs has no first time.
  if (need > value.size() || (count == 0 && ranges == 0)) return {};
  // A pair starts with its lower end, so either way the first time read is
  // the one wanted.
  std::memcpy(&t, value.data() + 6, sizeof t);
  return t;
}

// Each line becomes a paragraph record, 4 bytes with no payload, followed by one or more text
// records whose length counts their header and font before the text, which is where
// textFromComposite takes the text from, at byte 8.
std::vector<BYTE> compositeFromText(std::string_view text, std::string_view lineDelimiter, FONTID font) {
  std::vector<BYTE> out;
  writeWord(out, TYPE_COMPOSITE);
  auto paragraph = [&](std::string_view line) {
    writeWord(out, SIG_CD_PARAGRAPH);
    writeWord(out, 4);
    // Long lines go into several runs: a record length is 16 bits.
    do {
      // Runs of at most 60000 bytes keep 8 + run size within a 16-bit length word; the do-while
      // gives an empty line one empty run.
      std::string_view run = line.substr(0, 60000);
      line.remove_prefix(run.size());
      writeWord(out, SIG_CD_TEXT);
      writeWord(out, static_cast<WORD>(8 + run.size()));
      append(out, font);
      out.insert(out.end(), run.begin(), run.end());
    } while (!line.empty());
  };
  // A line ends at the nearer of a NUL or the delimiter; with an empty delimiter only NULs split.
  // "a\r\nb" with "\r\n" gives paragraphs "a" and "b", and a trailing delimiter gives a last,
  // empty paragraph.
  size_t start = 0;
  while (true) {
    size_t end = std::string_view::npos;
    size_t skip = 0;
    size_t nul = text.find('\0', start);
    size_t delim = lineDelimiter.empty() ? std::string_view::npos : text.find(lineDelimiter, start);
    // When neither is found both are npos, end stays npos and the rest of the text becomes the
    // final paragraph.
    if (nul < delim) {
      end = nul;
      skip = 1;
    } else if (delim != std::string_view::npos) {
      end = delim;
      skip = lineDelimiter.size();
    }
    paragraph(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + skip;
  }
  return out;
}

std::optional<std::string> textFromComposite(const BYTE* value, size_t length,
                                             std::string_view lineDelimiter) {
  if (value == nullptr || length < 2 || readWord(value) != TYPE_COMPOSITE) return {};
  std::string out;
  bool firstParagraph = true;
  size_t pos = 2;
  // The delimiter goes before every paragraph but the first, so text written by compositeFromText
  // comes back unchanged; records of any other signature are stepped over by their length.
  while (pos < length) {
    if (pos + 4 > length) return {};
    WORD signature = readWord(value + pos);
    WORD size = readWord(value + pos + 2);
    // A length below 4 would not move pos forward, and one past the end would read outside the
    // value, so both stop the parse.
    if (size < 4 || pos + size > length) return {};
    if (signature == SIG_CD_PARAGRAPH) {
      if (!firstParagraph) out += lineDelimiter;
      firstParagraph = false;
    } else if (signature == SIG_CD_TEXT) {
      if (size < 8) return {};
      out.append(reinterpret_cast<const char*>(value + pos + 8), size - 8);
    }
    pos += size;
  }
  return out;
}

}  // namespace notes::detail
