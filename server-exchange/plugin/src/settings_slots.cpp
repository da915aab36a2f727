// The setting slots over the facade's ServerProperties.
#include <algorithm>
#include <cstring>
#include <string>

#include "exchange.h"
#include "folder_choice_notice.h"
#include "kvn/encrypt_key.h"
#include "kvn/server_settings.h"
#include "plugin_slots.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/results.h"
#include "store_failure.h"
#include "win/systime.h"

namespace qvexch::plugin {

namespace {

// The facade when the setting slots may use it, else null (answer 2).
ServerProperties* ready() {
  // The gate for most setting slots asks the facade's isReady. refreshSettings, commitSettings,
  // getServerStatusRedirectFromSentItems, the calendar slots and checkMailServerReady ask only
  // isInitialised instead.
  Exchange* e = Exchange::getInstance();
  return e->isReady() ? &e->settings() : nullptr;
}

// A text the program was handed with '?' for characters the ANSI code page
// lacks, changed and sent back with a '?' still in it, is refused once:
// stored, it would put '?' where those characters were. The same text sent
// again, after the user was told, is the user's own.
int setShownText(ServerPropertyString& setting, const char* text) {
  // A refused text stores nothing and answers kvn::kTextNotReadWhole; otherwise the setting's own
  // set answer is returned. Only the signature and the override address pass through here;
  // setServiceName stores its text directly.
  if (setting.refusesShownLoss(text)) return kvn::kTextNotReadWhole;
  return setting.set(text);
}

}  // namespace

// The two pickers and the settings dialog go straight to the facade's dialogs with no readiness
// check of their own. The pickers differ only in the bool: false for the first, true for the
// second.
int pickFilterAddressesFirst(win::HWND parent, kvn::TextCallback cb, void* ctx) {
  return Exchange::getInstance()->dialogs().pickAddresses(parent, false, cb, ctx);
}
int pickFilterAddressesSecond(win::HWND parent, kvn::TextCallback cb, void* ctx) {
  return Exchange::getInstance()->dialogs().pickAddresses(parent, true, cb, ctx);
}
int showSettingsDialog(win::HWND parent, const char16_t* notice) {
  return Exchange::getInstance()->dialogs().showSettingsDialog(parent, notice);
}

namespace {

// A refresh or commit that failed because the mailbox is damaged or cannot
// be read or written says so to the user; its result stays that of a MAPI
// failure, which the program reports as settings it could not refresh or
// apply.
int reportingStoreFailure(int result) {
  // Every failed result is offered to reportStoreFailure, which itself shows nothing for results
  // that are not store failures. The result is returned unchanged either way.
  if (result != kOk) (void)reportStoreFailure(sessionParent(), MailStore::Mailbox, lastStoreFailure());
  return result;
}

}  // namespace

int refreshSettings() {
  Exchange* e = Exchange::getInstance();
  // Initialisation alone is asked here, not ready()'s isReady, so this slot does not share the
  // setting slots' gate.
  if (!e->isInitialised()) return kNotAvailable;
  // Cleared first so that lastStoreFailure, read in reportingStoreFailure, reflects only this
  // refresh and not an older call.
  clearStoreFailure();
  return reportingStoreFailure(e->refreshSettings());
}

int commitSettings(bool serviceNameOnly) {
  Exchange* e = Exchange::getInstance();
  if (!e->isInitialised()) return kNotAvailable;
  clearStoreFailure();
  const int result = reportingStoreFailure(e->commitSettings(serviceNameOnly));
  // The dropped-folder notice is checked after the commit whatever its result, so it can follow a
  // store-failure box from the same call.
  if (e->droppedFolderChoice()) reportDroppedFolderChoice(sessionParent());
  return result;
}

int getServerStatusRedirectFromSentItems() {
  Exchange* e = Exchange::getInstance();
  if (!e->isInitialised()) return kNotAvailable;
  // Read through settings() with no ready() gate; the stored value is cast to int as it stands.
  return static_cast<int>(e->settings()._serverStatusRedirectFromSentItems.value());
}

int setServerStatusRedirectFromSentItems(int value) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  (void)s->_serverStatusRedirectFromSentItems.set(value != 0 ? 1 : 0);
  // The value is stored as 0 or 1 (any non-zero input gives 1), together with the current system
  // time as its activation time. The answers of both sets are discarded and the slot answers 1.
  win::FILETIME now;
  win::GetSystemTimeAsFileTime(&now);
  (void)s->_serverStatusRedirectFromSentItemsActivationTime.set(&now);
  return 1;
}

