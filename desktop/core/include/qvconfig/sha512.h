// SHA-512 (FIPS 180-2) over OpenSSL's libcrypto. The state is wiped when
// the object goes and started afresh after each finish.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

namespace qvconfig {

class Sha512 {
 public:
  static constexpr std::size_t kDigestBytes = 64;

  Sha512();
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;
  ~Sha512();

  // False when the library failed (the digest is then unusable).
  bool add(const std::uint8_t* data, std::size_t count);
  // Writes the 64-byte digest and starts over. False on a library failure.
  bool finish(std::uint8_t* digest);

 private:
  bool restart();

  evp_md_ctx_st* _context;
  bool _ok = false;
};

}  // namespace qvconfig
