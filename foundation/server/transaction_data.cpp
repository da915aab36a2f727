// Building the desktop data that provisions the handheld's services.
#include "kvn/transaction_data.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "kvn/directives.h"
#include "kvn/encrypt_key.h"
#include "kvn/hex.h"
#include "kvn/server_log.h"
#include "kvn/text_convert.h"
#include "kvn/tree_encoder.h"

namespace kvn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each encoding list is written with a one-byte count, and validEncodings rejects any longer list,
// so the cast in addEncodingList never wraps.
constexpr int kMaxEncodingIds = 127;
// A limit the server does not give travels as these.
constexpr std::int32_t kDefaultTransferLimit = 32000;
// Only the download chunk falls back to zero instead of the shared transfer limit.
constexpr std::int32_t kDefaultDownloadChunk = 0;

// A span is usable when its count is not negative and its data is non-null, except that an empty
// span may have null data.
bool validSpan(const ByteSpan& span) { return span.count >= 0 && (span.data != nullptr || span.count == 0); }
bool validEncodings(const ByteSpan& span) { return validSpan(span) && span.count <= kMaxEncodingIds; }
bool hasText(const char* text) { return text != nullptr && text[0] != '\0'; }

// Only what the build needs is checked here. The service book name, routing info, key text and
// callback must be present, while the email address, server text, data source id and routing table
// are optional and go unchecked. The router list may be null only with a count of zero.
bool inputsValid(const TransactionDataInput& in) {
  return validSpan(in.policyData) && hasText(in.serviceBookName) && hasText(in.routingInfo) &&
         in.key != nullptr && !in.key->text().empty() && validSpan(in.extraData) && validSpan(in.cicalBody) &&
         validEncodings(in.cmimeEncodings) && validEncodings(in.alpEncodings) &&
         validEncodings(in.syncEncodings) && (in.routerServers != nullptr || in.routerServerCount == 0) &&
         in.callback != nullptr;
}

// Copies the encoder's finished buffer so the result outlives the encoder. A failed build (ok
// false) and a null buffer both give nullopt, and callers treat either one as a build failure.
std::optional<Bytes> bytesOf(TREE_ENCODER& encoder, bool ok) {
  int size = 0;
  const std::uint8_t* data = ok ? encoder.getBuffer(size) : nullptr;
  if (data == nullptr) return std::nullopt;
  return Bytes(data, data + size);
}

// Hex form of a body, used only for the log lines.
std::string hexOf(const Bytes& bytes) {
  std::string hex;
  bytesToHex(hex, bytes.data(), static_cast<int>(bytes.size()));
  return hex;
}

// [count][one byte per id]
bool addEncodingList(TREE_ENCODER& encoder, const ByteSpan& ids) {
  // For example, ids {3, 7} encode as 02 03 07, and an empty list encodes as the single byte 00.
  return encoder.addU8(static_cast<std::uint8_t>(ids.count)) &&
         (ids.count == 0 || encoder.addBytes(ids.data, ids.count));
}

// -1 marks a limit the server did not give. For example, a missing upload payload limit becomes
// 32000, while any other value is passed through as unsigned.
std::uint32_t limitOr(std::int32_t limit, std::int32_t whenMissing) {
  return static_cast<std::uint32_t>(limit == -1 ? whenMissing : limit);
}

// Returns an empty vector, not nullopt, when there is neither an address nor folder management.
// addRecord then leaves the body field out of the CMIME record altogether.
std::optional<Bytes> cmimeBody(const TransactionDataInput& in) {
  const bool hasAddress = hasText(in.emailAddress);
  if (!hasAddress && in.folderManagement == 0) return Bytes{};
  TREE_ENCODER encoder;
  bool ok = encoder.addU8(0x10);
  if (hasAddress) {
    const std::string address = ansiToPlainDevice(in.emailAddress);
    ok = ok && encoder.addTypedString(0x10, false, address.data(), static_cast<int>(address.size()));
  }
  if (in.folderManagement != 0) {
    // The folder management value rides in the third byte of a fixed four-byte field.
    const std::uint8_t support[4] = {0x01, 0x01, in.folderManagement, 0x00};
    ok = ok && encoder.addTypedBytes(0x50, support, 4);
  }
  ok = ok && encoder.addU8(0x60) && addEncodingList(encoder, in.cmimeEncodings);
  const auto& limits = in.limits.limits;
  ok = ok && encoder.addU8(0x90) &&
       encoder.addSizedU32(limitOr(limits[CMIMELimits::kUploadPayload], kDefaultTransferLimit));
  ok = ok && encoder.addU8(0x91) &&
       encoder.addSizedU32(limitOr(limits[CMIMELimits::kUploadChunk], kDefaultTransferLimit));
  ok = ok && encoder.addU8(0x92) &&
       encoder.addSizedU32(limitOr(limits[CMIMELimits::kDownloadPayload], kDefaultTransferLimit));
  ok = ok && encoder.addU8(0x93) &&
       encoder.addSizedU32(limitOr(limits[CMIMELimits::kDownloadChunk], kDefaultDownloadChunk));
  // The three attachment limits are written only when flagged present, and they take no default:
  // the raw values are sent as unsigned.
  if (in.limits.attachmentLimitsPresent) {
    ok = ok && encoder.addU8(0x94) &&
         encoder.addSizedU32(static_cast<std::uint32_t>(limits[CMIMELimits::kMfhAttachTotal]));
    ok = ok && encoder.addU8(0x95) &&
         encoder.addSizedU32(static_cast<std::uint32_t>(limits[CMIMELimits::kMfhAttach]));
    ok = ok && encoder.addU8(0x96) &&
         encoder.addSizedU32(static_cast<std::uint32_t>(limits[CMIMELimits::kMthAttach]));
  }
  ok = ok && encoder.addU8(0x00);
  return bytesOf(encoder, ok);
}

