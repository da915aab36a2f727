// printf for wide formats. The C library's wide printf works on 32-bit
// wchar_t and reads %s as narrow text, neither of which fits our UTF-16
// text, so the format is parsed here and only single numeric conversions
// go to snprintf, with a format string built from known characters.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvn/kvn_string.h"
#include "win/codepage.h"

namespace kvn {
namespace {

constexpr int kMaxField = 1 << 16;  // widths and precisions beyond this are clamped

enum class Length { none, hh, h, l, ll, L, z, j, t };

// The integer conversions read every length longer than int as 64 bits.
static_assert(sizeof(long) == 8 && sizeof(long long) == 8 && sizeof(std::size_t) == 8 &&
              sizeof(std::ptrdiff_t) == 8 && sizeof(std::intmax_t) == 8);

void appendAscii(std::u16string& out, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(text[i]));
}

template <typename T>
void appendNumber(std::u16string& out, const std::string& spec, int width, int precision, T value) {
  char small[64];
  int n;
  if (precision >= 0) {
    n = std::snprintf(small, sizeof small, spec.c_str(), width, precision, value);
  } else {
    n = std::snprintf(small, sizeof small, spec.c_str(), width, value);
  }
  if (n < 0) {
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    appendAscii(out, small, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  const int again = precision >= 0
                        ? std::snprintf(big.data(), big.size(), spec.c_str(), width, precision, value)
                        : std::snprintf(big.data(), big.size(), spec.c_str(), width, value);
  if (again != n) {
    return;
  }
  appendAscii(out, big.data(), static_cast<std::size_t>(n));
}

void appendPadded(std::u16string& out, std::u16string_view text, int width, int precision, bool left) {
  if (precision >= 0 && text.size() > static_cast<std::size_t>(precision)) {
    text = text.substr(0, static_cast<std::size_t>(precision));
  }
  const std::size_t pad = width > 0 && static_cast<std::size_t>(width) > text.size()
                              ? static_cast<std::size_t>(width) - text.size()
                              : 0;
  if (!left) out.append(pad, u' ');
  out.append(text);
  if (left) out.append(pad, u' ');
}

int readNumber(const char16_t*& p) {
  long value = 0;
  while (*p >= u'0' && *p <= u'9') {
    value = value * 10 + (*p - u'0');
    if (value > kMaxField) value = kMaxField;
    ++p;
  }
  return static_cast<int>(value);
}

// One conversion of a format as parsed: flags, field width and precision
// (from the format or the arguments), length modifier and conversion letter.
struct Conversion {
  std::string flags;
  int width = 0;
  int precision = -1;
  Length length = Length::none;
  bool narrowText = false;  // h: narrow character or string
  char16_t letter = 0;

  [[nodiscard]] bool left() const { return flags.find('-') != std::string::npos; }
  // The snprintf form without its length and letter: "%<flags>*" and ".*" with a precision.
  [[nodiscard]] std::string spec() const { return "%" + flags + "*" + (precision >= 0 ? ".*" : ""); }
};

Length readLength(const char16_t*& p, bool& narrowText) {
  switch (*p) {
    case u'h':
      ++p;
      narrowText = true;
      if (*p == u'h') {
        ++p;
        return Length::hh;
      }
      return Length::h;
    case u'l':
      ++p;
      if (*p == u'l') {
        ++p;
        return Length::ll;
      }
      return Length::l;
    case u'w':
      ++p;
      return Length::none;
    case u'L':
      ++p;
      return Length::L;
    case u'q':
      ++p;
      return Length::ll;
    case u'z':
      ++p;
      return Length::z;
    case u'j':
      ++p;
      return Length::j;
    case u't':
      ++p;
      return Length::t;
    case u'I':
      if (p[1] == u'6' && p[2] == u'4') {
        p += 3;
        return Length::ll;
      }
      if (p[1] == u'3' && p[2] == u'2') p += 3;
      return Length::none;
    default:
      return Length::none;
  }
}

// Parses the conversion that starts after its '%', reading '*' widths and
// precisions from the arguments. False when the format ends inside it.
bool parseConversion(const char16_t*& p, va_list* ap, Conversion& c) {
  while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
    c.flags.push_back(static_cast<char>(*p++));
  }
  if (*p == u'*') {
    ++p;
    c.width = va_arg(*ap, int);
    if (c.width < 0) {
      c.flags.push_back('-');
      c.width = c.width < -kMaxField ? kMaxField : -c.width;
    } else if (c.width > kMaxField) {
      c.width = kMaxField;
    }
  } else {
    c.width = readNumber(p);
  }
  if (*p == u'.') {
    ++p;
    if (*p == u'*') {
      ++p;
      c.precision = va_arg(*ap, int);
      if (c.precision < 0) c.precision = -1;
      if (c.precision > kMaxField) c.precision = kMaxField;
    } else {
      c.precision = readNumber(p);
    }
  }
  c.length = readLength(p, c.narrowText);
  c.letter = *p;
  if (c.letter == 0) return false;
  ++p;
  return true;
}

// --- one writer per family of conversions ---------------------------------

void writeSigned(std::u16string& out, const Conversion& c, va_list* ap) {
  long long v;
  switch (c.length) {
    case Length::hh:
      // %hhd is signed: the sign extension is the point.
      v = static_cast<signed char>(va_arg(*ap, int));  // NOLINT(bugprone-signed-char-misuse)
      break;
    case Length::h:
      v = static_cast<short>(va_arg(*ap, int));
      break;
    case Length::none:
      v = va_arg(*ap, int);
      break;
    default:  // every longer length is 64 bits here
      v = va_arg(*ap, long long);
      break;
  }
  appendNumber(out, c.spec() + "lld", c.width, c.precision, v);
}

void writeUnsigned(std::u16string& out, const Conversion& c, va_list* ap) {
  unsigned long long v;
  switch (c.length) {
    case Length::hh:
      v = static_cast<unsigned char>(va_arg(*ap, unsigned));
      break;
    case Length::h:
      v = static_cast<unsigned short>(va_arg(*ap, unsigned));
      break;
    case Length::none:
      v = va_arg(*ap, unsigned);
      break;
    default:  // every longer length is 64 bits here
      v = va_arg(*ap, unsigned long long);
      break;
  }
  appendNumber(out, c.spec() + "ll" + static_cast<char>(c.letter), c.width, c.precision, v);
}

void writeFloating(std::u16string& out, const Conversion& c, va_list* ap) {
  if (c.length == Length::L) {
    appendNumber(out, c.spec() + "L" + static_cast<char>(c.letter), c.width, c.precision,
                 va_arg(*ap, long double));
  } else {
    appendNumber(out, c.spec() + static_cast<char>(c.letter), c.width, c.precision, va_arg(*ap, double));
  }
}

void writeCharacter(std::u16string& out, const Conversion& c, va_list* ap) {
  const int v = va_arg(*ap, int);
  char16_t unit;
  if (c.narrowText || c.letter == u'C') {
    const char narrow = static_cast<char>(v);
    const auto wide = win::ToWide(std::string_view(&narrow, 1), win::CP_ACP);
    unit = wide && !wide->empty() ? (*wide)[0] : u'?';
  } else {
    unit = static_cast<char16_t>(v);
  }
  appendPadded(out, std::u16string_view(&unit, 1), c.width, -1, c.left());
}

void writeString(std::u16string& out, const Conversion& c, va_list* ap) {
  if (c.narrowText || c.letter == u'S') {
    const char* text = va_arg(*ap, const char*);
    const auto wide = win::ToWide(text ? std::string_view(text) : std::string_view("(null)"), win::CP_ACP);
    appendPadded(out, wide ? std::u16string_view(*wide) : std::u16string_view(), c.width, c.precision,
                 c.left());
  } else {
    const char16_t* text = va_arg(*ap, const char16_t*);
    appendPadded(out, text ? std::u16string_view(text) : std::u16string_view(u"(null)"), c.width, c.precision,
                 c.left());
  }
}

// Writes one parsed conversion; false for a letter it does not know.
bool writeConversion(std::u16string& out, const Conversion& c, va_list* ap) {
  switch (c.letter) {
    case u'd':
    case u'i':
      writeSigned(out, c, ap);
      return true;
    case u'u':
    case u'o':
    case u'x':
    case u'X':
      writeUnsigned(out, c, ap);
      return true;
    case u'e':
    case u'E':
    case u'f':
    case u'F':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
      writeFloating(out, c, ap);
      return true;
    case u'p':
      appendNumber(out, "%*p", c.width, -1, va_arg(*ap, void*));
      return true;
    case u'c':
    case u'C':
      writeCharacter(out, c, ap);
      return true;
    case u's':
    case u'S':
      writeString(out, c, ap);
      return true;
    case u'n':
      // Writing through a pointer from a format is never wanted here.
      (void)va_arg(*ap, void*);
      return true;
    default:
      return false;
  }
}

}  // namespace

void formatWide(std::u16string& out, const char16_t* fmt, va_list args) {
  if (fmt == nullptr) {
    return;
  }
  va_list ap;
  va_copy(ap, args);
  const char16_t* p = fmt;
  while (*p != 0) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    const char16_t* const start = p++;
    if (*p == u'%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    Conversion conversion;
    if (!parseConversion(p, &ap, conversion)) {
      // A format that ends inside a conversion is copied as it stands.
      out.append(start, p);
      break;
    }
    // An unknown conversion is copied as it stands.
    if (!writeConversion(out, conversion, &ap)) out.append(start, p);
  }
  va_end(ap);
}

}  // namespace kvn
