#include "kvn/tree_encoder.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "kvn/data_buffer.h"
#include "kvn/text_convert.h"

namespace kvn {
namespace {

std::size_t addSizes(std::size_t a, std::size_t b) {
  std::size_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? TREE_ENCODER::NODE::kTooLarge : sum;
}

std::uint8_t* putBigEndian(std::uint8_t* out, std::uint32_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) {
    *out++ = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
  }
  return out;
}

}  // namespace

unsigned lengthSize(std::uint32_t value) noexcept {
  if (value < 0x80u) return 1;
  if (value < 0x4000u) return 2;
  if (value < 0x200000u) return 3;
  if (value < 0x10000000u) return 4;
  return 5;
}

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
  const std::size_t size = measure();
  if (out != nullptr && size != kTooLarge) {
    emit(out);
  }
  return size;
}

std::size_t TREE_ENCODER::TYPE_LENGTH::measure() const {
  _childSize = _child ? _child->measure() : 0;
  if (_childSize == kTooLarge || _childSize > std::numeric_limits<std::uint32_t>::max()) {
    return kTooLarge;
  }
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
    if (withNul) _bytes.insert(_bytes.end(), 2, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::uint8_t* TREE_ENCODER::LEAF::emit(std::uint8_t* out) const {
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
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) return nullptr;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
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

TREE_ENCODER::TREE_ENCODER() : _root(std::make_unique<BRANCH>(nullptr)), _current(_root.get()) {}

TREE_ENCODER::~TREE_ENCODER() { freeBuffer(_buffer); }

bool TREE_ENCODER::addNode(std::unique_ptr<NODE> node) { return _current->append(std::move(node)); }

bool TREE_ENCODER::addTypedNode(std::uint32_t type, std::unique_ptr<NODE> child) {
  auto node = std::unique_ptr<NODE>(new (std::nothrow) TYPE_LENGTH(type, std::move(child)));
  return node && addNode(std::move(node));
}

bool TREE_ENCODER::addU8(std::uint8_t v) { return addNode(makeU8Leaf(v)); }
bool TREE_ENCODER::addU16(std::uint16_t v) { return addNode(makeU16Leaf(v)); }
bool TREE_ENCODER::addU32(std::uint32_t v) { return addNode(makeU32Leaf(v)); }

bool TREE_ENCODER::addTypedU8(std::uint8_t type, std::uint8_t v) {
  auto leaf = makeU8Leaf(v);
  return leaf && addTypedNode(type, std::move(leaf));
}

bool TREE_ENCODER::addTypedU16(std::uint8_t type, std::uint16_t v) {
  auto leaf = makeU16Leaf(v);
  return leaf && addTypedNode(type, std::move(leaf));
}

bool TREE_ENCODER::addSizedU32(std::uint32_t v) {
  auto leaf = makeU32Leaf(v);
  return leaf && addTypedNode(kNoType, std::move(leaf));
}

bool TREE_ENCODER::addTypedU32(std::uint8_t type, std::uint32_t v) {
  auto leaf = makeU32Leaf(v);
  return leaf && addTypedNode(type, std::move(leaf));
}

bool TREE_ENCODER::addBytes(const std::uint8_t* data, int count) { return addNode(makeLeaf(data, count)); }

bool TREE_ENCODER::addTypedBytes(std::uint8_t type, const std::uint8_t* data, int count) {
  auto leaf = makeLeaf(data, count);
  return leaf && addTypedNode(type, std::move(leaf));
}

bool TREE_ENCODER::addString(bool withNul, const char* text, int len) {
  return addNode(makeStringLeaf(text, len, withNul));
}

bool TREE_ENCODER::addTypedString(std::uint8_t type, bool withNul, const char* text, int len) {
  auto leaf = makeStringLeaf(text, len, withNul);
  return leaf && addTypedNode(type, std::move(leaf));
}

bool TREE_ENCODER::addTypedText(std::uint8_t type, const char16_t* text, int len, std::uint8_t encodingFlags,
                                bool withNul) {
  if (encodingFlags > 1) {
    CBufferDynamic chosen;
    std::uint8_t encoding = 0;
    if (chooseTextEncoding(text, len, chosen, &encoding, nullptr, encodingFlags)) {
      auto leaf = std::unique_ptr<LEAF>(new (std::nothrow) LEAF());
      if (!leaf || chosen.size() > static_cast<unsigned>(std::numeric_limits<int>::max()) ||
          !leaf->setWideBytes(chosen.data(), static_cast<int>(chosen.size()), withNul)) {
        return false;
      }
      const auto typed = encoding == kEncodingCp1252 ? type : static_cast<std::uint8_t>(type | 0x80);
      return addTypedNode(typed, std::move(leaf));
    }
  }
  // The ANSI form; a text that cannot be converted goes as an empty value.
  std::string narrow;
  if (!wideToMultiByte(text, len, narrow, 0) ||
      narrow.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    narrow.clear();
  }
  return addTypedString(type, withNul, narrow.data(), static_cast<int>(narrow.size()));
}

bool TREE_ENCODER::pushBranch(std::uint32_t type) {
  auto branch = std::unique_ptr<BRANCH>(new (std::nothrow) BRANCH(_current));
  if (!branch) {
    return false;
  }
  BRANCH* opened = branch.get();
  if (!addTypedNode(type, std::move(branch))) {
    return false;
  }
  _current = opened;
  return true;
}

bool TREE_ENCODER::beginTypedBranch(std::uint8_t type) { return pushBranch(type); }

bool TREE_ENCODER::beginSizedBranch() { return pushBranch(kNoType); }

bool TREE_ENCODER::endBranch() {
  if (_current->parent() == nullptr) {
    return false;
  }
  _current = _current->parent();
  return true;
}

// ---- output ----

std::uint8_t* TREE_ENCODER::serialise(int& size) const {
  size = 0;
  if (!atRoot()) {
    return nullptr;
  }
  const std::size_t total = _root->measure();
  if (total == NODE::kTooLarge || total > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(std::malloc(total == 0 ? 1 : total));
  if (out == nullptr) {
    return nullptr;
  }
  _root->emit(out);
  size = static_cast<int>(total);
  return out;
}

const std::uint8_t* TREE_ENCODER::getBuffer(int& size) {
  std::uint8_t* out = serialise(size);
  if (out == nullptr) {
    return nullptr;
  }
  freeBuffer(_buffer);
  _buffer = out;
  return _buffer;
}

std::uint8_t* TREE_ENCODER::detachBuffer(int& size) { return serialise(size); }

void TREE_ENCODER::freeBuffer(std::uint8_t* buffer) noexcept { std::free(buffer); }

}  // namespace kvn
