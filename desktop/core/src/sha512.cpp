/*
 * Wraps the OpenSSL EVP SHA-512 digest. _ok is sticky: a failed init, a null buffer with a
 * non-zero count or a failed update makes later add() and finish() calls fail. finish() always
 * restarts the context, which clears the failure for the next message.
 */
#include "qvconfig/sha512.h"

#include <openssl/evp.h>

namespace qvconfig {

Sha512::Sha512() : _context(EVP_MD_CTX_new()) { restart(); }

Sha512::~Sha512() { EVP_MD_CTX_free(_context); }  // cleans the state before freeing it

bool Sha512::restart() {
  _ok = _context != nullptr && EVP_DigestInit_ex(_context, EVP_sha512(), nullptr) == 1;
  return _ok;
}

bool Sha512::add(const std::uint8_t* data, std::size_t count) {
  if (!_ok || (data == nullptr && count > 0)) return _ok = false;
  if (count == 0) return true;
  return _ok = EVP_DigestUpdate(_context, data, count) == 1;
}

bool Sha512::finish(std::uint8_t* digest) {
  unsigned int length = 0;
  const bool done = _ok && digest != nullptr && EVP_DigestFinal_ex(_context, digest, &length) == 1 &&
                    length == kDigestBytes;
  restart();
  return done;
}

}  // namespace qvconfig
