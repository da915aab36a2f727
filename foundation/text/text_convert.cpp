/*
 * Converts text between UTF-16 and narrow encodings. Windows-1252 goes through its own
 * single-character mapping, which backs fixed-buffer functions that report length through an
 * in-out capacity and also backs growing-string functions. Chunked UTF-16 and UTF-8 conversions
 * move caller pointers, stop at whole characters and replace invalid sequences with U+FFFD. Other
 * code pages use the platform's two-pass measure-then-fill calls, and the device form of ANSI text
 * re-encodes UTF-8 as Windows-1252.
 */
#include "kvn/text_convert.h"

#include <cstring>
#include <optional>

#include "win/codepage.h"
#include "win/error.h"
#include "win/utf.h"

namespace kvn {
namespace {

// The five bytes Windows-1252 leaves undefined: the platform's table keeps
// them as C1 controls so that bytes survive a round trip; the product's
// texts read them as U+FFFD, and U+FFFD writes back as the first of them.
constexpr std::uint8_t kFirstUndefined = 0x81;

// A byte in 0x80..0x9F that the platform table maps to the unit of the same value is undefined,
// e.g. 0x81 to U+0081; 0x80 maps to U+20AC and is not.
bool isUndefinedHighByte(std::uint8_t byte) noexcept {
  return byte >= 0x80 && byte <= 0x9F && win::Cp1252ToUnit(byte) == byte;
}

// A negative length means the text is NUL-terminated and is measured.
std::size_t narrowTextLength(const char* text, int len) {
  return len < 0 ? std::strlen(text) : static_cast<std::size_t>(len);
}

std::size_t wideLen(const char16_t* text, int len) {
  return len < 0 ? wideLength(text) : static_cast<std::size_t>(len);
}

}  // namespace

std::size_t wideLength(const char16_t* text) noexcept {
  if (text == nullptr) {
    return 0;
  }
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char16_t cp1252ByteToWide(std::uint8_t byte) noexcept {
  return isUndefinedHighByte(byte) ? char16_t{0xFFFD} : win::Cp1252ToUnit(byte);
}

std::uint8_t wideToCp1252Byte(char16_t unit) noexcept {
  if (unit == 0xFFFD) return kFirstUndefined;
  const std::optional<unsigned char> byte = win::UnitToCp1252(unit);
  // Only the bytes 0x80..0x9F that stand for a character of their own.
  if (!byte || *byte < 0x80 || *byte > 0x9F || isUndefinedHighByte(*byte)) return 0;
  return *byte;
}

char wideToCp1252Char(char16_t unit, char defaultChar) noexcept {
  // Units up to 0xFF are cast straight to the same byte, and only higher units consult the table;
  // a unit without a byte gives defaultChar, e.g. U+4E00 gives '?' when that is the default.
  if (unit <= 0xFF) {
    return static_cast<char>(unit);
  }
  const std::uint8_t byte = wideToCp1252Byte(unit);
  return byte != 0 ? static_cast<char>(byte) : defaultChar;
}

bool needsUnicode(std::u16string_view text) noexcept {
  for (char16_t unit : text) {
    // A unit up to 0xFF, or one that maps to a byte in 0x80..0x9F, fits Windows-1252, so only
    // other units need Unicode.
    if (unit > 0xFF && wideToCp1252Byte(unit) == 0) {
      return true;
    }
  }
  return false;
}

// On success capacity becomes the number of units written and no terminator is added; a len that
// counts the NUL converts it too.
bool cp1252ToWide(const char* text, int len, char16_t* out, int& capacity) noexcept {
  const std::size_t n = text == nullptr ? 0 : narrowTextLength(text, len);
  if (out == nullptr || capacity < 0 || n > static_cast<std::size_t>(capacity)) {
    if (out != nullptr && capacity > 0) out[0] = 0;
    capacity = 0;
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = cp1252ByteToWide(static_cast<std::uint8_t>(text[i]));
  }
  capacity = static_cast<int>(n);
  return true;
}

bool wideToCp1252(const char16_t* text, int len, char* out, int& capacity) noexcept {
  const std::size_t n = text == nullptr ? 0 : wideLen(text, len);
  if (out == nullptr || capacity < 0 || n > static_cast<std::size_t>(capacity)) {
    if (out != nullptr && capacity > 0) out[0] = 0;
    capacity = 0;
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = wideToCp1252Char(text[i], '?');
  }
  capacity = static_cast<int>(n);
  return true;
}

std::u16string cp1252ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(cp1252ByteToWide(static_cast<std::uint8_t>(c)));
  return out;
}

std::string wideToCp1252(std::u16string_view text, bool* usedDefault) {
  std::string out;
  out.reserve(text.size());
  bool used = false;
  for (char16_t unit : text) {
    // The default '\0' marks a unit without a byte; a real U+0000 also yields '\0' and is kept as
    // it is.
    const char c = wideToCp1252Char(unit, '\0');
    if (c == '\0' && unit != 0) {
      out.push_back('?');
      used = true;
    } else {
      out.push_back(c);
    }
  }
  if (usedDefault) *usedDefault = used;
  return out;
}

// Moves both caller pointers past what was converted, writing each character whole or not at all,
// so a later call can resume from the returned positions.
ConversionResult utf16ToUtf8(const char16_t** sourceStart, const char16_t* sourceEnd,
                             std::uint8_t** targetStart, std::uint8_t* targetEnd) noexcept {
  const char16_t* s = *sourceStart;
  std::uint8_t* t = *targetStart;
  ConversionResult result = conversionOK;
  while (s < sourceEnd) {
    const char16_t* const start = s;
    char32_t cp = *s++;
    if (win::utf::isHighSurrogate(cp)) {
      if (s >= sourceEnd) {
        // The pair may continue in the caller's next chunk.
        s = start;
        result = sourceExhausted;
        break;
      }
      // A high surrogate not followed by a low one becomes U+FFFD, and the next unit is then read
      // as a character of its own.
      cp = win::utf::isLowSurrogate(*s) ? win::utf::combineSurrogates(*start, *s++) : win::utf::kReplacement;
    } else if (win::utf::isLowSurrogate(cp)) {
      cp = win::utf::kReplacement;
    }
    if (targetEnd - t < win::utf::utf8Length(cp)) {
      // Rewinding to the start keeps a pair from being half consumed when its four bytes do not
      // fit.
      s = start;
      result = targetExhausted;
      break;
    }
    t += win::utf::encodeUtf8(cp, t);
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

ConversionResult utf8ToUtf16(const std::uint8_t** sourceStart, const std::uint8_t* sourceEnd,
                             char16_t** targetStart, char16_t* targetEnd) noexcept {
  const std::uint8_t* s = *sourceStart;
  char16_t* t = *targetStart;
  ConversionResult result = conversionOK;
  while (s < sourceEnd) {
    char32_t cp = 0;
    const int n = win::utf::decodeUtf8(s, sourceEnd, cp);
    // A result of 0 means the sequence is cut off at the end, so its bytes stay unread for the
    // next chunk.
    if (n == 0) {
      result = sourceExhausted;
      break;
    }
    if (n < 0) {
      cp = win::utf::kReplacement;
    }
    if (targetEnd - t < win::utf::utf16Length(cp)) {
      result = targetExhausted;
      break;
    }
    t += win::utf::encodeUtf16(cp, t);
    // A negative count is the number of invalid bytes to skip after writing U+FFFD.
    s += n < 0 ? -n : n;
  }
  *sourceStart = s;
  *targetStart = t;
  return result;
}

bool isLegalUtf8(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  if (begin == nullptr) {
    return begin == end;
  }
  while (begin < end) {
    char32_t cp = 0;
    const int n = win::utf::decodeUtf8(begin, end, cp);
    if (n <= 0) {
      return false;
    }
    begin += n;
  }
  return true;
}

char16_t* mbToWide(char16_t* out, const char* text, int outLength, win::UINT codePage) noexcept {
  if (out == nullptr || text == nullptr || outLength <= 0) {
    return nullptr;
  }
  // The text must be NUL-terminated, and outLength counts the terminator, so "abc" needs 4.
  return win::MultiByteToWideChar(codePage, 0, text, -1, out, outLength) > 0 ? out : nullptr;
}

bool multiByteToWide(const char* text, int len, std::u16string& out, win::UINT codePage) {
  out.clear();
  // Null, zero-length and empty terminated text succeed with an empty result; with len -1 the
  // converted terminator stays in out.
  if (text == nullptr || len == 0 || (len == -1 && text[0] == '\0')) {
    return true;
  }
  if (len < -1) {
    return false;
  }
  // The first call only measures and the second fills; a count that differs clears out.
  const int needed = win::MultiByteToWideChar(codePage, 0, text, len, nullptr, 0);
  if (needed <= 0) {
    return false;
  }
  out.resize(static_cast<std::size_t>(needed));
  if (win::MultiByteToWideChar(codePage, 0, text, len, out.data(), needed) != needed) {
    out.clear();
    return false;
  }
  return true;
}

bool wideToMultiByteExactly(const char16_t* text, int len, std::string& out, win::UINT codePage) {
  bool usedDefault = false;
  return wideToMultiByte(text, len, out, codePage, &usedDefault) && !usedDefault;
}

bool wideToMultiByte(const char16_t* text, int len, std::string& out, win::UINT codePage, bool* usedDefault) {
  out.clear();
  if (usedDefault) *usedDefault = false;
  const std::size_t n = text == nullptr ? 0 : wideLen(text, len);
  if (n == 0) {
    return true;
  }
  if (n > static_cast<std::size_t>(INT32_MAX)) {
    return false;
  }
  const win::UINT resolved = codePage == win::CP_ACP ? win::GetACP() : codePage;
  // UTF-8 and the stateful or multi-byte code pages take no flags and
  // report no default character.
  const bool plain = resolved == 50220 || resolved == 50221 || resolved == 50222 || resolved == 50225 ||
                     resolved == 50227 || resolved == 50229 || resolved == 52936 || resolved == 54936 ||
                     (resolved >= 57002 && resolved <= 57011) || resolved == win::CP_UTF7 ||
                     resolved == win::CP_UTF8;
  const win::DWORD flags =
      plain ? 0 : (win::WC_COMPOSITECHECK | win::WC_SEPCHARS | win::WC_NO_BEST_FIT_CHARS);
  win::BOOL used = win::FALSE;
  // These code pages get a null used-default pointer, so usedDefault stays false for them, e.g.
  // for UTF-8.
  win::BOOL* usedOut = plain ? nullptr : &used;
  const int count = static_cast<int>(n);
  const int needed = win::WideCharToMultiByte(resolved, flags, text, count, nullptr, 0, nullptr, usedOut);
  if (needed <= 0) {
    return false;
  }
  out.resize(static_cast<std::size_t>(needed));
  if (win::WideCharToMultiByte(resolved, flags, text, count, out.data(), needed, nullptr, usedOut) !=
      needed) {
    out.clear();
    return false;
  }
  if (usedDefault) *usedDefault = used != win::FALSE;
  return true;
}

namespace {

win::UINT plainFormOf(win::UINT ansiCodePage) noexcept {
  // Only a UTF-8 ANSI code page is replaced, by Windows-1252; any other code page is its own plain
  // form.
  return ansiCodePage == win::CP_UTF8 ? win::CP_WINDOWS_1252 : ansiCodePage;
}

}  // namespace

win::UINT plainDeviceCodePage() noexcept { return plainFormOf(win::GetACP()); }

std::string ansiToPlainDevice(std::string_view ansi) {
  const win::UINT codePage = win::GetACP();
  const win::UINT plain = plainFormOf(codePage);
  if (plain == codePage) return std::string(ansi);
  std::u16string wide;
  std::string out;
  // Any failure in decoding or encoding gives an empty string rather than a partial one.
  if (ansi.size() > static_cast<std::size_t>(INT32_MAX) ||
      !multiByteToWide(ansi.data(), static_cast<int>(ansi.size()), wide, codePage) ||
      !wideToMultiByte(wide.data(), static_cast<int>(wide.size()), out, plain)) {
    return {};
  }
  return out;
}

}  // namespace kvn
