// The Notes plug-in's call-table slot bodies (the session's own slots 0, 1
// and 4 live with the session). Each runs over the process's one session.
#pragma once

#include <cstdint>

#include "kvn/server_call_table.h"

namespace kvn {
class TREE_ENCODER;
}

namespace qvnotes::plugin {

// Results shared by the slots.
inline constexpr int kOk = 0;
inline constexpr int kNoSession = 1;
inline constexpr int kNoFolderSession = 2;
inline constexpr int kNullArgument = 17;
// The program tells the user by how much a refused filter set is too large.
inline constexpr int kBlobTooLarge = kvn::kFilterSetTooLarge;
inline constexpr int kFolderListFailed = 1000;
inline constexpr int kPolicyUnreadable = -1;
inline constexpr int kLocationTypeThree = -106;

// Settings slots.
int refreshSettings();
int serverStatusStub();
int serverStatusStubWithValue(int value);
int commitSettings(bool serviceBookOnly);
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
int getFilters(kvn::BlobCallback cb, void* ctx);
int setFilters(const std::uint8_t* blob, int length);
int getRedirectInboxOnly(bool* inboxOnly);
int setRedirectInboxOnly(bool inboxOnly);
int enumerateFolders(kvn::FolderNode* parent, kvn::FolderCallback cb, void* ctx);
int setFolderSelected(kvn::FolderNode* folder, bool redirect);
int getRedirectionEnabled(bool* enabled, bool* policyControlled);
int setRedirectionEnabled(bool enabled);
int getAutoSignature(kvn::TextCallback cb, void* ctx, bool* policyControlled);
int setAutoSignature(const char* text);
int getEmailAddress(kvn::TextCallback cb, void* ctx);
int getRoutingInfo(kvn::TextCallback cb, void* ctx);
int getServiceName(kvn::TextCallback cb, void* ctx);
int setServiceName(const char* name);
int getSaveInSentItems(bool* save, bool* policyControlled);
int setSaveInSentItems(bool save);
int getAllowOTACalendarSync(bool* allowed);
bool getSyncSentItemsCapable();
int setEnableCalendarSync(int value);
int getEnableCalendarSync(int* value);
int checkMailServerReady();
int getStoredDeviceCapabilities(std::uint8_t* buffer, int* length);

// Device transaction and calendar slots.
int beginDeviceTransaction(const char* forwardingAddress, kvn::BlobCallback cb, void* ctx,
                           const kvn::DeviceCapabilities* caps, const kvn::EncryptKey* key,
                           bool calendarEnabled);
int endDeviceTransaction(bool success);
int initializeCalendar(int window);
int getNextCicalBlock(std::uint8_t** block, int* length, const kvn::DeviceCapabilities* caps,
                      kvn::CalendarUploadListener* listener);
// The calendar service record of the desktop data: 0, -1 for a null
// encoder, -3 when a value cannot be appended.
int encodeCalendarServiceRecord(kvn::TREE_ENCODER* encoder);
// The IT policy's sent time (seconds since 1970) counted from 2000-01-01
// as the desktop data carries it; 0 for a time before 2000.
[[nodiscard]] std::uint32_t policyTimeSince2000(std::uint32_t sentTime);
// Frees the last block handed out by getNextCicalBlock.
void releaseCalendarBlock();

// Slot 1: the session's end, after the plug-in's own clean-up.
int sessionEnd(win::HWND parent);

}  // namespace qvnotes::plugin
