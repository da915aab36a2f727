// A server plug-in for the program's tests: every slot answers from the
// script in TestServerControl and records that it was called.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "kvn/calendar_upload_listener.h"
#include "kvn/directives.h"
#include "kvn/encrypt_key.h"
#include "kvn/server_call_table.h"
#include "kvn/server_settings.h"
#include "kvn/transaction_data.h"
#include "test_server_control.h"

namespace {

// The one script object that every slot reads and writes, and that the test reaches through
// QVTestServerControl.
qvtest::TestServerControl g_control;

// The name is recorded before meanwhile runs, so a slot called from inside meanwhile is logged
// after this one. An emptied queue stays in the map and falls through to results.
int answer(const char* slot) {
  g_control.calls.emplace_back(slot);
  if (auto meanwhile = g_control.meanwhile.find(slot); meanwhile != g_control.meanwhile.end())
    meanwhile->second();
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
  // Permit ids 1 to 8 map to permits[0] to permits[7]. Any other id, or a null out, answers false
  // and leaves out unset.
  bool getPermit(int id, bool* out) const override {
    if (out == nullptr || id < 1 || id > 8) return false;
    *out = g_control.permits[static_cast<std::size_t>(id - 1)];
    return true;
  }
  // Only index 0 can carry a message. Otherwise out is set to null and the answer is false.
  bool getUserMessage(int index, const char** out) const override {
    if (out == nullptr) return false;
    *out = index == 0 && g_control.hasUserMessage ? g_control.userMessage.c_str() : nullptr;
    return *out != nullptr;
  }
  void setLanguage(std::uint32_t languageId) override { g_control.language = languageId; }
};
ScriptedDirectives g_directives;

// Records the parent window and the program's default signature (empty when null) before
// answering.
int sessionBegin(win::HWND parent, kvn::LocaleModuleCallback, const char* signature) {
  g_control.sessionParent = parent;
  g_control.defaultSignature = signature != nullptr ? signature : "";
  return answer("sessionBegin");
}
int sessionEnd(win::HWND parent) {
  g_control.endParent = parent;
  return answer("sessionEnd");
}
// The slot's own result comes first: nonzero stops before any address is delivered. A nonzero
// callback result stops the rest and is returned.
int deliverPicked(kvn::TextCallback cb, void* ctx, const char* slot) {
  int result = answer(slot);
  for (const auto& address : g_control.pickedAddresses) {
    if (result != 0) break;
    result = cb(ctx, address.c_str());
  }
  return result;
}
int pickFirst(win::HWND, kvn::TextCallback cb, void* ctx) {
  return deliverPicked(cb, ctx, "pickFilterAddressesFirst");
}
int pickSecond(win::HWND, kvn::TextCallback cb, void* ctx) {
  return deliverPicked(cb, ctx, "pickFilterAddressesSecond");
}
// A null notice is kept as an empty string.
int showSettingsDialog(win::HWND, const char16_t* notice) {
  g_control.settingsNotice = notice != nullptr ? notice : u"";
  return answer("showSettingsDialog");
}
// The keys slot 12 was given, handed back by slot 13, and those the last
// successful commit stored: previous, current and pending triple-DES key,
// the same three AES keys, and the key date. A refresh drops what no commit
// stored, as a mail system's does. (A pending key of slot 11 is not kept.)
struct StoredKeys {
  // The order is previous, current and pending triple-DES key, then the same three AES keys,
  // matching the setKeys and getKeys parameters.
  std::array<kvn::EncryptKey, 6> keys;
  std::int64_t date = 0;
  bool stored = false;
};
// g_keys is what slot 13 hands out now. g_committedKeys is the copy taken at the last full commit,
// restored by a successful refresh.
StoredKeys g_keys;
StoredKeys g_committedKeys;

int refreshSettings() {
  const int result = answer("refreshSettings");
  // A failed refresh keeps the uncommitted keys.
  if (result == 0) g_keys = g_committedKeys;
  return result;
}
int getServerStatusRedirectFromSentItems() {
  int result = answer("getServerStatusRedirectFromSentItems");
  return result != 0 ? result : g_control.redirectFromSentItems;
}
int commitSettings(bool serviceBookOnly) {
  // A service-book-only commit logs under its own name, so counts of "commitSettings" leave it
  // out, and it takes no key snapshot.
  const int result = answer(serviceBookOnly ? "commitSettings(true)" : "commitSettings");
  if (result == 0 && !serviceBookOnly) g_committedKeys = g_keys;
  return result;
}
int getITPolicy(kvn::TextCallback cb, void* ctx) {
  int result = answer("getITPolicy");
  return result != 0 ? result : cb(ctx, g_control.itPolicyText.c_str());
}
// The outputs are written before the answer, so they are set even when the scripted result is a
// failure.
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
int setKeys(const kvn::EncryptKey* previousDes, const kvn::EncryptKey* currentDes,
            const kvn::EncryptKey* pendingDes, const kvn::EncryptKey* previousAes,
            const kvn::EncryptKey* currentAes, const kvn::EncryptKey* pendingAes, const std::int64_t* date) {
  // A failing answer leaves the stored keys untouched.
  const int result = answer("setKeys");
  if (result != 0) return result;
  const kvn::EncryptKey* given[] = {previousDes, currentDes, pendingDes, previousAes, currentAes, pendingAes};
  // A null argument keeps that key as it was. stored becomes true even if every key pointer is
  // null.
  for (std::size_t i = 0; i < g_keys.keys.size(); ++i)
    if (given[i] != nullptr) g_keys.keys[i] = *given[i];
  if (date != nullptr) g_keys.date = *date;
  g_keys.stored = true;
  return result;
}
int getKeys(kvn::EncryptKey* previousDes, kvn::EncryptKey* currentDes, kvn::EncryptKey* pendingDes,
            kvn::EncryptKey* previousAes, kvn::EncryptKey* currentAes, kvn::EncryptKey* pendingAes,
            std::int64_t* date) {
  // Stored keys win over the scripted current key. With neither, the outputs are left as the
  // caller passed them.
  if (g_keys.stored) {
    kvn::EncryptKey* out[] = {previousDes, currentDes, pendingDes, previousAes, currentAes, pendingAes};
    for (std::size_t i = 0; i < g_keys.keys.size(); ++i)
      if (out[i] != nullptr) *out[i] = g_keys.keys[i];
    if (date != nullptr) *date = g_keys.date;
  } else if (g_control.holdsCurrentKey) {
    const std::uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    currentDes->setType(kvn::EncryptKey::kTripleDes);
    currentDes->setText("0+G+1");
    currentDes->setKey(sizeof bytes, bytes);
  }
  return answer("getKeys");
}
int getKeyExpirationNotificationEnabled(bool* on) {
  *on = g_control.keyExpiryNotification;
  return answer("getKeyExpirationNotificationEnabled");
}
int setKeyExpirationNotificationEnabled(bool on) {
  g_control.keyExpirySet.push_back(on);
  return answer("setKeyExpirationNotificationEnabled");
}
// The program's desktop-data callback, wrapped so that the test sees the bytes.
kvn::BlobCallback g_desktopDataCallback = nullptr;
// Keeps a copy of the bytes for the test, then forwards them to the program's own callback with
// its result.
int recordDesktopData(void* ctx, const std::uint8_t* data, int length) {
  if (data != nullptr && length > 0) g_control.desktopData.assign(data, data + length);
  return g_desktopDataCallback(ctx, data, length);
}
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
  // Stored before formatting, because recordDesktopData forwards through it while
  // formatTransactionData runs.
  g_desktopDataCallback = cb;
  input.callback = cb != nullptr ? &recordDesktopData : nullptr;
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
  // An empty blob is handed over as a null pointer with length 0.
  return cb(ctx, g_control.filtersBlob.empty() ? nullptr : g_control.filtersBlob.data(),
            static_cast<int>(g_control.filtersBlob.size()));
}
int setFilters(const std::uint8_t* blob, int length) {
  // A null or empty blob leaves the previous rules, so the next getFilters returns them.
  if (blob != nullptr && length > 0) g_control.filtersBlob.assign(blob, blob + length);
  return answer("setFilters");
}
int getRedirectInboxOnly(bool* out) {
  *out = g_control.inboxOnly;
  return answer("getRedirectInboxOnly");
}
int setRedirectInboxOnly(bool on) {
  g_control.inboxOnlySet.push_back(on);
  return answer("setRedirectInboxOnly");
}
// A folder handle points at its script entry.
kvn::FolderNode* nodeOf(std::size_t index) {
  // The handle is the address of the folder's script entry. It holds only while folders is not
  // resized.
  return reinterpret_cast<kvn::FolderNode*>(&g_control.folders[index]);
}
int indexOf(kvn::FolderNode* node) {
  if (node == nullptr) return -1;
  // A null handle gives -1, the parent value of top-level folders, so enumerating from null lists
  // the root's children.
  return static_cast<int>(reinterpret_cast<qvtest::TestServerControl::Folder*>(node) -
                          g_control.folders.data());
}
int enumerateFolders(kvn::FolderNode* parent, kvn::FolderCallback cb, void* ctx) {
  int result = answer("enumerateFolders");
  if (result != 0) return result;
  const int wanted = indexOf(parent);
  for (std::size_t i = 0; i < g_control.folders.size(); ++i) {
    const auto& folder = g_control.folders[i];
    if (folder.parent != wanted) continue;
    // A nonzero result from the callback ends the walk and is returned.
    result = cb(ctx, folder.name.c_str(), folder.state, folder.kind, nodeOf(i));
    if (result != 0) return result;
  }
  return 0;
}
int setFolderSelected(kvn::FolderNode* node, bool selected) {
  const int index = indexOf(node);
  // Writes to a handle outside the script are not recorded, but the slot still answers.
  if (index >= 0 && static_cast<std::size_t>(index) < g_control.folders.size()) {
    g_control.folderWrites.emplace_back(g_control.folders[static_cast<std::size_t>(index)].name, selected);
  }
  return answer("setFolderSelected");
}
int getRedirectionEnabled(bool* enabled, bool* policy) {
  *enabled = g_control.redirectionEnabled;
  *policy = g_control.redirectionPolicy;
  return answer("getRedirectionEnabled");
}
int setRedirectionEnabled(bool on) {
  g_control.redirectionEnabledSet.push_back(on);
  return answer("setRedirectionEnabled");
}
int getSaveInSentItems(bool* save, bool* policy) {
  *save = g_control.saveInSent;
  *policy = g_control.savePolicy;
  return answer("getSaveInSentItems");
}
int setSaveInSentItems(bool on) {
  g_control.saveInSentSet.push_back(on);
  return answer("setSaveInSentItems");
}
int getAutoSignature(kvn::TextCallback cb, void* ctx, bool* policy) {
  *policy = g_control.signaturePolicy;
  int result = answer("getAutoSignature");
  return result != 0 ? result : cb(ctx, g_control.signature.c_str());
}
int setAutoSignature(const char* text) {
  g_control.signaturesSet.emplace_back(text != nullptr ? text : "");
  return answer("setAutoSignature");
}
int getEmailAddress(kvn::TextCallback cb, void* ctx) {
  int result = answer("getEmailAddress");
  return result != 0 ? result : cb(ctx, g_control.ownAddress.c_str());
}
int getOverrideAddress(kvn::TextCallback cb, void* ctx) {
  int result = answer("getOverrideAddress");
  return result != 0 ? result : cb(ctx, g_control.overrideAddress.c_str());
}
int setOverrideAddress(const char* text) {
  g_control.overrideAddressesSet.emplace_back(text != nullptr ? text : "");
  return answer("setOverrideAddress");
}
int setText(const char*) { return answer("setText"); }
int getText(kvn::TextCallback cb, void* ctx) {
  int result = answer("getText");
  return result != 0 ? result : cb(ctx, "user@example.com");
}
// Holds the block handed out last, so the pointer given to the program stays valid until the next
// call.
std::vector<std::uint8_t> g_block;
int getNextCicalBlock(std::uint8_t** block, int* length, const kvn::DeviceCapabilities*,
                      kvn::CalendarUploadListener* listener) {
  if (listener != nullptr) {
    // The listener is told how many blocks remain before this call takes one.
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
  // Checked before answer pops the queue. With two blocks and nothing queued, the first call
  // answers more blocks and the second the last block.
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
int setEnableCalendarSync(int state) {
  g_control.calendarSyncSet.push_back(state);
  return answer("setEnableCalendarSync");
}
int setServerStatusRedirectFromSentItems(int on) {
  g_control.redirectFromSentSet.push_back(on);
  return answer("setServerStatusRedirectFromSentItems");
}
int getEnableCalendarSync(int* out) {
  *out = 0;
  return answer("getEnableCalendarSync");
}
int checkMailServerReady() { return answer("checkMailServerReady"); }
int getStoredDeviceCapabilities(std::uint8_t* buffer, int* length) {
  // At most 1024 bytes are copied into the program's buffer; length gets the copied count.
  const std::size_t count = std::min<std::size_t>(g_control.storedCapabilities.size(), 1024);
  if (count > 0) std::memcpy(buffer, g_control.storedCapabilities.data(), count);
  *length = static_cast<int>(count);
  return answer("getStoredDeviceCapabilities");
}
int getServerSettings(kvn::ServerSettings** out) {
  // Static, so the pointer handed out stays valid after the call. Its caps are refreshed on each
  // call.
  static kvn::ServerSettings settings;
  settings._sbappdataCaps = g_control.sbappdataCaps;
  *out = g_control.hasServerSettings ? &settings : nullptr;
  return answer("getServerSettings");
}
// Always succeeds and, unlike the other slots, records no call.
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
  t->pickFilterAddressesFirst = &pickFirst;
  t->pickFilterAddressesSecond = &pickSecond;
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
  t->getRedirectInboxOnly = &getRedirectInboxOnly;
  t->setRedirectInboxOnly = &setRedirectInboxOnly;
  t->enumerateFolders = &enumerateFolders;
  t->setFolderSelected = &setFolderSelected;
  t->getRedirectionEnabled = &getRedirectionEnabled;
  t->setRedirectionEnabled = &setRedirectionEnabled;
  t->getAutoSignature = &getAutoSignature;
  t->setAutoSignature = &setAutoSignature;
  t->getEmailAddress = &getEmailAddress;
  t->getOverrideAddress = &getOverrideAddress;
  t->setOverrideAddress = &setOverrideAddress;
  // Routing info and the service name share getText and setText, so all of them log as "getText"
  // or "setText" and hand out the same address.
  t->getRoutingInfo = &getText;
  t->getServiceName = &getText;
  t->setServiceName = &setText;
  t->getSaveInSentItems = &getSaveInSentItems;
  t->setSaveInSentItems = &setSaveInSentItems;
  t->getAllowOTACalendarSync = &getAllowOTACalendarSync;
  t->getNextCicalBlock = &getNextCicalBlock;
  t->initializeCalendar = &initializeCalendar;
  t->getSyncSentItemsCapable = &getSyncSentItemsCapable;
  t->setEnableCalendarSync = &setEnableCalendarSync;
  t->getEnableCalendarSync = &getEnableCalendarSync;
  t->checkMailServerReady = &checkMailServerReady;
  t->setServerStatusRedirectFromSentItems = &setServerStatusRedirectFromSentItems;
  t->getStoredDeviceCapabilities = &getStoredDeviceCapabilities;
  t->getServerSettings = &getServerSettings;
  t->getDirectives = &getDirectives;
  // The slots the script leaves out.
  auto slots = kvn::slotsOf(*t);
  for (int slot : g_control.nullSlots) {
    // Slot numbers outside the table are ignored.
    if (slot >= 0 && slot < kvn::kServerCallTableSlots) slots[static_cast<std::size_t>(slot)] = nullptr;
  }
  std::memcpy(static_cast<void*>(t), slots.data(), sizeof *t);
  // The scripted entry result is returned even though the table has been filled.
  return g_control.entryResult;
}
