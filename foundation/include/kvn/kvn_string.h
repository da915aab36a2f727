// The shared wide string: UTF-16 text with its narrow forms (ANSI code page,
// Windows-1252, UTF-8) made on first request and kept until the text
// changes, plus printf-style formatting into a bounded length. The log
// writers format every line through it.
//
// A string that never held text reports it (hasText() false, toUtf8()
// null), but c_str() is never null.
#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace kvn {

#if defined(__GNUC__)
#define KVN_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define KVN_PRINTF(fmt, first)
#endif

class KVNString {
 public:
  static constexpr int kDefaultFormatCapacity = 1024;

  KVNString() = default;
  // Copies the text; null gives the empty text.
  KVNString(const char16_t* text);  // NOLINT(google-explicit-constructor): used like a string literal
  explicit KVNString(std::u16string_view text);
  // Narrow text through the Windows-1252 table when cp1252 is set, else
  // through the ANSI code page. Null gives the empty text.
  KVNString(const char* text, bool cp1252);

  KVNString(const KVNString& other);
  KVNString& operator=(const KVNString& other);
  KVNString(KVNString&& other) noexcept;
  KVNString& operator=(KVNString&& other) noexcept;
  ~KVNString() = default;

  void assign(const char16_t* text);
  void assign(std::u16string_view text);
  // Exactly n units of text (null or n below 0: the empty text).
  void assignN(const char16_t* text, int n);
  // Appends; null is ignored.
  void append(const char16_t* text);
  void append(std::u16string_view text);

  // Narrow text of len bytes (-1: up to the NUL). Each returns c_str().
  const char16_t* assignCp1252(const char* text, int len = -1);
  // Through the Windows-1252 table when the ANSI code page is 1252, else
  // through the ANSI code page.
  const char16_t* assignAnsi(const char* text, int len = -1);
  // Lenient UTF-8 (ill-formed sequences become U+FFFD); a failed
  // conversion leaves no text.
  const char16_t* assignUtf8(const char* text, int len = -1);

  [[nodiscard]] const char16_t* c_str() const { return _text ? _text->c_str() : u""; }
  [[nodiscard]] std::u16string_view view() const {
    return _text ? std::u16string_view(*_text) : std::u16string_view();
  }
  [[nodiscard]] int length() const { return _text ? static_cast<int>(_text->size()) : 0; }
  [[nodiscard]] bool hasText() const { return _text.has_value(); }
  [[nodiscard]] bool empty() const { return length() == 0; }

  // Flag 1 removes leading, flag 2 trailing white space; false when there
  // is no text.
  bool trim(int flags);

  // Narrow forms, owned by the string and valid until its next change.
  // Windows-1252 with '?' for characters without a form.
  [[nodiscard]] const char* toCp1252() const;
  // The ANSI code page form; null when the conversion fails.
  [[nodiscard]] const char* toAnsi() const;
  // toAnsi() for callers that cannot handle a failure: "" instead of null.
  [[nodiscard]] const char* toAnsiGuarded() const noexcept;
  // UTF-8; null when there is no text or the conversion fails.
  [[nodiscard]] const char* toUtf8() const;

  // True when some character above 0xFF has no Windows-1252 form.
  [[nodiscard]] bool needsUnicode() const;

  // Replaces the text by the formatted text, at most formatCapacity - 1
  // characters. Returns the count, or -1 when the text was cut.
  // Wide formats: %s and %ls take const char16_t*, %hs and %S const char*
  // (ANSI code page); %c takes a wide character, %hc a narrow one.
  int format(const char16_t* fmt, ...);
  int formatV(const char16_t* fmt, va_list args);
  // Narrow printf format into formatCapacity bytes, then widened from the
  // ANSI code page. Returns the byte count, or -1 when the text was cut.
  int formatFromNarrow(const char* fmt, ...) KVN_PRINTF(2, 3);
  int formatFromNarrowV(const char* fmt, va_list args) KVN_PRINTF(2, 0);

  void setFormatCapacity(int n) { _formatCapacity = n < 1 ? 1 : n; }
  [[nodiscard]] int formatCapacity() const { return _formatCapacity; }

  friend bool operator==(const KVNString& a, const KVNString& b) { return a.view() == b.view(); }

 private:
  void setText(std::u16string text);
  void clearCaches() const;

  std::optional<std::u16string> _text;
  mutable std::optional<std::string> _ansiCache;
  mutable std::optional<std::string> _cp1252Cache;
  mutable std::optional<std::string> _utf8Cache;
  int _formatCapacity = kDefaultFormatCapacity;
};

// printf-style formatting of a wide format (the rules of KVNString::format)
// into out. Never passes outside text as a format: only fmt is parsed.
void formatWide(std::u16string& out, const char16_t* fmt, va_list args);

}  // namespace kvn