// Unlike the mail body, this body is never empty on success, so an enabled SYNC record always
// carries a body field.
std::optional<Bytes> syncBody(const TransactionDataInput& in) {
  TREE_ENCODER encoder;
  const bool ok = encoder.addU8(0x01) && encoder.addU8(0x01) && encoder.addU8(0x01) && encoder.addU8(0x60) &&
                  addEncodingList(encoder, in.syncEncodings) && encoder.addU8(0x00);
  return bytesOf(encoder, ok);
}

std::optional<Bytes> alpBody(const TransactionDataInput& in) {
  TREE_ENCODER encoder;
  const bool ok = encoder.addU8(0x10) && encoder.addU8(0x60) && addEncodingList(encoder, in.alpEncodings) &&
                  encoder.addU8(0x00);
  return bytesOf(encoder, ok);
}

// The transcoder value goes in as a plain four-byte value after three fixed bytes, with no closing
// 0x00.
std::optional<Bytes> ipppBody(const TransactionDataInput& in) {
  TREE_ENCODER encoder;
  const bool ok = encoder.addU8(0x00) && encoder.addU8(0x04) && encoder.addU8(0x07) &&
                  encoder.addU32(static_cast<std::uint32_t>(in.transcoderValue));
  return bytesOf(encoder, ok);
}

// 0x40, a type-0x40 value with the address and port lists, 0x00; at most
// 255 router servers fit the count byte.
std::optional<Bytes> routerList(const TransactionDataInput& in) {
  // Counts above 255 are clamped here, so only the first 255 entries are read. With no servers n
  // is 0 and each list is just its count byte, so the result is still non-empty and every record
  // gets the router field.
  const auto n = static_cast<std::uint8_t>(std::min<std::uint32_t>(in.routerServerCount, 255));
  // Each list starts with its count byte, and the addresses follow as NUL-terminated strings.
  Bytes addresses(1, n);
  Bytes ports(1, n);
  for (std::uint8_t i = 0; i < n; ++i) {
    const std::string address = ansiToPlainDevice(in.routerServers[i].address);
    addresses.insert(addresses.end(), address.begin(), address.end());
    addresses.push_back(0x00);
    // Ports go most significant byte first: a port of 4101 adds 00 00 10 05.
    for (int shift = 24; shift >= 0; shift -= 8)
      ports.push_back(static_cast<std::uint8_t>(in.routerServers[i].port >> shift));
  }
  TREE_ENCODER encoder;
  const bool ok = encoder.addU8(0x40) && encoder.beginTypedBranch(0x40) &&
                  encoder.addTypedBytes(0x15, addresses.data(), static_cast<int>(addresses.size())) &&
                  encoder.addTypedBytes(0x14, ports.data(), static_cast<int>(ports.size())) &&
                  encoder.endBranch() && encoder.addU8(0x00);
  return bytesOf(encoder, ok);
}

