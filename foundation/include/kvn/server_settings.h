// What the mail server says about itself: the encryption algorithms it
// offers, the encodings each wireless service accepts, the mail service's
// limits, the relay's router servers and transcoder value and the calendar
// service's capability bits. Filled from two XML texts (the capabilities
// text and the settings text) that the server keeps with the user's
// handheld settings.
//
// One object per loaded server plug-in (ServerSettings::instance). The
// plug-in hands its pointer to the desktop program (call-table slot 45);
// the program reads the members directly and never frees the object, so
// both sides build from this one declaration.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kvn {

inline constexpr std::uint32_t kServiceCMIME = 1;
inline constexpr std::uint32_t kServiceCICAL = 2;
inline constexpr std::uint32_t kServiceALP = 3;
inline constexpr std::uint32_t kServiceSYNC = 4;

struct CryptoAlgorithm {
  std::string name;              // as the server gives it
  std::uint32_t id = 0;          // 1 triple DES, 2 AES
  std::uint32_t keyLength = 0;   // as the server gives it
  std::int32_t preference = -1;  // higher is preferred; -1 none given
};

struct ServiceEncoding {
  static constexpr std::uint32_t kMaxBytes = 127;
  std::uint32_t serviceId = 0;
  std::array<std::uint8_t, 128> value{};
  std::uint32_t length = 0;  // 0..127
};

struct RouterServer {
  static constexpr std::uint32_t kNoPort = 65535;  // when the text gives none
  std::string address;
  std::uint32_t port = 0;
};

// The mail service's limits, each -1 when the server gives none.
struct CMIMELimits {
  enum Index : int {
    kUploadPayload = 0,    // max-server-upload-payload-limit
    kUploadChunk = 1,      // max-server-upload-chunk
    kDownloadPayload = 2,  // max-server-download-payload-limit
    kDownloadChunk = 3,    // max-server-download-chunk
    kMfhAttach = 4,        // max-server-mfh-attach-limit
    kMfhAttachTotal = 5,   // max-server-mfh-attach-total-limit
    kMthAttach = 6,        // max-server-mth-attach-limit
  };
  static constexpr int kCount = 7;
  std::array<std::int32_t, kCount> limits{-1, -1, -1, -1, -1, -1, -1};
  // All three attachment limits (the last three) were given.
  bool attachmentLimitsPresent = false;
};

class ServerSettings {
 public:
  static constexpr std::uint32_t kMaxCryptoAlgorithms = 5;
  static constexpr std::uint32_t kMaxServiceEncodings = 20;
  static constexpr std::uint32_t kMaxRouterServers = 20;
  // The calendar capability bit the program checks at the end of provisioning.
  static constexpr std::uint16_t kSbappdataCapsProvisioned = 0x400;

  // The process-wide object, made on first use and never destroyed.
  static ServerSettings* instance();

  ServerSettings();
  ServerSettings(const ServerSettings&) = delete;
  ServerSettings& operator=(const ServerSettings&) = delete;

  // Counts 0, flags false, limits -1, values 0. Records beyond the counts
  // keep what an earlier parse left; only the counted ones mean anything.
  void reset();

  // Zeroes the first 127 bytes of out and *outLength, then copies the
  // first encoding record of serviceId. False when there is none (or an
  // output is null). out must hold at least 127 bytes.
  bool getServiceEncodings(std::uint8_t* out, std::uint32_t* outLength, std::uint32_t serviceId) const;
  [[nodiscard]] bool isSyncSentItemsCapable() const { return _syncSentItemsCapable; }
  // Copies the seven limits and the attachment flag; false only for null.
  bool getCMIMELimits(CMIMELimits* out) const;

  // Reads both texts (narrow, ANSI code page) after a reset: first the
  // capabilities, then, when that worked, the settings. Text that is not
  // well-formed reads as an empty document (logged). False when a document
  // could not be loaded; what was read before stays.
  bool parseServerXml(const char* capabilitiesXml, const char* settingsXml);
  bool parseCapabilities(const char* xml);
  bool parseSettings(const char* xml);

  // Members in the shared order; read directly by the program.
  std::array<CryptoAlgorithm, kMaxCryptoAlgorithms> _cryptoAlgorithms;
  std::uint32_t _cryptoAlgorithmCount = 0;
  std::array<ServiceEncoding, kMaxServiceEncodings> _serviceEncodings;
  std::uint32_t _serviceEncodingCount = 0;
  bool _syncSentItemsCapable = false;
  std::array<std::int32_t, CMIMELimits::kCount> _cmimeLimits{};
  bool _attachmentLimitsPresent = false;
  std::array<RouterServer, kMaxRouterServers> _routerServers;
  std::uint32_t _routerServerCount = 0;
  std::int32_t _transcoderValue = 0;
  std::uint16_t _sbappdataCaps = 0;
};

// Call-table slot 45: the plug-in's process-wide object; always 0
// (-1 only for a null out).
int getServerSettings(ServerSettings** out);

}  // namespace kvn