int getITPolicy(kvn::TextCallback cb, void* ctx) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_itPolicy.policyText(cb, ctx);
}

int getPIN(std::uint32_t* pin, std::uint8_t* policyFlag) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  // Arguments are checked only once the gate has passed, so null pointers without a ready facade
  // still answer kNotAvailable.
  if (pin == nullptr || policyFlag == nullptr) return kMissingArgument;
  if (int r = s->_pin.getPIN(pin); r != kOk) return r;
  // A PIN read failure returns before policyFlag is written. A failed policy read counts as no
  // flag, so policyFlag becomes 0 rather than the slot failing.
  bool flag = false;
  if (s->_itPolicy.pinFlag(&flag) != kOk) flag = false;
  *policyFlag = flag ? 1 : 0;
  return kOk;
}

int setPIN(std::uint32_t pin) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->setPIN(pin);
}

int setPendingKey(const kvn::EncryptKey* key) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  if (key == nullptr) return kMissingArgument;
  // An AES key goes to the second pending key; a key of any other type goes to the first.
  return key->getType() == kvn::EncryptKey::kAes ? s->_pendingKey2.set(key) : s->_pendingKey.set(key);
}

int setKeys(const kvn::EncryptKey* previousDes, const kvn::EncryptKey* currentDes,
            const kvn::EncryptKey* pendingDes, const kvn::EncryptKey* previousAes,
            const kvn::EncryptKey* currentAes, const kvn::EncryptKey* pendingAes,
            const std::int64_t* keyDate) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  if (previousDes == nullptr || currentDes == nullptr || pendingDes == nullptr || previousAes == nullptr ||
      currentAes == nullptr || pendingAes == nullptr || keyDate == nullptr) {
    return kMissingArgument;
  }
  // The message keeps the date's low 32 bits.
  const int results[] = {s->_pendingKey.set(pendingDes),
                         s->_currentKey.set(currentDes),
                         s->_currentKeyDate.set(static_cast<std::uint32_t>(*keyDate)),
                         s->_previousKey.set(previousDes),
                         s->_pendingKey2.set(pendingAes),
                         s->_currentKey2.set(currentAes),
                         s->_previousKey2.set(previousAes)};
  // All seven sets in the braced list ran, left to right, before this loop, so a failing set does
  // not stop the later ones; the first failure in list order is returned. The date keeps only its
  // low 32 bits: 0x100000005 is stored as 5.
  for (int r : results) {
    if (r != kOk) return r;
  }
  return kOk;
}

int getKeys(kvn::EncryptKey* previousDes, kvn::EncryptKey* currentDes, kvn::EncryptKey* pendingDes,
            kvn::EncryptKey* previousAes, kvn::EncryptKey* currentAes, kvn::EncryptKey* pendingAes,
            std::int64_t* keyDate) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  if (previousDes == nullptr || currentDes == nullptr || pendingDes == nullptr || previousAes == nullptr ||
      currentAes == nullptr || pendingAes == nullptr || keyDate == nullptr) {
    return kMissingArgument;
  }
  *keyDate = static_cast<std::int64_t>(s->_currentKeyDate.value());
  // The date was already written above, even if a get fails; whatever setKeys cut from its high
  // bits stays lost. As in setKeys, all six gets run and the first failure in list order is
  // returned.
  const int results[] = {s->_previousKey.get(previousDes), s->_currentKey.get(currentDes),
                         s->_pendingKey.get(pendingDes),   s->_previousKey2.get(previousAes),
                         s->_currentKey2.get(currentAes),  s->_pendingKey2.get(pendingAes)};
  for (int r : results) {
    if (r != kOk) return r;
  }
  return kOk;
}

