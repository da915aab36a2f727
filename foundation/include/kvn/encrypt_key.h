// The encryption-key record the server call table hands between the desktop
// program and the server plug-ins. Key bytes are wiped when the record is
// cleared or destroyed; never log them (log the type and length instead).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kvn {

class EncryptKey {
 public:
  static constexpr std::uint32_t kNone = 0;
  static constexpr std::uint32_t kTripleDes = 1;  // 16 key bytes
  static constexpr std::uint32_t kAes = 2;        // 32 key bytes
  static constexpr std::uint32_t kMaxKeyBytes = 32;

  EncryptKey() = default;
  EncryptKey(const EncryptKey&) = default;
  EncryptKey& operator=(const EncryptKey&) = default;
  ~EncryptKey();

  // Type 0, length 0, key bytes zero, text empty.
  void clear();
  // Copies the key identifier text (null: empty).
  void setText(const char* text);
  // Only for 0 <= length <= 32 and non-null bytes: zeroes the key bytes,
  // copies length bytes and sets the length; otherwise nothing changes.
  void setKey(std::uint32_t length, const std::uint8_t* bytes);
  // Hands out the length and the key bytes; true when the length is not 0.
  bool getKey(std::uint32_t* length, const std::uint8_t** bytes) const;

  [[nodiscard]] std::uint32_t getType() const { return _type; }
  void setType(std::uint32_t type) { _type = type; }
  [[nodiscard]] const std::string& text() const { return _text; }
  [[nodiscard]] std::uint32_t keyLength() const { return _keyLength; }

 private:
  std::uint32_t _type = kNone;
  std::string _text;
  std::uint32_t _keyLength = 0;
  std::array<std::uint8_t, kMaxKeyBytes> _key{};
};

// True when the key's type (1 or 2) matches its length (16 or 32), its text
// is no longer than that length and reads "<a>+<b>+<n>" with n a complete
// base-36 number that fits an int; n goes to out (which may be null).
[[nodiscard]] bool parseKeyTextNumber(const EncryptKey* key, int* out);

}  // namespace kvn
