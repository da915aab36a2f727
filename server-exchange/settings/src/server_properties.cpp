/*
 * ServerProperties holds every setting kept on the configuration message, a message of
 * kConfigMessageClass in the store's kInfoFolderName folder; getConfigMessage finds or creates it
 * on each refresh and commit. refresh reads the settings in a fixed order, lets the IT policy
 * override the signature and save-in-sent settings, and then calls keepAsStored on every listed
 * setting. commit writes the settings back, saves without force and retries on a fresh copy when
 * another program saved in between. The default store is opened once and cached in _store until
 * reset. endDeviceTransaction stamps the policy and promotes pending values to current ones, while
 * discardChanges calls discardChange on each setting.
 */
#include "qvexch/server_properties.h"

#include <cstring>
#include <string>
#include <vector>

#include "kvn/directives.h"
#include "kvn/filter_blob.h"
#include "kvn/server_settings.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/results.h"
#include "qvlog/Log.h"
#include "win/clock.h"
#include "win/systime.h"

namespace qvexch {

using namespace mapi;

namespace {

const std::vector<std::uint8_t> kDefaultFilters = {0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01,
                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Pairs the log line written before a step with the setting that step reads or commits.
struct Step {
  const char* line;
  ServerProperty* setting;
};

// commitSettings' answer when the message was saved elsewhere since it was
// opened: nothing of this commit was stored.
constexpr int kSavedElsewhere = -1;
// The number of getConfigMessage and commitSettings rounds commit tries before it reports the
// mailbox busy.
constexpr int kSaveAttempts = 3;

// The local clock as a FILETIME, used by getServerTime when the probe message has no creation
// time.
win::FILETIME nowFileTime() {
  win::FILETIME ft;
  win::GetSystemTimeAsFileTime(&ft);
  return ft;
}

}  // namespace

bool validateFiltersBlob(const std::uint8_t* data, int length) {
  // A free function, so it can be handed to _filters as its validator.
  return qvconfig::validateFilterBlob(data, length);
}

// _filters is built with kDefaultFilters and validateFiltersBlob; every other setting uses its
// default constructor.
ServerProperties::ServerProperties() : _filters(0x60050102, kDefaultFilters, true, &validateFiltersBlob) {}

std::vector<ServerProperty*> ServerProperties::allSettings() {
  // reset, refresh's keepAsStored and discardChanges walk this list, so a setting missing from it
  // is never reset, kept or discarded. _address is not in the list and is reset on its own.
  return {&_pin,
          &_datasourceid,
          &_userid,
          &_pendingActivationTime,
          &_activationTime,
          &_pendingServerName,
          &_serverName,
          &_pendingServiceUid,
          &_serviceUid,
          &_pendingHrt,
          &_hrt,
          &_etpServerAddress,
          &_serverSettings,
          &_gmeAckData,
          &_otafmUserConfig,
          &_otafmServerSupport,
          &_alpEnabled,
          &_ipppServerEnabled,
          &_ipppUserEnabled,
          &_itPolicy,
          &_pendingKey,
          &_currentKey,
          &_currentKeyDate,
          &_previousKey,
          &_pendingKey2,
          &_currentKey2,
          &_previousKey2,
          &_keyExpirationNotificationEnabled,
          &_filters,
          &_filtersPresent,
          &_redirectInboxOnly,
          &_selectedFoldersTime,
          &_redirectionEnabled,
          &_autoSignature,
          &_overrideAddress,
          &_serviceName,
          &_saveInSentItems,
          &_mailstoreDisplayName,
          &_enableCalendarSync,
          &_serverCapabilities,
          &_desktopDirectives,
          &_deviceCapabilities,
          &_serverStatusRedirectFromSentItems,
          &_serverStatusRedirectFromSentItemsActivationTime};
}

void ServerProperties::reset() {
  for (ServerProperty* s : allSettings()) s->resetToDefault();
  // resetToDefault empties a text's default: the service name keeps its own.
  _serviceName.setDefault(kServiceName);
  // Dropping _store makes the next openStore open the default store again.
  _address.reset();
  _deviceAllowsCalendar = true;
  _store.reset();
}

int ServerProperties::openStore(IMAPISession* session) {
  // Once a store is cached, the session argument is not used.
  if (_store) return kOk;
  return openDefaultStore(session, _store.out());
}

int ServerProperties::getConfigMessage(IMAPISession* session, IMessage** message) {
  if (session == nullptr || message == nullptr) return kMissingArgument;
  *message = nullptr;
  if (int r = openStore(session); r != kOk) return r;
  MapiRef<IMAPIFolder> root;
  // A zero-length entry id opens the store's root folder.
  if (HRESULT hr = _store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown());
      FAILED(hr)) {
    // A store that is damaged or cannot be read is no lost connection.
    return isStoreFailure(hr) ? mapiFailure(hr) : kNoRootFolder;
  }
  MapiRef<IMAPIFolder> info;
  // The root is released as soon as the info folder is open.
  int r = findOrCreateFolder(root.get(), kInfoFolderName, info.out());
  root.reset();
  if (r != kOk) return r;
  MapiRef<IMessage> stats;
  // The stats message is only made to exist and is released at once, but a failure to find or
  // create it still ends the call.
  r = findOrCreateMessageByClass(info.get(), kStatsMessageClass, stats.out());
  if (r != kOk) return r;
  stats.reset();
  return findOrCreateMessageByClass(info.get(), kConfigMessageClass, message);
}

int ServerProperties::refreshMailstoreDisplayName(IMAPISession* session, IMessage* message) {
  if (session == nullptr || message == nullptr) return kMissingArgument;
  if (int r = openStore(session); r != kOk) return r;
  MapiBuffer<SPropValue> name;
  // Reads the store's current display name.
  if (HRESULT hr = HrGetOneProp(_store.get(), PR_DISPLAY_NAME_A, name.out()); FAILED(hr))
    return mapiFailure(hr);
  if (!name) return kMapiFailure;
  if (name->ulPropTag != PR_DISPLAY_NAME_A || name->Value.lpszA == nullptr) return kMapiFailure;
  // refresh comes first, so set replaces the value just read rather than being overwritten by it.
  if (int r = _mailstoreDisplayName.refresh(message); r != kOk) return r;
  return _mailstoreDisplayName.set(name->Value.lpszA);
}

int ServerProperties::getServerTime(IMAPISession* session, win::FILETIME* out) {
  if (session == nullptr || out == nullptr) return kMissingArgument;
  if (int r = openStore(session); r != kOk) return r;
  MapiRef<IMAPIFolder> root;
  if (HRESULT hr = _store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown());
      FAILED(hr)) {
    return mapiFailure(hr);
  }
  MapiRef<IMessage> probe;
  // An unsaved message created in the root gets its PR_CREATION_TIME from the store, which gives
  // the server's clock. The message is never saved and is released on return.
  const HRESULT hr = root->CreateMessage(nullptr, 0, probe.out());
  root.reset();
  if (FAILED(hr)) return mapiFailure(hr);
  MapiBuffer<SPropValue> created;
  // A failed read returns kMapiFailure without being recorded by mapiFailure. A success with
  // another tag falls back to the local clock.
  if (FAILED(HrGetOneProp(probe.get(), PR_CREATION_TIME, created.out()))) return kMapiFailure;
  *out = created && created->ulPropTag == PR_CREATION_TIME ? created->Value.ft : nowFileTime();
  return kOk;
}

