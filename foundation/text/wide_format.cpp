// printf for wide formats. The C library's wide printf works on 32-bit
// wchar_t and reads %s as narrow text, neither of which fits our UTF-16
// text, so the format is parsed here and only single numeric conversions
// go to snprintf, with a format string built from known characters.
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
    std::string flags;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      flags.push_back(static_cast<char>(*p++));
    }
    int width = 0;
    if (*p == u'*') {
      ++p;
      width = va_arg(ap, int);
      if (width < 0) {
        flags.push_back('-');
        width = width < -kMaxField ? kMaxField : -width;
      } else if (width > kMaxField) {
        width = kMaxField;
      }
    } else {
      width = readNumber(p);
    }
    int precision = -1;
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        ++p;
        precision = va_arg(ap, int);
        if (precision < 0) precision = -1;
        if (precision > kMaxField) precision = kMaxField;
      } else {
        precision = readNumber(p);
      }
    }
    Length length = Length::none;
    bool narrowText = false;  // h: narrow character or string
    switch (*p) {
      case u'h':
        ++p;
        if (*p == u'h') {
          ++p;
          length = Length::hh;
        } else {
          length = Length::h;
        }
        narrowText = true;
        break;
      case u'l':
        ++p;
        if (*p == u'l') {
          ++p;
          length = Length::ll;
        } else {
          length = Length::l;
        }
        break;
      case u'w':
        ++p;
        break;
      case u'L':
      case u'q':
        ++p;
        length = *(p - 1) == u'L' ? Length::L : Length::ll;
        break;
      case u'z':
        ++p;
        length = Length::z;
        break;
      case u'j':
        ++p;
        length = Length::j;
        break;
      case u't':
        ++p;
        length = Length::t;
        break;
      case u'I':
        if (p[1] == u'6' && p[2] == u'4') {
          p += 3;
          length = Length::ll;
        } else if (p[1] == u'3' && p[2] == u'2') {
          p += 3;
        }
        break;
      default:
        break;
    }
    const char16_t conv = *p;
    if (conv == 0) {
      // A format that ends inside a conversion is copied as it stands.
      out.append(start, p);
      break;
    }
    ++p;
    const bool left = flags.find('-') != std::string::npos;
    std::string spec = "%" + flags + "*";
    if (precision >= 0) spec += ".*";
    switch (conv) {
      case u'd':
      case u'i': {
        long long v;
        switch (length) {
          case Length::hh:
            // %hhd is signed: the sign extension is the point.
            v = static_cast<signed char>(va_arg(ap, int));  // NOLINT(bugprone-signed-char-misuse)
            break;
          case Length::h:
            v = static_cast<short>(va_arg(ap, int));
            break;
          case Length::none:
            v = va_arg(ap, int);
            break;
          default:  // every longer length is 64 bits here
            v = va_arg(ap, long long);
            break;
        }
        appendNumber(out, spec + "lld", width, precision, v);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        unsigned long long v;
        switch (length) {
          case Length::hh:
            v = static_cast<unsigned char>(va_arg(ap, unsigned));
            break;
          case Length::h:
            v = static_cast<unsigned short>(va_arg(ap, unsigned));
            break;
          case Length::none:
            v = va_arg(ap, unsigned);
            break;
          default:  // every longer length is 64 bits here
            v = va_arg(ap, unsigned long long);
            break;
        }
        appendNumber(out, spec + "ll" + static_cast<char>(conv), width, precision, v);
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        if (length == Length::L) {
          appendNumber(out, spec + "L" + static_cast<char>(conv), width, precision, va_arg(ap, long double));
        } else {
          appendNumber(out, spec + static_cast<char>(conv), width, precision, va_arg(ap, double));
        }
        break;
      case u'p':
        appendNumber(out, "%*p", width, -1, va_arg(ap, void*));
        break;
      case u'c':
      case u'C': {
        const int v = va_arg(ap, int);
        char16_t unit;
        if (narrowText || conv == u'C') {
          const char c = static_cast<char>(v);
          const auto wide = win::ToWide(std::string_view(&c, 1), win::CP_ACP);
          unit = wide && !wide->empty() ? (*wide)[0] : u'?';
        } else {
          unit = static_cast<char16_t>(v);
        }
        appendPadded(out, std::u16string_view(&unit, 1), width, -1, left);
        break;
      }
      case u's':
      case u'S': {
        if (narrowText || conv == u'S') {
          const char* text = va_arg(ap, const char*);
          const auto wide =
              win::ToWide(text ? std::string_view(text) : std::string_view("(null)"), win::CP_ACP);
          appendPadded(out, wide ? std::u16string_view(*wide) : std::u16string_view(), width, precision,
                       left);
        } else {
          const char16_t* text = va_arg(ap, const char16_t*);
          appendPadded(out, text ? std::u16string_view(text) : std::u16string_view(u"(null)"), width,
                       precision, left);
        }
        break;
      }
      case u'n':
        // Writing through a pointer from a format is never wanted here.
        (void)va_arg(ap, void*);
        break;
      default:
        out.append(start, p);
        break;
    }
  }
  va_end(ap);
}

}  // namespace kvn
