// Byte forms of the diagnostic log file: conversions between the log's UTF-16
// text and the bytes on disk, with the interface of the standard wide-to-narrow
// conversion facets (in, out, unshift, length, max_length, encoding).
//   UTF8StreamCodeCvtFacet     UTF-8, lenient: a lone surrogate is written as U+FFFD.
//   UnicodeStreamCodeCvtFacet  two bytes per character, low byte first.
#pragma once

#include <cstddef>

namespace kvn {

class StreamCodeCvtFacet {
 public:
  enum result { ok, partial, error, noconv };
  using state_type = int;  // no shift state is kept

  virtual ~StreamCodeCvtFacet() = default;
  [[nodiscard]] virtual bool always_noconv() const noexcept { return false; }
  [[nodiscard]] virtual int max_length() const noexcept = 0;
  [[nodiscard]] virtual int encoding() const noexcept = 0;
  // Bytes to characters.
  virtual result in(state_type& state, const char* from, const char* fromEnd, const char*& fromNext,
                    char16_t* to, char16_t* toEnd, char16_t*& toNext) const = 0;
  // Characters to bytes.
  virtual result out(state_type& state, const char16_t* from, const char16_t* fromEnd,
                     const char16_t*& fromNext, char* to, char* toEnd, char*& toNext) const = 0;
  // Nothing to write: no shift state.
  virtual result unshift(state_type& state, char* to, char* toEnd, char*& toNext) const {
    toNext = to;
    return noconv;
  }
  // Bytes of [from, fromEnd) that convert to at most max characters.
  [[nodiscard]] virtual int length(state_type& state, const char* from, const char* fromEnd,
                                   std::size_t max) const = 0;
};

class UTF8StreamCodeCvtFacet final : public StreamCodeCvtFacet {
 public:
  [[nodiscard]] int max_length() const noexcept override { return 4; }
  [[nodiscard]] int encoding() const noexcept override { return 0; }
  result in(state_type& state, const char* from, const char* fromEnd, const char*& fromNext, char16_t* to,
            char16_t* toEnd, char16_t*& toNext) const override;
  result out(state_type& state, const char16_t* from, const char16_t* fromEnd, const char16_t*& fromNext,
             char* to, char* toEnd, char*& toNext) const override;
  [[nodiscard]] int length(state_type& state, const char* from, const char* fromEnd,
                           std::size_t max) const override;
};

class UnicodeStreamCodeCvtFacet final : public StreamCodeCvtFacet {
 public:
  [[nodiscard]] int max_length() const noexcept override { return 2; }
  [[nodiscard]] int encoding() const noexcept override { return 2; }
  result in(state_type& state, const char* from, const char* fromEnd, const char*& fromNext, char16_t* to,
            char16_t* toEnd, char16_t*& toNext) const override;
  result out(state_type& state, const char16_t* from, const char16_t* fromEnd, const char16_t*& fromNext,
             char* to, char* toEnd, char*& toNext) const override;
  [[nodiscard]] int length(state_type& state, const char* from, const char* fromEnd,
                           std::size_t max) const override;
};

}  // namespace kvn
