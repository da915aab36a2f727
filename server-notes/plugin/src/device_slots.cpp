// The device transaction (desktop data for a connected handheld) and the
// calendar bulk load, one encoded entry per call.
#include <cstdint>
#include <memory>
#include <string>

#include "key_text.h"
#include "kvn/application_data.h"
#include "kvn/calendar_upload_listener.h"
#include "kvn/calendar_window.h"
#include "kvn/device_capabilities.h"
#include "kvn/server_settings.h"
#include "kvn/transaction_data.h"
#include "kvn/tree_encoder.h"
#include "plugin_slots.h"
#include "qvlog/Log.h"
#include "qvnotes/calendar_services.h"
#include "qvnotes/notes_thread.h"
#include "qvnotes/session_entry.h"
#include "win/clock.h"

namespace qvnotes::plugin {

namespace {

// Service number passed to getServiceEncodings to fetch the calendar's encodings.
constexpr std::uint32_t kServiceCalendar = 2;
// Capability bits ORed into the server's _sbappdataCaps only while the calendar is enabled.
constexpr std::uint16_t kCalendarCapabilities = 0x11BF;
// ITPolicySentTime is in seconds since 1970; the desktop data counts from 2000.
constexpr std::uint32_t kSeconds1970To2000 = 946684800;
constexpr int kCalendarDone = kvn::kCalendarLastBlock;
constexpr int kCalendarNoEntries = kvn::kCalendarNoMoreEntries;
// Result codes of getNextCicalBlock; kCalendarUnreadable is returned by initializeCalendar.
constexpr int kCalendarNoContext = 16;
constexpr int kCalendarUnreadable = -1;
constexpr int kCalendarNotSaved = 17;

// The window of the last initializeCalendar, used when a bulk load starts.
int gCalendarWindow = -1;
// The block handed out last; the program copies it before its next call.
std::uint8_t* gCalendarBlock = nullptr;

// Parses the device's raw application data and reads the text encoding flags of one item: item 8
// for the transaction and item 9 for calendar entries. With no caps or no raw data, the flags come
// from an unparsed ApplicationData.
std::uint8_t encodingFlagsOf(const kvn::DeviceCapabilities* caps, int item) {
  const std::uint8_t* raw = nullptr;
  std::uint32_t count = 0;
  kvn::ApplicationData data;
  if (caps != nullptr && caps->getRawData(&raw, &count) == 0 && raw != nullptr) {
    data.parse(raw, static_cast<int>(count));
  }
  return kvn::getTextEncodingFlags(data.item(item));
}

// A failed read of the setting counts as disabled, the same as a stored 0.
bool calendarFlag(NotesSession& s) {
  std::uint8_t flag = 0;
  return s.getFlagSetting("OTACalendarEnable", &flag) == kOk && flag != 0;
}

}  // namespace

// For example, 946684860 gives 60 and anything up to 946684800 gives 0.
std::uint32_t policyTimeSince2000(std::uint32_t sentTime) {
  // Below 2000 the difference would wrap to a date far in the future.
  return sentTime < kSeconds1970To2000 ? 0 : sentTime - kSeconds1970To2000;
}

void releaseCalendarBlock() {
  // The pointer is cleared after freeing, so a later call or sessionEnd does not free the same
  // block again.
  kvn::TREE_ENCODER::freeBuffer(gCalendarBlock);
  gCalendarBlock = nullptr;
}

int sessionEnd(win::HWND parent) {
  // The last calendar block is freed before the session ends, so it is not kept past the session.
  releaseCalendarBlock();
  return qvnotes::sessionEnd(parent);
}

// Writes U32 4, the U16 capabilities (0 when disabled), a U16 enabled flag and a U8 0x60, then a
// count byte and the calendar encodings if any are listed, and finally a 0x00 terminator. Returns
// -1 for a null encoder and -3 when any write fails; the && chain stops at the first failed write.
int encodeCalendarServiceRecord(kvn::TREE_ENCODER* encoder) {
  if (encoder == nullptr) return -1;
  NotesSession* s = currentSession();
  // Without a session the calendar counts as disabled.
  bool enabled = s != nullptr && calendarFlag(*s);
  kvn::ServerSettings* settings = kvn::ServerSettings::instance();
  auto capabilities =
      static_cast<std::uint16_t>(enabled ? (settings->_sbappdataCaps | kCalendarCapabilities) : 0);
  std::uint8_t encodings[kvn::ServiceEncoding::kMaxBytes] = {};
  std::uint32_t count = 0;
  bool listed = settings->getServiceEncodings(encodings, &count, kServiceCalendar) && count > 0;
  bool ok = encoder->addU32(4) && encoder->addU16(capabilities) && encoder->addU16(enabled ? 1 : 0) &&
            encoder->addU8(0x60);
  if (ok && listed) {
    ok = encoder->addU8(static_cast<std::uint8_t>(count)) &&
         encoder->addBytes(encodings, static_cast<int>(count));
  }
  ok = ok && encoder->addU8(0x00);
  return ok ? 0 : -3;
}

int beginDeviceTransaction(const char* /*forwardingAddress*/, kvn::BlobCallback cb, void* ctx,
                           const kvn::DeviceCapabilities* caps, const kvn::EncryptKey* key,
                           bool calendarEnabled) {
  NotesSession* s = currentSession();
  if (s == nullptr) return kNoSession;
  if (caps == nullptr) return kNullArgument;

  const std::uint8_t* raw = nullptr;
  std::uint32_t rawCount = 0;
  // A failed read is treated the same as empty data, which stores an empty DeviceCapabilities
  // text.
  if (caps->getRawData(&raw, &rawCount) != 0 || raw == nullptr) rawCount = 0;
  std::string hex = rawCount == 0 ? std::string() : toLowerHex(raw, rawCount);
  if (int code = s->setTextSetting("DeviceCapabilities", hex.c_str()); code != kOk) return code;
  kvn::ApplicationData appData;
  if (rawCount > 0) appData.parse(raw, static_cast<int>(rawCount));
  std::uint8_t encodingFlags = kvn::getTextEncodingFlags(appData.item(8));

  // Any status other than 1 enables CMIME.
  bool cmime = caps->getCMIMEStatus() != 1;
  Log(qvlog::kLogInfo, cmime ? "LM_0519\tDevice wants CMIME. CMIME enabled."
                             : "LM_0518\tDevice doesn't want CMIME. CMIME disabled.");

  std::string routingInfo;
  std::string email;
  std::string dataSource;
  std::uint32_t sqlId = 0;
  std::uint8_t externalFlag = 0;
  std::uint32_t externalNumber = 0;
  std::uint32_t folderSupport = 0;
  std::uint8_t alpAllowed = 0;
  if (int code = s->getTextSetting("RoutingInfo", &routingInfo); code != kOk) return code;
  // An empty RoutingInfo fails the transaction before the remaining settings are read.
  if (routingInfo.empty()) return kNoFolderSession;
  if (int code = s->getTextSetting("DefaultEmailAddress", &email); code != kOk) return code;
  if (int code = s->getTextSetting("DataSourceID", &dataSource); code != kOk) return code;
  if (int code = s->getNumberSetting("SQLID", &sqlId); code != kOk) return code;
  if (int code = s->getFlagSetting("ExternalServices", &externalFlag); code != kOk) return code;
  if (int code = s->getNumberSetting("ExternalServices", &externalNumber); code != kOk) return code;
  std::uint32_t ippp = caps->getIPPPStatus();
  if (int code = s->getNumberSetting("OTAFolderManagementServerSupport", &folderSupport); code != kOk)
    return code;
  if (int code = s->getFlagSetting("ALPEnabled", &alpAllowed); code != kOk) return code;

  bool alp = false;
  if (alpAllowed != 0) {
    Log(qvlog::kLogInfo, "LM_0520\tDomino QVH allows ALP.");
    // ALP needs both the server's ALPEnabled flag and a device status other than 1.
    alp = caps->getALPStatus() != 1;
    Log(qvlog::kLogInfo,
        alp ? "LM_0509\tDevice wants ALP. ALP enabled." : "LM_0508\tDevice doesn't want ALP. ALP disabled.");
  } else {
    Log(qvlog::kLogInfo, "LM_0521\tDomino QVH doesn't allow ALP. ALP disabled.");
  }
  // IPPP is on only when both ExternalServices settings are non-zero and the device's IPPP status
  // is 0.
  bool external = externalFlag != 0 && externalNumber != 0 && ippp == 0;

  kvn::TREE_ENCODER encoder;
  if (int code = encodeCalendarServiceRecord(&encoder); code != 0) return code;
  int calendarSize = 0;
  // The buffer stays owned by the local encoder, which lives until after formatTransactionData has
  // read cicalBody.
  const std::uint8_t* calendarRecord = encoder.getBuffer(calendarSize);
  if (calendarRecord == nullptr || calendarSize <= 0) return -3;

  kvn::TransactionDataInput input;
  kvn::ServerSettingsInputs serverInputs(*kvn::ServerSettings::instance());
  serverInputs.applyTo(input);
  // Sync needs both server support and the device's item 5 flag.
  input.syncEnabled = serverInputs.serverSupportsSync() && appData.getItem5Flag();

  const ITPolicyInfo& policy = s->getITPolicyInfo();
  if (policy.present) {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    if (policy.getDevicePolicy(&data, &length)) input.policyData = {data, static_cast<int>(length)};
    // The policy time is set whenever a policy is present, even if no device policy data was
    // returned.
    input.policyTime = policyTimeSince2000(policy.sentTime);
  }
  input.cmimeEnabled = cmime;
  input.serviceBookName = "Quorvel";
  // These pointers refer to local strings, which stay valid only for the formatTransactionData
  // call below.
  input.routingInfo = routingInfo.c_str();
  input.routingTable = "";
  input.serverText = "";
  input.key = key;
  input.emailAddress = email.c_str();
  // Only the low 8 bits of the folder support number are passed on.
  input.folderManagement = static_cast<std::uint8_t>(folderSupport);
  input.alpEnabled = alp;
  input.ipppEnabled = external;
  input.cicalEnabled = calendarEnabled;
  input.cicalBody = {calendarRecord, calendarSize};
  input.callback = cb;
  input.callbackContext = ctx;
  input.encodingFlags = encodingFlags;
  input.dataSourceId = dataSource.c_str();
  input.sqlId = sqlId;
  return kvn::formatTransactionData(input);
}

int endDeviceTransaction(bool success) {
  NotesSession* s = currentSession();
  if (s == nullptr) return kNoSession;
  // Records the policy as received at the current time, truncated to 32 bits, together with the
  // outcome.
  return s->recordITPolicyReceived(static_cast<std::uint32_t>(win::time64()), success);
}

int initializeCalendar(int window) {
  // Stored before the session check, so a later getNextCicalBlock starts its load with this window
  // even when counting fails.
  gCalendarWindow = window;
  NotesSession* s = currentSession();
  if (s == nullptr) return 0;
  NotesThreadScope thread;
  CalendarServices* services = calendarServices();
  CalendarBulkLoadContext* context = getCalendarBulkLoadContext(*s);
  if (context == nullptr || services == nullptr) return 0;
  // A load is started here only to count the documents. The context is reset afterwards, whether
  // or not a load was already running, so getNextCicalBlock starts afresh.
  if (!context->isStarted() &&
      !services->startCalendarBulkLoad(*context, *s, kvn::calendarWindowStart(window), 0)) {
    // The mail file, the sync database or the search failed: the program
    // tells the user, where 0 would pass for an empty calendar.
    context->reset();
    return kCalendarUnreadable;
  }
  int count = context->getDocumentCount();
  context->reset();
  return count;
}

int getNextCicalBlock(std::uint8_t** block, int* length, const kvn::DeviceCapabilities* caps,
                      kvn::CalendarUploadListener* listener) {
  if (block == nullptr || length == nullptr) return kNullArgument;
  // Frees the previous block first, which is why the caller must have copied it by now.
  releaseCalendarBlock();
  NotesThreadScope thread;
  NotesSession* s = currentSession();
  if (s == nullptr) return kCalendarDone;
  CalendarServices* services = calendarServices();
  CalendarBulkLoadContext* context = getCalendarBulkLoadContext(*s);
  if (context == nullptr || services == nullptr) return kCalendarNoContext;
  // The first call of a load starts it lazily, with the window saved by initializeCalendar.
  if (!context->isStarted()) {
    std::int64_t start = kvn::calendarWindowStart(gCalendarWindow);
    if (listener != nullptr) listener->showUploadStatus();
    if (!services->startCalendarBulkLoad(*context, *s, start, 0)) {
      context->reset();
      return kCalendarNoContext;
    }
  }
  std::uint8_t flags = encodingFlagsOf(caps, 9);
  *block = nullptr;
  *length = 0;
  if (context->getDocumentCount() == 0) {
    // Nothing to hand out: say so, and let the next load start afresh.
    context->reset();
    return kCalendarNoEntries;
  }
  // If no entry is filled and the context has not failed, control falls through with block null
  // and length 0.
  if (services->fillNextCalendarEntry(*context)) {
    kvn::TREE_ENCODER encoder;
    if (services->encodeCalendarEntry(&encoder, *context, flags)) {
      int size = 0;
      std::uint8_t* bytes = encoder.detachBuffer(size);
      if (bytes != nullptr) {
        // The global takes ownership of the detached buffer until the next call or sessionEnd
        // frees it.
        gCalendarBlock = bytes;
        *block = bytes;
        *length = size;
      }
    }
  } else if (context->hasFailed()) {
    // What the load wrote (an entry's state, the repair of its series) did
    // not reach the disk: the program stops the load and says so, where
    // going on would end it as configured with the entry left out.
    Log(qvlog::kLogFailure, "LM_0522\tThe calendar load stopped: an entry's changes could not be saved.");
    context->reset();
    return kCalendarNotSaved;
  }
  // After the last entry the context is reset, so the next call starts a new load.
  if (context->isLastEntry()) {
    context->reset();
    return kCalendarDone;
  }
  return kOk;
}

}  // namespace qvnotes::plugin
