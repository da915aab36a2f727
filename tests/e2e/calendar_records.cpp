/*
 * Reads the calendar entries back out of a handheld's request log without using the handheld's own
 * decoding. deliveredEntries keeps requests with command 3 and a packet, fromHex turns each
 * packet's hex text into bytes, and readRecord walks the fields after the lead-in. A record that
 * runs past its packet, or has no reference id, is dropped.
 */
#include "calendar_records.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace qve2e {
namespace {

// Hex digits are read in pairs, and a trailing odd digit is ignored: "0a1" gives {0x0a}.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The calendar-entry record of one calendar-block request: after the lead-in
// 17 10 01 01 01, typed values (tag, big-endian base-128 length, value) up to
// the closing zero byte; the reference id is tag 2, the series' id tag 5.
std::optional<Delivered> readRecord(const std::vector<std::uint8_t>& packet) {
  static const std::uint8_t kLeadIn[] = {0x17, 0x10, 0x01, 0x01, 0x01};
  auto at = std::search(packet.begin(), packet.end(), std::begin(kLeadIn), std::end(kLeadIn));
  if (at == packet.end()) return std::nullopt;
  std::size_t i = static_cast<std::size_t>(at - packet.begin()) + sizeof kLeadIn;
  Delivered entry;
  bool hasId = false;
  while (i < packet.size() && packet[i] != 0) {
    const std::uint8_t tag = packet[i++];
    std::size_t length = 0;
    while (i < packet.size()) {
      const std::uint8_t b = packet[i++];
      // Seven bits per byte, high bit set means more follow: 0x81 0x05 gives (1 << 7) | 5 = 133.
      length = (length << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    if (i + length > packet.size()) return std::nullopt;
    std::uint32_t number = 0;
    // Only the first four value bytes count, big-endian: 01 02 gives 258.
    for (std::size_t k = 0; k < length && k < 4; ++k) number = (number << 8) | packet[i + k];
    if (tag == 0x02) {
      entry.referenceId = number;
      hasId = true;
    }
    if (tag == 0x05) entry.parentId = number;
    i += length;
  }
  if (!hasId) return std::nullopt;
  return entry;
}

}  // namespace

std::vector<Delivered> deliveredEntries(const nlohmann::json& handheldState) {
  std::vector<Delivered> entries;
  if (!handheldState.contains("requests")) return entries;
  for (const nlohmann::json& request : handheldState["requests"]) {
    if (request.value("command", 0) != 3 || !request.contains("packet")) continue;
    if (auto entry = readRecord(fromHex(request["packet"].get<std::string>()))) entries.push_back(*entry);
  }
  return entries;
}

}  // namespace qve2e