int ServerProperties::validateKeysAndDate() const {
  std::uint32_t pin = 0;
  // Only the PIN's status is checked, and the PIN value itself is discarded.
  return _pin.getPIN(&pin);
}

int ServerProperties::refreshSettings(IMAPISession* session, IMessage* message) {
  // Logs the step's line, then refreshes that one setting from the message.
  auto read = [&](const char* line, ServerProperty& s) {
    Log(qvlog::kLogInfo, "%s", line);
    return s.refresh(message);
  };
  // Stops at the first failing step and returns its result, leaving later settings unread.
  auto readAll = [&](std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      if (int r = read(step.line, *step.setting); r != kOk) return r;
    }
    return kOk;
  };
  int r = readAll({{"LM_0317\t_serviceUid.refresh", &_serviceUid},
                   {"LM_0316\t_pendingServiceUid.refresh", &_pendingServiceUid}});
  if (r != kOk) return r;
  // With neither a current nor a pending service uid, nothing else is read, and refresh reports
  // not activated without logging an error.
  if (_serviceUid.isEmpty() && _pendingServiceUid.isEmpty()) return kNotActivated;
  r = readAll({{"LM_0311\tRefreshing the pin.", &_pin},
               {"LM_0312\t_pendingActivationTime.refresh", &_pendingActivationTime},
               {"LM_0313\t_activationTime.refresh", &_activationTime},
               {"LM_0314\t_pendingServerName.refresh", &_pendingServerName},
               {"LM_0315\t_serverName.refresh", &_serverName},
               {"LM_0318\t_pendingHrt.refresh", &_pendingHrt},
               {"LM_0319\t_hrt.refresh", &_hrt},
               {"LM_0320\t_etpServerAddress.refresh", &_etpServerAddress},
               {"LM_0321\t_gmeAckData.refresh", &_gmeAckData},
               {"LM_0322\t_otafmUserConfig.refresh", &_otafmUserConfig},
               {"LM_0323\t_otafmServerSupport.refresh", &_otafmServerSupport},
               {"LM_0324\t_alpEnabled.refresh", &_alpEnabled},
               {"LM_0325\t_ipppServerEnabled.refresh", &_ipppServerEnabled},
               {"LM_0326\t_ipppUserEnabled.refresh", &_ipppUserEnabled},
               {"LM_0327\t_serverStatusRedirectFromSentItems.refresh", &_serverStatusRedirectFromSentItems},
               {"LM_0328\t_itPolicy.refresh", &_itPolicy},
               {"LM_0329\t_pendingKey.refresh", &_pendingKey},
               {"LM_0330\t_currentKey.refresh", &_currentKey},
               {"LM_0331\t_currentKeyDate.refresh", &_currentKeyDate},
               {"LM_0332\t_previousKey.refresh", &_previousKey}});
  if (r != kOk) return r;
  Log(qvlog::kLogInfo, "LM_0333\tvalidateKeysAndDate() in refresh");
  // Runs after the key settings are read and before the filters.
  if ((r = validateKeysAndDate()) != kOk) return r;
  r = readAll({{"LM_0334\t_keyExpirationNotificationEnabled.refresh", &_keyExpirationNotificationEnabled},
               {"LM_0335\t_filters.refresh", &_filters},
               {"LM_0336\t_filtersPresent.refresh", &_filtersPresent}});
  if (r != kOk) return r;
  // After the filters are read, _filtersPresent is set to true whatever was stored.
  if ((r = _filtersPresent.set(true)) != kOk) return r;
  r = readAll({{"LM_0337\t_redirectInboxOnly.refresh", &_redirectInboxOnly},
               {"LM_0338\t_selectedFoldersTime.refresh", &_selectedFoldersTime},
               {"LM_0339\t_redirectionEnabled.refresh", &_redirectionEnabled},
               {"LM_0340\t_autoSignature.refresh", &_autoSignature}});
  if (r != kOk) return r;
  Log(qvlog::kLogInfo, "LM_0341\t_address.refresh");
  if ((r = _address.refresh(session)) != kOk) return r;
  if ((r = read("LM_0342\t_overrideAddress.refresh", _overrideAddress)) != kOk) return r;
  r = read("LM_0343\t_serviceName.refresh", _serviceName);
  // The name is reset to kServiceName even when its refresh failed, and the refresh's error takes
  // precedence over set's.
  if (std::strcmp(_serviceName.value(), kServiceName) != 0) {
    Log(qvlog::kLogInfo, "LM_4001\tThe name of the QV Service will change from %s to Quorvel",
        _serviceName.value());
    const int s = _serviceName.set(kServiceName);
    if (r == kOk) r = s;
  }
  if (r != kOk) return r;
  if ((r = read("LM_0344\t_saveInSentItems.refresh", _saveInSentItems)) != kOk) return r;
  Log(qvlog::kLogInfo, "LM_0345\trefreshMailstoreDisplayName");
  if ((r = refreshMailstoreDisplayName(session, message)) != kOk) return r;
  r = readAll({{"LM_0346\t_enableCalendarSync.refresh", &_enableCalendarSync},
               {"LM_0347\t_serverCapabilities.refresh", &_serverCapabilities},
               {"LM_0412\t_userid.refresh", &_userid}});
  if (r != kOk) return r;
  r = read("LM_0439\t_serverSettings.refresh", _serverSettings);
  // The parser runs even when the refresh failed, on whatever value the setting holds, and the
  // refresh's error is returned afterwards.
  kvn::ServerSettings::instance()->parseServerXml(_serverCapabilities.value(), _serverSettings.value());
  if (r != kOk) return r;
  // The directives follow the same order: read, parse with the length taken by strlen, then return
  // the refresh result.
  r = read("LM_0438\t_desktopDirectives.refresh", _desktopDirectives);
  kvn::DirectivesImpl::instance()->parseDesktopDirectives(_desktopDirectives.value(),
                                                          std::strlen(_desktopDirectives.value()));
  if (r != kOk) return r;
  // _userid is refreshed here a second time, after the key and device settings.
  return readAll({{"LM_0428\t_pendingKey2.refresh", &_pendingKey2},
                  {"LM_0429\t_previousKey2.refresh", &_previousKey2},
                  {"LM_0430\t_currentKey2.refresh", &_currentKey2},
                  {"LM_0436\t_deviceCapabilities.refresh", &_deviceCapabilities},
                  {"LM_0437\t_datasourceid.refresh", &_datasourceid},
                  {"LM_0443\t_userid.refresh", &_userid}});
}

