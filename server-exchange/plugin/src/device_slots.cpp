// Slot 16: which wireless services the handheld gets, and the desktop data
// that provisions them.
#include <string>
#include <vector>

#include "exchange.h"
#include "kvn/application_data.h"
#include "kvn/device_capabilities.h"
#include "kvn/server_settings.h"
#include "kvn/transaction_data.h"
#include "kvn/tree_encoder.h"
#include "plugin_slots.h"
#include "qvexch/results.h"
#include "qvlog/Log.h"

namespace qvexch::plugin {

namespace {

// These bits are ORed into the server's calendar capabilities only when the IT policy allows the
// calendar; otherwise the capability word is 0.
constexpr std::uint16_t kCalendarCapabilityBits = 0x0007;

// The callback for sectionA: it replaces the contents of the vector passed as ctx with the given
// bytes and always returns 0.
int copyBytes(void* ctx, const std::uint8_t* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  out->assign(data, data + length);
  return 0;
}

// The identity the handheld registers with: a service uid with its HRT, or
// (for a user never activated) an address with the ETP server address.
struct Identity {
  std::string uid;
  std::string hrt;
  std::string etpServer;
  bool hasHrt = false;
  bool hasEtpServer = false;
};

// A pending service uid with its pending HRT comes first, then the stored uid with its HRT.
// Without either, the override address is used, then the address, and false comes back when both
// are empty. In the address case the ETP server is the stored one, else forwardingAddress, else
// empty. hasEtpServer is false only when both are absent.
bool chooseIdentity(const ServerProperties& s, const char* forwardingAddress, Identity* id) {
  if (!s._pendingServiceUid.isEmpty()) {
    id->uid = s._pendingServiceUid.value();
    id->hrt = s._pendingHrt.value();
    id->hasHrt = true;
  } else if (!s._serviceUid.isEmpty()) {
    id->uid = s._serviceUid.value();
    id->hrt = s._hrt.value();
    id->hasHrt = true;
  } else {
    if (!s._overrideAddress.isEmpty()) {
      id->uid = s._overrideAddress.value();
    } else if (!s._address.isEmpty()) {
      id->uid = s._address.value();
    } else {
      return false;
    }
    id->etpServer = !s._etpServerAddress.isEmpty() ? s._etpServerAddress.value()
                                                   : (forwardingAddress != nullptr ? forwardingAddress : "");
    id->hasEtpServer = forwardingAddress != nullptr || !s._etpServerAddress.isEmpty();
  }
  return true;
}

}  // namespace

// Returns -1 for a null encoder, -3 when any add fails or no buffer can be had, and 0 otherwise.
// The count and bytes of the service's encodings are written only when getServiceEncodings
// succeeded, and a zero byte always closes the data when the earlier adds succeeded. A failed
// policy query counts as not allowed.
int buildCalendarAppData(kvn::TREE_ENCODER* encoder) {
  if (encoder == nullptr) return -1;
  bool allowed = false;
  Exchange* e = Exchange::getInstance();
  if (e->settings()._itPolicy.calendarAllowed(&allowed) != kOk) allowed = false;
  const kvn::ServerSettings* server = kvn::ServerSettings::instance();
  const auto capabilities =
      static_cast<std::uint16_t>(allowed ? (server->_sbappdataCaps | kCalendarCapabilityBits) : 0);
  std::uint8_t encodings[kvn::ServiceEncoding::kMaxBytes] = {};
  std::uint32_t count = 0;
  const bool listed = server->getServiceEncodings(encodings, &count, kvn::kServiceCICAL);
  // The && chain stops at the first failed add, so the rest are skipped and ok stays false.
  bool ok = encoder->addU32(4) && encoder->addU16(capabilities) && encoder->addU16(allowed ? 1 : 0) &&
            encoder->addU8(0x60);
  if (ok && listed) {
    ok = encoder->addU8(static_cast<std::uint8_t>(count));
    for (std::uint32_t i = 0; ok && i < count; ++i) ok = encoder->addU8(encodings[i]);
  }
  ok = ok && encoder->addU8(0x00);
  int size = 0;
  if (!ok || encoder->getBuffer(size) == nullptr) return -3;
  return 0;
}

// The checks run in this order: not initialised, then a null callback, then not ready (a latched
// failure, no session, or unread defaults).
int beginDeviceTransaction(const char* forwardingAddress, kvn::BlobCallback cb, void* ctx,
                           const kvn::DeviceCapabilities* caps, const kvn::EncryptKey* key,
                           bool calendarEnabled) {
  Exchange* e = Exchange::getInstance();
  if (!e->isInitialised()) return kNotAvailable;
  if (cb == nullptr) return kMissingArgument;
  if (!e->isReady()) return kNotAvailable;
  return negotiateDeviceServices(forwardingAddress, cb, ctx, caps, key, calendarEnabled);
}

int negotiateDeviceServices(const char* forwardingAddress, kvn::BlobCallback cb, void* ctx,
                            const kvn::DeviceCapabilities* caps, const kvn::EncryptKey* key,
                            bool calendarEnabled) {
  // caps is required here, while the entry point checks only cb.
  if (cb == nullptr || caps == nullptr) return kMissingArgument;
  ServerProperties& s = Exchange::getInstance()->settings();

  // Remember the device and the text encodings it reads.
  const std::uint8_t* raw = nullptr;
  std::uint32_t rawCount = 0;
  // A failed read or a null pointer counts as no data: the capabilities are then stored as null
  // with length 0, and appData is not parsed.
  if (caps->getRawData(&raw, &rawCount) != 0 || raw == nullptr) rawCount = 0;
  // Longer raw data is cut to kMaxRawBytes, both for storing and for parsing.
  if (rawCount > kvn::DeviceCapabilities::kMaxRawBytes) rawCount = kvn::DeviceCapabilities::kMaxRawBytes;
  (void)s._deviceCapabilities.set(rawCount > 0 ? raw : nullptr, static_cast<int>(rawCount));
  kvn::ApplicationData appData;
  if (rawCount > 0) appData.parse(raw, static_cast<int>(rawCount));
  kvn::Buffer textIds;
  appData.getItem(8, textIds);
  const std::uint8_t encodingFlags = kvn::getTextEncodingFlags(textIds);

  std::uint32_t policyTime = 0;
  std::vector<std::uint8_t> policyData;
  // A failure reading the policy word or section A ends the transaction with that result, before
  // anything is logged or encoded.
  if (int r = s._itPolicy.policyWord(&policyTime); r != kOk) return r;
  if (int r = s._itPolicy.sectionA(&copyBytes, &policyData); r != kOk) return r;

  // Any CMIME status other than 1 turns CMIME on.
  const bool cmime = caps->getCMIMEStatus() != 1;
  Log(qvlog::kLogInfo, cmime ? "LM_0519\tDevice wants CMIME. CMIME enabled."
                             : "LM_0518\tDevice doesn't want CMIME. CMIME disabled.");

  Identity id;
  if (!chooseIdentity(s, forwardingAddress, &id)) return kNotAvailable;
  // The email is the override address, else the address; an empty one goes to
  // formatTransactionData as null.
  const std::string email = !s._overrideAddress.isEmpty() ? s._overrideAddress.value() : s._address.value();
  const std::vector<std::uint8_t>& ackData = s._gmeAckData.bytes();

  bool alp = s._alpEnabled.value();
  Log(qvlog::kLogInfo, "LM_0507\tITPolicy allows ALP: %s", alp ? "Yes" : "No");
  // ALP stays on only when the policy allows it and the device's ALP status is not 1.
  if (alp && caps->getALPStatus() == 1) {
    alp = false;
    Log(qvlog::kLogInfo, "LM_0508\tDevice doesn't want ALP. ALP disabled.");
  } else if (alp) {
    Log(qvlog::kLogInfo, "LM_0509\tDevice wants ALP. ALP enabled.");
  }

  bool ippp = false;
  // IPPP is on only when the device flag is 0, the server allows IPPP and the user is allowed it.
  if (caps->getFolderManagementFlag() != 0) {
    Log(qvlog::kLogInfo, "LM_0510\tDevice doesn't want IPPP. IPPP disabled.");
  } else {
    Log(qvlog::kLogInfo, "LM_0511\tDevice wants IPPP.");
    if (!s._ipppServerEnabled.value()) {
      Log(qvlog::kLogInfo, "LM_0515\tQVH doesn't support IPPP. IPPP disabled.");
    } else {
      Log(qvlog::kLogInfo, "LM_0512\tQVH supports IPPP.");
      ippp = s._ipppUserEnabled.value();
      Log(qvlog::kLogInfo, ippp ? "LM_0513\tUser allowed IPPP. IPPP enabled."
                                : "LM_0514\tUser not allowed IPPP. IPPP disabled.");
    }
  }

  // This is kept on the settings, where newSettings carries it across refreshes. It does not
  // decide input.cicalEnabled, which comes from calendarEnabled.
  if (caps->getCICALFlag() == 1) {
    Log(qvlog::kLogInfo, "LM_0516\tDevice doesn't allow CICAL.");
    s._deviceAllowsCalendar = false;
  } else {
    Log(qvlog::kLogInfo, "LM_0517\tDevice allows CICAL.");
    s._deviceAllowsCalendar = true;
  }

  // The encoder must live until formatTransactionData returns, because input.cicalBody points into
  // its buffer.
  kvn::TREE_ENCODER encoder;
  if (int r = buildCalendarAppData(&encoder); r != 0) return r;
  int calendarSize = 0;
  const std::uint8_t* calendarData = encoder.getBuffer(calendarSize);
  if (calendarData == nullptr || calendarSize < 0) return -3;

  kvn::TransactionDataInput input;
  kvn::ServerSettingsInputs serverInputs(*kvn::ServerSettings::instance());
  serverInputs.applyTo(input);
  // Sync is on only when the server supports it and the device's application data sets its item 5
  // flag.
  input.syncEnabled = serverInputs.serverSupportsSync() && appData.getItem5Flag();
  // The header word at offset 8 is the policy time the desktop data carries
  // (seconds since 2000-01-01; 0 without a policy).
  input.policyTime = policyTime;
  input.policyData = {policyData.data(), static_cast<int>(policyData.size())};
  input.cmimeEnabled = cmime;
  input.serviceBookName = kServiceName;
  // These c_str pointers refer to id and email, locals that outlive the formatTransactionData
  // call.
  input.routingInfo = id.uid.c_str();
  input.routingTable = id.hasHrt ? id.hrt.c_str() : nullptr;
  input.serverText = id.hasEtpServer ? id.etpServer.c_str() : nullptr;
  input.key = key;
  input.extraData = {ackData.data(), static_cast<int>(ackData.size())};
  input.emailAddress = email.empty() ? nullptr : email.c_str();
  input.folderManagement = static_cast<std::uint8_t>(s._otafmServerSupport.value());
  input.alpEnabled = alp;
  input.ipppEnabled = ippp;
  input.cicalEnabled = calendarEnabled;
  input.cicalBody = {calendarData, calendarSize};
  input.callback = cb;
  input.callbackContext = ctx;
  input.encodingFlags = encodingFlags;
  input.dataSourceId = s._datasourceid.isEmpty() ? nullptr : s._datasourceid.value();
  input.sqlId = s._userid.value();
  return kvn::formatTransactionData(input);
}

}  // namespace qvexch::plugin
