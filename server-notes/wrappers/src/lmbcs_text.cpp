// LMBCS conversions through OSTranslate. One OSTranslate call takes and gives
// at most 65535 bytes, so longer texts are translated in pieces that end on
// character boundaries; outputs are sized for the largest form their input
// can take, so that no text is cut at a fixed size.
#include "qvnotes/lmbcs_text.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "kvn/diag_log.h"
#include "kvn/text_convert.h"
#include "lmbcs_pieces.h"
#include "notes/lmbcs.h"
#include "notes/runtime.h"
#include "win/codepage.h"

namespace qvnotes {

namespace {

using notes::OSTranslate;
using notes::WORD;

std::atomic<bool> g_legacyRuntime{false};

// The most bytes one call gives, with room for its terminator.
constexpr std::size_t kCallOutput = 0xFFFF - 2;
// LMBCS bytes per piece, at most: their largest form still fits one call's
// output (see outputBytesPerLmbcsByte).
constexpr std::size_t kLmbcsPiece = 16000;
// UTF-16 units per piece: at most 3 LMBCS bytes each.
constexpr std::size_t kWidePiece = 16000;

// The most bytes one LMBCS byte becomes in `mode`'s output. Every LMBCS
// character (one to three bytes, six for a character outside the BMP) is one
// character: one UTF-16 unit a byte at most, and in the native code page at
// most its largest character. A single LMBCS byte can stand for a Western
// accented letter (two UTF-8 bytes) or a box-drawing sign (three).
std::size_t outputBytesPerLmbcsByte(WORD mode) {
  if (mode == notes::OS_TRANSLATE_LMBCS_TO_UNICODE) return 2;
  const std::size_t largest = win::MaxCharSize(win::CP_ACP);
  return largest != 0 ? largest : 4;
}

// Translates LMBCS text with `mode` (to native or to UTF-16), piece by piece.
// False when some non-empty text does not translate at all.
bool translateFromLmbcs(WORD mode, const char* in, std::size_t length, std::string* out) {
  const std::size_t perByte = outputBytesPerLmbcsByte(mode);
  const std::size_t piece = std::min(kLmbcsPiece, kCallOutput / perByte);
  // Sized for the largest piece of this text: short texts are the common case.
  std::vector<char> buffer(std::min(length, piece) * perByte + 2);
  out->clear();
  std::size_t start = 0;
  while (start < length) {
    std::size_t end = std::min(length, start + piece);
    // A piece ends on a character boundary (a text cut short at its very end
    // keeps its broken last character, as one call would).
    if (end < length) {
      const std::size_t boundary = detail::lmbcsPieceEnd(in, start, end);
      if (boundary > start) end = boundary;
    }
    const auto limit = static_cast<WORD>((end - start) * perByte + 2);
    const WORD written = OSTranslate(mode, in + start, static_cast<WORD>(end - start), buffer.data(), limit);
    if (written == 0) return false;
    out->append(buffer.data(), written);
    start = end;
  }
  return true;
}

// UTF-16 units to LMBCS, piece by piece, never splitting a surrogate pair.
void translateWideToLmbcs(const char16_t* text, std::size_t units, std::string* out) {
  std::vector<char> buffer(std::min(units, kWidePiece) * 3 + 1);
  out->clear();
  std::size_t start = 0;
  while (start < units) {
    std::size_t end = std::min(units, start + kWidePiece);
    if (end < units && end > start + 1 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
    WORD written = OSTranslate(
        notes::OS_TRANSLATE_UNICODE_TO_LMBCS, reinterpret_cast<const char*>(text + start),
        static_cast<WORD>((end - start) * 2), buffer.data(), static_cast<WORD>(buffer.size() - 1));
    out->append(buffer.data(), written);
    start = end;
  }
}

// Printable ASCII reads the same in every ANSI code page, in LMBCS and (one
// unit each) in UTF-16: item names, most keys and most values need no
// translation call either way. Tested eight bytes a step: a byte below 0x20
// borrows into its high bit when 0x20 is taken from it, a byte of 0x7F or
// more has its high bit set once 1 is added (a false alarm comes only after
// a true one).
bool printableAscii(const char* text, std::size_t length) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= length; i += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + i, sizeof word);
    if ((((word - 0x20 * kOnes) & ~word) | (word + kOnes) | word) & kHighBits) return false;
  }
  for (; i < length; ++i) {
    if (text[i] < 0x20 || text[i] > 0x7E) return false;
  }
  return true;
}

std::string upToNul(std::string text) {
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

std::size_t unitsOf(const char16_t* text, int length) {
  if (text == nullptr) return 0;
  if (length >= 0) return static_cast<std::size_t>(length);
  return kvn::wideLength(text);
}

std::size_t bytesOf(const char* text, int length) {
  if (text == nullptr) return 0;
  if (length >= 0) return static_cast<std::size_t>(length);
  return std::strlen(text);
}

}  // namespace

