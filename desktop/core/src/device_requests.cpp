/*
 * Builds the byte requests sent to the handheld over the link. The connect request is assembled by
 * hand into self-wiping buffers, while the begin-bulk-load request and the calendar control book
 * go through the tree encoder. Two encoder subclasses fetch their payload from server plug-in
 * slots and append it to themselves: TreeEncoderUID::prepare asks for the routing text once, and
 * TreeEncoderCICAL::prepareCicalLoadData asks for the next calendar block on each call. The CICAL
 * encoder's last-block and entries flags persist across calls on the same object.
 */
#include "qvconfig/device_requests.h"

#include <string>

#include "kvn/byte_order.h"
#include "kvn/text_convert.h"
#include "qvlog/Log.h"
#include "win/clock.h"

namespace qvconfig {
namespace {

// Writes the length in the encoder's own form; encodeLength returns how many of the five bytes it
// filled.
void appendLength(SecureBytes& out, std::uint32_t length) {
  std::uint8_t bytes[5];
  const unsigned n = kvn::encodeLength(length, bytes);
  out.append(bytes, n);
}

// Callback for the routing-text slot: the context is the std::string to fill, a null text becomes
// empty, and a null context answers -1.
int copyText(void* context, const char* text) {
  auto* out = static_cast<std::string*>(context);
  if (out == nullptr) return -1;
  *out = text != nullptr ? text : "";
  return 0;
}

}  // namespace

SecureBytes buildConnectRequest(const char16_t* password, std::optional<std::uint32_t>& stamp) {
  SecureBytes request;
  if (password == nullptr && !stamp) {
    request.push(0x10);
    return request;
  }
  // The filled-in stamp is written back through the reference, so a caller that retries sends the
  // same stamp.
  if (!stamp) stamp = static_cast<std::uint32_t>(win::time64());

  // Built by hand rather than through the tree encoder, whose nodes would
  // keep copies of the password that nobody wipes.
  SecureBytes inner;
  // Stamp field: 0x10, size 4, then the stamp big-endian; a stamp-only inner part is these 6
  // bytes.
  inner.push(0x10);
  inner.push(4);
  std::uint8_t stampBytes[4];
  kvn::writeBigEndian32(stampBytes, *stamp);
  inner.append(stampBytes, 4);
  if (password != nullptr) {
    std::size_t units = 0;
    while (password[units] != 0) ++units;
    inner.push(0x20);
    // Example: password "ab" gives 0x20, length 4, then 61 00 62 00.
    appendLength(inner, static_cast<std::uint32_t>(units * 2));
    for (std::size_t i = 0; i < units; ++i) {
      std::uint8_t unit[2];
      kvn::writeLittleEndian16(unit, static_cast<std::uint16_t>(password[i]));
      inner.append(unit, 2);
    }
  }
  request.push(0x10);
  // The outer 0x10 field wraps the whole inner part with its size in front.
  appendLength(request, static_cast<std::uint32_t>(inner.size()));
  request.append(inner.data(), inner.size());
  return request;
}

std::vector<std::uint8_t> buildBeginBulkLoadRequest(const std::string& routingText) {
  // Unmarked: the handheld's plain form, as the service records carry it.
  const std::string plain = kvn::ansiToPlainDevice(routingText);
  kvn::TREE_ENCODER inner;
  // Any encoder failure returns an empty vector, which prepare treats as failure.
  if (!inner.addTypedString(16, true, plain.c_str(), static_cast<int>(plain.size()))) return {};
  int innerSize = 0;
  const std::uint8_t* innerBytes = inner.getBuffer(innerSize);
  if (innerBytes == nullptr) return {};
  kvn::TREE_ENCODER outer;
  if (!outer.addU8(0x10) || !outer.addTypedBytes(1, innerBytes, innerSize)) return {};
  int size = 0;
  const std::uint8_t* bytes = outer.getBuffer(size);
  if (bytes == nullptr) return {};
  return {bytes, bytes + size};
}

std::vector<std::uint8_t> buildCalendarControlBook(bool lastBlock) {
  // Record 1 with length 4 covers field 16, its one-byte size, the state and the end byte 0.
  return {0x10, 0x01, 0x04, 0x10, 0x01, static_cast<std::uint8_t>(lastBlock ? 1 : 2), 0x00};
}

bool TreeEncoderUID::prepare() {
  // Cleared first so that any failure leaves no stale routing text.
  _routingText.clear();
  if (_server.getRoutingInfo == nullptr) return false;
  const int result = _server.getRoutingInfo(&copyText, &_routingText);
  if (result != kvn::kSlotOk) return false;
  const auto request = buildBeginBulkLoadRequest(_routingText);
  if (request.empty() || !addBytes(request.data(), static_cast<int>(request.size()))) return false;
  Log(qvlog::kLogInfo, "LM_0219\tSending 'begin bulk load' to device through ioctl. UID <==> encoded=%s ",
      _routingText.c_str());
  return true;
}

int TreeEncoderCICAL::prepareCicalLoadData() {
  Log(qvlog::kLogInfo, "LM_0229\tQVServer call to getNextCicalBlock function.");
  int result = -1;
  // Reset so a block from an earlier call is never sent again if the slot leaves them unset.
  _block = nullptr;
  _blockLength = 0;
  if (_server.getNextCicalBlock != nullptr) {
    result = _server.getNextCicalBlock(&_block, &_blockLength, _capabilities, _listener);
  }
  Log(qvlog::kLogInfo, "LM_0230\tgetNextCicalBlock returned: %d", result);
  // A missing slot leaves result at -1, so it fails here as well.
  if (result != kvn::kCalendarMoreBlocks && result != kvn::kCalendarLastBlock &&
      result != kvn::kCalendarNoMoreEntries) {
    // A missing slot or an error of the plug-in: nothing is sent.
    Log(qvlog::kLogFailure, "LM_2034\tgetNextCicalBlock failed with %d. Stopping bulk load.", result);
    return kCicalSlotFailed;
  }
  // Both last block and no more entries end the load.
  if (result >= kvn::kCalendarLastBlock) {
    Log(qvlog::kLogInfo, "LM_0232\tReached the last load. Setting lastBulkLoadSent_ to true.");
    _lastBlock = true;
    if (result == kvn::kCalendarNoMoreEntries) {
      Log(qvlog::kLogInfo,
          "LM_0233\tThere are no more appointments to load. Setting oneOrMoreAppts to false.");
      _entries = false;
    }
  }
  // _lastBlock is never reset, so after one last block every later call reports last too.
  if (_lastBlock) {
    Log(qvlog::kLogInfo, "LM_0235\tThis is the last bulk load item.");
  } else {
    Log(qvlog::kLogInfo, "LM_0236\tThis is not the last bulk load item.");
  }
  const auto control = buildCalendarControlBook(_lastBlock);
  int outcome = kCicalLoadOk;
  if (!addBytes(control.data(), static_cast<int>(control.size()))) {
    Log(qvlog::kLogFailure,
        "LM_2033\tAn error was encountered when encoding for calendar bulk load. result set to -3");
    outcome = kCicalEncodeFailed;
  } else if (_entries) {
    Log(qvlog::kLogDetail, "LM_0237\tEncoding completed successfully. Continuing encoding.");
    // A block the plug-in did not hand out (or handed out inconsistently)
    // adds nothing rather than reading an unknown length.
    if (_block != nullptr && _blockLength > 0 && !addBytes(_block, _blockLength)) {
      Log(qvlog::kLogFailure,
          "LM_2033\tAn error was encountered when encoding for calendar bulk load. result set to -3");
      outcome = kCicalEncodeFailed;
    }
  }
  Log(qvlog::kLogInfo, "LM_0238\tEnd of MAIN_DIALOG::prepareCicalLoadData.\tresult: %d", outcome);
  return outcome;
}

}  // namespace qvconfig
