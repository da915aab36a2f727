// A server plug-in for the program's tests: every slot answers from the
// script in TestServerControl and records that it was called.
#include <algorithm>
#include <cstring>

#include "kvn/calendar_upload_listener.h"
#include "kvn/directives.h"
#include "kvn/encrypt_key.h"
#include "kvn/server_call_table.h"
#include "kvn/server_settings.h"
#include "kvn/transaction_data.h"
#include "test_server_control.h"

namespace {

qvtest::TestServerControl g_control;

int answer(const char* slot) {
  g_control.calls.emplace_back(slot);
  auto queue = g_control.queued.find(slot);
  if (queue != g_control.queued.end() && !queue->second.empty()) {
    int result = queue->second.front();
    queue->second.pop_front();
    return result;
  }
  auto fixed = g_control.results.find(slot);
  return fixed != g_control.results.end() ? fixed->second : 0;
}

class ScriptedDirectives final : public MailServer::Directives {
 public:
  int interfaceRevision() const override { return 5; }
  bool getPermit(int id, bool* out) const override {
    if (out == nullptr || id < 1 || id > 8) return false;
    *out = g_control.permits[static_cast<std::size_t>(id - 1)];
    return true;
  }
  bool getUserMessage(int index, const char** out) const override {
    if (out == nullptr) return false;
    *out = index == 0 && g_control.hasUserMessage ? g_control.userMessage.c_str() : nullptr;
    return *out != nullptr;
  }
  void setLanguage(std::uint32_t languageId) override { g_control.language = languageId; }
};
ScriptedDirectives g_directives;

int sessionBegin(win::HWND parent, kvn::LocaleModuleCallback, const char* signature) {
  g_control.sessionParent = parent;
  g_control.defaultSignature = signature != nullptr ? signature : "";
  return answer("sessionBegin");
}
int sessionEnd(win::HWND parent) {
  g_control.endParent = parent;
  return answer("sessionEnd");
}
int pickAddresses(win::HWND, kvn::TextCallback, void*) { return answer("pickFilterAddresses"); }
int showSettingsDialog(win::HWND, const char16_t*) { return answer("showSettingsDialog"); }
int refreshSettings() { return answer("refreshSettings"); }
int getServerStatusRedirectFromSentItems() { return answer("getServerStatusRedirectFromSentItems"); }
int commitSettings(bool serviceBookOnly) {
  return answer(serviceBookOnly ? "commitSettings(true)" : "commitSettings");
}
int getITPolicy(kvn::TextCallback cb, void* ctx) {
  int result = answer("getITPolicy");
  return result != 0 ? result : cb(ctx, g_control.itPolicyText.c_str());
}
int getPIN(std::uint32_t* pin, std::uint8_t* policy) {
  *pin = g_control.pin;
  *policy = g_control.pinPolicy;
  return answer("getPIN");
}
int setPIN(std::uint32_t pin) {
  g_control.pinSet = pin;
  return answer("setPIN");
}
int setPendingKey(const kvn::EncryptKey*) { return answer("setPendingKey"); }
int setKeys(const kvn::EncryptKey*, const kvn::EncryptKey*, const kvn::EncryptKey*, const kvn::EncryptKey*,
            const kvn::EncryptKey*, const kvn::EncryptKey*, const std::int64_t*) {
  return answer("setKeys");
}
int getKeys(kvn::EncryptKey*, kvn::EncryptKey*, kvn::EncryptKey*, kvn::EncryptKey*, kvn::EncryptKey*,
            kvn::EncryptKey*, std::int64_t*) {
  return answer("getKeys");
}
int getKeyExpirationNotificationEnabled(bool* on) {
  *on = g_control.keyExpiryNotification;
  return answer("getKeyExpirationNotificationEnabled");
}
int setKeyExpirationNotificationEnabled(bool) { return answer("setKeyExpirationNotificationEnabled"); }
int beginDeviceTransaction(const char*, kvn::BlobCallback cb, void* ctx, const kvn::DeviceCapabilities*,
                           const kvn::EncryptKey* key, bool calendarEnabled) {
  g_control.injectedKeyType = key != nullptr ? key->getType() : 0;
  g_control.injectedKeyId = key != nullptr ? key->text() : "";
  g_control.calendarEnabled = calendarEnabled;
  const int result = answer("beginDeviceTransaction");
  if (result != 0) return result;
  kvn::TransactionDataInput input;
  input.cmimeEnabled = true;
  input.serviceBookName = "Quorvel";
  input.routingInfo = g_control.routingInfo.c_str();
  input.key = key;
  input.callback = cb;
  input.callbackContext = ctx;
  input.directives = &g_directives;
  return kvn::formatTransactionData(input);
}
int endDeviceTransaction(bool success) {
  g_control.transactionOutcomes.push_back(success);
  return answer("endDeviceTransaction");
}
int getFilters(kvn::BlobCallback cb, void* ctx) {
  int result = answer("getFilters");
  if (result != 0) return result;
  return cb(ctx, g_control.filtersBlob.empty() ? nullptr : g_control.filtersBlob.data(),
            static_cast<int>(g_control.filtersBlob.size()));
}
int setFilters(const std::uint8_t* blob, int length) {
  if (blob != nullptr && length > 0) g_control.filtersBlob.assign(blob, blob + length);
  return answer("setFilters");
}
int getBool(bool* out) {
  *out = false;
  return answer("getBool");
}
int setBool(bool) { return answer("setBool"); }
int enumerateFolders(kvn::FolderNode*, kvn::FolderCallback, void*) { return answer("enumerateFolders"); }
int setFolderSelected(kvn::FolderNode*, bool) { return answer("setFolderSelected"); }
int getTwoBools(bool* a, bool* b) {
  *a = false;
  *b = false;
  return answer("getTwoBools");
}
int getAutoSignature(kvn::TextCallback cb, void* ctx, bool* policy) {
  *policy = false;
  int result = answer("getAutoSignature");
  return result != 0 ? result : cb(ctx, g_control.signature.c_str());
}
int setText(const char*) { return answer("setText"); }
int getText(kvn::TextCallback cb, void* ctx) {
  int result = answer("getText");
  return result != 0 ? result : cb(ctx, "user@example.com");
}
std::vector<std::uint8_t> g_block;
int getNextCicalBlock(std::uint8_t** block, int* length, const kvn::DeviceCapabilities*,
                      kvn::CalendarUploadListener* listener) {
  if (listener != nullptr) {
    listener->showUploadCount(static_cast<int>(g_control.calendarBlocks.size()));
    ++g_control.listenerCalls;
  }
  g_block.clear();
  if (!g_control.calendarBlocks.empty()) {
    g_block = g_control.calendarBlocks.front();
    g_control.calendarBlocks.pop_front();
  }
  *block = g_block.empty() ? nullptr : g_block.data();
  *length = static_cast<int>(g_block.size());
  const bool scripted =
      g_control.queued.count("getNextCicalBlock") != 0 && !g_control.queued["getNextCicalBlock"].empty();
  const int result = answer("getNextCicalBlock");
  return scripted ? result
                  : (g_control.calendarBlocks.empty() ? kvn::kCalendarLastBlock : kvn::kCalendarMoreBlocks);
}
int getAllowOTACalendarSync(bool* allowed) {
  *allowed = g_control.allowOtaCalendar;
  return answer("getAllowOTACalendarSync");
}
int initializeCalendar(int) { return answer("initializeCalendar"); }
bool getSyncSentItemsCapable() {
  (void)answer("getSyncSentItemsCapable");
  return g_control.syncSentItemsCapable;
}
int setInt(int) { return answer("setInt"); }
int getInt(int* out) {
  *out = 0;
  return answer("getInt");
}
int checkMailServerReady() { return answer("checkMailServerReady"); }
int getStoredDeviceCapabilities(std::uint8_t* buffer, int* length) {
  const std::size_t count = std::min<std::size_t>(g_control.storedCapabilities.size(), 1024);
  if (count > 0) std::memcpy(buffer, g_control.storedCapabilities.data(), count);
  *length = static_cast<int>(count);
  return answer("getStoredDeviceCapabilities");
}
int getServerSettings(kvn::ServerSettings** out) {
  static kvn::ServerSettings settings;
  settings._sbappdataCaps = g_control.sbappdataCaps;
  *out = g_control.hasServerSettings ? &settings : nullptr;
  return answer("getServerSettings");
}
int getDirectives(MailServer::Directives** out) {
  *out = &g_directives;
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) qvtest::TestServerControl* QVTestServerControl() {
  return &g_control;
}

extern "C" __attribute__((visibility("default"))) int QVSGetCallTable(kvn::ServerCallTable* t) {
  if (t == nullptr) return -1;
  t->sessionBegin = &sessionBegin;
  t->sessionEnd = &sessionEnd;
  t->pickFilterAddressesFirst = &pickAddresses;
  t->pickFilterAddressesSecond = &pickAddresses;
  t->showSettingsDialog = &showSettingsDialog;
  t->refreshSettings = &refreshSettings;
  t->getServerStatusRedirectFromSentItems = &getServerStatusRedirectFromSentItems;
  t->commitSettings = &commitSettings;
  t->getITPolicy = &getITPolicy;
  t->getPIN = &getPIN;
  t->setPIN = &setPIN;
  t->setPendingKey = &setPendingKey;
  t->setKeys = &setKeys;
  t->getKeys = &getKeys;
  t->getKeyExpirationNotificationEnabled = &getKeyExpirationNotificationEnabled;
  t->setKeyExpirationNotificationEnabled = &setKeyExpirationNotificationEnabled;
  t->beginDeviceTransaction = &beginDeviceTransaction;
  t->endDeviceTransaction = &endDeviceTransaction;
  t->getFilters = &getFilters;
  t->setFilters = &setFilters;
  t->getRedirectInboxOnly = &getBool;
  t->setRedirectInboxOnly = &setBool;
  t->enumerateFolders = &enumerateFolders;
  t->setFolderSelected = &setFolderSelected;
  t->getRedirectionEnabled = &getTwoBools;
  t->setRedirectionEnabled = &setBool;
  t->getAutoSignature = &getAutoSignature;
  t->setAutoSignature = &setText;
  t->getEmailAddress = &getText;
  t->getOverrideAddress = &getText;
  t->setOverrideAddress = &setText;
  t->getRoutingInfo = &getText;
  t->getServiceName = &getText;
  t->setServiceName = &setText;
  t->getSaveInSentItems = &getTwoBools;
  t->setSaveInSentItems = &setBool;
  t->getAllowOTACalendarSync = &getAllowOTACalendarSync;
  t->getNextCicalBlock = &getNextCicalBlock;
  t->initializeCalendar = &initializeCalendar;
  t->getSyncSentItemsCapable = &getSyncSentItemsCapable;
  t->setEnableCalendarSync = &setInt;
  t->getEnableCalendarSync = &getInt;
  t->checkMailServerReady = &checkMailServerReady;
  t->setServerStatusRedirectFromSentItems = &setInt;
  t->getStoredDeviceCapabilities = &getStoredDeviceCapabilities;
  t->getServerSettings = &getServerSettings;
  t->getDirectives = &getDirectives;
  // The slots the script leaves out.
  auto slots = kvn::slotsOf(*t);
  for (int slot : g_control.nullSlots) {
    if (slot >= 0 && slot < kvn::kServerCallTableSlots) slots[static_cast<std::size_t>(slot)] = nullptr;
  }
  std::memcpy(static_cast<void*>(t), slots.data(), sizeof *t);
  return g_control.entryResult;
}
