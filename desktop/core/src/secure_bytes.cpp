#include "qvconfig/secure_bytes.h"

#include "win/secure_wipe.h"

namespace qvconfig {

void secureWipe(void* data, std::size_t n) noexcept { win::SecureWipe(data, n); }

void SecureBytes::append(const std::uint8_t* data, std::size_t n) {
  if (n == 0) return;
  if (_bytes.size() + n > _bytes.capacity()) {
    // Grow by hand so that the block left behind is wiped, not just freed.
    std::vector<std::uint8_t> larger;
    larger.reserve((_bytes.size() + n) * 2);
    larger.assign(_bytes.begin(), _bytes.end());
    clear();
    _bytes = std::move(larger);
  }
  _bytes.insert(_bytes.end(), data, data + n);
}

void SecureBytes::clear() noexcept {
  // Spare capacity may hold bytes of an earlier, longer content.
  _bytes.resize(_bytes.capacity());
  secureWipe(_bytes.data(), _bytes.size());
  _bytes.clear();
}

}  // namespace qvconfig
