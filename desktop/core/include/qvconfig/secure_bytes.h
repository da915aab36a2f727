// Bytes that may hold key material or a password: wiped before their memory
// goes back to the heap, whether the owner is destroyed, cleared or resized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvconfig {

// Overwrites n bytes in a way the compiler cannot drop as a dead store.
void secureWipe(void* data, std::size_t n) noexcept;

class SecureBytes {
 public:
  SecureBytes() = default;
  SecureBytes(const std::uint8_t* data, std::size_t n) : _bytes(data, data + n) {}
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& other) noexcept : _bytes(std::move(other._bytes)) {}
  SecureBytes& operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
      clear();
      _bytes = std::move(other._bytes);
    }
    return *this;
  }
  ~SecureBytes() { clear(); }

  // Appends, moving to a larger block only after wiping the old one.
  void append(const std::uint8_t* data, std::size_t n);
  void push(std::uint8_t byte) { append(&byte, 1); }
  void clear() noexcept;

  [[nodiscard]] const std::uint8_t* data() const { return _bytes.data(); }
  [[nodiscard]] std::size_t size() const { return _bytes.size(); }
  [[nodiscard]] bool empty() const { return _bytes.empty(); }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return _bytes; }

 private:
  std::vector<std::uint8_t> _bytes;
};

}  // namespace qvconfig