namespace detail {

// LMBCS is stateless: the first byte of a character tells its length. Group
// bytes 0x01-0x0F (except the single-byte controls TAB, LF, CR) carry one
// more byte, the double-byte and Unicode groups 0x10-0x14 two more; every
// other byte stands alone. A character outside the BMP is two Unicode-group
// characters (a surrogate pair) that must stay together.
std::size_t lmbcsCharLength(const unsigned char* p, std::size_t remaining) {
  const unsigned char b = p[0];
  if (b >= 0x20 || b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0D || b == 0x19) return 1;
  if (b >= 0x10 && b <= 0x14) {
    if (b == 0x14 && remaining >= 6 && p[1] >= 0xD8 && p[1] <= 0xDB && p[3] == 0x14) return 6;
    return 3;
  }
  return 2;
}

std::size_t lmbcsPieceEnd(const char* text, std::size_t start, std::size_t end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t at = start;
  while (at < end) {
    const std::size_t length = lmbcsCharLength(bytes + at, end - at);
    if (at + length > end) break;
    at += length;
  }
  return at;
}

}  // namespace detail

int TranslateNativeToLMBCS(const char* native, int length, std::string* out) {
  if (native == nullptr || *native == '\0' || length <= 0 || out == nullptr) return 0;
  try {
    const auto n = static_cast<std::size_t>(length);
    if (printableAscii(native, n)) {
      out->assign(native, n);
      return length;
    }
    std::string lmbcs;
    if (n * 3 <= 0xFFFF) {
      std::vector<char> buffer(n * 3 + 1);
      WORD written = OSTranslate(notes::OS_TRANSLATE_NATIVE_TO_LMBCS, native, static_cast<WORD>(n),
                                 buffer.data(), static_cast<WORD>(n * 3));
      lmbcs.assign(buffer.data(), written);
    } else {
      // Too long for one call: through UTF-16, which splits safely.
      std::u16string wide;
      if (!kvn::multiByteToWide(native, length, wide, 0)) throw std::bad_alloc();
      translateWideToLmbcs(wide.data(), wide.size(), &lmbcs);
    }
    *out = upToNul(std::move(lmbcs));
    return static_cast<int>(out->size());
  } catch (...) {
    kvn::diagLog(3, "TranslateNativeToLMBCS - exception");
    *out = upToNul(std::string(native, static_cast<std::size_t>(length)));
    return length;
  }
}

int TranslateLMBCSToNative(const char* lmbcs, int length, std::string* out) {
  if (lmbcs == nullptr || *lmbcs == '\0' || length <= 0 || out == nullptr) return 0;
  if (printableAscii(lmbcs, static_cast<std::size_t>(length))) {
    out->assign(lmbcs, static_cast<std::size_t>(length));
    return length;
  }
  try {
    std::string native;
    if (!translateFromLmbcs(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<std::size_t>(length),
                            &native)) {
      return 0;
    }
    *out = upToNul(std::move(native));
    return static_cast<int>(out->size());
  } catch (...) {
    kvn::diagLog(3, "TranslateLMBCSToNative - exception");
    return 0;
  }
}

int TranslateToNative(const char* lmbcs, int length, std::string* out) {
  if (lmbcs == nullptr || *lmbcs == '\0' || length <= 0 || out == nullptr) return 0;
  if (printableAscii(lmbcs, static_cast<std::size_t>(length))) {
    out->assign(lmbcs, static_cast<std::size_t>(length));
    return length;
  }
  try {
    std::string native;
    if (!translateFromLmbcs(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<std::size_t>(length),
                            &native)) {
      throw std::bad_alloc();
    }
    *out = upToNul(std::move(native));
    return static_cast<int>(out->size());
  } catch (...) {
    kvn::diagLog(3, "TranslateToNative - exception");
    *out = upToNul(std::string(lmbcs, static_cast<std::size_t>(length)));
    return length;
  }
}

int wideToLMBCS(const char16_t* text, int length, std::string* out) {
  if (out == nullptr) return 1;
  out->clear();
  const std::size_t units = unitsOf(text, length);
  if (units == 0) return 1;
  try {
    std::string lmbcs;
    if (legacyNotesRuntimeFlag()) {
      std::string native;
      if (kvn::wideToMultiByte(text, static_cast<int>(units), native, 0)) {
        TranslateNativeToLMBCS(native.c_str(), static_cast<int>(native.size()), &lmbcs);
      }
    } else {
      translateWideToLmbcs(text, units, &lmbcs);
    }
    *out = upToNul(std::move(lmbcs));
  } catch (...) {
    kvn::diagLog(3, "wideToLMBCS - exception");
    out->clear();
  }
  return 1;
}

