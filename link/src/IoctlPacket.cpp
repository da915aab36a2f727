#include "IoctlPacket.h"

#include "LinkLog.h"

namespace qvlink {
namespace {

// The requests that carry the device password (1) and the encryption key (2).
bool carriesSecret(unsigned char command) { return command == 1 || command == 2; }

}  // namespace

std::vector<unsigned char> encodeLength(std::uint32_t length) {
  int groups = 1;
  if (length >= 0x80) groups = 2;
  if (length >= 0x4000) groups = 3;
  if (length >= 0x200000) groups = 4;
  if (length >= 0x10000000) groups = 5;
  std::vector<unsigned char> out;
  for (int i = groups - 1; i > 0; --i) out.push_back(static_cast<unsigned char>(0x80 | ((length >> (7 * i)) & 0x7F)));
  out.push_back(static_cast<unsigned char>(length & 0x7F));
  return out;
}

std::vector<unsigned char> createIoctlSendPacket(unsigned char command, const unsigned char* data, int length) {
  std::size_t count = (data && length > 0) ? static_cast<std::size_t>(length) : 0;
  if (carriesSecret(command))
    linkLog(kLogInfo, "LM_0421\tStart of LINK_SERVER::createIoctlSendPacket.\tcommand: %u\tdesktopDataLength: %d",
            command, static_cast<int>(count));
  else
    linkLog(kLogInfo, "LM_0421\tStart of LINK_SERVER::createIoctlSendPacket.\tdesktopData: %s\tdesktopDataLength: %d",
            bytesToHex(data, count).c_str(), static_cast<int>(count));

  std::vector<unsigned char> packet{command};
  auto lengthBytes = encodeLength(static_cast<std::uint32_t>(count));
  packet.insert(packet.end(), lengthBytes.begin(), lengthBytes.end());
  if (count > 0) {
    linkLog(kLogInfo, "LM_0423\tCopying variable length length and desktop data.");
    packet.insert(packet.end(), data, data + count);
  } else {
    linkLog(kLogInfo, "LM_0422\tCommand does not send any data.");
  }
  packet.push_back(0);

  if (carriesSecret(command))
    linkLog(kLogInfo, "LM_0424\tEnd of LINK_SERVER::createIoctlSendPacket.\tcommand: %u\tsendPacketLength: %d",
            command, static_cast<int>(packet.size()));
  else
    linkLog(kLogInfo, "LM_0424\tEnd of LINK_SERVER::createIoctlSendPacket.\tsendPacket: %s\tsendPacketLength: %d",
            bytesToHex(packet.data(), packet.size()).c_str(), static_cast<int>(packet.size()));
  return packet;
}

}  // namespace qvlink
