#include "kvn/encrypt_key.h"

#include <cstring>

namespace kvn {
namespace {

// A wipe the compiler may not drop as a dead store.
void wipe(void* data, std::size_t n) {
  volatile auto* p = static_cast<volatile std::uint8_t*>(data);
  while (n-- > 0) *p++ = 0;
}

}  // namespace

EncryptKey::~EncryptKey() { wipe(_key.data(), _key.size()); }

void EncryptKey::clear() {
  _type = kNone;
  _keyLength = 0;
  wipe(_key.data(), _key.size());
  _text.clear();
}

void EncryptKey::setText(const char* text) { _text = text != nullptr ? text : ""; }

void EncryptKey::setKey(std::uint32_t length, const std::uint8_t* bytes) {
  if (length > kMaxKeyBytes || bytes == nullptr) {
    return;
  }
  wipe(_key.data(), _key.size());
  std::memcpy(_key.data(), bytes, length);
  _keyLength = length;
}

bool EncryptKey::getKey(std::uint32_t* length, const std::uint8_t** bytes) const {
  if (length != nullptr) *length = _keyLength;
  if (bytes != nullptr) *bytes = _key.data();
  return _keyLength != 0;
}

}  // namespace kvn
