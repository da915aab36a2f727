// The tree's one UTF-8 <-> UTF-16 codec. Every conversion between the two
// forms goes through here, with an explicit policy for ill-formed input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace win::utf {

enum class Policy {
  // Ill-formed input becomes U+FFFD: each lone surrogate, and each maximal
  // ill-formed subpart of UTF-8, as the Unicode standard recommends.
  replace,
  // Ill-formed input fails the whole conversion.
  reject,
  // Lone surrogates travel as their three-byte forms (so any UTF-16 name
  // survives a UTF-8 file and reads back unit for unit); anything else
  // ill-formed fails the whole conversion.
  keepSurrogates,
};

inline constexpr char32_t kReplacement = 0xFFFD;

[[nodiscard]] constexpr bool isHighSurrogate(char32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
[[nodiscard]] constexpr bool isLowSurrogate(char32_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
[[nodiscard]] constexpr bool isSurrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDFFF; }
[[nodiscard]] constexpr char32_t combineSurrogates(char16_t high, char16_t low) noexcept {
  return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
}

// Reads the UTF-8 sequence that starts at `s` (s < end). Returns its length
// (1..4, `codePoint` set) when it is well-formed; minus the length of its
// maximal ill-formed subpart (-1..-3) when it is not; 0 when the text ends
// inside a sequence that is valid so far (more bytes may complete it).
// With `allowSurrogates` the three-byte forms of U+D800..U+DFFF read as well-formed.
[[nodiscard]] int decodeUtf8(const unsigned char* s, const unsigned char* end, char32_t& codePoint,
                             bool allowSurrogates = false) noexcept;

// The number of UTF-8 bytes of `codePoint` (at most U+10FFFF).
[[nodiscard]] constexpr int utf8Length(char32_t codePoint) noexcept {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}
// Writes the UTF-8 form of `codePoint` (at most U+10FFFF) to `out`, which has
// room for utf8Length(codePoint) bytes; returns the bytes written.
int encodeUtf8(char32_t codePoint, unsigned char* out) noexcept;

// The number of UTF-16 units of `codePoint`, and its UTF-16 form written to
// `out` (room for utf16Length units); returns the units written.
[[nodiscard]] constexpr int utf16Length(char32_t codePoint) noexcept { return codePoint >= 0x10000 ? 2 : 1; }
int encodeUtf16(char32_t codePoint, char16_t* out) noexcept;

// Append the converted text to `out`. True when the input was well-formed
// under `policy`. On false, `replace` has appended the whole text with
// replacements; the other policies leave what stands before the fault.
bool appendUtf16(std::string_view in, std::u16string& out, Policy policy = Policy::replace);
bool appendUtf8(std::u16string_view in, std::string& out, Policy policy = Policy::replace);

// Conversion into memory the caller holds (its own buffer, a string sized
// once), for texts of any length: runs of ASCII move a machine word at a time.
struct Converted {
  std::size_t size;  // units or bytes written (or, measured, that would be)
  bool clean;        // as appendUtf16/appendUtf8 return
};
// The room writeUtf8 may need: three bytes a unit. writeUtf16 never needs
// more units than its input has bytes.
inline constexpr std::size_t kMaxUtf8BytesPerUnit = 3;
// Writes the converted text to `out`, which has room for in.size() units
// (writeUtf16), kMaxUtf8BytesPerUnit * in.size() bytes (writeUtf8), or what
// the measure below gave. Under `reject` and `keepSurrogates` a fault ends
// the conversion: `size` counts what stands before it.
Converted writeUtf16(std::string_view in, char16_t* out, Policy policy = Policy::replace) noexcept;
Converted writeUtf8(std::u16string_view in, char* out, Policy policy = Policy::replace) noexcept;
// What the write would give under `replace` (a lone surrogate is three bytes
// under `keepSurrogates` too), without writing.
[[nodiscard]] Converted measureUtf16(std::string_view in) noexcept;
[[nodiscard]] Converted measureUtf8(std::u16string_view in) noexcept;

// Whole-string forms: with `replace` they always succeed.
[[nodiscard]] std::u16string fromUtf8(std::string_view in);
[[nodiscard]] std::string toUtf8(std::u16string_view in);
// nullopt when `policy` refuses the input.
[[nodiscard]] std::optional<std::u16string> fromUtf8(std::string_view in, Policy policy);
[[nodiscard]] std::optional<std::string> toUtf8(std::u16string_view in, Policy policy);

}  // namespace win::utf