int ServerProperties::applyITPolicy() {
  bool present = false;
  // A policy that carries a signature replaces _autoSignature with it.
  if (int r = _itPolicy.signaturePresent(&present); r != kOk) return r;
  if (present) {
    std::string text;
    // A captureless lambda converts to the plain callback pointer, and ctx carries the std::string
    // to fill.
    const int r = _itPolicy.signature(
        [](void* ctx, const char* t) {
          *static_cast<std::string*>(ctx) = t;
          return 0;
        },
        &text);
    if (r != kOk) return r;
    if (int s = _autoSignature.set(text.c_str()); s != kOk) return s;
  }
  // present is reused: it now tells whether the policy sets save-in-sent, whose value then
  // overrides _saveInSentItems.
  if (int r = _itPolicy.saveInSentPresent(&present); r != kOk) return r;
  if (present) {
    bool value = false;
    if (int r = _itPolicy.saveInSentValue(&value); r != kOk) return r;
    if (int s = _saveInSentItems.set(value); s != kOk) return s;
  }
  return kOk;
}

int ServerProperties::refresh(IMAPISession* session) {
  Log(qvlog::kLogInfo, "LM_0308\tStart of ServerProperties::refresh.");
  if (session == nullptr) {
    Log(qvlog::kLogFailure, "LM_2044\tThere is no MAPI session to refresh.");
    return kMissingArgument;
  }
  Log(qvlog::kLogInfo, "LM_0309\tBefore getConfigMessage.");
  MapiRef<IMessage> message;
  // A failure here ends refresh before any setting is read.
  int r = getConfigMessage(session, message.out());
  Log(qvlog::kLogInfo, "LM_0310\tAfter getConfigMessage.\tqvResult: %d\tconfigMessage: %d", r,
      message ? 1 : 0);
  if (r != kOk) return r;
  r = refreshSettings(session, message.get());
  // The message is released before the policy is applied, because applying it touches only
  // settings in memory.
  message.reset();
  if (r != kOk) {
    // kNotActivated is an expected outcome and is not logged as an error.
    if (r != kNotActivated)
      Log(qvlog::kLogError, "LM_1013\tThere was an error in ServerProperties::refresh.\tqvResult: %d", r);
    return r;
  }
  r = applyITPolicy();
  // What the refresh itself set (the policy's values, the service's name) is
  // part of what it read: a discarded change goes back to it.
  if (r == kOk) {
    for (ServerProperty* s : allSettings()) s->keepAsStored();
  }
  Log(qvlog::kLogInfo, "LM_0388\tEnd of ServerProperties::refresh.\tReturn: %d", r);
  return r;
}

