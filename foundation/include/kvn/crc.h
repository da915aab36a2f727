// Table-driven CRCs over the reflected polynomials, with no initial or final
// inversion: callers start from 0 and chain calls by passing the previous
// result. (So the 32-bit value differs from the catalogue CRC-32: "abc"
// gives 0xCA6598D0. The 16-bit one is CRC-16/KERMIT: "abc" gives 0x58E9.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvn {

[[nodiscard]] std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t length) noexcept;
[[nodiscard]] std::uint16_t crc16Update(std::uint16_t crc, const void* data, std::size_t length) noexcept;

}  // namespace kvn