int lmbcsToWide(const char* lmbcs, int length, std::u16string* out) {
  if (out == nullptr) return 1;
  out->clear();
  const std::size_t bytes = bytesOf(lmbcs, length);
  if (bytes == 0) return 1;
  if (printableAscii(lmbcs, bytes)) {
    out->assign(lmbcs, lmbcs + bytes);
    return 1;
  }
  try {
    if (legacyNotesRuntimeFlag()) {
      std::string native;
      TranslateLMBCSToNative(lmbcs, static_cast<int>(bytes), &native);
      if (!native.empty()) kvn::multiByteToWide(native.data(), static_cast<int>(native.size()), *out, 0);
    } else {
      std::string raw;
      translateFromLmbcs(notes::OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs, bytes, &raw);
      out->resize(raw.size() / 2);
      std::memcpy(out->data(), raw.data(), out->size() * 2);
    }
    if (auto nul = out->find(u'\0'); nul != std::u16string::npos) out->resize(nul);
  } catch (...) {
    kvn::diagLog(3, "lmbcsToWide - exception");
    out->clear();
  }
  return 1;
}

bool detectLegacyNotesRuntime() { return !notes::isNoteOpenExtExported(); }

void setLegacyNotesRuntimeFlag(bool legacy) { g_legacyRuntime.store(legacy, std::memory_order_relaxed); }

bool legacyNotesRuntimeFlag() { return g_legacyRuntime.load(std::memory_order_relaxed); }

// --- LmbcsText ------------------------------------------------------------

LmbcsText::LmbcsText(const std::string& native) {
  TranslateNativeToLMBCS(native.c_str(), static_cast<int>(native.size()), &_lmbcs);
}

LmbcsText::LmbcsText(const char* native) {
  if (native == nullptr) return;
  // Item names, a million a load: the library's length, then the printable
  // test eight bytes at a time.
  const std::size_t length = std::strlen(native);
  if (length != 0 && printableAscii(native, length)) {
    _inPlace = native;
    _inPlaceSize = length;
    return;
  }
  TranslateNativeToLMBCS(native, static_cast<int>(length), &_lmbcs);
}

LmbcsText::LmbcsText(const char16_t* wide) {
  if (wide != nullptr) wideToLMBCS(wide, -1, &_lmbcs);
}

LmbcsText::LmbcsText(const std::u16string& wide) { wideToLMBCS(wide.c_str(), -1, &_lmbcs); }

LmbcsText::LmbcsText(char* buffer, std::size_t capacity) : _narrowBuffer(buffer) {
  if (buffer != nullptr && capacity != 0) buffer[0] = '\0';
  prepareOutput(capacity);
}

LmbcsText::LmbcsText(std::string* out, std::size_t capacity) : _narrowOut(out) {
  if (out != nullptr) out->clear();
  prepareOutput(capacity);
}

LmbcsText::LmbcsText(char16_t* buffer, std::size_t capacity) : _wideBuffer(buffer) {
  if (buffer != nullptr && capacity != 0) buffer[0] = u'\0';
  prepareOutput(capacity);
}

LmbcsText::LmbcsText(std::u16string* out, std::size_t capacity) : _wideOut(out) {
  if (out != nullptr) out->clear();
  prepareOutput(capacity);
}

void LmbcsText::prepareOutput(std::size_t capacity) {
  _capacity = capacity;
  // Room for `capacity` characters of up to 3 LMBCS bytes and a terminator.
  _lmbcs.assign(3 * capacity + 1, '\0');
}

LmbcsText::~LmbcsText() {
  // An input text has nothing to give back.
  if (_narrowOut == nullptr && _wideOut == nullptr && _narrowBuffer == nullptr && _wideBuffer == nullptr)
    return;
  try {
    writeBack();
  } catch (...) {
    // A destructor reports nothing; the output stays empty.
  }
}

bool LmbcsText::fitsNotesText() const { return size() <= 0xFFFF; }

void LmbcsText::writeBack() {
  const char* written = _lmbcs.c_str();
  const int length = static_cast<int>(std::strlen(written));
  if (_narrowOut != nullptr) {
    _narrowOut->clear();
    TranslateLMBCSToNative(written, length, _narrowOut);
  } else if (_wideOut != nullptr) {
    lmbcsToWide(written, length, _wideOut);
  } else if (_narrowBuffer != nullptr && _capacity != 0) {
    std::memset(_narrowBuffer, 0, _capacity);
    std::string native;
    if (length > 0 && TranslateLMBCSToNative(written, length, &native) > 0) {
      // A text too long for the buffer keeps its whole characters.
      std::memcpy(_narrowBuffer, native.data(), win::WholeCharacterPrefix(native, _capacity - 1));
    }
  } else if (_wideBuffer != nullptr && _capacity != 0) {
    std::fill(_wideBuffer, _wideBuffer + _capacity, u'\0');
    std::u16string wide;
    lmbcsToWide(written, length, &wide);
    std::copy_n(wide.data(), std::min(wide.size(), _capacity - 1), _wideBuffer);
  }
}

}  // namespace qvnotes