// Builds the whole desktop block in one encoder, with a required call order. addStartAndPolicy
// comes first, then setRouterList before any addRecord, since each record embeds the list, and
// finish comes last. _ok is sticky: after any failed step later records are skipped and finish
// yields nullopt. The builder holds a reference to the input, so the input must outlive it.
class DesktopDataBuilder {
 public:
  // The texts the records carry unmarked go in the handheld's plain form.
  DesktopDataBuilder(const TransactionDataInput& in, bool injectKey)
      : _in(in),
        _injectKey(injectKey),
        _asciiName(ansiToPlainDevice(in.serviceBookName)),
        _routingInfo(ansiToPlainDevice(in.routingInfo)),
        _serverText(hasText(in.serverText) ? ansiToPlainDevice(in.serverText) : std::string()),
        _dataSourceId(hasText(in.dataSourceId) ? ansiToPlainDevice(in.dataSourceId) : std::string()) {
    for (char& c : _asciiName) {
      if (static_cast<unsigned char>(c) > 0x7F) c = '?';
    }
    // Non-ASCII bytes in this copy become '?', e.g. a byte 0xE9; the full name goes into the
    // record separately as wide text.
    multiByteToWide(in.serviceBookName, static_cast<int>(std::strlen(in.serviceBookName)), _wideName, 0);
    // The routing table is parsed and encoded once here, and the same bytes are reused in every
    // record.
    if (hasText(in.routingTable))
      _routingTable = encodeRoutingTable(parseRoutingTable(ansiToPlainDevice(in.routingTable)));
  }

  // The leading 0x10 and, when there is a policy, the IT-policy branch.
  bool addStartAndPolicy() {
    _ok = _encoder.addU8(0x10);
    // The policy branch is left out only when the policy time is zero and there is also no policy
    // data. Either one alone brings the branch in; with only the time set, the data part is empty.
    if (!_ok || (_in.policyTime == 0 && _in.policyData.count == 0)) return _ok;
    _ok = _encoder.beginTypedBranch(0x03) && _encoder.addU8(0x10) && _encoder.addU32(_in.policyTime) &&
          _encoder.addU8(0x03) && _encoder.addU8(0x00) && _encoder.beginSizedBranch() &&
          _encoder.addU8(0x20) &&
          (_in.policyData.count == 0 || _encoder.addBytes(_in.policyData.data, _in.policyData.count)) &&
          _encoder.endBranch() && _encoder.endBranch();
    return _ok;
  }

  void setRouterList(Bytes routerList) { _routerList = std::move(routerList); }

  // One service record. The key and the extra data go only into the mail,
  // sync and calendar records.
  bool addRecord(const char* serviceName, const Bytes& body, bool carriesKey) {
    // Once a step has failed, nothing more is written.
    if (!_ok) return false;
    TREE_ENCODER& e = _encoder;
    bool ok =
        e.beginTypedBranch(0x02) && e.addU8(0x10) && e.addTypedString(0x01, true, _asciiName.c_str(), -1);
    // The wide name is added for every encoding flag except 1, and that flag is passed on as the
    // text encoding.
    if (_in.encodingFlags != 1) {
      ok = ok && e.addTypedText(0x81, _wideName.c_str(), static_cast<int>(_wideName.size()),
                                _in.encodingFlags, false);
    }
    ok = ok && e.addTypedString(0x06, false, _routingInfo.data(), static_cast<int>(_routingInfo.size())) &&
         e.addTypedString(0x08, false, serviceName, -1);
    if (!_routingTable.empty())
      ok = ok && e.addTypedBytes(0x28, _routingTable.data(), static_cast<int>(_routingTable.size()));
    if (hasText(_in.serverText))
      ok = ok && e.addTypedString(0x03, false, _serverText.data(), static_cast<int>(_serverText.size()));
    // The key needs both a record that carries it and a directive that permits injection, while
    // the extra data below needs only the former.
    if (carriesKey && _injectKey) ok = ok && addKey();
    ok = ok && e.addTypedU32(0x0a, 2) && e.addTypedU32(0x0b, 2);
    if (carriesKey && _in.extraData.count > 0)
      ok = ok && e.addTypedBytes(0x0f, _in.extraData.data, _in.extraData.count);
    // An empty body, as cmimeBody can return, leaves field 0x09 out altogether.
    if (!body.empty()) ok = ok && e.addTypedBytes(0x09, body.data(), static_cast<int>(body.size()));
    if (!_routerList.empty())
      ok = ok && e.addTypedBytes(0xa2, _routerList.data(), static_cast<int>(_routerList.size()));
    if (hasText(_in.dataSourceId))
      ok = ok && e.addTypedString(0xa1, false, _dataSourceId.data(), static_cast<int>(_dataSourceId.size()));
    if (_in.sqlId != 0) ok = ok && e.addTypedU32(0xa3, _in.sqlId);
    // The closing 0x00 goes inside the branch, before the branch is ended.
    ok = ok && e.addU8(0x00) && e.endBranch();
    _ok = ok;
    return _ok;
  }

  std::optional<Bytes> finish() { return bytesOf(_encoder, _ok); }

