// The type-length tree encoder. Every request, the desktop data and every
// calendar block sent to the handheld is a tree of typed values:
//   TYPE_LENGTH = [type byte, when type < 256] [length] [child's encoding]
//   BRANCH      = the encodings of its children, in order, no header
//   LEAF        = its bytes as they are (numbers big-endian)
// Lengths are base-128, most significant group first, bit 0x80 on every
// byte but the last (1 to 5 bytes).
//
// Build the tree with the add* / begin* / endBranch builders, then take the
// bytes with getBuffer or detachBuffer. The builders write the encoding as
// they go into one growing block, leaving room for each branch's header
// until the branch closes, so taking the bytes is one allocation and a copy
// of the block without those gaps. Nodes handed in through addNode /
// addTypedNode are encoded when they are added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kvn {

class CBufferDynamic;

// Number of bytes of a length (1..5).
[[nodiscard]] unsigned lengthSize(std::uint32_t value) noexcept;
// Writes the length at out (null: only counts) and returns its byte count.
unsigned encodeLength(std::uint32_t value, std::uint8_t* out) noexcept;

[[nodiscard]] constexpr bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
[[nodiscard]] constexpr bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Text-encoding ids of the choice below.
inline constexpr std::uint8_t kEncodingCp1252 = 1;
inline constexpr std::uint8_t kEncodingUtf8 = 2;
inline constexpr std::uint8_t kEncodingUtf16BE = 4;
// Flags: which encodings the peer accepts (Windows-1252 always).
inline constexpr std::uint8_t kAcceptsCp1252 = 1;
inline constexpr std::uint8_t kAcceptsUtf8 = 2;
inline constexpr std::uint8_t kAcceptsUtf16BE = 4;

// Empties out and writes each unit high byte first. A high surrogate that
// is last or not followed by a low surrogate fails; a lone low surrogate is
// copied. sawSurrogate (optional) reports whether any high surrogate came.
bool wideToUtf16BE(const char16_t* text, int len, CBufferDynamic& out, bool* sawSurrogate);

// Picks the text's encoding for a peer that accepts `flags`:
//  - Windows-1252 (id 1) when flag 1 is set and it holds the text exactly;
//  - else [0x01] + UTF-16BE (id 4) when flag 4 is set, unless flag 2 is set
//    and the UTF-8 form is at most two bytes per UTF-16 unit;
//  - else [0x00] + UTF-8 (id 2) when flag 2 is set;
//  - else the lossy Windows-1252 form (id 1) when flag 1 was set.
// len below 0 runs to the NUL. lossy (optional) reports characters lost
// (Windows-1252) or surrogate pairs present (UTF-16BE). False when nothing
// could be made or encoding is null.
bool chooseTextEncoding(const char16_t* text, int len, CBufferDynamic& out, std::uint8_t* encoding,
                        bool* lossy, std::uint8_t flags);

class TREE_ENCODER {
 public:
  // The value of a type that writes no type byte (a sized value).
  static constexpr std::uint32_t kNoType = 0xFFFFFFFFu;

  class NODE {
   public:
    virtual ~NODE() = default;
    // Writes the node's bytes at out and returns their count; with a null
    // out only returns the count. kTooLarge when a length would not fit.
    std::size_t encode(std::uint8_t* out) const;
    static constexpr std::size_t kTooLarge = SIZE_MAX;

    // measure() sizes the subtree and remembers the sizes it needs;
    // emit() then writes using them: always call them as a pair. Nodes of
    // other kinds derive from NODE and implement both.
    virtual std::size_t measure() const = 0;
    virtual std::uint8_t* emit(std::uint8_t* out) const = 0;
  };

  class TYPE_LENGTH final : public NODE {
   public:
    TYPE_LENGTH(std::uint32_t type, std::unique_ptr<NODE> child) : _type(type), _child(std::move(child)) {}
    [[nodiscard]] std::uint32_t type() const { return _type; }

    std::size_t measure() const override;
    std::uint8_t* emit(std::uint8_t* out) const override;

   private:
    std::uint32_t _type;
    std::unique_ptr<NODE> _child;
    mutable std::size_t _childSize = 0;
  };

  class BRANCH final : public NODE {
   public:
    explicit BRANCH(BRANCH* parent) : _parent(parent) {}
    // Adds at the tail; false for a null node.
    bool append(std::unique_ptr<NODE> node);
    [[nodiscard]] BRANCH* parent() const { return _parent; }

    std::size_t measure() const override;
    std::uint8_t* emit(std::uint8_t* out) const override;

   private:
    BRANCH* _parent;
    std::vector<std::unique_ptr<NODE>> _children;
  };

  class LEAF final : public NODE {
   public:
    // (bytes, count >= 0) or (null, 0); false otherwise.
    bool setBytes(const std::uint8_t* bytes, int count);
    // Narrow text (len below 0: up to its NUL; null: empty), plus one NUL.
    bool setString(const char* text, int len, bool withNul);
    // Raw bytes of wide text, plus two NUL bytes when asked.
    bool setWideBytes(const std::uint8_t* bytes, int count, bool withNul);
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return _bytes; }

