/*
 * Computes CRC-32 and CRC-16 byte by byte from two 256-entry tables that makeTable builds at
 * compile time from reflected polynomials. Each update function takes the running value and
 * returns the new one, so a caller starts from 0 and chains calls over consecutive pieces of data.
 */
#include "kvn/crc.h"

#include <array>

namespace kvn {
namespace {

template <typename T>
constexpr std::array<T, 256> makeTable(T polynomial) {
  std::array<T, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    T value = static_cast<T>(i);
    // Each entry is its index shifted right eight times, with the polynomial XORed in whenever the
    // bit shifted out is 1.
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) ? static_cast<T>((value >> 1) ^ polynomial) : static_cast<T>(value >> 1);
    }
    table[i] = value;
  }
  return table;
}

constexpr auto kTable32 = makeTable<std::uint32_t>(0xEDB88320u);
constexpr auto kTable16 = makeTable<std::uint16_t>(0x8408u);

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t length) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < length; ++i) {
    // The data byte XORed with the low byte of the running value picks the table entry, and the
    // remaining high bits shift down into place.
    crc = (crc >> 8) ^ kTable32[(crc ^ p[i]) & 0xFF];
  }
  return crc;
}

std::uint16_t crc16Update(std::uint16_t crc, const void* data, std::size_t length) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable16[(crc ^ p[i]) & 0xFF]);
  }
  return crc;
}

}  // namespace kvn