int getKeyExpirationNotificationEnabled(bool* enabled) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_keyExpirationNotificationEnabled.get(enabled);
}
int setKeyExpirationNotificationEnabled(bool enabled) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_keyExpirationNotificationEnabled.set(enabled);
}

int endDeviceTransaction(bool success) {
  Exchange* e = Exchange::getInstance();
  if (!e->isReady()) return kNotAvailable;
  // The blocks are marked whether success is true or false, and before the settings end the
  // transaction.
  e->markRebuildBlocks();
  return e->settings().endDeviceTransaction(success);
}

int getFilters(kvn::BlobCallback cb, void* ctx) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_filters.decode(cb, ctx);
}
int setFilters(const std::uint8_t* blob, int length) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_filters.set(blob, length);
}

int getRedirectInboxOnly(bool* inboxOnly) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_redirectInboxOnly.get(inboxOnly);
}
int setRedirectInboxOnly(bool inboxOnly) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_redirectInboxOnly.set(inboxOnly);
}

int enumerateFolders(kvn::FolderNode* parent, kvn::FolderCallback cb, void* ctx) {
  Exchange* e = Exchange::getInstance();
  return e->isReady() ? e->folders().enumerate(parent, cb, ctx) : kNotAvailable;
}
int setFolderSelected(kvn::FolderNode* folder, bool redirect) {
  Exchange* e = Exchange::getInstance();
  return e->isReady() ? e->folders().setSelected(folder, redirect) : kNotAvailable;
}

int getRedirectionEnabled(bool* enabled, bool* forced) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  if (enabled == nullptr || forced == nullptr) return kMissingArgument;
  *enabled = s->_redirectionEnabled.value();
  bool present = false;
  bool value = false;
  // A failed policy read counts as no policy. A present policy wins: a stored true under a policy
  // of false answers enabled false and forced true, stores false, and returns that set's answer.
  if (s->_itPolicy.redirectionFlag(&present, &value) != kOk) present = false;
  *forced = present;
  if (present && value != *enabled) {
    *enabled = value;
    return s->_redirectionEnabled.set(value);
  }
  return kOk;
}
int setRedirectionEnabled(bool enabled) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_redirectionEnabled.set(enabled);
}

int getAutoSignature(kvn::TextCallback cb, void* ctx, bool* forced) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  // The callback is required here, unlike the plain text getters, which pass it straight on.
  // forced is written only after the text was delivered, and a failed policy read leaves it false.
  if (cb == nullptr || forced == nullptr) return kMissingArgument;
  if (int r = s->_autoSignature.getViaCallback(cb, ctx); r != kOk) return r;
  bool present = false;
  if (s->_itPolicy.signaturePresent(&present) != kOk) present = false;
  *forced = present;
  return kOk;
}
int setAutoSignature(const char* text) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : setShownText(s->_autoSignature, text);
}

int getEmailAddress(kvn::TextCallback cb, void* ctx) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_address.getViaCallback(cb, ctx);
}
int getOverrideAddress(kvn::TextCallback cb, void* ctx) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_overrideAddress.getViaCallback(cb, ctx);
}
int setOverrideAddress(const char* address) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : setShownText(s->_overrideAddress, address);
}

int getRoutingInfo(kvn::TextCallback cb, void* ctx) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  if (cb == nullptr) return kMissingArgument;
  // The current service uid wins. Without one the pending uid is sent, and with neither an empty
  // text; the answer is the callback's own.
  if (!s->_serviceUid.isDefault()) return cb(ctx, s->_serviceUid.value());
  if (s->_pendingServiceUid.isDefault()) return cb(ctx, "");
  return cb(ctx, s->_pendingServiceUid.value());
}

