// The contract between the desktop program and a server plug-in
// ("QVServer.dll"). A plug-in exports one C entry point, QVSGetCallTable,
// that fills a ServerCallTable of 47 function pointers; the program reaches
// the plug-in through nothing else.
//
// Rules for everything that crosses the boundary:
//  - Text into a slot is NUL-terminated narrow text in the ANSI code page,
//    owned by the caller for the duration of the call.
//  - Text and byte results come back through TextCallback / BlobCallback
//    during the call; the receiver copies what it keeps. No slot hands a
//    string or container of one module to the other to change or free.
//  - Memory is released by the module that allocated it: the objects of
//    slots 45 and 46 and the blocks of slot 37 belong to the plug-in.
//  - Results are int, 0 for success; each plug-in has its own other codes.
//
// This header needs nothing but the platform's basic types: every shared
// class named by a slot is only declared here.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "win/types.h"

namespace MailServer {
class Directives;
}

namespace kvn {

class EncryptKey;
class DeviceCapabilities;
class ServerSettings;
class FolderNode;
class CalendarUploadListener;

// Callbacks take the caller's context first. Where a slot hands results
// through a callback, the callback's result becomes the slot's result.
using TextCallback = int (*)(void* ctx, const char* text);
using BlobCallback = int (*)(void* ctx, const std::uint8_t* data, int length);
// state: 0 not selectable, 1 not redirected, 2 redirected; kind: 0 root,
// 2 inbox, 4 sent items, 5 other. The name is valid during the call only;
// the node is the handle that slots 22 and 23 take back.
using FolderCallback = int (*)(void* ctx, const char16_t* name, int state, int kind, FolderNode* folder);
// The module holding the user-visible texts for `caller`; null on failure.
using LocaleModuleCallback = win::HMODULE (*)(win::HMODULE caller);

// Slot results the program tests; each plug-in has its own other codes.
inline constexpr int kSlotOk = 0;
// sessionBegin: the user cancelled; the program offers a retry; errors
// the program shows with their messages.
inline constexpr int kSessionBeginCancelled = -10;
inline constexpr int kSessionBeginRetry = -107;
inline constexpr int kSessionBeginRefused = -101;
inline constexpr int kSessionBeginNullArgument = -102;
inline constexpr int kSessionBeginAlreadyOpen = -103;
inline constexpr int kSessionBeginNoLocale = -104;
inline constexpr int kSessionBeginPasswordTooLong = -105;
// checkMailServerReady: the mail server is busy.
inline constexpr int kMailServerBusy = 13;
// setFilters: the filter set is larger than the mail system can store. The
// Notes plug-in answers so; it stores sets shorter than
// kNotesFilterSetCapacity bytes.
inline constexpr int kFilterSetTooLarge = 10;
inline constexpr int kNotesFilterSetCapacity = 30720;
// setFilters: a rule's text holds a character that the ANSI code page, in
// which the Notes plug-in stores the rules, cannot hold.
inline constexpr int kFilterTextNotHeld = 11;
// setAutoSignature, setOverrideAddress: the text the mail system holds has
// characters the ANSI code page lacks, which the program was shown as '?',
// and the changed text sent still holds a '?': stored, it would put '?'
// where those characters were. The text as shown, unchanged, is taken (the
// mail system keeps what it holds). Such a text is refused once: sent again,
// after the user was told, it is stored as typed, every '?' a question mark.
inline constexpr int kTextNotReadWhole = 12;
// commitSettings: the Notes plug-in stores the signature and the filter set
// in one place and refuses them when together they pass
// kNotesFilterSetCapacity bytes.
inline constexpr int kSignatureWithFilterSetTooLarge = 9;
// showSettingsDialog: the settings changed.
inline constexpr int kSettingsChanged = 1;
// getNextCicalBlock: more blocks to come; the last block; the last block
// and no (more) entries.
inline constexpr int kCalendarMoreBlocks = 0;
inline constexpr int kCalendarLastBlock = 1;
inline constexpr int kCalendarNoMoreEntries = 2;

// The slots in their fixed order. The program zeroes the table before it
// calls the entry point; a plug-in leaves a slot null only where
// isServerCallTableAcceptable allows it.
struct ServerCallTable {
  // 0: opens the mail-server session: kSlotOk, kSessionBeginRetry,
  // kSessionBeginCancelled, or an error with a message (kSessionBeginRefused
  // .. kSessionBeginPasswordTooLong).
  int (*sessionBegin)(win::HWND parent, LocaleModuleCallback loadLocale, const char* defaultSignature);
  // 1: closes the session; a null parent means no user interface.
  int (*sessionEnd)(win::HWND parent);
  // 2, 3: address-book pickers for a filter rule's two address fields;
  // each chosen address goes to cb.
  int (*pickFilterAddressesFirst)(win::HWND parent, TextCallback cb, void* ctx);
  int (*pickFilterAddressesSecond)(win::HWND parent, TextCallback cb, void* ctx);
  // 4: the plug-in's own settings dialog; kSettingsChanged when they did.
  int (*showSettingsDialog)(win::HWND parent, const char16_t* changeNotice);
  // 5: re-reads the handheld settings from the mail system.
  int (*refreshSettings)();
  // 6
  int (*getServerStatusRedirectFromSentItems)();
  // 7: writes changed settings back; true: only the service-book name.
  int (*commitSettings)(bool serviceBookOnly);
  // 8: the IT-policy text (empty when none).
  int (*getITPolicy)(TextCallback cb, void* ctx);
  // 9, 10: the device PIN and an IT-policy flag.
  int (*getPIN)(std::uint32_t* pin, std::uint8_t* policyFlag);
  int (*setPIN)(std::uint32_t pin);
  // 11: the pending key of the key's kind.
  int (*setPendingKey)(const EncryptKey* key);
  // 12, 13: previous, current and pending triple-DES key, the same three
  // AES keys, then the key date (seconds since 1970).
  int (*setKeys)(const EncryptKey* previousDes, const EncryptKey* currentDes, const EncryptKey* pendingDes,
                 const EncryptKey* previousAes, const EncryptKey* currentAes, const EncryptKey* pendingAes,
                 const std::int64_t* keyDate);
  int (*getKeys)(EncryptKey* previousDes, EncryptKey* currentDes, EncryptKey* pendingDes,
                 EncryptKey* previousAes, EncryptKey* currentAes, EncryptKey* pendingAes,
                 std::int64_t* keyDate);
  // 14, 15
  int (*getKeyExpirationNotificationEnabled)(bool* enabled);
  int (*setKeyExpirationNotificationEnabled)(bool enabled);
  // 16: negotiates the wireless services, builds the desktop data and
  // hands it to cb once.
  int (*beginDeviceTransaction)(const char* forwardingAddress, BlobCallback cb, void* ctx,
                                const DeviceCapabilities* caps, const EncryptKey* key, bool calendarEnabled);
  // 17: records the outcome of the device transaction.
  int (*endDeviceTransaction)(bool success);
  // 18, 19: the filter-set blob.
  int (*getFilters)(BlobCallback cb, void* ctx);
  int (*setFilters)(const std::uint8_t* blob, int length);
  // 20, 21
  int (*getRedirectInboxOnly)(bool* inboxOnly);
  int (*setRedirectInboxOnly)(bool inboxOnly);
  // 22: cb for each child of parent (null: the root only); a non-zero
  // result of cb stops the walk and is returned.
  int (*enumerateFolders)(FolderNode* parent, FolderCallback cb, void* ctx);
  // 23: state 2 (true) or 1 (false); kSlotOk and no change when already so.
  int (*setFolderSelected)(FolderNode* folder, bool redirect);
  // 24, 25: policyControlled is set when the IT policy fixes the value.
  int (*getRedirectionEnabled)(bool* enabled, bool* policyControlled);
  int (*setRedirectionEnabled)(bool enabled);
  // 26, 27
  int (*getAutoSignature)(TextCallback cb, void* ctx, bool* policyControlled);
  int (*setAutoSignature)(const char* text);
  // 28
  int (*getEmailAddress)(TextCallback cb, void* ctx);
  // 29, 30: optional, but only as a pair.
  int (*getOverrideAddress)(TextCallback cb, void* ctx);
  int (*setOverrideAddress)(const char* address);
  // 31: the routing information text.
  int (*getRoutingInfo)(TextCallback cb, void* ctx);
  // 32, 33
  int (*getServiceName)(TextCallback cb, void* ctx);
  int (*setServiceName)(const char* name);
  // 34, 35
  int (*getSaveInSentItems)(bool* save, bool* policyControlled);
  int (*setSaveInSentItems)(bool save);
  // 36
  int (*getAllowOTACalendarSync)(bool* allowed);
  // 37: the next calendar block, owned by the plug-in (the program copies
  // it before its next call). kCalendarMoreBlocks; kCalendarLastBlock: the
  // last block; kCalendarNoMoreEntries: also no (more) entries. Any other
  // result is an error of the plug-in.
  int (*getNextCicalBlock)(std::uint8_t** block, int* length, const DeviceCapabilities* caps,
                           CalendarUploadListener* listener);
  // 38: prepares the bulk load; returns the number of calendar entries.
  int (*initializeCalendar)(int window);
  // 39: the server settings' sync-sent-items capability.
  bool (*getSyncSentItemsCapable)();
  // 40, 41
  int (*setEnableCalendarSync)(int value);
  int (*getEnableCalendarSync)(int* value);
  // 42: kSlotOk when the mail server can be used; kMailServerBusy.
  int (*checkMailServerReady)();
  // 43
  int (*setServerStatusRedirectFromSentItems)(int value);
  // 44: copies at most 1024 bytes into the caller's buffer.
  int (*getStoredDeviceCapabilities)(std::uint8_t* buffer, int* length);
  // 45, 46: the plug-in's process-wide objects; they need no session and
  // always answer 0. The program reads them and never frees them.
  int (*getServerSettings)(ServerSettings** settings);
  int (*getDirectives)(MailServer::Directives** directives);
};

inline constexpr int kServerCallTableSlots = 47;
inline constexpr std::size_t kStoredDeviceCapabilitiesBytes = 1024;

using AnySlot = void (*)();
static_assert(sizeof(ServerCallTable) == kServerCallTableSlots * sizeof(AnySlot),
              "the table is exactly 47 function pointers");

// The slots as an array, for checks that go by slot number.
[[nodiscard]] inline std::array<AnySlot, kServerCallTableSlots> slotsOf(const ServerCallTable& table) {
  std::array<AnySlot, kServerCallTableSlots> slots{};
  std::memcpy(slots.data(), &table, sizeof table);
  return slots;
}

// The program's rule for a filled table: slots 0-11, 14-28, 31-36 and 42
// present; 29 and 30 both present or both absent; the others optional.
[[nodiscard]] bool isServerCallTableAcceptable(const ServerCallTable& table);

// The signature and export name of the entry point.
using QVSGetCallTableFunction = int (*)(ServerCallTable* table);
inline constexpr char kServerCallTableExport[] = "QVSGetCallTable";

// The program's side of the handshake: logs the attempt, zeroes *table,
// calls the entry point and checks its result and the table. 0 when the
// table is accepted; otherwise -1, the rejection logged and *table zeroed,
// so that no part of a rejected table is ever called. A null entry or
// table is a rejection.
int acquireServerCallTable(QVSGetCallTableFunction entry, ServerCallTable* table);

}  // namespace kvn

// Each server plug-in defines this. A null table yields -1 and writes
// nothing; otherwise every implemented slot is written and the result is 0.
// It opens nothing and works before any session exists.
extern "C" __attribute__((visibility("default"))) int QVSGetCallTable(kvn::ServerCallTable* table);
