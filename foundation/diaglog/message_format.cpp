#include "message_format.h"

#include <cstdio>
#include <cstring>

#include "win/codepage.h"

namespace kvn::diag {
namespace {

// Appends to a bounded UTF-16 buffer, dropping what does not fit.
class Sink {
 public:
  Sink(char16_t* out, std::size_t capacity) : _out(out), _limit(capacity - 1) {}
  void put(char16_t c) {
    if (_length < _limit) _out[_length++] = c;
  }
  [[nodiscard]] bool full() const { return _length >= _limit; }
  std::size_t finish() {
    _out[_length] = 0;
    return _length;
  }

 private:
  char16_t* _out;
  std::size_t _limit;
  std::size_t _length = 0;
};

std::size_t wideLength(const char16_t* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

enum class Size { Default, Char, Short, Long, LongLong, SizeT, IntMax, PtrDiff, LongDouble };

}  // namespace

std::size_t widenAnsi(char16_t* out, std::size_t capacity, const char* text, std::size_t length) {
  if (capacity == 0) return 0;
  std::size_t room = capacity - 1;
  std::size_t written = 0;
  if (length > 0 && room > 0) {
    const int n = win::MultiByteToWideChar(win::CP_ACP, 0, text, static_cast<int>(length), out,
                                           static_cast<int>(room));
    if (n > 0) {
      written = static_cast<std::size_t>(n);
    } else {
      // Too long for the room left: convert a prefix that fits. ANSI text
      // never needs more units than bytes, so `room` bytes always fit.
      const int m = win::MultiByteToWideChar(win::CP_ACP, 0, text, static_cast<int>(room), out,
                                             static_cast<int>(room));
      written = m > 0 ? static_cast<std::size_t>(m) : 0;
    }
  }
  out[written] = 0;
  return written;
}

std::size_t formatNarrow(char16_t* out, std::size_t capacity, const char* format, va_list args) {
  char narrow[4096];
  const std::size_t room = capacity < sizeof narrow ? capacity : sizeof narrow;
  int n = std::vsnprintf(narrow, room, format != nullptr ? format : "", args);
  if (n < 0) n = 0;
  const std::size_t length = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
  return widenAnsi(out, capacity, narrow, length);
}

std::size_t formatWide(char16_t* out, std::size_t capacity, const char16_t* format, va_list args) {
  Sink sink(out, capacity);
  if (format == nullptr) return sink.finish();
  for (const char16_t* p = format; *p != 0 && !sink.full(); ++p) {
    if (*p != u'%') {
      sink.put(*p);
      continue;
    }
    const char16_t* specStart = p++;
    if (*p == u'%') {
      sink.put(u'%');
      continue;
    }
    // Flags, width and precision become a narrow printf spec.
    char spec[64] = "%";
    std::size_t specLength = 1;
    auto add = [&](char c) {
      if (specLength + 2 < sizeof spec) spec[specLength++] = c;
    };
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') add(static_cast<char>(*p++));
    int width = -1;
    bool leftAlign = std::strchr(spec, '-') != nullptr;
    if (*p == u'*') {
      width = va_arg(args, int);
      if (width < 0) {
        leftAlign = true;
        add('-');
        width = -width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') width = (width < 0 ? 0 : width * 10) + (*p++ - u'0');
    }
    if (width > 4096) width = 4096;
    if (width >= 0) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%d", width);
      for (const char* d = digits; *d; ++d) add(*d);
    }
    int precision = -1;
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
      }
      if (precision > 4096) precision = 4096;
      if (precision >= 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, ".%d", precision);
        for (const char* d = digits; *d; ++d) add(*d);
      }
    }
    Size size = Size::Default;
    if (*p == u'h') {
      size = p[1] == u'h' ? (++p, Size::Char) : Size::Short;
      ++p;
    } else if (*p == u'l') {
      size = p[1] == u'l' ? (++p, Size::LongLong) : Size::Long;
      ++p;
    } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
      size = Size::LongLong;
      p += 3;
    } else if (*p == u'z' || *p == u'I') {
      size = Size::SizeT;
      ++p;
    } else if (*p == u'j') {
      size = Size::IntMax;
      ++p;
    } else if (*p == u't') {
      size = Size::PtrDiff;
      ++p;
    } else if (*p == u'L') {
      size = Size::LongDouble;
      ++p;
    }
    const char16_t conversion = *p;
    char buffer[4200];
    int n = -1;
    switch (conversion) {
      case u'd': case u'i': case u'u': case u'x': case u'X': case u'o': {
        switch (size) {
          case Size::Char: add('h'); add('h'); break;
          case Size::Short: add('h'); break;
          case Size::Long: add('l'); break;
          case Size::LongLong: add('l'); add('l'); break;
          case Size::SizeT: add('z'); break;
          case Size::IntMax: add('j'); break;
          case Size::PtrDiff: add('t'); break;
          default: break;
        }
        add(static_cast<char>(conversion));
        spec[specLength] = 0;
        switch (size) {
          case Size::Long: n = std::snprintf(buffer, sizeof buffer, spec, va_arg(args, long)); break;
          case Size::LongLong: n = std::snprintf(buffer, sizeof buffer, spec, va_arg(args, long long)); break;
          case Size::SizeT: n = std::snprintf(buffer, sizeof buffer, spec, va_arg(args, std::size_t)); break;
          case Size::IntMax: n = std::snprintf(buffer, sizeof buffer, spec, va_arg(args, std::intmax_t)); break;
          case Size::PtrDiff: n = std::snprintf(buffer, sizeof buffer, spec, va_arg(args, std::ptrdiff_t)); break;
          default: n = std::snprintf(buffer, sizeof buffer, spec, va_arg(args, int)); break;
        }
        break;
      }
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
        if (size == Size::LongDouble) add('L');
        add(static_cast<char>(conversion));
        spec[specLength] = 0;
        n = size == Size::LongDouble ? std::snprintf(buffer, sizeof buffer, spec, va_arg(args, long double))
                                     : std::snprintf(buffer, sizeof buffer, spec, va_arg(args, double));
        break;
      case u'p':
        n = std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
        break;
      case u'n':
        (void)va_arg(args, void*);  // never written through: formats must not store
        continue;
      case u'c': case u'C': {
        const bool narrowArg = conversion == u'C' ? size != Size::Long : size == Size::Short;
        const int value = va_arg(args, int);
        char16_t unit = static_cast<char16_t>(value);
        if (narrowArg) {
          const char byte = static_cast<char>(value);
          char16_t pair[2];
          unit = widenAnsi(pair, 2, &byte, 1) == 1 ? pair[0] : u'?';
        }
        const int pad = width > 1 ? width - 1 : 0;
        if (!leftAlign)
          for (int i = 0; i < pad; ++i) sink.put(u' ');
        sink.put(unit);
        if (leftAlign)
          for (int i = 0; i < pad; ++i) sink.put(u' ');
        continue;
      }
      case u's': case u'S': {
        const bool narrowArg = conversion == u'S' ? size != Size::Long : size == Size::Short;
        char16_t converted[1024];
        const char16_t* text;
        std::size_t length;
        if (narrowArg) {
          const char* arg = va_arg(args, const char*);
          if (arg == nullptr) arg = "(null)";
          std::size_t bytes = std::strlen(arg);
          if (precision >= 0 && static_cast<std::size_t>(precision) < bytes) bytes = static_cast<std::size_t>(precision);
          length = widenAnsi(converted, sizeof converted / sizeof converted[0], arg, bytes);
          text = converted;
        } else {
          const char16_t* arg = va_arg(args, const char16_t*);
          text = arg != nullptr ? arg : u"(null)";
          length = wideLength(text);
        }
        if (precision >= 0 && static_cast<std::size_t>(precision) < length) length = static_cast<std::size_t>(precision);
        const int pad = width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
        if (!leftAlign)
          for (int i = 0; i < pad; ++i) sink.put(u' ');
        for (std::size_t i = 0; i < length; ++i) sink.put(text[i]);
        if (leftAlign)
          for (int i = 0; i < pad; ++i) sink.put(u' ');
        continue;
      }
      default:
        // Unknown conversion: shown as written, consuming nothing.
        for (const char16_t* q = specStart; q <= p && *q != 0; ++q) sink.put(*q);
        if (*p == 0) --p;
        continue;
    }
    if (n > 0) {
      const std::size_t length = static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1;
      for (std::size_t i = 0; i < length; ++i) sink.put(static_cast<unsigned char>(buffer[i]));
    }
  }
  return sink.finish();
}

}  // namespace kvn::diag
