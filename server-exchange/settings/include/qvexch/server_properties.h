// The in-memory image of the hidden configuration message (folder
// "QuorvelHandheldInfo", class "KVN.Quorvel.Handheld.Config"): every
// handheld setting, read at once by refresh, changed by the call-table
// slots and written back by commit, which writes only what changed and
// saves the message once.
#pragma once

#include <cstdint>
#include <vector>

#include "mapi/mapi.h"
#include "qvexch/address_property.h"
#include "qvexch/it_policy.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/server_property.h"

namespace qvexch {

inline constexpr const char* kInfoFolderName = "QuorvelHandheldInfo";
inline constexpr const char* kConfigMessageClass = "KVN.Quorvel.Handheld.Config";
inline constexpr const char* kStatsMessageClass = "KVN.Quorvel.Handheld.Stats";
inline constexpr const char* kServiceName = "Quorvel";

// The filters' check: the shared filter-set validator.
[[nodiscard]] bool validateFiltersBlob(const std::uint8_t* data, int length);

class ServerProperties {
 public:
  ServerProperties();

  // 0; 1 null session; 3 MAPI failure; 100 no service uid; 200 no root
  // folder; or a setting's result.
  int refresh(mapi::IMAPISession* session);
  int commit(mapi::IMAPISession* session, bool serviceNameOnly);
  int endDeviceTransaction(bool success);
  int setPIN(std::uint32_t pin) { return _pin.set(pin); }
  // Every setting back to what the last refresh or save left it: the changes
  // since then are dropped.
  void discardChanges();
  // Back to the just-constructed state (store released).
  void reset();

  int getConfigMessage(mapi::IMAPISession* session, mapi::IMessage** message);
  int refreshMailstoreDisplayName(mapi::IMAPISession* session, mapi::IMessage* message);
  int getServerTime(mapi::IMAPISession* session, win::FILETIME* out);
  int validateKeysAndDate() const;

  // The settings, in the message's order.
  ServerPropertyPin _pin{0x60100102};
  ServerPropertyString _datasourceid{0x6082001E, "", false};
  ServerPropertyInteger _userid{0x60850003, 0, false};
  ServerPropertyFileTime _pendingActivationTime{0x60280040, false};
  ServerPropertyFileTime _activationTime{0x60270040, false};
  ServerPropertyString _pendingServerName{0x601A001E, "", true};
  ServerPropertyString _serverName{0x600C001E, "", true};
  ServerPropertyString _pendingServiceUid{0x601B001E, "", true};
  ServerPropertyString _serviceUid{0x6015001E, "", true};
  ServerPropertyString _pendingHrt{0x602A001E, "", true};
  ServerPropertyString _hrt{0x6029001E, "", true};
  ServerPropertyString _etpServerAddress{0x6009001E, "", true};
  ServerPropertyString _serverSettings{0x6084001E, "", false};
  ServerPropertyBinary _gmeAckData{0x60370102, {}, false};
  ServerPropertyInteger _otafmUserConfig{0x60260003, 0, false};
  ServerPropertyInteger _otafmServerSupport{0x603F0003, 0, false};
  ServerPropertyBoolean _alpEnabled{0x60380003, false, false, true};
  ServerPropertyBoolean _ipppServerEnabled{0x602E0003, false, false, true};
  ServerPropertyBoolean _ipppUserEnabled{0x602D0003, false, false, true};
  ServerPropertyITPolicy _itPolicy{0x60300102};
  ServerPropertyKey _pendingKey{0x60020102};
  ServerPropertyKey _currentKey{0x60030102};
  ServerPropertyInteger _currentKeyDate{0x600B0003, 0, true};
  ServerPropertyKey _previousKey{0x60040102};
  ServerPropertyKey _pendingKey2{0x60900102};
  ServerPropertyKey _currentKey2{0x60910102};
  ServerPropertyKey _previousKey2{0x60920102};
  ServerPropertyBoolean _keyExpirationNotificationEnabled{0x600A0003, true, false, true};
  ServerPropertyBinary _filters;
  ServerPropertyBoolean _filtersPresent{0x60140003, true, false, true};
  ServerPropertyBoolean _redirectInboxOnly{0x60220003, true, true, true};
  ServerPropertyFileTime _selectedFoldersTime{0x60250040, true};
  ServerPropertyBoolean _redirectionEnabled{0x60060003, true, false, true};
  ServerPropertyString _autoSignature{0x601D001E, "", true};
  ServerPropertyAddress _address;
  ServerPropertyString _overrideAddress{0x6016001E, "", true};
  ServerPropertyString _serviceName{0x601C001E, kServiceName, true};
  ServerPropertyBoolean _saveInSentItems{0x60210003, true, true, true};
  ServerPropertyString _mailstoreDisplayName{0x6041001E, "", true};
  ServerPropertyInteger _enableCalendarSync{0x60230003, 3, true};
  bool _deviceAllowsCalendar = true;
  ServerPropertyString _serverCapabilities{0x6083001E, "", false};
  ServerPropertyString _desktopDirectives{0x6086001E, "", false};
  ServerPropertyDeviceCapabilities _deviceCapabilities{0x60810102, {0x00}, true};
  ServerPropertyInteger _serverStatusRedirectFromSentItems{0x60700003, 0, true};
  ServerPropertyFileTime _serverStatusRedirectFromSentItemsActivationTime{0x60710040, false};

 private:
  // Every ServerProperty member (the address, read from the directory, is none).
  std::vector<ServerProperty*> allSettings();
  int openStore(mapi::IMAPISession* session);
  int refreshSettings(mapi::IMAPISession* session, mapi::IMessage* message);
  int applyITPolicy();
  int commitSettings(mapi::IMessage* message, bool serviceNameOnly);

  MapiRef<mapi::IMsgStore> _store;
};

}  // namespace qvexch
