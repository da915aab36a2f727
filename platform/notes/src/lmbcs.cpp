// OSTranslate: LMBCS through ICU's LMBCS-1 converter, native text through
// the process's ANSI code page.
#include "notes/lmbcs.h"

#include <unicode/ucnv.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "state.h"
#include "win/codepage.h"

namespace notes {

using namespace detail;

namespace {

// Deleter that lets unique_ptr close an ICU converter.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// One LMBCS-1 converter per thread, opened on first use; if opening fails it stays null and is
// tried again next call. The reset clears state left by an earlier conversion.
UConverter* lmbcsConverter() {
  thread_local std::unique_ptr<UConverter, ConverterCloser> converter;
  if (!converter) {
    UErrorCode error = U_ZERO_ERROR;
    converter.reset(ucnv_open("LMBCS-1", &error));
    if (U_FAILURE(error)) converter.reset();
  }
  if (converter) ucnv_reset(converter.get());
  return converter.get();
}

std::u16string fromLmbcs(const char* in, size_t length) {
  UConverter* cnv = lmbcsConverter();
  if (cnv == nullptr || length == 0) return {};
  // Room for two UTF-16 units per input byte plus two; n is the number of units ICU wrote.
  std::u16string out(length * 2 + 2, u'\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), in,
                            static_cast<int32_t>(length), &error);
  if (U_FAILURE(error)) return {};
  out.resize(n);
  return out;
}

std::u16string fromNative(const char* in, size_t length) {
  if (length == 0) return {};
  // The first call only measures the UTF-16 length; the second fills a string of exactly that
  // size.
  int n = win::MultiByteToWideChar(win::CP_ACP, 0, in, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(n, u'\0');
  win::MultiByteToWideChar(win::CP_ACP, 0, in, static_cast<int>(length), out.data(), n);
  return out;
}

// Whole characters only: a cut never separates a surrogate pair.
size_t unitsOfNextChar(const std::u16string& text, size_t i) {
  // Two units only for a high surrogate followed by a low one; a lone surrogate counts as one
  // unit.
  return (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF)
             ? 2
             : 1;
}

size_t toLmbcs(const std::u16string& text, char* out, size_t limit) {
  UConverter* cnv = lmbcsConverter();
  if (cnv == nullptr || text.empty()) return 0;
  // Up to four bytes per UTF-16 unit, plus four; `offsets` records for each output byte the source
  // index it came from.
  std::vector<char> bytes(text.size() * 4 + 4);
  std::vector<int32_t> offsets(bytes.size());
  char* target = bytes.data();
  const UChar* source = reinterpret_cast<const UChar*>(text.data());
  UErrorCode error = U_ZERO_ERROR;
  ucnv_fromUnicode(cnv, &target, bytes.data() + bytes.size(), &source, source + text.size(), offsets.data(),
                   true, &error);
  if (U_FAILURE(error)) return 0;
  size_t total = static_cast<size_t>(target - bytes.data());
  size_t n = std::min(total, limit);
  // Step back to the first byte of the character the limit fell into.
  while (n > 0 && n < total && offsets[n] == offsets[n - 1]) --n;
  std::memcpy(out, bytes.data(), n);
  return n;
}

size_t toNative(const std::u16string& text, char* out, size_t limit) {
  size_t written = 0;
  char piece[8];
  // Converting one character at a time lets the loop stop before the first character that would
  // overflow the limit.
  for (size_t i = 0; i < text.size();) {
    size_t units = unitsOfNextChar(text, i);
    int n = win::WideCharToMultiByte(win::CP_ACP, 0, text.data() + i, static_cast<int>(units), piece,
                                     sizeof piece, nullptr, nullptr);
    if (n <= 0 || written + n > limit) break;
    std::memcpy(out + written, piece, n);
    written += n;
    i += units;
  }
  return written;
}

size_t toUnicode(const std::u16string& text, char* out, size_t limit) {
  size_t units = 0;
  while (units < text.size()) {
    size_t next = unitsOfNextChar(text, units);
    // The limit is in bytes and each unit is two; a limit of 5 copies two units, 4 bytes.
    if ((units + next) * 2 > limit) break;
    units += next;
  }
  std::memcpy(out, text.data(), units * 2);
  return units * 2;
}

// One whole conversion between two of ICU's character sets. Each LMBCS
// byte becomes at most three UTF-8 bytes and each UTF-8 byte at most three
// LMBCS bytes.
std::optional<std::string> convertWhole(const char* to, const char* from, std::string_view text) {
  if (text.empty()) return std::string();
  // Keeps size * 3 + 1 within the int32_t lengths ICU takes.
  if (text.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;
  std::string out(text.size() * 3 + 1, '\0');
  UErrorCode error = U_ZERO_ERROR;
  const int32_t n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), &error);
  if (U_FAILURE(error)) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::optional<std::string> detail::lmbcsToUtf8(std::string_view lmbcs) {
  return convertWhole("UTF-8", "LMBCS-1", lmbcs);
}

std::optional<std::string> detail::utf8ToLmbcs(std::string_view utf8) {
  return convertWhole("LMBCS-1", "UTF-8", utf8);
}

WORD OSTranslate(WORD mode, const char* in, WORD inLength, char* out, WORD outLength) {
  Call call("OSTranslate");
  // Every failure gives 0 bytes written.
  if (call.failed() || in == nullptr || out == nullptr || outLength == 0) return 0;
  std::u16string text;
  switch (mode) {
    case OS_TRANSLATE_NATIVE_TO_LMBCS:
    case OS_TRANSLATE_LMBCS_TO_NATIVE:
    case OS_TRANSLATE_LMBCS_TO_UNICODE:
      // LMBCS to native and LMBCS to Unicode both start by decoding LMBCS to UTF-16.
      text = mode == OS_TRANSLATE_NATIVE_TO_LMBCS ? fromNative(in, inLength) : fromLmbcs(in, inLength);
      break;
    case OS_TRANSLATE_UNICODE_TO_LMBCS:
      // The input is raw UTF-16 units; an odd last byte is dropped.
      text.resize(inLength / 2);
      std::memcpy(text.data(), in, text.size() * 2);
      break;
    default:
      return 0;
  }
  size_t n = 0;
  switch (mode) {
    case OS_TRANSLATE_NATIVE_TO_LMBCS:
    case OS_TRANSLATE_UNICODE_TO_LMBCS:
      n = toLmbcs(text, out, outLength);
      break;
    case OS_TRANSLATE_LMBCS_TO_NATIVE:
      n = toNative(text, out, outLength);
      break;
    // Only LMBCS_TO_UNICODE reaches here, since unknown modes returned earlier.
    default:
      n = toUnicode(text, out, outLength);
      break;
  }
  // Terminate when room is left: callers read up to the first NUL.
  if (mode == OS_TRANSLATE_LMBCS_TO_UNICODE) {
    // Unicode output is ended by a two-byte NUL, written only when both bytes fit after the text.
    if (n + 2 <= outLength) out[n] = out[n + 1] = '\0';
  } else if (n < outLength) {
    out[n] = '\0';
  }
  return static_cast<WORD>(n);
}

}  // namespace notes
