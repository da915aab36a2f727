// The Exchange plug-in's call-table slot bodies. Every slot but 0 to 4, 45
// and 46 answers 2 until a session has initialised the facade; setting
// slots also answer 2 once a refresh or commit failed (until sessionEnd;
// one that met only another program's lock on the mailbox, or a disk error
// or a full disk, latches nothing).
#pragma once

#include <cstdint>

#include "kvn/server_call_table.h"
#include "mapi/mapi.h"

namespace kvn {
class TREE_ENCODER;
}

namespace qvexch::plugin {

// Session (slots 0 and 1).
int sessionBegin(win::HWND parent, kvn::LocaleModuleCallback loadLocale, const char* defaultSignature);
int sessionEnd(win::HWND parent);
// The locale module the host's loader answered at the last sessionBegin.
win::HMODULE localeModule();
// The window the open session began over (null without a session): the
// owner of the plug-in's own boxes.
win::HWND sessionParent();
// The logged-on MAPI session (null without one) and this module's handle.
mapi::IMAPISession* currentSession();
win::HMODULE pluginModule();
// Back to a newly loaded module's logon state (the next logon is the
// first); for tests that link the slots without loading the module.
void resetLogonStateForTests();

int pickFilterAddressesFirst(win::HWND parent, kvn::TextCallback cb, void* ctx);
int pickFilterAddressesSecond(win::HWND parent, kvn::TextCallback cb, void* ctx);
int showSettingsDialog(win::HWND parent, const char16_t* notice);
int refreshSettings();
int getServerStatusRedirectFromSentItems();
int commitSettings(bool serviceNameOnly);
int getITPolicy(kvn::TextCallback cb, void* ctx);
int getPIN(std::uint32_t* pin, std::uint8_t* policyFlag);
int setPIN(std::uint32_t pin);
int setPendingKey(const kvn::EncryptKey* key);
int setKeys(const kvn::EncryptKey* previousDes, const kvn::EncryptKey* currentDes,
            const kvn::EncryptKey* pendingDes, const kvn::EncryptKey* previousAes,
            const kvn::EncryptKey* currentAes, const kvn::EncryptKey* pendingAes,
            const std::int64_t* keyDate);
int getKeys(kvn::EncryptKey* previousDes, kvn::EncryptKey* currentDes, kvn::EncryptKey* pendingDes,
            kvn::EncryptKey* previousAes, kvn::EncryptKey* currentAes, kvn::EncryptKey* pendingAes,
            std::int64_t* keyDate);
int getKeyExpirationNotificationEnabled(bool* enabled);
int setKeyExpirationNotificationEnabled(bool enabled);
int beginDeviceTransaction(const char* forwardingAddress, kvn::BlobCallback cb, void* ctx,
                           const kvn::DeviceCapabilities* caps, const kvn::EncryptKey* key,
                           bool calendarEnabled);
int endDeviceTransaction(bool success);
int getFilters(kvn::BlobCallback cb, void* ctx);
int setFilters(const std::uint8_t* blob, int length);
int getRedirectInboxOnly(bool* inboxOnly);
int setRedirectInboxOnly(bool inboxOnly);
int enumerateFolders(kvn::FolderNode* parent, kvn::FolderCallback cb, void* ctx);
int setFolderSelected(kvn::FolderNode* folder, bool redirect);
int getRedirectionEnabled(bool* enabled, bool* forced);
int setRedirectionEnabled(bool enabled);
int getAutoSignature(kvn::TextCallback cb, void* ctx, bool* forced);
int setAutoSignature(const char* text);
int getEmailAddress(kvn::TextCallback cb, void* ctx);
int getOverrideAddress(kvn::TextCallback cb, void* ctx);
int setOverrideAddress(const char* address);
int getRoutingInfo(kvn::TextCallback cb, void* ctx);
int getServiceName(kvn::TextCallback cb, void* ctx);
int setServiceName(const char* name);
int getSaveInSentItems(bool* save, bool* forced);
int setSaveInSentItems(bool save);
int getAllowOTACalendarSync(bool* allowed);
int getNextCicalBlock(std::uint8_t** block, int* length, const kvn::DeviceCapabilities* caps,
                      kvn::CalendarUploadListener* listener);
int initializeCalendar(int window);
bool getSyncSentItemsCapable();
int setEnableCalendarSync(int value);
int getEnableCalendarSync(int* value);
int checkMailServerReady();
int setServerStatusRedirectFromSentItems(int value);
int getStoredDeviceCapabilities(std::uint8_t* buffer, int* length);

// The device transaction (slot 16 after its checks).
int negotiateDeviceServices(const char* forwardingAddress, kvn::BlobCallback cb, void* ctx,
                            const kvn::DeviceCapabilities* caps, const kvn::EncryptKey* key,
                            bool calendarEnabled);
// The calendar service body of the desktop data: 0; -1 for a null
// encoder; -3 when the encoder fails.
int buildCalendarAppData(kvn::TREE_ENCODER* encoder);

}  // namespace qvexch::plugin