int ServerProperties::commitSettings(IMessage* message, bool serviceNameOnly) {
  // Settings whose commit reports that it wrote to the message; only these are marked saved.
  std::vector<ServerProperty*> written;
  auto write = [&](const char* line, ServerProperty& s) {
    Log(qvlog::kLogInfo, "%s", line);
    bool wrote = false;
    const int r = s.commit(message, &wrote);
    if (wrote) written.push_back(&s);
    return r;
  };
  // The service name is always written first, and serviceNameOnly stops after it.
  int r = write("LM_0380\t_serviceName.commit", _serviceName);
  if (r == kOk && !serviceNameOnly) {
    const Step steps[] = {
        {"LM_0350\tCommitting the pin.", &_pin},
        {"LM_0351\t_pendingActivationTime.commit", &_pendingActivationTime},
        {"LM_0352\t_activationTime.commit", &_activationTime},
        {"LM_0353\t_pendingServerName.commit", &_pendingServerName},
        {"LM_0354\t_serverName.commit", &_serverName},
        {"LM_0355\t_pendingServiceUid.commit", &_pendingServiceUid},
        {"LM_0356\t_serviceUid.commit", &_serviceUid},
        {"LM_0357\t_pendingHrt.commit", &_pendingHrt},
        {"LM_0358\t_hrt.commit", &_hrt},
        {"LM_0359\t_etpServerAddress.commit", &_etpServerAddress},
        {"LM_0360\t_gmeAckData.commit", &_gmeAckData},
        {"LM_0361\t_otafmUserConfig.commit", &_otafmUserConfig},
        {"LM_0362\t_otafmServerSupport.commit", &_otafmServerSupport},
        {"LM_0363\t_alpEnabled.commit", &_alpEnabled},
        {"LM_0364\t_ipppServerEnabled.commit", &_ipppServerEnabled},
        {"LM_0365\t_ipppUserEnabled.commit", &_ipppUserEnabled},
        {"LM_0367\t_itPolicy.commit", &_itPolicy},
        {"LM_0368\t_pendingKey.commit", &_pendingKey},
        {"LM_0369\t_currentKey.commit", &_currentKey},
        {"LM_0370\t_currentKeyDate.commit", &_currentKeyDate},
        {"LM_0371\t_previousKey.commit", &_previousKey},
        {"LM_0372\t_keyExpirationNotificationEnabled.commit", &_keyExpirationNotificationEnabled},
        {"LM_0373\t_filters.commit", &_filters},
        {"LM_0374\t_filtersPresent.commit", &_filtersPresent},
        {"LM_0375\t_redirectInboxOnly.commit", &_redirectInboxOnly},
        {"LM_0376\t_selectedFoldersTime.commit", &_selectedFoldersTime},
        {"LM_0377\t_redirectionEnabled.commit", &_redirectionEnabled},
        {"LM_0378\t_autoSignature.commit", &_autoSignature},
        {"LM_0379\t_overrideAddress.commit", &_overrideAddress},
        {"LM_0381\t_saveInSentItems.commit", &_saveInSentItems},
        {"LM_0382\t_mailstoreDisplayName.commit", &_mailstoreDisplayName},
        {"LM_0383\t_enableCalendarSync.commit", &_enableCalendarSync},
        {"LM_0384\t_deviceCapabilities.commit", &_deviceCapabilities},
        {"LM_0385\t_serverStatusRedirectFromSentItems.commit", &_serverStatusRedirectFromSentItems},
        {"LM_0386\t_serverStatusRedirectFromSentItemsActivationTime.commit",
         &_serverStatusRedirectFromSentItemsActivationTime},
        {"LM_0431\t_pendingKey2.commit", &_pendingKey2},
        {"LM_0432\t_previousKey2.commit", &_previousKey2},
        {"LM_0433\t_currentKey2.commit", &_currentKey2},
    };
    for (const Step& step : steps) {
      // The first failing commit stops the list and returns before any save, so no setting is
      // marked saved.
      if ((r = write(step.line, *step.setting)) != kOk) break;
    }
  }
  if (r != kOk) return r;
  // Not forced: a save over a copy another program saved since it was
  // opened would put back that copy's older values.
  Log(qvlog::kLogInfo, "LM_0390\tconfigMessage->SaveChanges( 0 )");
  const HRESULT hr = message->SaveChanges(0);
  // Returned without mapiFailure, so the conflict is not recorded and commit retries on a fresh
  // copy.
  if (hr == MAPI_E_OBJECT_CHANGED) return kSavedElsewhere;
  if (FAILED(hr)) {
    Log(qvlog::kLogFailure, "LM_2051\tChanges to settings could not be saved.\thResult: %ld",
        static_cast<long>(hr));
    return mapiFailure(hr);
  }
  // Only a saved message makes the written values clean.
  for (ServerProperty* s : written) s->markSaved();
  return kOk;
}

