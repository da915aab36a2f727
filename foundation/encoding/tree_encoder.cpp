/*
 * Builds a tree of type-length-value records in one growing byte block and serialises it. Each
 * value is appended with a header of an optional one-byte type, written only for types below 256,
 * and a length in 7-bit groups. A branch reserves kHeaderRoom bytes when it opens and, when it
 * closes, writes its header at the end of that room, recording the unused lead as a gap; serialise
 * copies the block without the gaps, so every branch must be closed and no oversized node taken.
 * Node trees are measured, then emitted straight into the block, and measure must come before
 * emit.
 */
#include "kvn/tree_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "kvn/data_buffer.h"
#include "kvn/text_convert.h"
#include "win/codepage.h"

namespace kvn {
namespace {

// Gives kTooLarge instead of a wrapped sum.
std::size_t addSizes(std::size_t a, std::size_t b) {
  std::size_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? TREE_ENCODER::NODE::kTooLarge : sum;
}

// Writes the low bytes of v, most significant first, and returns the position after them.
std::uint8_t* putBigEndian(std::uint8_t* out, std::uint32_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) {
    *out++ = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
  }
  return out;
}

}  // namespace

// Bytes needed for value in 7-bit groups: each extra byte adds seven bits, so 0x7F takes 1, 0x80
// takes 2 and anything from 2^28 takes 5.
unsigned lengthSize(std::uint32_t value) noexcept {
  if (value < 0x80u) return 1;
  if (value < 0x4000u) return 2;
  if (value < 0x200000u) return 3;
  if (value < 0x10000000u) return 4;
  return 5;
}

// Writes the groups from the top with 0x80 on every byte but the last, so 16384 gives 0x81 0x80
// 0x00; a null out only returns the count.
unsigned encodeLength(std::uint32_t value, std::uint8_t* out) noexcept {
  const unsigned n = lengthSize(value);
  if (out != nullptr) {
    for (unsigned i = 0; i < n; ++i) {
      const unsigned shift = 7 * (n - 1 - i);
      const auto group = static_cast<std::uint8_t>((value >> shift) & 0x7F);
      out[i] = i + 1 < n ? static_cast<std::uint8_t>(group | 0x80) : group;
    }
  }
  return n;
}

// ---- nodes ----

std::size_t TREE_ENCODER::NODE::encode(std::uint8_t* out) const {
  // Measuring first fills the sizes emit relies on; a too-large node is measured but not written.
  const std::size_t size = measure();
  if (out != nullptr && size != kTooLarge) {
    emit(out);
  }
  return size;
}

std::size_t TREE_ENCODER::TYPE_LENGTH::measure() const {
  // The child's size is kept for emit, which writes the length without measuring again, so emit is
  // only right after measure.
  _childSize = _child ? _child->measure() : 0;
  if (_childSize == kTooLarge || _childSize > std::numeric_limits<std::uint32_t>::max()) {
    return kTooLarge;
  }
  // A type of 256 or more writes no type byte, only the length.
  const std::size_t header = (_type < 256 ? 1u : 0u) + lengthSize(static_cast<std::uint32_t>(_childSize));
  return addSizes(header, _childSize);
}

std::uint8_t* TREE_ENCODER::TYPE_LENGTH::emit(std::uint8_t* out) const {
  if (_type < 256) {
    *out++ = static_cast<std::uint8_t>(_type);
  }
  out += encodeLength(static_cast<std::uint32_t>(_childSize), out);
  return _child ? _child->emit(out) : out;
}

