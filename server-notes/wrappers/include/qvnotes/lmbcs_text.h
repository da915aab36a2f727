// Text conversions between the Notes character set (LMBCS), the native ANSI
// code page and UTF-16, and the scoped adaptor LmbcsText through which names
// and texts pass into and out of Notes calls.
//
// Every conversion goes through OSTranslate, so the Notes runtime must be
// started and the calling thread inside it. Outputs are sized for the
// largest form of their input (in a UTF-8 native code page one LMBCS byte
// can become up to three bytes): nothing is cut at a fixed buffer size
// (texts longer than one OSTranslate call takes are translated piece by
// piece on character boundaries).
#pragma once

#include <cstddef>
#include <string>

#include "notes/global.h"

namespace qvnotes {

// Native -> LMBCS. Null/empty input or length <= 0: 0 and out untouched.
// Returns the LMBCS length. Output ends at its first NUL byte.
int TranslateNativeToLMBCS(const char* native, int length, std::string* out);
// LMBCS -> native: 0 and out untouched for missing input or a text that does
// not translate. Returns the native length.
int TranslateLMBCSToNative(const char* lmbcs, int length, std::string* out);
// As TranslateLMBCSToNative, but a text that does not translate is copied
// unchanged (with a diagnostic line) so that the caller still sees something.
int TranslateToNative(const char* lmbcs, int length, std::string* out);

// UTF-16 (length in units, < 0: up to the NUL) -> LMBCS; out is replaced.
// Returns 1. On a legacy runtime the text goes through the native code page.
int wideToLMBCS(const char16_t* text, int length, std::string* out);
// LMBCS (length in bytes, < 0: up to the NUL) -> UTF-16; out is replaced.
// Returns 1.
int lmbcsToWide(const char* lmbcs, int length, std::u16string* out);

// True when the Notes library in the process lacks NSFNoteOpenExt: UTF-16
// text then has to go through the native code page.
[[nodiscard]] bool detectLegacyNotesRuntime();
void setLegacyNotesRuntimeFlag(bool legacy);
[[nodiscard]] bool legacyNotesRuntimeFlag();

// One text in LMBCS for the length of one Notes call.
//
// Input forms convert the given text. Output forms hold a zero-filled buffer
// of 3 x capacity + 1 bytes for the Notes call to write into (a character
// takes at most three LMBCS bytes a UTF-16 unit, and never more LMBCS bytes
// than three times its native ones), and on destruction translate what was
// written back into the output; a narrow buffer too small keeps whole
// characters.
class LmbcsText {
 public:
  explicit LmbcsText(const std::string& native);
  // Null: empty. Printable ASCII (an item name, mostly) is already LMBCS and
  // is used in place: the text must outlive the object, as for the call.
  explicit LmbcsText(const char* native);
  explicit LmbcsText(const char16_t* wide);  // null: empty
  explicit LmbcsText(const std::u16string& wide);

  // Output forms; capacity in characters of the output.
  LmbcsText(char* buffer, std::size_t capacity);
  LmbcsText(std::string* out, std::size_t capacity);
  LmbcsText(char16_t* buffer, std::size_t capacity);
  LmbcsText(std::u16string* out, std::size_t capacity);

  ~LmbcsText();
  LmbcsText(const LmbcsText&) = delete;
  LmbcsText& operator=(const LmbcsText&) = delete;

  // The LMBCS text (NUL-terminated) for the Notes call; writable for the
  // output forms.
  [[nodiscard]] const char* text() const { return _inPlace != nullptr ? _inPlace : _lmbcs.c_str(); }
  [[nodiscard]] char* buffer() { return _lmbcs.data(); }
  // Byte length of the LMBCS text (input forms) or of the buffer.
  [[nodiscard]] std::size_t size() const { return _inPlace != nullptr ? _inPlaceSize : _lmbcs.size(); }
  // The length as the 16-bit length of a Notes call. Only meaningful when
  // fitsNotesText(): callers refuse longer texts with kTextTooLong.
  [[nodiscard]] notes::WORD length() const { return static_cast<notes::WORD>(size()); }
  [[nodiscard]] bool fitsNotesText() const;

 private:
  void prepareOutput(std::size_t capacity);
  void writeBack();

  std::string _lmbcs;
  const char* _inPlace = nullptr;  // the caller's text, when it needed no translation
  std::size_t _inPlaceSize = 0;
  char* _narrowBuffer = nullptr;
  char16_t* _wideBuffer = nullptr;
  std::size_t _capacity = 0;
  std::string* _narrowOut = nullptr;
  std::u16string* _wideOut = nullptr;
};

}  // namespace qvnotes
