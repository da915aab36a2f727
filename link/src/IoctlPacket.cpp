/*
 * Builds the packet for one settings request and logs it before and after. The packet is the
 * command byte, the data length in the form that kvn::encodeLength writes, the data and a closing
 * zero. For example, with 200 bytes of data the length takes two bytes, 0x81 0x48, so the packet
 * holds 1 + 2 + 200 + 1 = 204 bytes. The data of commands 1 and 2 is logged by length only.
 */
#include "IoctlPacket.h"

#include <string>

#include "LinkLog.h"
#include "kvn/hex.h"
#include "kvn/tree_encoder.h"

namespace qvlink {
namespace {

// The requests that carry the device password (1) and the encryption key (2).
bool carriesSecret(unsigned char command) { return command == 1 || command == 2; }

std::string hexText(const unsigned char* data, std::size_t count) {
  std::string text;
  kvn::bytesToHex(text, data, static_cast<int>(count));
  return text;
}

}  // namespace

std::vector<unsigned char> createIoctlSendPacket(unsigned char command, const unsigned char* data,
                                                 int length) {
  // A null data pointer or a length of zero or less is treated as no data, so the packet is then
  // the command, a one-byte length of zero and the closing zero.
  std::size_t count = (data && length > 0) ? static_cast<std::size_t>(length) : 0;
  if (carriesSecret(command))
    linkLog(kLogInfo,
            "LM_0421\tStart of LINK_SERVER::createIoctlSendPacket.\tcommand: %u\tdesktopDataLength: %d",
            command, static_cast<int>(count));
  else
    linkLog(kLogInfo,
            "LM_0421\tStart of LINK_SERVER::createIoctlSendPacket.\tdesktopData: %s\tdesktopDataLength: %d",
            hexText(data, count).c_str(), static_cast<int>(count));

  std::vector<unsigned char> packet{command};
  // Five bytes are enough, because a 32-bit length takes at most five 7-bit groups.
  std::uint8_t lengthBytes[5];
  unsigned lengthSize = kvn::encodeLength(static_cast<std::uint32_t>(count), lengthBytes);
  packet.insert(packet.end(), lengthBytes, lengthBytes + lengthSize);
  if (count > 0) {
    linkLog(kLogInfo, "LM_0423\tCopying variable length length and desktop data.");
    packet.insert(packet.end(), data, data + count);
  } else {
    linkLog(kLogInfo, "LM_0422\tCommand does not send any data.");
  }
  packet.push_back(0);

  // The finished packet holds the secret data too, so for these commands it is logged by size
  // only.
  if (carriesSecret(command))
    linkLog(kLogInfo,
            "LM_0424\tEnd of LINK_SERVER::createIoctlSendPacket.\tcommand: %u\tsendPacketLength: %d", command,
            static_cast<int>(packet.size()));
  else
    linkLog(kLogInfo,
            "LM_0424\tEnd of LINK_SERVER::createIoctlSendPacket.\tsendPacket: %s\tsendPacketLength: %d",
            hexText(packet.data(), packet.size()).c_str(), static_cast<int>(packet.size()));
  return packet;
}

}  // namespace qvlink