bool TREE_ENCODER::BRANCH::append(std::unique_ptr<NODE> node) {
  if (!node) {
    return false;
  }
  try {
    _children.push_back(std::move(node));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::size_t TREE_ENCODER::BRANCH::measure() const {
  std::size_t total = 0;
  for (const auto& child : _children) {
    total = addSizes(total, child->measure());
  }
  return total;
}

std::uint8_t* TREE_ENCODER::BRANCH::emit(std::uint8_t* out) const {
  for (const auto& child : _children) {
    out = child->emit(out);
  }
  return out;
}

bool TREE_ENCODER::LEAF::setBytes(const std::uint8_t* bytes, int count) {
  // A negative count, or a null pointer with a non-zero count, is refused and leaves the leaf as
  // it was.
  if (count < 0 || (bytes == nullptr && count != 0)) {
    return false;
  }
  try {
    _bytes.assign(bytes, bytes + count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool TREE_ENCODER::LEAF::setString(const char* text, int len, bool withNul) {
  // A null text is empty, a negative len means NUL-terminated, and the optional NUL is one byte.
  const std::size_t n = text == nullptr ? 0 : (len < 0 ? std::strlen(text) : static_cast<std::size_t>(len));
  try {
    _bytes.assign(text, text + n);
    if (withNul) _bytes.push_back(0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool TREE_ENCODER::LEAF::setWideBytes(const std::uint8_t* bytes, int count, bool withNul) {
  if (!setBytes(bytes, count)) {
    return false;
  }
  try {
    // The NUL of a wide text is two zero bytes.
    if (withNul) _bytes.insert(_bytes.end(), 2, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::uint8_t* TREE_ENCODER::LEAF::emit(std::uint8_t* out) const {
  // Skipped when empty, where the vector's data may be null.
  if (!_bytes.empty()) {
    std::memcpy(out, _bytes.data(), _bytes.size());
  }
  return out + _bytes.size();
}

// ---- leaf makers ----

std::unique_ptr<TREE_ENCODER::LEAF> TREE_ENCODER::makeLeaf(const std::uint8_t* bytes, int count) {
  auto leaf = std::unique_ptr<LEAF>(new (std::nothrow) LEAF());
  if (!leaf || !leaf->setBytes(bytes, count)) return nullptr;
  return leaf;
}

std::unique_ptr<TREE_ENCODER::LEAF> TREE_ENCODER::makeStringLeaf(const char* text, int len, bool withNul) {
  auto leaf = std::unique_ptr<LEAF>(new (std::nothrow) LEAF());
  if (!leaf || !leaf->setString(text, len, withNul)) return nullptr;
  return leaf;
}

std::unique_ptr<TREE_ENCODER::LEAF> TREE_ENCODER::makeWideLeaf(const char16_t* text, int len, bool withNul) {
  const std::size_t n = text == nullptr ? 0 : (len < 0 ? wideLength(text) : static_cast<std::size_t>(len));
  // Two bytes per unit must still fit the int count handed to setWideBytes.
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) return nullptr;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // Low byte first, the unit's little-endian order, so u"A" gives 'A', 0.
    bytes.push_back(static_cast<std::uint8_t>(text[i] & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(text[i] >> 8));
  }
  auto leaf = std::unique_ptr<LEAF>(new (std::nothrow) LEAF());
  if (!leaf || !leaf->setWideBytes(bytes.data(), static_cast<int>(bytes.size()), withNul)) return nullptr;
  return leaf;
}

std::unique_ptr<TREE_ENCODER::LEAF> TREE_ENCODER::makeU8Leaf(std::uint8_t v) { return makeLeaf(&v, 1); }

std::unique_ptr<TREE_ENCODER::LEAF> TREE_ENCODER::makeU16Leaf(std::uint16_t v) {
  std::uint8_t b[2];
  putBigEndian(b, v, 2);
  return makeLeaf(b, 2);
}

std::unique_ptr<TREE_ENCODER::LEAF> TREE_ENCODER::makeU32Leaf(std::uint32_t v) {
  std::uint8_t b[4];
  putBigEndian(b, v, 4);
  return makeLeaf(b, 4);
}

// ---- builders ----

namespace {

// Most values are short: their length is one byte.
std::size_t headerSize(std::uint32_t type, std::size_t content) {
  // Must agree byte for byte with putHeader, since grow claims this many bytes before the header
  // is written.
  return (type < 256 ? 1u : 0u) + (content < 0x80 ? 1u : lengthSize(static_cast<std::uint32_t>(content)));
}

std::uint8_t* putHeader(std::uint8_t* out, std::uint32_t type, std::size_t content) {
  if (type < 256) {
    *out++ = static_cast<std::uint8_t>(type);
  }
  if (content < 0x80) {
    *out++ = static_cast<std::uint8_t>(content);
    return out;
  }
  return out + encodeLength(static_cast<std::uint32_t>(content), out);
}

// Lengths are written as 32-bit values, so larger contents cannot take a header.
bool fitsLength(std::size_t content) { return content <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

TREE_ENCODER::TREE_ENCODER() = default;

TREE_ENCODER::~TREE_ENCODER() {
  // Frees the last buffer handed out by getBuffer along with the block.
  freeBuffer(_buffer);
  std::free(_bytes);
}

bool TREE_ENCODER::reserve(std::size_t bytes) {
  if (bytes <= _capacity) {
    return true;
  }
  // Room for a calendar-sized tree at once, then doubling.
  std::size_t capacity = std::max<std::size_t>(_capacity * 2, 1024);
  if (capacity < bytes) capacity = bytes;
  // On failure realloc keeps the old block, so the encoder is left as it was.
  auto* grown = static_cast<std::uint8_t*>(std::realloc(_bytes, capacity));
  if (grown == nullptr) {
    return false;
  }
  _bytes = grown;
  _capacity = capacity;
  return true;
}

// Claims header plus count bytes at the end of the block, writes the header and returns where the
// value goes; a later grow may move the block, so the pointer is used at once.
std::uint8_t* TREE_ENCODER::grow(bool header, std::uint32_t type, std::size_t count) {
  if (header && !fitsLength(count)) {
    return nullptr;
  }
  const std::size_t headerBytes = header ? headerSize(type, count) : 0;
  const std::size_t end = _size + headerBytes + count;
  // A wrapped sum means the request cannot be held.
  if (end < _size) {
    return nullptr;
  }
  // Reserving at least a byte keeps the block non-null for an empty value.
  if ((end > _capacity || _bytes == nullptr) && !reserve(std::max<std::size_t>(end, 1))) {
    return nullptr;
  }
  std::uint8_t* at = _bytes + _size;
  // The size moves on before the caller fills the bytes, so a caller that gives up must set it
  // back.
  _size = end;
  return header ? putHeader(at, type, count) : at;
}

bool TREE_ENCODER::addValue(bool header, std::uint32_t type, const std::uint8_t* data, std::size_t count,
                            unsigned nulBytes) {
  // The NUL bytes count in the length: "ab" with one NUL has length 3.
  std::uint8_t* at = grow(header, type, count + nulBytes);
  if (at == nullptr) {
    return false;
  }
  if (count != 0) std::memcpy(at, data, count);
  if (nulBytes != 0) std::memset(at + count, 0, nulBytes);
  return true;
}

// The text straight into a typed value when every unit has its own
// Windows-1252 byte: what the code-page conversion gives for such a text
// (nothing to compose, nothing replaced), without building it elsewhere
// first. False, with nothing added, for any other text.
bool TREE_ENCODER::addExactCp1252(std::uint8_t type, const char16_t* text, std::size_t units,
                                  unsigned nulBytes) {
  const std::size_t offset = _size;
  // The room is claimed before the text is checked: one byte per unit plus the NULs.
  std::uint8_t* out = grow(true, type, units + nulBytes);
  if (out == nullptr) {
    return false;
  }
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = text[i];
    // ASCII and U+00A0 to U+00FF keep their value in Windows-1252; other units go through
    // UnitToCp1252, which in the tests gives the euro sign as 0x80.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) [[likely]] {
      out[i] = static_cast<std::uint8_t>(unit);
    } else if (const auto byte = win::UnitToCp1252(unit)) {
      out[i] = *byte;
    } else {
      // A unit with no byte of its own rolls the size back, so the caller can try a converting
      // path.
      _size = offset;
      return false;
    }
  }
  if (nulBytes != 0) std::memset(out + units, 0, nulBytes);
  return true;
}

bool TREE_ENCODER::addEncoded(bool header, std::uint32_t type, const NODE* node) {
  // A null node adds an empty value: with a header, just the type and a zero length.
  const std::size_t size = node != nullptr ? node->measure() : 0;
  if (size == NODE::kTooLarge || (header && !fitsLength(size))) {
    _tooLarge = true;  // taken, but the tree has no encoding any more
    return true;
  }
  std::uint8_t* at = grow(header, type, size);
  if (at == nullptr) {
    return false;
  }
  // emit writes into the room just claimed, relying on the sizes measure cached above.
  if (node != nullptr) node->emit(at);
  return true;
}

bool TREE_ENCODER::addNode(std::unique_ptr<NODE> node) {
  // Unlike addTypedNode, a null node here is refused.
  return node && addEncoded(false, kNoType, node.get());
}

bool TREE_ENCODER::addTypedNode(std::uint32_t type, std::unique_ptr<NODE> child) {
  return addEncoded(true, type, child.get());
}

bool TREE_ENCODER::addU8(std::uint8_t v) { return addValue(false, kNoType, &v, 1, 0); }

bool TREE_ENCODER::addU16(std::uint16_t v) {
  std::uint8_t b[2];
  putBigEndian(b, v, 2);
  return addValue(false, kNoType, b, 2, 0);
}

bool TREE_ENCODER::addU32(std::uint32_t v) {
  std::uint8_t b[4];
  putBigEndian(b, v, 4);
  return addValue(false, kNoType, b, 4, 0);
}

bool TREE_ENCODER::addTypedU8(std::uint8_t type, std::uint8_t v) { return addValue(true, type, &v, 1, 0); }

bool TREE_ENCODER::addTypedU16(std::uint8_t type, std::uint16_t v) {
  std::uint8_t b[2];
  putBigEndian(b, v, 2);
  return addValue(true, type, b, 2, 0);
}

// A sized value gets its length but no type byte.
bool TREE_ENCODER::addSizedU32(std::uint32_t v) {
  std::uint8_t b[4];
  putBigEndian(b, v, 4);
  return addValue(true, kNoType, b, 4, 0);
}

bool TREE_ENCODER::addTypedU32(std::uint8_t type, std::uint32_t v) {
  std::uint8_t b[4];
  putBigEndian(b, v, 4);
  return addValue(true, type, b, 4, 0);
}

bool TREE_ENCODER::addBytes(const std::uint8_t* data, int count) {
  if (count < 0 || (data == nullptr && count != 0)) {
    return false;
  }
  return addValue(false, kNoType, data, static_cast<std::size_t>(count), 0);
}

bool TREE_ENCODER::addTypedBytes(std::uint8_t type, const std::uint8_t* data, int count) {
  if (count < 0 || (data == nullptr && count != 0)) {
    return false;
  }
  return addValue(true, type, data, static_cast<std::size_t>(count), 0);
}

namespace {

std::size_t narrowLength(const char* text, int len) {
  return text == nullptr ? 0 : (len < 0 ? std::strlen(text) : static_cast<std::size_t>(len));
}

}  // namespace

bool TREE_ENCODER::addString(bool withNul, const char* text, int len) {
  return addValue(false, kNoType, reinterpret_cast<const std::uint8_t*>(text), narrowLength(text, len),
                  withNul ? 1 : 0);
}

bool TREE_ENCODER::addTypedString(std::uint8_t type, bool withNul, const char* text, int len) {
  return addValue(true, type, reinterpret_cast<const std::uint8_t*>(text), narrowLength(text, len),
                  withNul ? 1 : 0);
}

bool TREE_ENCODER::addTypedText(std::uint8_t type, const char16_t* text, int len, std::uint8_t encodingFlags,
                                bool withNul) {
  const std::size_t units =
      text == nullptr ? 0 : (len < 0 ? wideLength(text) : static_cast<std::size_t>(len));
  // Flags 0 and 1 skip the choice and go straight to the plain form.
  if (encodingFlags > 1) {
    // Most texts are Windows-1252 exactly, which wins the choice when the
    // peer takes it.
    if ((encodingFlags & kAcceptsCp1252) && units <= static_cast<std::size_t>(INT32_MAX) &&
        addExactCp1252(type, text, units, withNul ? 2 : 0)) {
      return true;
    }
    CBufferDynamic chosen;
    std::uint8_t encoding = 0;
    // The chooser converts from scratch; a failed choice falls through to the plain form.
    if (chooseTextEncoding(text, len, chosen, &encoding, nullptr, encodingFlags)) {
      if (chosen.size() > static_cast<unsigned>(std::numeric_limits<int>::max())) {
        return false;
      }
      // A type with 0x80 set marks a value that starts with an encoding byte, 0x00 for UTF-8 or
      // 0x01 for UTF-16BE, so 0x21 becomes 0xA1.
      const auto typed = encoding == kEncodingCp1252 ? type : static_cast<std::uint8_t>(type | 0x80);
      // Here a NUL is two zero bytes whatever the encoding, Windows-1252 included, against one in
      // the plain form.
      return addValue(true, typed, chosen.data(), chosen.size(), withNul ? 2 : 0);
    }
  }
  // The plain form, unmarked; a text that cannot be converted goes as an
  // empty value.
  const win::UINT plain = plainDeviceCodePage();
  // With a Windows-1252 plain page the exact path is tried first, with a single NUL.
  if (plain == win::CP_WINDOWS_1252 && units <= static_cast<std::size_t>(INT32_MAX) &&
      addExactCp1252(type, text, units, withNul ? 1 : 0)) {
    return true;
  }
  std::string narrow;
  // A failed or oversized conversion leaves narrow empty, so the value goes empty rather than
  // being refused.
  if (!wideToMultiByte(text, len, narrow, plain) ||
      narrow.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    narrow.clear();
  }
  return addTypedString(type, withNul, narrow.data(), static_cast<int>(narrow.size()));
}

// Reserves kHeaderRoom bytes for the header and records them as a gap, then stacks the branch with
// where its content starts and the gap bytes counted so far.
bool TREE_ENCODER::pushBranch(std::uint32_t type) {
  const std::size_t room = _size;
  if (grow(false, kNoType, kHeaderRoom) == nullptr) {
    return false;
  }
  try {
    _gaps.emplace_back(room, kHeaderRoom);
  } catch (const std::bad_alloc&) {
    // Each failure undoes the earlier steps, leaving size and gaps as before.
    _size = room;
    return false;
  }
  try {
    _openBranches.push_back(OpenBranch{type, _gaps.size() - 1, room + kHeaderRoom, _gapBytes});
  } catch (const std::bad_alloc&) {
    _gaps.pop_back();
    _size = room;
    return false;
  }
  return true;
}

bool TREE_ENCODER::beginTypedBranch(std::uint8_t type) { return pushBranch(type); }

bool TREE_ENCODER::beginSizedBranch() { return pushBranch(kNoType); }

bool TREE_ENCODER::endBranch() {
  if (_openBranches.empty()) {
    return false;
  }
  const OpenBranch branch = _openBranches.back();
  _openBranches.pop_back();
  // What the branch holds: its part of the block, less its inner branches' gaps.
  const std::size_t content = _size - branch.start - (_gapBytes - branch.gapsBefore);
  auto& [offset, unused] = _gaps[branch.gap];
  if (!fitsLength(content)) {
    _tooLarge = true;
    // An oversized branch gets no header: the whole room is a gap and serialise will refuse.
    unused = kHeaderRoom;
  } else {
    // The header ends where the content starts; the gap is what it leaves.
    const std::size_t header = headerSize(branch.type, content);
    putHeader(_bytes + branch.start - header, branch.type, content);
    unused = kHeaderRoom - header;
  }
  // The unused room is what serialise drops and what outer branches subtract.
  _gapBytes += unused;
  return true;
}

// ---- output ----

std::uint8_t* TREE_ENCODER::serialise(int& size) const {
  size = 0;
  // No buffer while a branch is open or after an oversized value was taken.
  if (!atRoot() || _tooLarge) {
    return nullptr;
  }
  const std::size_t total = _size - _gapBytes;
  if (total > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  // At least one byte, so an empty tree still gets a non-null buffer.
  auto* out = static_cast<std::uint8_t*>(std::malloc(total == 0 ? 1 : total));
  if (out == nullptr) {
    return nullptr;
  }
  // The block without the gaps, one run at a time.
  std::uint8_t* at = out;
  std::size_t from = 0;
  // Gaps are in block order, so each run ends where the next gap starts.
  for (const auto& [offset, unused] : _gaps) {
    std::memcpy(at, _bytes + from, offset - from);
    at += offset - from;
    from = offset + unused;
  }
  if (_size > from) std::memcpy(at, _bytes + from, _size - from);
  size = static_cast<int>(total);
  return out;
}

const std::uint8_t* TREE_ENCODER::getBuffer(int& size) {
  std::uint8_t* out = serialise(size);
  if (out == nullptr) {
    return nullptr;
  }
  // The old buffer is freed only once a new one exists, so a pointer from an earlier call stays
  // valid until the next successful call.
  freeBuffer(_buffer);
  _buffer = out;
  return _buffer;
}

// The caller owns the result and frees it with freeBuffer; the encoder keeps no reference to it.
std::uint8_t* TREE_ENCODER::detachBuffer(int& size) { return serialise(size); }

void TREE_ENCODER::freeBuffer(std::uint8_t* buffer) noexcept { std::free(buffer); }

}  // namespace kvn