 private:
  // Writes branch 0x14: the key type as one byte, the key text, then at most kMaxKeyBytes raw key
  // bytes. A zero length writes no raw bytes.
  bool addKey() {
    std::uint32_t length = 0;
    const std::uint8_t* keyBytes = nullptr;
    _in.key->getKey(&length, &keyBytes);
    length = std::min(length, EncryptKey::kMaxKeyBytes);
    return _encoder.beginTypedBranch(0x14) && _encoder.addU8(static_cast<std::uint8_t>(_in.key->getType())) &&
           _encoder.addString(true, _in.key->text().c_str(), -1) &&
           (length == 0 || _encoder.addBytes(keyBytes, static_cast<int>(length))) && _encoder.endBranch();
  }

  const TransactionDataInput& _in;
  const bool _injectKey;
  std::string _asciiName;
  const std::string _routingInfo;
  const std::string _serverText;
  const std::string _dataSourceId;
  std::u16string _wideName;
  Bytes _routingTable;
  Bytes _routerList;
  TREE_ENCODER _encoder;
  bool _ok = true;
};

bool keyInjectionPermitted(const TransactionDataInput& in) {
  // Uses the directives passed in or, when none are given, the shared instance. A failed lookup
  // counts as not permitted, and so does a permit that is present but false.
  const MailServer::Directives* directives =
      in.directives != nullptr ? in.directives : DirectivesImpl::instance();
  bool permitted = false;
  return directives->getPermit(kPermitKeyInject, &permitted) && permitted;
}

int buildFailed() { return kTransactionBuildFailed; }

}  // namespace

// Records go in a fixed order, CMIME, SYNC, CICAL, ALP, IPPP, each only when enabled. Every body
// except CICAL is built whether or not its service is enabled, so a body that fails to encode
// fails the whole call even for a disabled service. Returns kTransactionBadInput or
// kTransactionBuildFailed before the callback runs; otherwise returns the callback's own result.
int formatTransactionData(const TransactionDataInput& in) {
  serverLog(4, "LM_0500\tStart of formatTransactionData.");
  if (!inputsValid(in)) return kTransactionBadInput;

  // Key injection is decided once, for all records.
  DesktopDataBuilder builder(in, keyInjectionPermitted(in));
  if (!builder.addStartAndPolicy()) return buildFailed();

  // Built before any record, because addRecord copies the router list into each record.
  std::optional<Bytes> routers = routerList(in);
  if (!routers) return buildFailed();
  builder.setRouterList(std::move(*routers));

  const std::optional<Bytes> cmime = cmimeBody(in);
  if (!cmime) return buildFailed();
  if (in.cmimeEnabled) {
    serverLog(4, "LM_0501\tCMIME enabled. AppData: %s", hexOf(*cmime).c_str());
    if (!builder.addRecord("CMIME", *cmime, true)) return buildFailed();
  }
  const std::optional<Bytes> sync = syncBody(in);
  if (!sync) return buildFailed();
  if (in.syncEnabled) {
    serverLog(4, "LM_0525\tSYNC enabled. AppData: %s", hexOf(*sync).c_str());
    if (!builder.addRecord("SYNC", *sync, true)) return buildFailed();
  }
  if (in.cicalEnabled) {
    // The calendar body is copied from the input as it stands, with no encoding of its own.
    const Bytes cical(in.cicalBody.data, in.cicalBody.data + in.cicalBody.count);
    serverLog(4, "LM_0502\tCICAL enabled. AppData: %s", hexOf(cical).c_str());
    if (!builder.addRecord("CICAL", cical, true)) return buildFailed();
  }
  const std::optional<Bytes> alp = alpBody(in);
  if (!alp) return buildFailed();
  if (in.alpEnabled) {
    serverLog(4, "LM_0503\tALP enabled. AppData: %s", hexOf(*alp).c_str());
    // ALP and IPPP pass false, so these records never carry the key or the extra data.
    if (!builder.addRecord("ALP", *alp, false)) return buildFailed();
  }
  const std::optional<Bytes> ippp = ipppBody(in);
  if (!ippp) return buildFailed();
  if (in.ipppEnabled) {
    serverLog(4, "LM_0504\tIPPP enabled. AppData: %s", hexOf(*ippp).c_str());
    if (!builder.addRecord("IPPP", *ippp, false)) return buildFailed();
  }

  const std::optional<Bytes> block = builder.finish();
  if (!block) return buildFailed();
  const int size = static_cast<int>(block->size());
  serverLog(4, "LM_0505\tEnd of formatTransactionData: %s", desktopDataForLog(block->data(), size).c_str());
  // The block lives in this function, so its bytes are valid only while the callback runs.
  return in.callback(in.callbackContext, block->data(), size);
}

}  // namespace kvn
