// The packet handed to the handheld for one request: the command byte, the
// data length as 7-bit groups (most significant first, the top bit set on
// every byte but the last), the data, and a closing zero byte.
#pragma once

#include <cstdint>
#include <vector>

namespace qvlink {

// The whole packet; logs it (LM_0421 to LM_0424). The data of commands 1 and
// 2 (device password, encryption key) is logged by length only.
[[nodiscard]] std::vector<unsigned char> createIoctlSendPacket(unsigned char command,
                                                               const unsigned char* data, int length);

}  // namespace qvlink