    std::size_t measure() const override { return _bytes.size(); }
    std::uint8_t* emit(std::uint8_t* out) const override;

   private:
    std::vector<std::uint8_t> _bytes;
  };

  // Leaf makers; null on a bad argument.
  static std::unique_ptr<LEAF> makeLeaf(const std::uint8_t* bytes, int count);
  static std::unique_ptr<LEAF> makeStringLeaf(const char* text, int len, bool withNul);
  // UTF-16 text in little-endian byte order (len below 0: up to the NUL).
  static std::unique_ptr<LEAF> makeWideLeaf(const char16_t* text, int len, bool withNul);
  static std::unique_ptr<LEAF> makeU8Leaf(std::uint8_t v);
  static std::unique_ptr<LEAF> makeU16Leaf(std::uint16_t v);
  static std::unique_ptr<LEAF> makeU32Leaf(std::uint32_t v);

  TREE_ENCODER();
  TREE_ENCODER(const TREE_ENCODER&) = delete;
  TREE_ENCODER& operator=(const TREE_ENCODER&) = delete;
  virtual ~TREE_ENCODER();

  // Builders append to the current branch; false (and nothing appended)
  // on a bad argument or when memory runs out.
  bool addU8(std::uint8_t v);
  bool addTypedU8(std::uint8_t type, std::uint8_t v);
  bool addU16(std::uint16_t v);
  bool addTypedU16(std::uint8_t type, std::uint16_t v);
  bool addU32(std::uint32_t v);
  bool addSizedU32(std::uint32_t v);
  bool addTypedU32(std::uint8_t type, std::uint32_t v);
  bool addBytes(const std::uint8_t* data, int count);
  bool addTypedBytes(std::uint8_t type, const std::uint8_t* data, int count);
  bool addString(bool withNul, const char* text, int len);
  bool addTypedString(std::uint8_t type, bool withNul, const char* text, int len);
  // Flags 0 or 1: the plain form (plainDeviceCodePage: the ANSI code page,
  // Windows-1252 where that is UTF-8). Otherwise chooseTextEncoding's pick;
  // bit 0x80 of the type marks a marker byte (0x00 UTF-8, 0x01 UTF-16BE),
  // and withNul adds two NUL bytes. A failed choice falls back to the plain
  // form (withNul adds one NUL there).
  bool addTypedText(std::uint8_t type, const char16_t* text, int len, std::uint8_t encodingFlags,
                    bool withNul);
  bool addNode(std::unique_ptr<NODE> node);
  // A null child gives a value of length 0.
  bool addTypedNode(std::uint32_t type, std::unique_ptr<NODE> child);
  bool beginTypedBranch(std::uint8_t type);
  bool beginSizedBranch();
  bool pushBranch(std::uint32_t type);
  // Back to the parent branch; false at the root.
  bool endBranch();
  [[nodiscard]] bool atRoot() const { return _openBranches.empty(); }

  // The encoding, in a buffer the encoder keeps until the next call or its
  // destruction. Null while a branch is open or when memory runs out.
  [[nodiscard]] const std::uint8_t* getBuffer(int& size);
  // The same in a new buffer for the caller, released with freeBuffer.
  [[nodiscard]] std::uint8_t* detachBuffer(int& size);
  static void freeBuffer(std::uint8_t* buffer) noexcept;

 private:
  // A branch being built: where its header goes and where its content starts.
  struct OpenBranch {
    std::uint32_t type;
    std::size_t gap;         // index in _gaps of its header's room
    std::size_t start;       // offset in _bytes of its content
    std::size_t gapsBefore;  // _gapBytes when it opened
  };
  // Room for the biggest header: a type byte and a five-byte length.
  static constexpr std::size_t kHeaderRoom = 6;

  std::uint8_t* serialise(int& size) const;
  // Room for a header and `count` bytes at the end of _bytes; null (nothing
  // added) when memory runs out or the length does not fit.
  std::uint8_t* grow(bool header, std::uint32_t type, std::size_t count);
  bool reserve(std::size_t bytes);
  bool addValue(bool header, std::uint32_t type, const std::uint8_t* data, std::size_t count,
                unsigned nulBytes);
  bool addExactCp1252(std::uint8_t type, const char16_t* text, std::size_t units, unsigned nulBytes);
  bool addEncoded(bool header, std::uint32_t type, const NODE* node);

  // The output as it is built: every value with its header in place, and
  // before each branch's content the room for its header, filled from the
  // end when the branch closes. _gaps lists the unused part of each room
  // (offset, length), in order.
  std::uint8_t* _bytes = nullptr;  // malloc'd; grown with realloc
  std::size_t _size = 0;
  std::size_t _capacity = 0;
  std::vector<std::pair<std::size_t, std::size_t>> _gaps;
  std::size_t _gapBytes = 0;  // in the closed branches' rooms
  std::vector<OpenBranch> _openBranches;
  bool _tooLarge = false;  // a length that does not fit: no output
  std::uint8_t* _buffer = nullptr;
};

}  // namespace kvn
