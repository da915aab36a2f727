/*
 * Holds a key's type, bytes and text, and wipes the byte storage on clear, before each replacement
 * and in the destructor. parseKeyTextNumber first checks that the stored key length matches the
 * type, then reads a base-36 number from the key text.
 */
#include "kvn/encrypt_key.h"

#include <climits>
#include <cstring>

#include "win/secure_wipe.h"

namespace kvn {
namespace {

std::uint32_t keyLengthOf(std::uint32_t type) {
  // Triple DES needs 16 key bytes and AES 32; any other type gives 0, which parseKeyTextNumber
  // rejects.
  return type == EncryptKey::kTripleDes ? 16 : type == EncryptKey::kAes ? 32 : 0;
}

int base36Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

}  // namespace

EncryptKey::~EncryptKey() { win::SecureWipe(_key.data(), _key.size()); }

void EncryptKey::clear() {
  _type = kNone;
  _keyLength = 0;
  win::SecureWipe(_key.data(), _key.size());
  _text.clear();
}

void EncryptKey::setText(const char* text) { _text = text != nullptr ? text : ""; }

void EncryptKey::setKey(std::uint32_t length, const std::uint8_t* bytes) {
  // A rejected call leaves the old key bytes and length untouched.
  if (length > kMaxKeyBytes || bytes == nullptr) {
    return;
  }
  // Wiping the whole array before the copy leaves every byte past a shorter new key at zero.
  win::SecureWipe(_key.data(), _key.size());
  std::memcpy(_key.data(), bytes, length);
  _keyLength = length;
}

bool EncryptKey::getKey(std::uint32_t* length, const std::uint8_t** bytes) const {
  if (length != nullptr) *length = _keyLength;
  if (bytes != nullptr) *bytes = _key.data();
  return _keyLength != 0;
}

bool parseKeyTextNumber(const EncryptKey* key, int* out) {
  if (key == nullptr) return false;
  const std::uint32_t expected = keyLengthOf(key->getType());
  if (expected == 0 || key->keyLength() != expected) return false;
  const std::string& text = key->text();
  // The text may be no longer than the key length for its type.
  if (text.size() > expected) return false;
  const auto first = text.find('+');
  if (first == std::string::npos) return false;
  const auto second = text.find('+', first + 1);
  // At least one character must follow the second '+'.
  if (second == std::string::npos || second + 1 >= text.size()) return false;
  long long number = 0;
  // Example: the text "K+x+1z" gives 1 * 36 + 35 = 71. Checking after each digit keeps number at
  // or below INT_MAX going into the next step, so the long long never overflows.
  for (std::size_t i = second + 1; i < text.size(); ++i) {
    const int digit = base36Digit(text[i]);
    if (digit < 0) return false;
    number = number * 36 + digit;
    if (number > INT_MAX) return false;
  }
  if (out != nullptr) *out = static_cast<int>(number);
  return true;
}

}  // namespace kvn