int getServiceName(kvn::TextCallback cb, void* ctx) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_serviceName.getViaCallback(cb, ctx);
}
int setServiceName(const char* name) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_serviceName.set(name);
}

int getSaveInSentItems(bool* save, bool* forced) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  if (save == nullptr || forced == nullptr) return kMissingArgument;
  *save = s->_saveInSentItems.value();
  bool present = false;
  // Unlike getRedirectionEnabled, a policy here only sets forced: the stored value is answered
  // unchanged and nothing is stored.
  if (s->_itPolicy.saveInSentPresent(&present) != kOk) present = false;
  *forced = present;
  return kOk;
}
int setSaveInSentItems(bool save) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_saveInSentItems.set(save);
}

int getAllowOTACalendarSync(bool* allowed) {
  ServerProperties* s = ready();
  return s == nullptr ? kNotAvailable : s->_itPolicy.calendarAllowed(allowed);
}

int getNextCicalBlock(std::uint8_t** block, int* length, const kvn::DeviceCapabilities* caps,
                      kvn::CalendarUploadListener* listener) {
  Exchange* e = Exchange::getInstance();
  // Before initialisation the slot answers kCalendarNoMoreEntries rather than kNotAvailable, with
  // block cleared to null and length to 0 where they are given.
  if (!e->isInitialised()) {
    // No block, rather than whatever the caller's variables held.
    if (block != nullptr) *block = nullptr;
    if (length != nullptr) *length = 0;
    return kvn::kCalendarNoMoreEntries;
  }
  return e->calendar().nextBlock(block, length, caps, listener);
}

int initializeCalendar(int window) {
  Exchange* e = Exchange::getInstance();
  // The host reads the answer as a number of appointments.
  if (!e->isInitialised() || e->session() == nullptr) return 0;
  return e->calendar().initialize(e->session(), window);
}

bool getSyncSentItemsCapable() {
  // False before initialisation. After it the answer comes from the shared ServerSettings
  // instance, not from this facade's settings.
  if (!Exchange::getInstance()->isInitialised()) return false;
  return kvn::ServerSettings::instance()->isSyncSentItemsCapable();
}

int setEnableCalendarSync(int value) {
  ServerProperties* s = ready();
  // The int is stored as unsigned: -1 becomes 0xFFFFFFFF, which getEnableCalendarSync casts back
  // to -1.
  return s == nullptr ? kNotAvailable : s->_enableCalendarSync.set(static_cast<std::uint32_t>(value));
}
int getEnableCalendarSync(int* value) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  if (value == nullptr) return kMissingArgument;
  *value = static_cast<int>(s->_enableCalendarSync.value());
  return kOk;
}

// Asks isInitialised only, not ready().
int checkMailServerReady() { return Exchange::getInstance()->isInitialised() ? kOk : kNotAvailable; }

int getStoredDeviceCapabilities(std::uint8_t* buffer, int* length) {
  ServerProperties* s = ready();
  if (s == nullptr) return kNotAvailable;
  if (buffer == nullptr || length == nullptr) return kMissingArgument;
  // The lambda captures nothing and gets only the context pointer, so both outputs travel in a
  // Target passed as that context.
  struct Target {
    std::uint8_t* buffer;
    int* length;
  } target{buffer, length};
  // Never more than the caller's 1024 bytes.
  return s->_deviceCapabilities.decode(
      [](void* ctx, const std::uint8_t* data, int n) {
        auto* t = static_cast<Target*>(ctx);
        // Each call copies from the start of the buffer and overwrites length: n = 1500 copies
        // kStoredDeviceCapabilitiesBytes bytes and reports that count. A count of 0 or less copies
        // nothing but is still written. If decode never calls back, length keeps the caller's
        // value.
        const int count = std::min(n, static_cast<int>(kvn::kStoredDeviceCapabilitiesBytes));
        if (count > 0) std::memcpy(t->buffer, data, static_cast<std::size_t>(count));
        *t->length = count;
        return 0;
      },
      &target);
}

}  // namespace qvexch::plugin
