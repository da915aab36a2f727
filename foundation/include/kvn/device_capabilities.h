// The handheld's capabilities as a server plug-in reads them. The desktop
// program's capabilities book implements this interface and hands it to
// the plug-in's device-transaction and calendar slots.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace kvn {

class DeviceCapabilities {
 public:
  static constexpr std::uint32_t kMaxRawBytes = 1024;

  virtual ~DeviceCapabilities() = default;
  // 1: the device does not want the mail service.
  [[nodiscard]] virtual std::uint32_t getCMIMEStatus() const = 0;
  // 1: the device does not want ALP.
  [[nodiscard]] virtual std::uint32_t getALPStatus() const = 0;
  // Not 0: the device does not want IPPP.
  [[nodiscard]] virtual std::uint32_t getIPPPStatus() const = 0;
  // The same word as the IPPP status, under the name the folder-management
  // negotiation reads it by.
  [[nodiscard]] virtual std::uint32_t getFolderManagementFlag() const { return getIPPPStatus(); }
  // 1: the device does not allow over-the-air calendar.
  [[nodiscard]] virtual std::uint32_t getCICALFlag() const = 0;
  // The raw reply bytes (at most 1024) and their count; returns 0.
  virtual int getRawData(const std::uint8_t** data, std::uint32_t* count) const = 0;
};

// Plain values behind the interface, for plug-ins and tests that hold the
// capabilities themselves.
class DeviceCapabilitiesValues final : public DeviceCapabilities {
 public:
  std::uint32_t cmimeStatus = 0;
  std::uint32_t alpStatus = 0;
  std::uint32_t ipppStatus = 0;
  std::uint32_t cicalFlag = 0;

  // 1 to 1024 bytes are kept; anything else empties the store.
  void setRawData(const std::uint8_t* data, std::uint32_t count) {
    if (data == nullptr || count == 0 || count > kMaxRawBytes) {
      _rawCount = 0;
      return;
    }
    std::memcpy(_raw.data(), data, count);
    _rawCount = count;
  }

  [[nodiscard]] std::uint32_t getCMIMEStatus() const override { return cmimeStatus; }
  [[nodiscard]] std::uint32_t getALPStatus() const override { return alpStatus; }
  [[nodiscard]] std::uint32_t getIPPPStatus() const override { return ipppStatus; }
  [[nodiscard]] std::uint32_t getCICALFlag() const override { return cicalFlag; }
  int getRawData(const std::uint8_t** data, std::uint32_t* count) const override {
    if (data) *data = _raw.data();
    if (count) *count = _rawCount;
    return 0;
  }

 private:
  std::array<std::uint8_t, kMaxRawBytes> _raw{};
  std::uint32_t _rawCount = 0;
};

}  // namespace kvn