int ServerProperties::commit(IMAPISession* session, bool serviceNameOnly) {
  Log(qvlog::kLogInfo, "LM_0389\tStart of ServerProperties::commit.");
  if (session == nullptr) {
    Log(qvlog::kLogFailure, "LM_2045\tThere is no MAPI session to commit.");
    return kMissingArgument;
  }
  // When the inbox-only setting changed and now reads false, the selected folders time is set from
  // the server's clock before anything is written.
  if (_redirectInboxOnly.isDirty()) {
    bool inboxOnly = true;
    if (int r = _redirectInboxOnly.get(&inboxOnly); r != kOk) {
      Log(qvlog::kLogFailure,
          "LM_2046\tError when checking if mail is only redirected to inbox.\tqvResult: %d", r);
      return r;
    }
    if (!inboxOnly) {
      win::FILETIME now{};
      if (int r = getServerTime(session, &now); r != kOk) {
        Log(qvlog::kLogFailure, "LM_2047\tError when retrieving server time.\tqvResult: %d", r);
        return r;
      }
      if (int r = _selectedFoldersTime.set(&now); r != kOk) {
        Log(qvlog::kLogFailure, "LM_2048\tError when setting selected folders time.\tqvResult: %d", r);
        return r;
      }
    }
  }
  bool allowed = true;
  // A policy that cannot be read counts as allowing calendar sync; only a refusal from the policy
  // or the device turns it off.
  if (_itPolicy.calendarAllowed(&allowed) != kOk) allowed = true;
  if (!allowed || !_deviceAllowsCalendar) {
    if (int r = _enableCalendarSync.set(0); r != kOk) {
      Log(qvlog::kLogFailure, "LM_2050\tError in setting flag for enabling calendar synchronization.");
      return r;
    }
  }
  // Starts as kSavedElsewhere so the loop runs at least once. It stops on success, on any other
  // result, or after kSaveAttempts rounds.
  int r = kSavedElsewhere;
  for (int attempt = 0; r == kSavedElsewhere && attempt < kSaveAttempts; ++attempt) {
    if (attempt > 0) {
      // Saved by another program since it was opened here: the same changes
      // go once more onto a fresh copy, so that neither program's is lost.
      Log(qvlog::kLogInfo, "LM_0441\tThe configuration message changed while it was saved; saving again.");
    }
    Log(qvlog::kLogInfo, "LM_0348\tBefore getConfigMessage.");
    MapiRef<IMessage> message;
    // A new copy of the message is opened each round, so the same pending values are written over
    // what the other program saved.
    r = getConfigMessage(session, message.out());
    Log(qvlog::kLogInfo, "LM_0349\tAfter getConfigMessage.\tqvResult: %d\tconfigMessage: %d", r,
        message ? 1 : 0);
    if (r != kOk) return r;
    r = commitSettings(message.get(), serviceNameOnly);
  }
  if (r == kSavedElsewhere) {
    // Others kept saving it: a busy mailbox, whose failure ends this commit
    // only, with every change still pending.
    Log(qvlog::kLogFailure, "LM_2051\tChanges to settings could not be saved.\thResult: %ld",
        static_cast<long>(MAPI_E_OBJECT_CHANGED));
    // MAPI_E_BUSY is recorded so that lastFailurePasses can report a passing failure unless a
    // lasting one was noted; three kSavedElsewhere results in a row end here.
    r = mapiFailure(MAPI_E_BUSY);
  }
  if (r != kOk)
    Log(qvlog::kLogFailure, "LM_2052\tThere was an error in ServerProperties::commit.\tqvResult: %d", r);
  Log(qvlog::kLogInfo, "LM_0387\tEnd of ServerProperties::commit.\tqvResult: %d", r);
  return r;
}

