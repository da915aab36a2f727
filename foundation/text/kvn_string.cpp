/*
 * KVNString keeps its text as UTF-16 that may be absent, a null state distinct from an empty
 * string. It builds ANSI, Windows-1252 and UTF-8 forms on demand into caches, and every change of
 * text drops those caches first. A pointer returned by toAnsi, toCp1252 or toUtf8 therefore stays
 * valid only until the next change. assignAnsi and toAnsi route to the Windows-1252 routines
 * whenever the active code page is 1252, and the format calls keep output within the format
 * capacity less one, reporting a cut as -1.
 */
#include "kvn/kvn_string.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "kvn/text_convert.h"
#include "win/codepage.h"

namespace kvn {
namespace {

// The Unicode White_Space characters of the basic plane.
bool isWhiteSpace(char16_t u) {
  // Used by trim, and covers only the White_Space code points below U+10000.
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
         u == 0x3000;
}

// Asked afresh on every call, not cached.
bool ansiIsCp1252() { return win::GetACP() == win::CP_WINDOWS_1252; }

// A negative len means the text is NUL-terminated.
std::size_t narrowLength(const char* text, int len) {
  return len < 0 ? std::strlen(text) : static_cast<std::size_t>(len);
}

// Cuts text to at most `keep` units without leaving half a surrogate pair.
void cutTo(std::u16string& text, std::size_t keep) {
  if (text.size() <= keep) return;
  text.resize(keep);
  // For example, keeping 3 units of "ab" followed by a surrogate pair first leaves the lone high
  // surrogate, which is then dropped, giving "ab".
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
}

}  // namespace

KVNString::KVNString(const char16_t* text) { assign(text); }

KVNString::KVNString(std::u16string_view text) { assign(text); }

KVNString::KVNString(const char* text, bool cp1252) {
  if (text == nullptr) {
    setText(u"");
  } else if (cp1252) {
    assignCp1252(text, -1);
  } else {
    std::u16string wide;
    if (!multiByteToWide(text, -1, wide, win::CP_ACP)) {
      wide.clear();
    }
    // Converting with length -1 takes the terminator along, and it is dropped here.
    if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    setText(std::move(wide));
  }
}

// The caches are not copied; the copy builds its own on demand.
KVNString::KVNString(const KVNString& other) : _text(other._text), _formatCapacity(other._formatCapacity) {}

KVNString& KVNString::operator=(const KVNString& other) {
  if (this != &other) {
    clearCaches();
    _text = other._text;
    _formatCapacity = other._formatCapacity;
  }
  return *this;
}

KVNString::KVNString(KVNString&& other) noexcept
    : _text(std::move(other._text)), _formatCapacity(other._formatCapacity) {
  // A moved-from optional would stay engaged, so it is reset to leave other null.
  other._text.reset();
  other.clearCaches();
}

KVNString& KVNString::operator=(KVNString&& other) noexcept {
  if (this != &other) {
    clearCaches();
    _text = std::move(other._text);
    _formatCapacity = other._formatCapacity;
    other._text.reset();
    other.clearCaches();
  }
  return *this;
}

void KVNString::clearCaches() const {
  _ansiCache.reset();
  _cp1252Cache.reset();
  _utf8Cache.reset();
}

void KVNString::setText(std::u16string text) {
  clearCaches();
  _text = std::move(text);
}

void KVNString::assign(const char16_t* text) { setText(text ? std::u16string(text) : std::u16string()); }

void KVNString::assign(std::u16string_view text) { setText(std::u16string(text)); }

void KVNString::assignN(const char16_t* text, int n) {
  if (text == nullptr || n < 0) {
    setText(u"");
  } else {
    setText(std::u16string(text, static_cast<std::size_t>(n)));
  }
}

void KVNString::append(const char16_t* text) {
  if (text != nullptr) append(std::u16string_view(text));
}

void KVNString::append(std::u16string_view text) {
  std::u16string joined = _text ? *_text : std::u16string();
  joined.append(text);
  setText(std::move(joined));
}

const char16_t* KVNString::assignCp1252(const char* text, int len) {
  setText(text ? cp1252ToWide(std::string_view(text, narrowLength(text, len))) : std::u16string());
  return c_str();
}

const char16_t* KVNString::assignAnsi(const char* text, int len) {
  // A null text goes this way too and ends up empty, not null.
  if (ansiIsCp1252() || text == nullptr) {
    return assignCp1252(text, len);
  }
  std::u16string wide;
  const std::size_t n = narrowLength(text, len);
  // A text too long for an int length, or a failed conversion, leaves an empty string.
  if (n > static_cast<std::size_t>(INT32_MAX) ||
      !multiByteToWide(text, static_cast<int>(n), wide, win::CP_ACP)) {
    wide.clear();
  }
  setText(std::move(wide));
  return c_str();
}

const char16_t* KVNString::assignUtf8(const char* text, int len) {
  if (text == nullptr) {
    setText(u"");
    return c_str();
  }
  const std::size_t n = narrowLength(text, len);
  // n units always suffice, since each UTF-16 unit needs at least one UTF-8 byte.
  std::u16string wide(n, u'\0');
  const auto* source = reinterpret_cast<const std::uint8_t*>(text);
  char16_t* target = wide.data();
  const ConversionResult result = utf8ToUtf16(&source, source + n, &target, target + wide.size());
  // These two results leave the text null, not empty. Any other result keeps what was converted up
  // to target.
  if (result == targetExhausted || result == sourceIllegal) {
    clearCaches();
    _text.reset();
    return c_str();
  }
  wide.resize(static_cast<std::size_t>(target - wide.data()));
  setText(std::move(wide));
  return c_str();
}

bool KVNString::trim(int flags) {
  if (!_text) {
    return false;
  }
  // Bit 1 trims the front and bit 2 the back, and the caches are dropped even when nothing is
  // removed. A null text is left alone and gives false.
  std::u16string text = *_text;
  if (flags & 1) {
    std::size_t first = 0;
    while (first < text.size() && isWhiteSpace(text[first])) ++first;
    text.erase(0, first);
  }
  if (flags & 2) {
    std::size_t end = text.size();
    while (end > 0 && isWhiteSpace(text[end - 1])) --end;
    text.resize(end);
  }
  setText(std::move(text));
  return true;
}

const char* KVNString::toCp1252() const {
  if (!_cp1252Cache) {
    _cp1252Cache = wideToCp1252(view());
  }
  return _cp1252Cache->c_str();
}

const char* KVNString::toAnsi() const {
  if (ansiIsCp1252()) {
    return toCp1252();
  }
  if (!_ansiCache) {
    std::string narrow;
    const std::u16string_view text = view();
    if (text.size() > static_cast<std::size_t>(INT32_MAX) ||
        !wideToMultiByte(text.data(), static_cast<int>(text.size()), narrow, win::CP_ACP)) {
      // A failure is not cached, so the next call tries the conversion again.
      return nullptr;
    }
    _ansiCache = std::move(narrow);
  }
  return _ansiCache->c_str();
}

const char* KVNString::toAnsiGuarded() const noexcept {
  try {
    // Never throws: a failed conversion and an exception both yield an empty string.
    const char* narrow = toAnsi();
    return narrow ? narrow : "";
  } catch (...) {
    return "";
  }
}

const char* KVNString::toUtf8() const {
  if (!_text) {
    return nullptr;
  }
  if (!_utf8Cache) {
    // Four bytes per UTF-16 unit is an upper bound, since one unit yields at most three bytes and
    // a surrogate pair four.
    std::string narrow(_text->size() * 4, '\0');
    const char16_t* source = _text->data();
    auto* target = reinterpret_cast<std::uint8_t*>(narrow.data());
    const ConversionResult result =
        utf16ToUtf8(&source, source + _text->size(), &target, target + narrow.size());
    if (result == targetExhausted || result == sourceIllegal) {
      return nullptr;
    }
    narrow.resize(static_cast<std::size_t>(target - reinterpret_cast<std::uint8_t*>(narrow.data())));
    _utf8Cache = std::move(narrow);
  }
  return _utf8Cache->c_str();
}

bool KVNString::needsUnicode() const { return kvn::needsUnicode(view()); }

int KVNString::format(const char16_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int result = formatV(fmt, args);
  va_end(args);
  return result;
}

int KVNString::formatV(const char16_t* fmt, va_list args) {
  std::u16string text;
  formatWide(text, fmt, args);
  // One unit is kept back, as for a terminator. With a capacity of 8, a 10-unit result keeps 7
  // units and returns -1.
  const auto keep = static_cast<std::size_t>(_formatCapacity - 1);
  const bool cut = text.size() > keep;
  cutTo(text, keep);
  const int count = static_cast<int>(text.size());
  setText(std::move(text));
  return cut ? -1 : count;
}

int KVNString::formatFromNarrow(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int result = formatFromNarrowV(fmt, args);
  va_end(args);
  return result;
}

int KVNString::formatFromNarrowV(const char* fmt, va_list args) {
  if (fmt == nullptr) {
    setText(u"");
    return 0;
  }
  std::vector<char> buffer(static_cast<std::size_t>(_formatCapacity), '\0');
  va_list copy;
  // vsnprintf works on a copy, so the caller's args are left unconsumed.
  va_copy(copy, args);
  const int produced = std::vsnprintf(buffer.data(), buffer.size(), fmt, copy);
  va_end(copy);
  // Forces termination even though vsnprintf already cuts the output to fit.
  buffer.back() = '\0';
  std::u16string wide;
  if (produced < 0 || !multiByteToWide(buffer.data(), -1, wide, win::CP_ACP)) {
    wide.clear();
  }
  if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  setText(std::move(wide));
  // The cut text is still stored; only the return value shows the cut.
  if (produced < 0 || produced >= _formatCapacity) {
    return -1;
  }
  return produced;
}

}  // namespace kvn
