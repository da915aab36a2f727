/*
 * Picks how a UTF-16 text goes to a peer from the encodings its flags allow, and converts it:
 * exact Windows-1252 first, then UTF-16BE when UTF-8 is not made or would be longer, then UTF-8,
 * then lossy Windows-1252. The output holds the bytes as sent, Windows-1252 bare, UTF-8 after a
 * 0x00 byte and UTF-16BE after a 0x01 byte, and the chosen encoding is reported through a pointer.
 */
#include <string>

#include "kvn/data_buffer.h"
#include "kvn/text_convert.h"
#include "kvn/tree_encoder.h"
#include "win/codepage.h"

namespace kvn {

// Writes each unit as two big-endian bytes; a null text is empty and a negative len means
// NUL-terminated. A high surrogate sets sawSurrogate and fails the call unless a low one follows,
// leaving out partly written.
bool wideToUtf16BE(const char16_t* text, int len, CBufferDynamic& out, bool* sawSurrogate) {
  out.reset();
  if (sawSurrogate) *sawSurrogate = false;
  const std::size_t n = text == nullptr ? 0 : (len < 0 ? wideLength(text) : static_cast<std::size_t>(len));
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t unit = text[i];
    if (isHighSurrogate(unit)) {
      if (sawSurrogate) *sawSurrogate = true;
      if (i + 1 >= n || !isLowSurrogate(text[i + 1])) {
        return false;
      }
    }
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(unit >> 8),
                                   static_cast<std::uint8_t>(unit & 0xFF)};
    if (!out.write(bytes, 2)) {
      return false;
    }
  }
  return true;
}

bool chooseTextEncoding(const char16_t* text, int len, CBufferDynamic& out, std::uint8_t* encoding,
                        bool* lossy, std::uint8_t flags) {
  out.reset();
  // Without somewhere to report the encoding, nothing is chosen.
  if (encoding == nullptr) {
    return false;
  }
  const std::size_t units =
      text == nullptr ? 0 : (len < 0 ? wideLength(text) : static_cast<std::size_t>(len));
  const std::u16string_view view(text == nullptr ? u"" : text, units);

  bool cp1252Made = false;
  bool cp1252Lossy = false;
  std::string cp1252;
  if (flags & kAcceptsCp1252) {
    cp1252Made = view.size() <= static_cast<std::size_t>(INT32_MAX) &&
                 wideToMultiByte(view.data(), static_cast<int>(view.size()), cp1252, win::CP_WINDOWS_1252,
                                 &cp1252Lossy);
    // Windows-1252 is returned here only when exact; a lossy form is kept as the last resort.
    if (cp1252Made && !cp1252Lossy) {
      *encoding = kEncodingCp1252;
      if (lossy) *lossy = false;
      return out.write(reinterpret_cast<const std::uint8_t*>(cp1252.data()),
                       static_cast<unsigned>(cp1252.size()));
    }
  }

  bool utf8Made = false;
  std::string utf8;
  if (flags & kAcceptsUtf8) {
    // Lone surrogates become U+FFFD, so this form can always be made.
    auto converted = win::ToNarrow(view, win::CP_UTF8);
    utf8Made = converted.has_value();
    if (utf8Made) utf8 = std::move(*converted);
  }

  // UTF-16BE takes two bytes per unit, so it wins only when UTF-8 is missing or longer: three
  // Cyrillic letters are 6 UTF-8 bytes against 6, giving UTF-8, while U+4E00 is 3 against 2,
  // giving UTF-16BE.
  if ((flags & kAcceptsUtf16BE) && !(utf8Made && utf8.size() <= 2 * units)) {
    CBufferDynamic utf16;
    bool pairs = false;
    if (wideToUtf16BE(view.data(), static_cast<int>(units), utf16, &pairs)) {
      *encoding = kEncodingUtf16BE;
      // A surrogate pair is reported as lossy here.
      if (lossy) *lossy = pairs;
      return out.writeU8(0x01) && out.write(utf16.data(), utf16.size());
    }
  }

  if (utf8Made) {
    *encoding = kEncodingUtf8;
    if (lossy) *lossy = false;
    return out.writeU8(0x00) &&
           out.write(reinterpret_cast<const std::uint8_t*>(utf8.data()), static_cast<unsigned>(utf8.size()));
  }

  if (cp1252Made) {
    *encoding = kEncodingCp1252;
    if (lossy) *lossy = cp1252Lossy;
    return out.write(reinterpret_cast<const std::uint8_t*>(cp1252.data()),
                     static_cast<unsigned>(cp1252.size()));
  }
  return false;
}

}  // namespace kvn