void ServerProperties::discardChanges() {
  // Calls discardChange on each listed setting; _address is not included.
  for (ServerProperty* s : allSettings()) s->discardChange();
}

int ServerProperties::endDeviceTransaction(bool success) {
  // A failed transaction changes nothing and returns success.
  if (!success) return kOk;
  // The policy stamp comes first, and its failure stops before any pending value is promoted.
  if (int r = _itPolicy.stamp(win::time64()); r != kOk) return r;
  int first = kOk;
  // Keeps the first failure but lets every later step still run.
  auto keep = [&first](int r) {
    if (first == kOk) first = r;
  };
  // A pending activation time that is not the default is copied to the current one, and the
  // pending value is left as it is.
  if (!_pendingActivationTime.isDefault()) keep(_activationTime.copyFrom(_pendingActivationTime));
  if (!_pendingServerName.isEmpty()) {
    keep(_serverName.copyFrom(_pendingServerName));
    keep(_pendingServerName.set(""));
  }
  if (!_pendingServiceUid.isEmpty()) {
    // The uid and hrt are promoted together, and both pending values are cleared.
    keep(_serviceUid.copyFrom(_pendingServiceUid));
    keep(_pendingServiceUid.set(""));
    keep(_hrt.copyFrom(_pendingHrt));
    keep(_pendingHrt.set(""));
  }
  if (_pin.isDirty() && !_otafmUserConfig.isDefault())
    keep(_otafmUserConfig.set(_otafmUserConfig.value() & ~0x10u));
  return first;
}

}  // namespace qvexch
