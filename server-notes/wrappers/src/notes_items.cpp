// The typed item accessors of NotesDocument. Names and texts pass through
// LmbcsText; every value read from a note is checked against its length
// before it is parsed, and texts that do not fit a Notes text call are
// refused with kTextTooLong instead of being cut.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "kvn/diag_log.h"
#include "lmbcs_pieces.h"
#include "notes/memory.h"
#include "notes/nsfitem.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_document.h"

namespace qvnotes {

using notes::NOERROR;
using notes::STATUS;
using notes::WORD;

namespace {

// Scratch item that holds one plain-text piece at a time in SetCompositePropertyW; it is deleted
// after each piece and on every failure path inside the loop.
constexpr const char* kTempBody = "TempBody";
// Largest LMBCS piece, in bytes, converted to rich text in one go. For example, 70000 bytes go out
// as pieces of at most 32768 bytes each, three of them unless a boundary shortens one.
constexpr std::size_t kCompositePiece = 32768;
// Put in place of the whole composite text when any piece fails to convert; the read still reports
// NOERROR.
constexpr const char16_t* kUnreadableComposite = u"[Unable to get entire composite property]";
// Face 1, no attributes, colour 0, 10 points.
constexpr notes::FONTID kDefaultFont = 0x0A000001u;
// Passed unchanged as the options argument of ConvertTextToItem.
constexpr notes::DWORD kTextToRichTextOptions = 8;

// The bytes of an item value, locked for the life of the object.
class LockedValue {
 public:
  // The pointer stays null if the lock yields nothing; every caller checks bytes() before reading.
  explicit LockedValue(notes::BLOCKID block)
      : _block(block), _bytes(notes::OSLockBlock<const std::uint8_t>(block)) {}
  // Unlocks only a block that was locked, so a failed lock is not unlocked.
  ~LockedValue() {
    if (_bytes != nullptr) notes::OSUnlockBlock(_block);
  }
  // Copies are deleted so that one lock is matched by exactly one unlock.
  LockedValue(const LockedValue&) = delete;
  LockedValue& operator=(const LockedValue&) = delete;
  [[nodiscard]] const std::uint8_t* bytes() const { return _bytes; }

 private:
  notes::BLOCKID _block;
  const std::uint8_t* _bytes;
};

// A memory object handed out by Notes, freed with the object.
class NotesMemory {
 public:
  // A zero handle means there is nothing to release.
  explicit NotesMemory(notes::DHANDLE handle) : _handle(handle) {}
  // Unlocks only after lock() was called, then frees the handle in every case.
  ~NotesMemory() {
    if (_handle != 0) {
      if (_locked) notes::OSUnlockObject(_handle);
      notes::OSMemFree(_handle);
    }
  }
  NotesMemory(const NotesMemory&) = delete;
  NotesMemory& operator=(const NotesMemory&) = delete;
  // Marks the object as locked so the destructor unlocks it before freeing; call it at most once
  // per object.
  const char* lock() {
    _locked = true;
    return static_cast<const char*>(notes::OSLockObject(_handle));
  }

