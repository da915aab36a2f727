/*
 * Implements the Windows conversion calls for the two code pages available here, Windows-1252 and
 * UTF-8. The aliases CP_ACP, CP_THREAD_ACP and CP_OEMCP all resolve to one process-wide ANSI code
 * page, read from the environment on first use and replaceable by SetAnsiCodePageForTesting.
 * MultiByteToWideChar and WideCharToMultiByte check their arguments and flags first. Windows-1252
 * without MB_COMPOSITE, and UTF-8, then write straight into the caller's buffer; other cases build
 * a string and copy it out through deliver. A capacity of 0 asks only for the size, and every
 * failure sets the last error and returns 0.
 */
#include "win/codepage.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "cp1252_tables.h"
#include "win/error.h"
#include "win/utf.h"

namespace win {
namespace {

using codepage_detail::compose;
using codepage_detail::decompose;
using codepage_detail::isCombiningMark;

// Only these two pages count as available; any other number, 932 for example, is rejected wherever
// a code page is checked.
bool isAvailable(UINT cp) noexcept { return cp == CP_WINDOWS_1252 || cp == CP_UTF8; }

// Whether a locale name (language[_territory][.codeset][@modifier]) names
// UTF-8 as its codeset, in either of the spellings the C library takes.
bool namesUtf8Codeset(std::string_view locale) noexcept {
  // The codeset is the part between the first '.' and any '@'. For "de_DE.utf8@euro" it is "utf8";
  // a name without a dot, such as "UTF-8", has no codeset at all.
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = locale.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  // The four-iterator std::equal also compares lengths, so "utf-8x" does not match.
  const auto equalsIgnoringCase = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      // std::tolower needs a value representable as unsigned char, hence the casts of bytes that
      // may be negative as char.
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };
  return equalsIgnoringCase(codeset, "utf-8") || equalsIgnoringCase(codeset, "utf8");
}

UINT initialAnsiCodePage() noexcept {
  return AnsiCodePageForEnvironment(std::getenv("QV_ANSI_CODEPAGE"), std::getenv("LC_ALL"),
                                    std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

std::atomic<UINT>& ansiCodePage() noexcept {
  // A function-local static is initialized once, on the first call, in a thread-safe way;
  // environment changes after that are not seen.
  static std::atomic<UINT> cp{initialAnsiCodePage()};
  return cp;
}

// Resolves the aliases; 0 when the code page is not available.
UINT resolve(UINT cp) noexcept {
  if (cp == CP_ACP || cp == CP_THREAD_ACP || cp == CP_OEMCP) {
    return GetACP();
  }
  return isAvailable(cp) ? cp : 0;
}

// Returns 0 so that callers can report an error and the API's failure result in one statement.
int fail(DWORD code) noexcept {
  SetLastError(code);
  return 0;
}

// Copies `converted` out, or reports the size when no output was given.
template <typename Char>
int deliver(const std::basic_string<Char>& converted, Char* out, int capacity) {
  // The API returns an int count, so a result longer than INT_MAX cannot be reported and is
  // refused.
  if (converted.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const int needed = static_cast<int>(converted.size());
  // A capacity of 0 is a size query: `out` may be null and nothing is written.
  if (capacity == 0) {
    return needed;
  }
  // When the result does not fit, nothing is copied, so the caller's buffer keeps its old
  // contents.
  if (needed > capacity) {
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::copy(converted.begin(), converted.end(), out);
  return needed;
}

void cp1252ToWide(std::string_view in, bool decomposed, std::u16string& out) {
  out.reserve(in.size());
  for (unsigned char byte : in) {
    const char16_t unit = Cp1252ToUnit(byte);
    char16_t base = 0, mark = 0;
    // With MB_COMPOSITE a byte whose character has a table decomposition yields two units. For
    // example, byte 0xE9 becomes U+00E9, which is emitted as 'e' followed by U+0301.
    if (decomposed && decompose(unit, base, mark)) {
      out.push_back(base);
      out.push_back(mark);
    } else {
      out.push_back(unit);
    }
  }
}

// Converts to Windows-1252; returns whether the default character was used.
bool wideToCp1252(std::u16string_view in, DWORD flags, char defaultChar, std::string& out) {
  bool usedDefault = false;
  const bool compositeCheck = (flags & WC_COMPOSITECHECK) != 0;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t unit = in[i];
    // A pair is only considered when the next unit is a combining mark and the current one is not,
    // so a run of marks is never treated as base plus mark.
    if (compositeCheck && i + 1 < in.size() && isCombiningMark(in[i + 1]) && !isCombiningMark(unit)) {
      if (const char16_t composed = compose(unit, in[i + 1])) {
        // compose only returns characters that have a Windows-1252 form, so the lookup of the
        // composed unit always yields a byte.
        out.push_back(static_cast<char>(*UnitToCp1252(composed)));
        ++i;
        continue;
      }
      // WC_DEFAULTCHAR replaces the whole uncomposable pair with a single default character and
      // consumes both units.
      if (flags & WC_DEFAULTCHAR) {
        out.push_back(defaultChar);
        usedDefault = true;
        ++i;
        continue;
      }
      // WC_DISCARDNS drops the mark and converts only the base, which may itself need the default
      // character.
      if (flags & WC_DISCARDNS) {
        if (auto byte = UnitToCp1252(unit)) {
          out.push_back(static_cast<char>(*byte));
        } else {
          out.push_back(defaultChar);
          usedDefault = true;
        }
        ++i;
        continue;
      }
      // WC_SEPCHARS (the default): base and mark convert one by one.
    }
    // ASCII and Latin-1 are themselves (most texts), without the table.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    // Units outside ASCII and Latin-1 that Windows-1252 still encodes, such as U+20AC, are found
    // by searching the table.
    if (auto byte = UnitToCp1252(unit)) {
      out.push_back(static_cast<char>(*byte));
      continue;
    }
    // A surrogate pair is one character and gets one default character.
    if (utf::isHighSurrogate(unit) && i + 1 < in.size() && utf::isLowSurrogate(in[i + 1])) {
      ++i;
    }
    out.push_back(defaultChar);
    usedDefault = true;
  }
  return usedDefault;
}

}  // namespace

UINT AnsiCodePageForEnvironment(const char* qvAnsiCodePage, const char* lcAll, const char* lcCtype,
                                const char* lang) noexcept {
  if (qvAnsiCodePage != nullptr) {
    // A value that does not parse as a number gives 0, which is not available, so the locale
    // variables decide instead; so does an unavailable page such as "932".
    const unsigned long cp = std::strtoul(qvAnsiCodePage, nullptr, 10);
    if (isAvailable(static_cast<UINT>(cp))) {
      return static_cast<UINT>(cp);
    }
  }
  // The character type comes from the first of these that is set and not
  // empty, as the C library takes it; none set is the C locale.
  for (const char* locale : {lcAll, lcCtype, lang}) {
    if (locale != nullptr && *locale != '\0') {
      return namesUtf8Codeset(locale) ? CP_UTF8 : CP_WINDOWS_1252;
    }
  }
  return CP_WINDOWS_1252;
}

// Relaxed ordering: the code page value is read on its own, with no other data depending on the
// order of the store.
UINT GetACP() noexcept { return ansiCodePage().load(std::memory_order_relaxed); }

// There is no separate OEM code page here; it is the same as the ANSI page.
UINT GetOEMCP() noexcept { return GetACP(); }

BOOL IsValidCodePage(UINT codePage) noexcept { return isAvailable(codePage) ? TRUE : FALSE; }

bool SetAnsiCodePageForTesting(UINT codePage) noexcept {
  // isAvailable does not resolve aliases, so CP_ACP itself is refused along with unavailable
  // pages.
  if (!isAvailable(codePage)) {
    return false;
  }
  ansiCodePage().store(codePage, std::memory_order_relaxed);
  return true;
}

int MultiByteToWideChar(UINT codePage, DWORD dwFlags, const char* lpMultiByteStr, int cbMultiByte,
                        WCHAR* lpWideCharStr, int cchWideChar) {
  // cbMultiByte of -1 means NUL-terminated input; 0 and values below -1 are invalid. A null output
  // buffer is allowed only together with a capacity of 0.
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (lpWideCharStr == nullptr && cchWideChar != 0)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const UINT cp = resolve(codePage);
  if (cp == 0) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (cp == CP_UTF8) {
    // For UTF-8 only MB_ERR_INVALID_CHARS is accepted, so MB_PRECOMPOSED is refused there.
    if (dwFlags & ~MB_ERR_INVALID_CHARS) {
      return fail(ERROR_INVALID_FLAGS);
    }
  } else if ((dwFlags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) ||
             ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) {
    return fail(ERROR_INVALID_FLAGS);
  }

  // For -1 the counted length includes the terminating NUL, so the result includes it too.
  // "\x80ab" with -1 gives 4 units.
  const std::size_t length =
      cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  const std::string_view in(lpMultiByteStr, length);
  if (cp == CP_WINDOWS_1252 && !(dwFlags & MB_COMPOSITE)) {
    // One unit per byte: straight into the caller's buffer, with nothing
    // allocated (the diagnostic channel widens every message this way).
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return fail(ERROR_INVALID_PARAMETER);
    }
    const int needed = static_cast<int>(length);
    // Without MB_COMPOSITE the result is exactly one unit per byte, so the size is known without
    // converting.
    if (cchWideChar == 0) {
      return needed;
    }
    if (needed > cchWideChar) {
      return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::transform(in.begin(), in.end(), lpWideCharStr, [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      // Only bytes 0x80 to 0x9F go through the table; every other byte equals its code point.
      return byte < 0x80 || byte >= 0xA0 ? static_cast<char16_t>(byte) : Cp1252ToUnit(byte);
    });
    return needed;
  }
  if (cp == CP_UTF8) {
    // Straight into the caller's buffer when it has room for the longest
    // result (a unit a byte); measured first when it may not, or when
    // ill-formed input must leave it untouched.
    const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    // Each UTF-8 byte gives at most one unit, so a buffer of at least `length` units always has
    // room. A 5-byte input into a 4-unit buffer is measured first. Strict mode always measures, so
    // that ill-formed input is refused before anything is written.
    if (strict || static_cast<std::size_t>(cchWideChar) < length) {
      const utf::Converted measured = utf::measureUtf16(in);
      if (!measured.clean && strict) {
        return fail(ERROR_NO_UNICODE_TRANSLATION);
      }
      if (measured.size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return fail(ERROR_INVALID_PARAMETER);
      }
      if (cchWideChar == 0) {
        return static_cast<int>(measured.size);
      }
      if (measured.size > static_cast<std::size_t>(cchWideChar)) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
      }
    }
    // Reached either with enough room guaranteed or after the measured size was checked against
    // the capacity.
    return static_cast<int>(utf::writeUtf16(in, lpWideCharStr).size);
  }
  // Every Windows-1252 byte has a form, so MB_ERR_INVALID_CHARS never fires.
  std::u16string converted;
  // Windows-1252 with MB_COMPOSITE: the result length is only known after decomposition, so it is
  // built in full and then delivered.
  cp1252ToWide(in, (dwFlags & MB_COMPOSITE) != 0, converted);
  return deliver(converted, lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT codePage, DWORD dwFlags, const WCHAR* lpWideCharStr, int cchWideChar,
                        char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar,
                        BOOL* lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (lpMultiByteStr == nullptr && cbMultiByte != 0)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const UINT cp = resolve(codePage);
  if (cp == 0) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (cp == CP_UTF8) {
    // For UTF-8 a default character and a used-default flag are invalid parameters, even when null
    // flags are passed.
    if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
      return fail(ERROR_INVALID_PARAMETER);
    }
    if (dwFlags & ~WC_ERR_INVALID_CHARS) {
      return fail(ERROR_INVALID_FLAGS);
    }
  } else {
    constexpr DWORD allowed =
        WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
    const DWORD compositeKinds = dwFlags & (WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR);
    // compositeKinds & (compositeKinds - 1) clears the lowest set bit, so it is non-zero exactly
    // when two or more of the three kinds are set. WC_SEPCHARS | WC_DISCARDNS is refused, as is
    // WC_ERR_INVALID_CHARS, which is not in the allowed set for Windows-1252.
    if ((dwFlags & ~allowed) || (compositeKinds & (compositeKinds - 1)) != 0) {
      return fail(ERROR_INVALID_FLAGS);
    }
  }

  std::size_t length = 0;
  // For -1 the units are counted up to the terminating NUL, and the NUL itself is included.
  if (cchWideChar == -1) {
    while (lpWideCharStr[length] != 0) ++length;
    ++length;
  } else {
    length = static_cast<std::size_t>(cchWideChar);
  }
  const std::u16string_view in(lpWideCharStr, length);
  if (cp == CP_UTF8) {
    // As above: straight into the caller's buffer when it has room for
    // three bytes a unit, measured first otherwise.
    const bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
    // The direct write needs kMaxUtf8BytesPerUnit bytes for each unit. With three bytes a unit, 8
    // bytes of room for 3 units gives 8 / 3 = 2 < 3, so the size is measured first.
    if (strict || static_cast<std::size_t>(cbMultiByte) / utf::kMaxUtf8BytesPerUnit < length) {
      const utf::Converted measured = utf::measureUtf8(in);
      if (!measured.clean && strict) {
        return fail(ERROR_NO_UNICODE_TRANSLATION);
      }
      if (measured.size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return fail(ERROR_INVALID_PARAMETER);
      }
      if (cbMultiByte == 0) {
        return static_cast<int>(measured.size);
      }
      if (measured.size > static_cast<std::size_t>(cbMultiByte)) {
        return fail(ERROR_INSUFFICIENT_BUFFER);
      }
    }
    return static_cast<int>(utf::writeUtf8(in, lpMultiByteStr).size);
  }
  std::string converted;
  // Only the first character of lpDefaultChar is used; without one the default is '?'.
  const bool usedDefault = wideToCp1252(in, dwFlags, lpDefaultChar ? lpDefaultChar[0] : '?', converted);
  const int result = deliver(converted, lpMultiByteStr, cbMultiByte);
  // The used-default flag is written only on success. A size query succeeds with a non-zero count,
  // so it is set then too.
  if (result != 0 && lpUsedDefaultChar != nullptr) {
    *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  }
  return result;
}

std::string Utf16ToBytes(std::u16string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t unit : text) {
    // Each unit becomes two bytes; bigEndian puts the high byte first.
    const char hi = static_cast<char>(unit >> 8);
    const char lo = static_cast<char>(unit & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

std::optional<std::u16string> BytesToUtf16(std::string_view bytes, bool bigEndian) {
  // An odd byte count cannot form whole units and gives no result.
  if (bytes.size() % 2 != 0) {
    return std::nullopt;
  }
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes 0x20, 0xAC read big-endian give the unit 0x20AC; read little-endian they give
    // 0xAC20.
    out.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
  }
  return out;
}

// Converts without flags or buffer negotiation; the only failure is an unavailable code page.
std::optional<std::u16string> ToWide(std::string_view text, UINT codePage) {
  const UINT cp = resolve(codePage);
  if (cp == 0) {
    return std::nullopt;
  }
  std::u16string out;
  if (cp == CP_UTF8) {
    utf::appendUtf16(text, out);
  } else {
    cp1252ToWide(text, false, out);
  }
  return out;
}

std::optional<std::string> ToNarrow(std::u16string_view text, UINT codePage) {
  const UINT cp = resolve(codePage);
  if (cp == 0) {
    return std::nullopt;
  }
  std::string out;
  if (cp == CP_UTF8) {
    utf::appendUtf8(text, out);
  } else {
    // No flags: no composite check, and '?' for every unmappable character.
    wideToCp1252(text, 0, '?', out);
  }
  return out;
}

}  // namespace win
