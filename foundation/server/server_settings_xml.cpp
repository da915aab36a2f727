// Filling ServerSettings from the server's capabilities and settings texts.
#include <cstring>
#include <string>
#include <string_view>

#include "kvn/hex.h"
#include "kvn/server_log.h"
#include "kvn/server_settings.h"
#include "xml_text.h"

namespace kvn {
namespace {

// Marks an id attribute as not found; an algorithm whose parsed id equals this value is treated as
// having no id.
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
// Longer encodings values give an empty record: two characters per byte
// and at most 127 bytes.
constexpr std::size_t kMaxEncodingChars = std::size_t{2} * ServiceEncoding::kMaxBytes;
// Settings values longer than this are skipped.
constexpr std::size_t kMaxSettingsValueChars = 63;

// Position i names the limit stored at index i of the CMIMELimits array.
constexpr const char* kLimitElements[CMIMELimits::kCount] = {
    "max-server-upload-payload-limit", "max-server-upload-chunk",     "max-server-download-payload-limit",
    "max-server-download-chunk",       "max-server-mfh-attach-limit", "max-server-mfh-attach-total-limit",
    "max-server-mth-attach-limit",
};

bool named(const pugi::xml_node& node, const char* name) {
  return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

bool named(const pugi::xml_attribute& attribute, const char* name) {
  return std::strcmp(attribute.name(), name) == 0;
}

// Every element of that name in document order, the root included.
template <class Visit>
void forEachElementNamed(pugi::xml_document& doc, const char* name, Visit visit) {
  // Wraps the caller's visitor in a pugixml tree walker. for_each always returns true, so
  // traversal never stops early, and the pointer to visit stays valid because traverse finishes
  // before this function returns.
  struct Walker : pugi::xml_tree_walker {
    const char* name;
    Visit* visit;
    bool for_each(pugi::xml_node& node) override {
      if (named(node, name)) (*visit)(node);
      return true;
    }
  } walker;
  walker.name = name;
  walker.visit = &visit;
  doc.traverse(walker);
}

// Two characters per byte, each pair read as a decimal number on its own.
void encodingBytes(const std::string& value, ServiceEncoding& record) {
  // The length is reset first, so an over-long value leaves an empty record rather than stale
  // bytes.
  record.length = 0;
  // With 127 bytes allowed, a value of 254 characters is read, while one of 256 characters gives
  // length 0.
  if (value.size() > kMaxEncodingChars) return;
  // "0912" gives bytes 9 and 12. With an odd length the last pair has one character and is parsed
  // alone, so "123" gives 12 and 3.
  for (std::size_t i = 0; i < value.size(); i += 2) {
    const std::string_view pair = std::string_view(value).substr(i, 2);
    record.value[record.length++] = static_cast<std::uint8_t>(xml::parseDecimal(pair));
  }
}

// Writes directly into the ServerSettings it was given and appends to its fixed arrays until they
// reach their maxima. It holds a reference, so it must not outlive that object.
class Reader {
 public:
  explicit Reader(ServerSettings& settings) : _s(settings) {}

  // Unknown service names are ignored, and matching is exact and case-sensitive.
  void readService(const std::string& service, const pugi::xml_node& capabilities) {
    if (service == "CMIME") return readCMIME(capabilities);
    if (service == "CICAL") return readCICAL(capabilities);
    if (service == "ALP") return readEncodingsOnly(capabilities, kServiceALP, "ALP");
    if (service == "SYNC") return readEncodingsOnly(capabilities, kServiceSYNC, "SYNC");
    if (service == "IPPP") return readIPPP(capabilities);
    if (service == "Dispatcher") return readDispatcher(capabilities);
  }

  // Empty values and values over 63 characters are skipped, which leaves id at kNoId or preference
  // at -1. Every stored algorithm with the matching id gets the preference. Algorithms must
  // already have been read, which parseServerXml ensures by parsing the capabilities first.
  void readAlgorithmPreference(const pugi::xml_node& element) {
    std::uint32_t id = kNoId;
    std::int32_t preference = -1;
    for (const pugi::xml_attribute& attribute : element.attributes()) {
      const std::string value = xml::valueOf(attribute);
      if (value.empty() || value.size() > kMaxSettingsValueChars) continue;
      if (named(attribute, "id")) id = xml::parseUnsigned32(value, 10);
      if (named(attribute, "preference"))
        preference = static_cast<std::int32_t>(xml::parseUnsigned32(value, 10));
    }
    if (id == kNoId) return;
    for (std::uint32_t i = 0; i < _s._cryptoAlgorithmCount && i < ServerSettings::kMaxCryptoAlgorithms; ++i) {
      CryptoAlgorithm& algorithm = _s._cryptoAlgorithms[i];
      if (algorithm.id != id) continue;
      algorithm.preference = preference;
      serverLog(4, "LM_5023\tEncryption algorithm preference set id=%d, name=%s, preference=%d",
                static_cast<int>(id), algorithm.name.c_str(), preference);
    }
  }

  // When the list is full, further server elements are dropped silently. Otherwise the next slot
  // is cleared and filled. Missing attributes leave an empty address or kNoPort, but the slot is
  // still counted.
  void readRouterServer(const pugi::xml_node& element) {
    if (_s._routerServerCount >= ServerSettings::kMaxRouterServers) return;
    RouterServer& server = _s._routerServers[_s._routerServerCount];
    server.address.clear();
    server.port = RouterServer::kNoPort;
    for (const pugi::xml_attribute& attribute : element.attributes()) {
      const std::string value = xml::valueOf(attribute);
      if (value.empty() || value.size() > kMaxSettingsValueChars) continue;
      if (named(attribute, "address")) server.address = value;
      if (named(attribute, "port")) server.port = xml::parseUnsigned32(value, 10);
    }
    serverLog(4, "LM_5024\tQVG Server loaded address=%s port=%d", server.address.c_str(),
              static_cast<int>(server.port));
    ++_s._routerServerCount;
  }

 private:
  // Elements without a value attribute are skipped and not counted. Once kMaxServiceEncodings are
  // stored, later ones are dropped. The hex text is logged from the stored bytes, so an over-long
  // value logs as empty.
  void addServiceEncoding(std::uint32_t serviceId, const char* serviceName, const pugi::xml_node& element) {
    const pugi::xml_attribute value = element.attribute("value");
    if (!value || _s._serviceEncodingCount >= ServerSettings::kMaxServiceEncodings) return;
    ServiceEncoding& record = _s._serviceEncodings[_s._serviceEncodingCount];
    record.serviceId = serviceId;
    encodingBytes(xml::valueOf(value), record);
    ++_s._serviceEncodingCount;
    std::string hex;
    bytesToHex(hex, record.value.data(), static_cast<int>(record.length));
    serverLog(4, "LM_5020\tAdding encoding for service %s, value=%s", serviceName, hex.c_str());
  }

  // A limit element without a value leaves its slot at -1. A later element of the same name
  // overwrites an earlier one.
  void readLimit(int index, const pugi::xml_node& element) {
    const pugi::xml_attribute value = element.attribute("value");
    if (!value) return;
    _s._cmimeLimits[index] = xml::parseDecimal(xml::valueOf(value));
    serverLog(5, "LM_5042\tThe Attachment Veiwer settting: %s is set to: %d", element.name(),
              _s._cmimeLimits[index]);
  }

  void readCMIME(const pugi::xml_node& capabilities) {
    for (const pugi::xml_node& child : capabilities.children()) {
      if (named(child, "encodings")) {
        addServiceEncoding(kServiceCMIME, "CMIME", child);
      } else if (named(child, "sync-sent-items")) {
        for (const pugi::xml_attribute& attribute : child.attributes()) {
          // Only the exact text "true" sets the flag. Any other value clears it, and the last
          // capable attribute wins.
          if (named(attribute, "capable")) _s._syncSentItemsCapable = xml::valueOf(attribute) == "true";
        }
      } else {
        for (int i = 0; i < CMIMELimits::kCount; ++i) {
          if (named(child, kLimitElements[i])) readLimit(i, child);
        }
      }
    }
    // The flag needs all three attachment limits, while the upload and download limits do not
    // count. Because limits start at -1 after reset, a value of -1 sent by the server also reads
    // as missing.
    _s._attachmentLimitsPresent = _s._cmimeLimits[CMIMELimits::kMfhAttach] != -1 &&
                                  _s._cmimeLimits[CMIMELimits::kMfhAttachTotal] != -1 &&
                                  _s._cmimeLimits[CMIMELimits::kMthAttach] != -1;
    if (!_s._attachmentLimitsPresent)
      serverLog(4, "LM_5041\tOne or more of the native attachment values are missing");
  }

  void readCICAL(const pugi::xml_node& capabilities) {
    for (const pugi::xml_node& child : capabilities.children()) {
      if (named(child, "encodings")) {
        addServiceEncoding(kServiceCICAL, "CICAL", child);
      } else if (named(child, "sbappdata-caps")) {
        for (const pugi::xml_attribute& attribute : child.attributes()) {
          if (!named(attribute, "value")) continue;
          const std::string value = xml::valueOf(attribute);
          // The value is read as hexadecimal and only its low 16 bits are kept, so "1F0003" gives
          // 0x0003.
          _s._sbappdataCaps = static_cast<std::uint16_t>(xml::parseUnsigned32(value, 16) & 0xFFFFu);
          serverLog(5, "LM_5035\tXML Parser:: Found sync settings %s", value.c_str());
        }
      }
    }
  }

  void readEncodingsOnly(const pugi::xml_node& capabilities, std::uint32_t serviceId,
                         const char* serviceName) {
    for (const pugi::xml_node& child : capabilities.children()) {
      if (named(child, "encodings")) addServiceEncoding(serviceId, serviceName, child);
    }
  }

  void readIPPP(const pugi::xml_node& capabilities) {
    for (const pugi::xml_node& child : capabilities.children()) {
      if (!named(child, "qvrelaytranscapable")) continue;
      for (const pugi::xml_attribute& attribute : child.attributes()) {
        // The last value attribute found wins.
        if (named(attribute, "value")) _s._transcoderValue = xml::parseDecimal(xml::valueOf(attribute));
      }
    }
  }

  void readDispatcher(const pugi::xml_node& capabilities) {
    for (const pugi::xml_node& child : capabilities.children()) {
      // Once kMaxCryptoAlgorithms are stored, later crypto-alg elements are skipped.
      if (!named(child, "crypto-alg") || _s._cryptoAlgorithmCount >= ServerSettings::kMaxCryptoAlgorithms)
        continue;
      CryptoAlgorithm& algorithm = _s._cryptoAlgorithms[_s._cryptoAlgorithmCount];
      // The slot is reset before it is filled, so values from an earlier parse do not remain in
      // place of missing attributes.
      algorithm = CryptoAlgorithm{};
      for (const pugi::xml_attribute& attribute : child.attributes()) {
        if (named(attribute, "name")) algorithm.name = xml::valueOf(attribute);
        if (named(attribute, "id")) algorithm.id = xml::parseUnsigned32(xml::valueOf(attribute), 10);
        if (named(attribute, "keylength"))
          algorithm.keyLength = xml::parseUnsigned32(xml::valueOf(attribute), 10);
      }
      serverLog(4, "LM_5022\tAdding encryption algorithm id=%d, length=%d, name=%s",
                static_cast<int>(algorithm.id), static_cast<int>(algorithm.keyLength),
                algorithm.name.c_str());
      ++_s._cryptoAlgorithmCount;
    }
  }

  ServerSettings& _s;
};

// Lets a null text be passed with length 0 instead of reaching strlen.
std::size_t lengthOf(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

}  // namespace

// Clears all settings first, so a failed parse leaves empty settings rather than a mix of old and
// new values. The capabilities text must come first: algorithm preferences apply only to
// algorithms already read, and a failed capabilities parse skips the settings text.
bool ServerSettings::parseServerXml(const char* capabilitiesXml, const char* settingsXml) {
  serverLog(4, "LM_5021\tParsing XML Properties");
  reset();
  return parseCapabilities(capabilitiesXml) && parseSettings(settingsXml);
}

bool ServerSettings::parseCapabilities(const char* xmlText) {
  serverLog(4, "LM_5031\tXML Parser:: ServerCapabilities=%s", xmlText != nullptr ? xmlText : "");
  pugi::xml_document doc;
  if (!xml::loadDocument(xmlText, lengthOf(xmlText), doc)) return false;
  // Wipes the record contents as well, beyond the count that reset() already zeroed.
  for (ServiceEncoding& record : _serviceEncodings) record = ServiceEncoding{};
  Reader reader(*this);
  // Each capabilities element is handed to the reader once for each service attribute it carries.
  forEachElementNamed(doc, "capabilities", [&](const pugi::xml_node& element) {
    for (const pugi::xml_attribute& attribute : element.attributes()) {
      if (named(attribute, "service")) reader.readService(xml::valueOf(attribute), element);
    }
  });
  return true;
}

bool ServerSettings::parseSettings(const char* xmlText) {
  serverLog(4, "LM_5032\tXML Parser:: ServerSettings=%s", xmlText != nullptr ? xmlText : "");
  pugi::xml_document doc;
  if (!xml::loadDocument(xmlText, lengthOf(xmlText), doc)) return false;
  Reader reader(*this);
  forEachElementNamed(doc, "algorithm",
                      [&](const pugi::xml_node& element) { reader.readAlgorithmPreference(element); });
  // Router slots are wiped so that unused entries beyond the count hold no old addresses.
  for (RouterServer& server : _routerServers) server = RouterServer{};
  forEachElementNamed(doc, "server",
                      [&](const pugi::xml_node& element) { reader.readRouterServer(element); });
  return true;
}

}  // namespace kvn