 private:
  notes::DHANDLE _handle;
  bool _locked = false;
};

// memcpy reads the word in host byte order and does not require the item bytes to be aligned.
WORD readWord(const std::uint8_t* at) {
  WORD value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Same unaligned read for the 8-byte numbers stored in number ranges.
double readDouble(const std::uint8_t* at) {
  double value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The zero-filled bytes of a value put together for one call: on the stack
// when it is small, as most lists are, rather than allocated each time.
class ValueBuffer {
 public:
  // Sizes up to 256 use the zeroed stack array; larger sizes use the vector, which resize fills
  // with zeros. For example, four numbers need 8 * 4 + 4 = 36 bytes and stay on the stack.
  explicit ValueBuffer(std::size_t size) : _size(size) {
    if (size > _small.size()) _large.resize(size);
  }
  // The vector is used only when it was resized, so a size of 0 or at most 256 points at the
  // array.
  [[nodiscard]] std::uint8_t* data() { return _large.empty() ? _small.data() : _large.data(); }
  // Reports the requested size, not the 256 bytes of the array, so callers pass Notes only the
  // bytes they filled.
  [[nodiscard]] std::size_t size() const { return _size; }

 private:
  std::array<std::uint8_t, 256> _small{};
  std::vector<std::uint8_t> _large;
  std::size_t _size;
};

// Truncation toward zero into the signed 32-bit range; NaN reads as 0.
std::int32_t toInt32(double value) {
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  // Values at or above the top clamp to it. For example, 3e9 gives 2147483647, while -2.7
  // truncates to -2.
  if (truncated >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (truncated <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(truncated);
}

// Truncation toward zero to 64 bits, keeping the low 32 bits.
std::uint32_t toUint32(double value) {
  // NaN has no integer value, so it reads as 0 before any cast is attempted.
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  std::int64_t wide = 0;
  // The bound is 2^63: anything at or beyond it would overflow the int64 cast, so it clamps
  // instead.
  if (truncated >= 9.2233720368547758e18) {
    wide = std::numeric_limits<std::int64_t>::max();
  } else if (truncated <= -9.2233720368547758e18) {
    wide = std::numeric_limits<std::int64_t>::min();
  } else {
    wide = static_cast<std::int64_t>(truncated);
  }
  // Keeping the low 32 bits wraps negatives and large values. For example, -1.0 gives 4294967295,
  // and 4294967296.5 truncates to 4294967296, which gives 0.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide));
}

// The integer of each number type; the pointer only picks the type.
std::int32_t toInteger(double value, const std::int32_t*) { return toInt32(value); }
// getNumber passes its output pointer so that overload resolution picks the conversion for int32
// or uint32.
std::uint32_t toInteger(double value, const std::uint32_t*) { return toUint32(value); }

// Compares every byte with a value-initialised UNID; GetRefListByIndex treats such an entry as not
// found.
bool isZero(const notes::UNID& unid) {
  static const notes::UNID kZero{};
  return std::memcmp(&unid, &kZero, sizeof unid) == 0;
}

}  // namespace

// --- texts ------------------------------------------------------------------

namespace {

// What differs between native and wide text: the accessors' names (for the
// error trace) and the conversion from LMBCS. A native value that does not
// translate keeps its bytes; a native list entry that does not translate
// reads as empty.
template <typename Text>
struct TextKind;

template <>
struct TextKind<std::string> {
  // These names label the ErrorStackEntry scope of each accessor.
  static constexpr const char* kSet = "SetTextProperty";
  static constexpr const char* kGet = "GetTextProperty";
  static constexpr const char* kSetList = "SetTextListProperty";
  static constexpr const char* kGetList = "GetTextListProperty";
  // Used for a whole TEXT value read by getText.
  static void value(const char* lmbcs, int length, std::string* out) {
    TranslateToNative(lmbcs, length, out);
  }
  // Used for each entry read by getTextList.
  static void entry(const char* lmbcs, int length, std::string* out) {
    TranslateLMBCSToNative(lmbcs, length, out);
  }
};

template <>
struct TextKind<std::u16string> {
  static constexpr const char* kSet = "SetTextPropertyW";
  static constexpr const char* kGet = "GetTextPropertyW";
  static constexpr const char* kSetList = "SetTextListPropertyW";
  static constexpr const char* kGetList = "GetTextListPropertyW";
  // Wide text uses one conversion for whole values and for list entries alike.
  static void value(const char* lmbcs, int length, std::u16string* out) { lmbcsToWide(lmbcs, length, out); }
  static void entry(const char* lmbcs, int length, std::u16string* out) { lmbcsToWide(lmbcs, length, out); }
};

// The bytes of a TEXT value after its type word, each NUL (Notes' line
// separator) read as a line break.
std::string textWithLineBreaks(const std::uint8_t* bytes, std::size_t length) {
  std::string text;
  // Reserves one extra byte per eight so that NULs grown into two bytes seldom force a
  // reallocation.
  text.reserve(length + length / 8);
  for (std::size_t i = 0; i < length; ++i) {
    // For example, "a\0b" becomes "a\r\nb". "a\r\0b" also becomes "a\r\nb", because a CR already
    // there gets only "\n". "\0\0" becomes "\r\n\r\n", since the byte before the second NUL is 0,
    // not CR.
    if (bytes[i] != 0) {
      text += static_cast<char>(bytes[i]);
    } else if (i > 0 && bytes[i - 1] == '\r') {
      text += '\n';
    } else {
      text += "\r\n";
    }
  }
  return text;
}

// Every entry of a text or text-list item in LMBCS, read whole: an entry is
// never cut at a fixed buffer size.
template <typename Add>
void forEachTextListEntry(notes::NOTEHANDLE note, const char* lmbcsName, Add add) {
  // A count of 0 returns before the thread's buffer is even made.
  const WORD count = notes::NSFItemGetTextListEntries(note, lmbcsName);
  if (count == 0) return;
  // Room for the longest entry there can be, made once per thread: a fresh
  // zero-filled 64 KB for every list read was most of the cost of reading
  // one (the heap folds its free chunks together when one that large goes
  // back). The bytes the call wrote are the only ones read.
  thread_local std::unique_ptr<char[]> buffer(new char[0x10000]);
  for (WORD i = 0; i < count; ++i) {
    // The limit 0xFFFF leaves one byte of the 0x10000 buffer to spare. An entry with length 0 is
    // skipped, so ["a","","b"] reads as ["a","b"].
    WORD length = notes::NSFItemGetTextListEntry(note, lmbcsName, i, buffer.get(), 0xFFFF);
    if (length != 0) add(buffer.get(), length);
  }
}

}  // namespace

template <typename Text>
STATUS NotesDocument::setText(const char* name, const typename Text::value_type* value) {
  // The scope names the accessor for the error trace for the length of the call.
  ErrorStackEntry entry(&_errorStack, TextKind<Text>::kSet);
  if (_note == 0 || name == nullptr) return _status = kNoNote;
  LmbcsText itemName(name);
  LmbcsText text(value);
  // A text too long for NSFItemSetText is refused whole with kTextTooLong; nothing is written.
  if (!text.fitsNotesText()) return _status = kTextTooLong;
  return _status = notes::NSFItemSetText(_note, itemName.text(), text.text(), text.length());
}

template <typename Text>
STATUS NotesDocument::getText(const char* name, Text* out) {
  ErrorStackEntry entry(&_errorStack, TextKind<Text>::kGet);
  // The output is emptied first, so every early return below leaves it empty.
  if (out != nullptr) out->clear();
  // Unlike the other checks, this path returns kNoNote without storing it in _status.
  if (_note == 0 || name == nullptr || out == nullptr) return kNoNote;
  LmbcsText itemName(name);
  WORD type = 0;
  notes::BLOCKID value;
  notes::DWORD length = 0;
  _status = notes::NSFItemInfo(_note, itemName.text(), itemName.length(), nullptr, &type, &value, &length);
  // Returns the masked error code, while _status keeps the full status.
  if (_status != NOERROR) return notes::ERR(_status);
  // A length of 2 or less is only the type word, so the text is empty and the read succeeds.
  if (length <= 2) return _status = NOERROR;
  if (type == notes::TYPE_TEXT) {
    std::string lmbcs;
    {
      // The block is unlocked when this scope closes, before the LMBCS copy is translated.
      LockedValue locked(value);
      // Skips the two-byte type word; the rest has its NULs turned into line breaks.
      if (locked.bytes() != nullptr) lmbcs = textWithLineBreaks(locked.bytes() + 2, length - 2);
    }
    TextKind<Text>::value(lmbcs.data(), static_cast<int>(lmbcs.size()), out);
    return _status = NOERROR;
  }
  if (type == notes::TYPE_TEXT_LIST) {
    std::list<Text> entries;
    // A text list reads as its first entry; clearFirst true keeps the scratch list holding only
    // this item.
    STATUS status = getTextList(name, &entries, true);
    if (!entries.empty()) *out = entries.front();
    return _status = status;
  }
  // Any other data type is logged at level 3 and reads as empty with NOERROR.
  kvn::diagLog(3, "GetTextProperty - datatype is not text (%s:%d)", name, static_cast<int>(type));
  return _status = NOERROR;
}

template <typename Text>
STATUS NotesDocument::setTextList(const char* name, const std::list<Text>& values, bool allowDuplicates) {
  ErrorStackEntry entry(&_errorStack, TextKind<Text>::kSetList);
  if (_note == 0 || name == nullptr) return _status = kNoNote;
  LmbcsText itemName(name);
  // No delete is done first. The first value that is too long, or the first failed append, stops
  // the loop, and the values before it stay appended.
  for (const auto& value : values) {
    LmbcsText text(value);
    if (!text.fitsNotesText()) return _status = kTextTooLong;
    _status = notes::NSFItemAppendTextList(_note, itemName.text(), text.text(), text.length(),
                                           allowDuplicates ? notes::TRUE : notes::FALSE);
    if (_status != NOERROR) return _status;
  }
  return _status = NOERROR;
}

template <typename Text>
STATUS NotesDocument::getTextList(const char* name, std::list<Text>* out, bool clearFirst) {
  ErrorStackEntry entry(&_errorStack, TextKind<Text>::kGetList);
  if (_note == 0 || name == nullptr || out == nullptr) return _status = kNoNote;
  // With clearFirst false, the entries are added after what the list already holds.
  if (clearFirst) out->clear();
  LmbcsText itemName(name);
  // A missing item or empty list adds nothing and still returns NOERROR.
  forEachTextListEntry(_note, itemName.text(), [out](const char* lmbcs, WORD length) {
    Text text;
    TextKind<Text>::entry(lmbcs, length, &text);
    out->push_back(std::move(text));
  });
  return _status = NOERROR;
}

STATUS NotesDocument::SetTextProperty(const char* name, const char* value) {
  return setText<std::string>(name, value);
}

STATUS NotesDocument::SetTextProperty(const char* name, const std::string& value) {
  // Forwards through c_str(), so the value is read only up to its first NUL.
  return SetTextProperty(name, value.c_str());
}

STATUS NotesDocument::SetTextPropertyW(const char* name, const char16_t* value) {
  return setText<std::u16string>(name, value);
}

STATUS NotesDocument::SetTextPropertyW(const char* name, const std::u16string& value) {
  return SetTextPropertyW(name, value.c_str());
}

STATUS NotesDocument::GetTextProperty(const char* name, std::string* out) { return getText(name, out); }

STATUS NotesDocument::GetTextPropertyW(const char* name, std::u16string* out) { return getText(name, out); }

STATUS NotesDocument::SetTextListProperty(const char* name, const std::list<std::string>& values,
                                          bool allowDuplicates) {
  return setTextList(name, values, allowDuplicates);
}

STATUS NotesDocument::SetTextListPropertyW(const char* name, const std::list<std::u16string>& values,
                                           bool allowDuplicates) {
  return setTextList(name, values, allowDuplicates);
}

STATUS NotesDocument::GetTextListProperty(const char* name, std::list<std::string>* out, bool clearFirst) {
  return getTextList(name, out, clearFirst);
}

STATUS NotesDocument::GetTextListPropertyW(const char* name, std::list<std::u16string>* out,
                                           bool clearFirst) {
  return getTextList(name, out, clearFirst);
}

bool NotesDocument::GetTextBoolProperty(const char* name, bool dflt) {
  ErrorStackEntry entry(&_errorStack, "GetTextBoolProperty");
  // A missing note or name gives false, not dflt.
  if (_note == 0 || name == nullptr) return false;
  LmbcsText itemName(name);
  char text[8] = {};
  // An empty or unreadable text gives dflt. Only the first byte is then looked at: "0" reads
  // false, and "1" or "yes" read true.
  if (notes::NSFItemGetText(_note, itemName.text(), text, sizeof text) == 0) return dflt;
  return text[0] != '0';
}

// --- times ------------------------------------------------------------------

bool NotesDocument::GetTimeProperty(const char* name, notes::TIMEDATE* out) {
  ErrorStackEntry entry(&_errorStack, "GetTimeProperty");
  if (_note == 0 || name == nullptr) return false;
  LmbcsText itemName(name);
  notes::TIMEDATE time;
  if (!notes::NSFItemGetTime(_note, itemName.text(), &time)) return false;
  // With a null out the call only reports whether a time could be read.
  if (out != nullptr) *out = time;
  return true;
}

STATUS NotesDocument::SetTimeProperty(const char* name, const notes::TIMEDATE* value) {
  ErrorStackEntry entry(&_errorStack, "SetTimeProperty");
  if (_note == 0 || name == nullptr) return _status = kNoNote;
  LmbcsText itemName(name);
  return _status = notes::NSFItemSetTime(_note, itemName.text(), value);
}

bool NotesDocument::GetTimeRange(const char* name, TimeRangeList* out) {
  ErrorStackEntry entry(&_errorStack, "GetTimeRange");
  if (_note == 0 || name == nullptr || out == nullptr) {
    _status = kNoNote;
    return false;
  }
  LmbcsText itemName(name);
  notes::BLOCKID value;
  notes::DWORD length = 0;
  _status = notes::NSFItemInfo(_note, itemName.text(), itemName.length(), nullptr, nullptr, &value, &length);
  // A length under 2 cannot even hold the type word; the list is then left untouched.
  if (_status != NOERROR || length < 2) return false;
  LockedValue locked(value);
  // parse receives the value after its type word and decides on its own whether the bytes fit.
  return locked.bytes() != nullptr && out->parse(locked.bytes() + 2, length - 2);
}

bool NotesDocument::SetTimeRange(const char* name, const TimeRangeList& list, WORD itemFlags) {
  ErrorStackEntry entry(&_errorStack, "SetTimeRange");
  if (_note == 0 || name == nullptr) {
    _status = kNoNote;
    return false;
  }
  // The buffer is sized from the list so that serialize writes the whole item value into it.
  ValueBuffer buffer(list.itemSize());
  try {
    list.serialize(buffer.data());
  } catch (const std::out_of_range&) {
    // A list whose serialize throws out_of_range is not written, and the item on the note stays as
    // it was.
    return false;
  }
  LmbcsText itemName(name);
  // The old item is deleted so that the append replaces it rather than adding a second item of the
  // same name; the delete's status is not checked, since the item may not exist.
  notes::NSFItemDelete(_note, itemName.text(), itemName.length());
  _status = notes::NSFItemAppend(_note, itemFlags, itemName.text(), itemName.length(), notes::TYPE_TIME_RANGE,
                                 buffer.data(), static_cast<notes::DWORD>(buffer.size()));
  return _status == NOERROR;
}

template <typename Add>
bool NotesDocument::readTimeRange(const char* name, Add add) {
  ErrorStackEntry entry(&_errorStack, "GetTimeRange");
  LmbcsText itemName(name);
  notes::BLOCKID value;
  notes::DWORD length = 0;
  _status = notes::NSFItemInfo(_note, itemName.text(), itemName.length(), nullptr, nullptr, &value, &length);
  if (_status != NOERROR || length < 2) return false;
  LockedValue locked(value);
  const std::uint8_t* bytes = locked.bytes();
  // The counts must fit the value as TimeRangeList::parse requires.
  if (bytes == nullptr || length - 2 < 4) return false;
  TimeRangeList counts;
  counts.times = readWord(bytes + 2);
  counts.ranges = readWord(bytes + 4);
  // Checks the size implied by the counts against the payload before any time is handed to add, so
  // a short value adds nothing.
  if (counts.itemSize() > length - 2) return false;
  // Only the single times are passed on, starting at offset 6; range pairs are not read.
  for (WORD i = 0; i < counts.times; ++i) {
    notes::TIMEDATE time;
    std::memcpy(&time, bytes + 6 + sizeof time * i, sizeof time);
    add(time);
  }
  return true;
}

template <typename Add>
bool NotesDocument::readTimeList(const char* name, Add add) {
  ErrorStackEntry entry(&_errorStack, "GetTimeListProperty");
  if (_note == 0 || name == nullptr) {
    _status = kNoNote;
    return false;
  }
  WORD type = 0;
  if (!GetPropertyType(name, &type)) return false;
  // A single TYPE_TIME item reads as a list of one time.
  if (type == notes::TYPE_TIME) {
    // As GetTimeProperty reads it, without a second trace scope: a read that
    // fails here leaves the status word as it is either way.
    LmbcsText itemName(name);
    notes::TIMEDATE time;
    if (!notes::NSFItemGetTime(_note, itemName.text(), &time)) return false;
    add(time);
    return true;
  }
  // Any type other than a time or a time range fails with no values added.
  if (type != notes::TYPE_TIME_RANGE) return false;
  return readTimeRange(name, add);
}

bool NotesDocument::GetTimeListProperty(const char* name, std::list<notes::TIMEDATE>* out) {
  if (out == nullptr) {
    ErrorStackEntry entry(&_errorStack, "GetTimeListProperty");
    _status = kNoNote;
    return false;
  }
  // out is cleared only when readTimeList can get past its checks, so a kNoNote failure leaves it
  // untouched.
  if (_note != 0 && name != nullptr) out->clear();
  // Nothing is handed over from a value that does not read whole.
  return readTimeList(name, [out](const notes::TIMEDATE& time) { out->push_back(time); });
}

bool NotesDocument::GetTimePropertyByIndex(const char* name, unsigned index, notes::TIMEDATE* out) {
  ErrorStackEntry entry(&_errorStack, "GetTimePropertyByIndex");
  if (_note == 0 || name == nullptr) {
    _status = kNoNote;
    return false;
  }
  unsigned count = 0;
  notes::TIMEDATE found{};
  // Walks every value and keeps the one at index. For example, index 2 on two times ends with
  // count 2, and 2 >= 2 fails.
  const bool read = readTimeList(name, [&](const notes::TIMEDATE& time) {
    if (count++ == index) found = time;
  });
  if (!read || index >= count) return false;
  if (out != nullptr) *out = found;
  return true;
}

bool NotesDocument::SetTimeListProperty(const char* name, const std::list<notes::TIMEDATE>& values) {
  ErrorStackEntry entry(&_errorStack, "SetTimeListProperty");
  if (_note == 0 || name == nullptr) {
    _status = kNoNote;
    return false;
  }
  // A single time is stored as a plain TYPE_TIME item instead of a one-entry range.
  if (values.size() == 1) return SetTimeProperty(name, &values.front()) == NOERROR;
  // The times count is one WORD, so more than 65535 values cannot be stored.
  if (values.size() > 0xFFFF) return false;
  TimeRangeList list;
  // An empty list still goes through here and is written as a range with zero times; the ranges
  // count keeps its default.
  list.times = static_cast<WORD>(values.size());
  list.timeValues.assign(values.begin(), values.end());
  return SetTimeRange(name, list, notes::ITEM_SUMMARY);
}

// --- numbers ----------------------------------------------------------------

template <typename Number>
bool NotesDocument::getNumber(const char* name, Number* out) {
  ErrorStackEntry entry(&_errorStack, "GetNumberProperty");
  if (_note == 0 || name == nullptr) return false;
  LmbcsText itemName(name);
  notes::NUMBER number = 0;
  if (!notes::NSFItemGetNumber(_note, itemName.text(), &number)) return false;
  // With a null out the call only reports whether a number could be read; otherwise toInteger
  // truncates the stored double.
  if (out != nullptr) *out = toInteger(number, out);
  return true;
}

template <typename Number>
STATUS NotesDocument::setNumber(const char* name, Number value) {
  ErrorStackEntry entry(&_errorStack, "SetNumberProperty");
  if (_note == 0 || name == nullptr) return _status = kNoNote;
  LmbcsText itemName(name);
  // A double holds every 32-bit integer exactly, so the stored NUMBER equals the value given.
  const notes::NUMBER number = value;
  return _status = notes::NSFItemSetNumber(_note, itemName.text(), &number);
}

bool NotesDocument::GetNumberProperty(const char* name, std::int32_t* out) { return getNumber(name, out); }

bool NotesDocument::GetNumberProperty(const char* name, std::uint32_t* out) { return getNumber(name, out); }

STATUS NotesDocument::SetNumberProperty(const char* name, std::int32_t value) {
  return setNumber(name, value);
}

STATUS NotesDocument::SetNumberProperty(const char* name, std::uint32_t value) {
  return setNumber(name, value);
}

template <typename Add>
bool NotesDocument::readNumberList(const char* name, Add add) {
  ErrorStackEntry entry(&_errorStack, "GetNumberListProperty");
  if (_note == 0 || name == nullptr) {
    _status = kNoNote;
    return false;
  }
  WORD type = 0;
  if (!GetPropertyType(name, &type)) return false;
  // A single TYPE_NUMBER item reads as a list of one, converted to int32 by GetNumberProperty.
  if (type == notes::TYPE_NUMBER) {
    std::int32_t value = 0;
    if (!GetNumberProperty(name, &value)) return false;
    add(value);
    return true;
  }
  if (type != notes::TYPE_NUMBER_RANGE) return false;
  LmbcsText itemName(name);
  notes::BLOCKID value;
  notes::DWORD length = 0;
  _status = notes::NSFItemInfo(_note, itemName.text(), itemName.length(), nullptr, nullptr, &value, &length);
  if (_status != NOERROR) return false;
  LockedValue locked(value);
  const std::uint8_t* bytes = locked.bytes();
  // Type word and RANGE header, then the count's doubles: all must be there.
  if (bytes == nullptr || length < 6) return false;
  // The count sits after the type word, and the doubles start at offset 6, after the 4-byte
  // header.
  const WORD count = readWord(bytes + 2);
  // For example, a count of 3 needs a length of at least 6 + 24 = 30; a shorter value is refused
  // before anything is added.
  if (6 + static_cast<std::size_t>(count) * 8 > length) return false;
  // Each double is truncated and clamped by toInt32.
  for (WORD i = 0; i < count; ++i) add(toInt32(readDouble(bytes + 6 + 8 * static_cast<std::size_t>(i))));
  return true;
}

bool NotesDocument::GetNumberListProperty(const char* name, std::list<std::int32_t>* out) {
  if (out == nullptr) {
    ErrorStackEntry entry(&_errorStack, "GetNumberListProperty");
    _status = kNoNote;
    return false;
  }
  // As in GetTimeListProperty, out is cleared only when the read can proceed.
  if (_note != 0 && name != nullptr) out->clear();
  return readNumberList(name, [out](std::int32_t value) { out->push_back(value); });
}

bool NotesDocument::GetNumberPropertyByIndex(const char* name, unsigned index, std::int32_t* out) {
  ErrorStackEntry entry(&_errorStack, "GetNumberPropertyByIndex");
  if (_note == 0 || name == nullptr) {
    _status = kNoNote;
    return false;
  }
  unsigned count = 0;
  std::int32_t found = 0;
  const bool read = readNumberList(name, [&](std::int32_t value) {
    if (count++ == index) found = value;
  });
  if (!read || index >= count) return false;
  if (out != nullptr) *out = found;
  return true;
}

template <typename Values>
bool NotesDocument::writeNumberList(const char* name, const Values& values) {
  ErrorStackEntry entry(&_errorStack, "SetNumberListProperty");
  if (_note == 0 || name == nullptr) {
    _status = kNoNote;
    return false;
  }
  if (values.size() > 0xFFFF) return false;
  // The layout is the count word, two more zeroed header bytes, and 8 bytes per double; the type
  // word is passed separately to NSFItemAppend. For example, two values take 20 bytes and an empty
  // list takes 4.
  ValueBuffer buffer(8 * values.size() + 4);
  const auto count = static_cast<WORD>(values.size());
  std::memcpy(buffer.data(), &count, 2);
  std::uint8_t* at = buffer.data() + 4;
  for (std::int32_t value : values) {
    const double number = value;
    std::memcpy(at, &number, 8);
    at += 8;
  }
  LmbcsText itemName(name);
  // Deleting first makes the append replace the item instead of duplicating it.
  notes::NSFItemDelete(_note, itemName.text(), itemName.length());
  _status =
      notes::NSFItemAppend(_note, notes::ITEM_SUMMARY, itemName.text(), itemName.length(),
                           notes::TYPE_NUMBER_RANGE, buffer.data(), static_cast<notes::DWORD>(buffer.size()));
  return _status == NOERROR;
}

bool NotesDocument::SetNumberListProperty(const char* name, const std::list<std::int32_t>& values) {
  return writeNumberList(name, values);
}

bool NotesDocument::SetNumberPropertyByIndex(const char* name, unsigned index, std::int32_t value) {
  ErrorStackEntry entry(&_errorStack, "SetNumberPropertyByIndex");
  if (_note == 0 || name == nullptr) {
    _status = kNoNote;
    return false;
  }
  // A list item holds at most 65535 entries.
  if (index >= 0xFFFF) return false;
  std::vector<std::int32_t> values;
  values.reserve(index + 1);
  // A missing or unreadable item starts from an empty list.
  if (!readNumberList(name, [&values](std::int32_t read) { values.push_back(read); })) values.clear();
  // Pads with zeros up to the index. For example, [5,6] with index 4 and value 9 is written back
  // as [5,6,0,0,9].
  if (values.size() <= index) values.resize(index + 1, 0);
  values[index] = value;
  return writeNumberList(name, values);
}

// --- note references --------------------------------------------------------

STATUS NotesDocument::SetRefList(const char* name, const std::list<notes::UNID>& refs, WORD itemFlags) {
  ErrorStackEntry entry(&_errorStack, "SetRefList");
  if (_note == 0 || name == nullptr) return _status = notes::ERR_INVALID_HANDLE;
  if (refs.size() > 0xFFFF) return _status = notes::ERR_INVALID_ARGUMENT;
  // The layout is the count word, then 16 bytes per UNID. For example, three refs take 2 + 48 = 50
  // bytes. GetRefList reads this back after the type word, with the count at offset 2.
  ValueBuffer buffer(16 * refs.size() + 2);
  const auto count = static_cast<WORD>(refs.size());
  std::memcpy(buffer.data(), &count, 2);
  std::uint8_t* at = buffer.data() + 2;
  for (const auto& unid : refs) {
    std::memcpy(at, &unid, 16);
    at += 16;
  }
  LmbcsText itemName(name);
  // The old item is deleted so that the list replaces it.
  notes::NSFItemDelete(_note, itemName.text(), itemName.length());
  return _status = notes::NSFItemAppend(_note, itemFlags, itemName.text(), itemName.length(),
                                        notes::TYPE_NOTEREF_LIST, buffer.data(),
                                        static_cast<notes::DWORD>(buffer.size()));
}

STATUS NotesDocument::GetRefList(const char* name, std::list<notes::UNID>* out) {
  ErrorStackEntry entry(&_errorStack, "GetRefList");
  if (_note == 0 || name == nullptr || out == nullptr) return _status = notes::ERR_INVALID_HANDLE;
  // The list is emptied before the item is looked up, so every failure below returns it empty.
  out->clear();
  LmbcsText itemName(name);
  WORD type = 0;
  notes::BLOCKID value;
  notes::DWORD length = 0;
  _status = notes::NSFItemInfo(_note, itemName.text(), itemName.length(), nullptr, &type, &value, &length);
  if (_status != NOERROR) return _status;
  // Any other item type is reported as ERR_ITEM_DATATYPE with nothing read.
  if (type != notes::TYPE_NOTEREF_LIST) return _status = notes::ERR_ITEM_DATATYPE;
  LockedValue locked(value);
  const std::uint8_t* bytes = locked.bytes();
  // Four bytes are needed for the type word and the count word.
  if (bytes == nullptr || length < 4) return _status = notes::ERR_ITEM_DATATYPE;
  const WORD count = readWord(bytes + 2);
  // A count that promises more UNIDs than the value holds is refused.
  if (4 + static_cast<std::size_t>(count) * 16 > length) return _status = notes::ERR_ITEM_DATATYPE;
  for (WORD i = 0; i < count; ++i) {
    notes::UNID unid;
    std::memcpy(&unid, bytes + 4 + 16 * static_cast<std::size_t>(i), 16);
    out->push_back(unid);
  }
  return _status = NOERROR;
}

STATUS NotesDocument::GetRefListByIndex(const char* name, unsigned index, notes::UNID* out) {
  ErrorStackEntry entry(&_errorStack, "GetRefListByIndex");
  if (_note == 0 || name == nullptr) return _status = kNoNote;
  std::list<notes::UNID> refs;
  if (STATUS status = GetRefList(name, &refs); status != NOERROR) return _status = status;
  // An index past the end returns ERR_ITEM_NOT_FOUND, and _status keeps what GetRefList left.
  if (index >= refs.size()) return notes::ERR_ITEM_NOT_FOUND;
  const notes::UNID& unid = *std::next(refs.begin(), index);
  if (out != nullptr) *out = unid;
  // An all-zero UNID is still copied to out, but it is reported as not found.
  if (isZero(unid)) return _status = notes::ERR_ITEM_NOT_FOUND;
  return _status = NOERROR;
}

// --- rich text --------------------------------------------------------------

STATUS NotesDocument::GetCompositePropertyW(const char* name, std::u16string* out) {
  ErrorStackEntry entry(&_errorStack, "GetCompositePropertyW");
  if (_note == 0 || name == nullptr || out == nullptr) return _status = kNoNote;
  out->clear();
  LmbcsText itemName(name);
  notes::BLOCKID item;
  notes::BLOCKID value;
  notes::DWORD length = 0;
  _status = notes::NSFItemInfo(_note, itemName.text(), itemName.length(), &item, nullptr, &value, &length);
  // A missing first item returns its status with out left empty.
  if (_status != NOERROR) return _status;
  // Rich text is kept in several items of one name, read in order.
  for (;;) {
    notes::DHANDLE textHandle = 0;
    notes::DWORD textLength = 0;
    STATUS converted = NOERROR;
    try {
      // The value length, capped at 0xFFFF, is passed as the fourth argument.
      converted = notes::ConvertItemToText(value, length, "\r\n",
                                           static_cast<WORD>(std::min<notes::DWORD>(length, 0xFFFF)),
                                           &textHandle, &textLength, notes::FALSE);
    } catch (...) {
      converted = notes::ERR_MEMORY;
    }
    if (converted != NOERROR || textHandle == 0) {
      // The handle is freed by hand here, because no NotesMemory owns it yet.
      if (textHandle != 0) notes::OSMemFree(textHandle);
      *out = kUnreadableComposite;
      return _status = NOERROR;
    }
    {
      // The handle is unlocked and freed when this scope closes, once the piece has been converted
      // and appended.
      NotesMemory text(textHandle);
      std::u16string piece;
      lmbcsToWide(text.lock(), static_cast<int>(textLength), &piece);
      *out += piece;
    }
    notes::BLOCKID next;
    STATUS status = notes::NSFItemInfoNext(_note, item, itemName.text(), itemName.length(), &next, nullptr,
                                           &value, &length);
    // Running out of items of this name ends the read normally.
    if (notes::ERR(status) == notes::ERR_ITEM_NOT_FOUND) return _status = NOERROR;
    if (status != NOERROR) return _status = status;
    // The next item becomes the current one; value and length already describe it.
    item = next;
  }
}

STATUS NotesDocument::SetCompositePropertyW(const char* name, const std::u16string& text, int count) {
  ErrorStackEntry entry(&_errorStack, "SetCompositePropertyW");
  if (_note == 0 || name == nullptr) return _status = kNoNote;
  if (text.empty()) return _status = NOERROR;
  // A negative count takes the whole text; otherwise at most count UTF-16 units are converted. For
  // example, 10 units with count 4 use 4.
  const std::size_t units = count < 0 ? text.size() : std::min(text.size(), static_cast<std::size_t>(count));
  std::string lmbcs;
  wideToLMBCS(text.data(), static_cast<int>(units), &lmbcs);
  LmbcsText itemName(name);
  const auto tempLength = static_cast<WORD>(std::strlen(kTempBody));
  std::size_t start = 0;
  // Each piece is stored as the scratch text item, converted to rich text and appended under the
  // name; the existing item is not deleted first, so pieces add to it.
  while (start < lmbcs.size()) {
    // Pieces end on character boundaries, so no character is split between
    // two rich-text items.
    std::size_t end = std::min(lmbcs.size(), start + kCompositePiece);
    if (end < lmbcs.size()) {
      std::size_t boundary = detail::lmbcsPieceEnd(lmbcs.data(), start, end);
      // If no boundary lies past start, the hard cut at end is kept so that the loop still
      // advances.
      if (boundary > start) end = boundary;
    }
    _status = notes::NSFItemSetTextSummary(_note, kTempBody, lmbcs.data() + start,
                                           static_cast<WORD>(end - start), notes::FALSE);
    if (_status != NOERROR) return _status;
    notes::BLOCKID value;
    notes::DWORD length = 0;
    _status = notes::NSFItemInfo(_note, kTempBody, tempLength, nullptr, nullptr, &value, &length);
    notes::DHANDLE richHandle = 0;
    notes::DWORD richLength = 0;
    if (_status == NOERROR) {
      _status = notes::ConvertTextToItem(value, length, "\r\n", kDefaultFont, kTextToRichTextOptions,
                                         &richHandle, &richLength);
    }
    if (_status != NOERROR || richHandle == 0 || richLength < 2) {
      if (richHandle != 0) notes::OSMemFree(richHandle);
      notes::NSFItemDelete(_note, kTempBody, tempLength);
      // A conversion that reports success but yields no handle, or fewer than 2 bytes, is reported
      // as ERR_ITEM_DATATYPE.
      return _status != NOERROR ? _status : (_status = notes::ERR_ITEM_DATATYPE);
    }
    {
      NotesMemory rich(richHandle);
      const char* bytes = rich.lock();
      _status = notes::NSFItemAppend(_note, 0, itemName.text(), itemName.length(), notes::TYPE_COMPOSITE,
                                     bytes + 2, richLength - 2);
    }
    if (_status != NOERROR) {
      notes::NSFItemDelete(_note, kTempBody, tempLength);
      return _status;
    }
    // The status of deleting the scratch item becomes the loop's status, so the call returns the
    // status of the last delete.
    _status = notes::NSFItemDelete(_note, kTempBody, tempLength);
    start = end;
  }
  return _status;
}

// --- presence, type, deletion -----------------------------------------------

STATUS NotesDocument::ItemDelete(const char* name) {
  ErrorStackEntry entry(&_errorStack, "ItemDelete");
  if (_note == 0 || name == nullptr) return _status = kNoNote;
  LmbcsText itemName(name);
  return _status = notes::NSFItemDelete(_note, itemName.text(), itemName.length());
}

notes::DWORD NotesDocument::ItemIsPresent(const char* name) {
  ErrorStackEntry entry(&_errorStack, "ItemIsPresent");
  // A missing note or name reads as absent without touching _status.
  if (_note == 0 || name == nullptr) return 0;
  LmbcsText itemName(name);
  notes::DWORD length = 0;
  _status = notes::NSFItemInfo(_note, itemName.text(), itemName.length(), nullptr, nullptr, nullptr, &length);
  // Returns the value length NSFItemInfo reports, which the readers above treat as including the
  // type word; a failed lookup gives 0.
  return _status == NOERROR ? length : 0;
}

bool NotesDocument::GetPropertyType(const char* name, WORD* type) {
  ErrorStackEntry entry(&_errorStack, "GetPropertyType");
  if (_note == 0 || name == nullptr) {
    _status = kNoNote;
    return false;
  }
  LmbcsText itemName(name);
  WORD found = 0;
  _status = notes::NSFItemInfo(_note, itemName.text(), itemName.length(), nullptr, &found, nullptr, nullptr);
  if (_status != NOERROR) return false;
  // With a null type the call only reports whether the item exists.
  if (type != nullptr) *type = found;
  return true;
}

}  // namespace qvnotes
