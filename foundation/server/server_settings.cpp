/*
 * Keeps a single ServerSettings object, made on the first call to instance(); its constructor
 * resets it to empty counts and limits of -1, and getServerSettings hands out its pointer.
 * getServiceEncodings copies out the first stored encoding for a service id, and getCMIMELimits
 * copies the limit array with its presence flag, so callers get copies rather than references into
 * the stored arrays.
 */
#include "kvn/server_settings.h"

#include <algorithm>
#include <cstring>

namespace kvn {

ServerSettings* ServerSettings::instance() {
  // Made on first use and kept until the module is unloaded, so the
  // pointer the program holds stays valid while the plug-in is loaded.
  static ServerSettings settings;
  return &settings;
}

ServerSettings::ServerSettings() { reset(); }

void ServerSettings::reset() {
  _cryptoAlgorithmCount = 0;
  _serviceEncodingCount = 0;
  _syncSentItemsCapable = false;
  // -1 in a limit marks it as not sent by the server; readCMIME later tests three of these limits
  // against -1.
  _cmimeLimits.fill(-1);
  _attachmentLimitsPresent = false;
  _routerServerCount = 0;
  _transcoderValue = 0;
  _sbappdataCaps = 0;
}

bool ServerSettings::getServiceEncodings(std::uint8_t* out, std::uint32_t* outLength,
                                         std::uint32_t serviceId) const {
  if (out == nullptr || outLength == nullptr) return false;
  *outLength = 0;
  // The caller's buffer must hold kMaxBytes; it is cleared first, so a miss leaves zero length and
  // a zeroed buffer. The first record with a matching id wins.
  std::memset(out, 0, ServiceEncoding::kMaxBytes);
  const std::uint32_t used = std::min(_serviceEncodingCount, kMaxServiceEncodings);
  for (std::uint32_t i = 0; i < used; ++i) {
    const ServiceEncoding& encoding = _serviceEncodings[i];
    if (encoding.serviceId != serviceId) continue;
    const std::uint32_t length = std::min(encoding.length, ServiceEncoding::kMaxBytes);
    std::memcpy(out, encoding.value.data(), length);
    *outLength = length;
    return true;
  }
  return false;
}

bool ServerSettings::getCMIMELimits(CMIMELimits* out) const {
  if (out == nullptr) return false;
  out->limits = _cmimeLimits;
  out->attachmentLimitsPresent = _attachmentLimitsPresent;
  return true;
}

int getServerSettings(ServerSettings** out) {
  if (out == nullptr) return -1;
  *out = ServerSettings::instance();
  return 0;
}

}  // namespace kvn
