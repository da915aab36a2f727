// Slots 0 and 1: MAPI logon and logoff around the facade.
#include <string>

#include "exchange.h"
#include "kvn/text_convert.h"
#include "plugin_slots.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/results.h"
#include "qvlog/Log.h"
#include "qvlog/RegistryKey.h"
#include "store_failure.h"
#include "win/codepage.h"
#include "win/module.h"

namespace qvexch::plugin {

using namespace mapi;

namespace {

constexpr const char* kProfileKey = "Software\\Korvane\\QVConfig\\Servers\\Exchange";
constexpr const char* kProfileValue = "ProfileName";
// Characters of a profile name, its terminator included.
constexpr int kProfileNameSize = 64;

IMAPISession* gSession = nullptr;
win::HWND gParent = nullptr;
win::HMODULE gLocaleModule = nullptr;
// Only the first logon of the process uses the remembered profile.
bool gFirstLogon = true;

win::HMODULE ownModule() { return win::ModuleFromAddress(reinterpret_cast<const void*>(&ownModule)); }

void logoffAndRelease(win::HWND parent, ULONG flags) {
  gSession->Logoff(reinterpret_cast<ULONG_PTR>(parent), flags, 0);
  gSession->Release();
  gSession = nullptr;
  gParent = nullptr;
  MAPIUninitialize();
}

}  // namespace

win::HMODULE localeModule() { return gLocaleModule; }
win::HWND sessionParent() { return gParent; }
IMAPISession* currentSession() { return gSession; }
win::HMODULE pluginModule() { return ownModule(); }

void resetLogonStateForTests() { gFirstLogon = true; }

int sessionBegin(win::HWND parent, kvn::LocaleModuleCallback loadLocale, const char* defaultSignature) {
  if (parent == nullptr || loadLocale == nullptr) return kvn::kSessionBeginNullArgument;
  if (gSession != nullptr) return kvn::kSessionBeginAlreadyOpen;
  gLocaleModule = loadLocale(ownModule());
  if (gLocaleModule == nullptr) return kvn::kSessionBeginNoLocale;
  MAPIINIT_0 init;
  init.ulFlags = MAPI_MULTITHREAD_NOTIFICATIONS;
  if (FAILED(MAPIInitialize(&init))) return kvn::kSessionBeginRefused;

  std::string profile;
  qvlog::RegistryKey key(true, kProfileKey);
  bool missing = true;
  // Read whole: a name the ANSI code page cannot hold would reach MAPI with
  // '?'s, which might name another profile; MAPI asks instead.
  const std::u16string stored = key.readStringW(kProfileValue, u"", &missing);
  if (stored.size() < static_cast<std::size_t>(kProfileNameSize) &&
      !kvn::wideToMultiByteExactly(stored.c_str(), -1, profile, win::CP_ACP)) {
    profile.clear();
  }
  const bool storedEmpty = !missing && stored.empty();
  if (!gFirstLogon) profile.clear();
  gFirstLogon = false;

  ULONG flags = MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_EXTENDED;
  if (!profile.empty()) flags |= MAPI_EXPLICIT_PROFILE;
  Log(qvlog::kLogInfo, "LM_0414\tAttempting to logon to MAPI.\tProfile: %s", profile.c_str());
  const HRESULT hr = MAPILogonEx(reinterpret_cast<ULONG_PTR>(parent),
                                 profile.empty() ? nullptr : profile.c_str(), nullptr, flags, &gSession);
  if (FAILED(hr)) {
    gSession = nullptr;
    Log(qvlog::kLogFailure, "LM_0416\tFailed to login to MAPI.\tError: %s\tHRESULT: %d",
        lastErrorText().c_str(), static_cast<int>(hr));
    // Profiles that cannot be read are never an empty choice. The logon
    // also reads the directory, which is named as itself.
    const bool directory = MAPILogonFailedStore() == MAPI_LOGON_STORE_DIRECTORY;
    (void)reportStoreFailure(parent, directory ? MailStore::Directory : MailStore::Profiles, hr);
    MAPIUninitialize();
    return hr == MAPI_E_USER_CANCEL ? kvn::kSessionBeginCancelled : kvn::kSessionBeginRefused;
  }

  gParent = parent;
  Log(qvlog::kLogInfo, "LM_0417\tBeginning Exchange initialization.");
  Exchange* facade = Exchange::getInstance();
  int result = -1;
  if (!facade->isInitialised()) {
    result = facade->init(gSession, defaultSignature);
    if (result != 0) facade->reset();
  }
  if (result != 0) {
    Log(qvlog::kLogFailure, "LM_0419\tExchange initialization failed.\tResult: %d", result);
    logoffAndRelease(parent, MAPI_LOGOFF_UI);
    return kvn::kSessionBeginRefused;
  }
  Log(qvlog::kLogInfo, "LM_0418\tSuccessful Exchange initialization.");

  {
    MapiRef<IMsgStore> store;
    clearStoreFailure();
    if (openDefaultStore(gSession, store.out()) != kOk) {
      (void)reportStoreFailure(parent, MailStore::Mailbox, lastStoreFailure());
      facade->reset();
      logoffAndRelease(parent, MAPI_LOGOFF_UI);
      return kvn::kSessionBeginRetry;
    }
  }

  // Remember the profile in use, unless the user keeps the value empty to
  // be asked every time. A name the ANSI code page cannot hold is never
  // stored with '?'s: the registry keeps what it holds.
  if (!storedEmpty) {
    std::string current(static_cast<std::size_t>(kProfileNameSize) * win::MaxCharSize(), '\0');
    const int found = getCurrentProfileName(gSession, current.data(), kProfileNameSize);
    if (found != kProfileNameNotHeld) {
      if (found != 0) current[0] = '\0';
      key.writeString(kProfileValue, current.c_str());
    }
  }
  return 0;
}

int sessionEnd(win::HWND parent) {
  if (gSession == nullptr) return 0;
  Exchange::getInstance()->reset();
  logoffAndRelease(parent, parent != nullptr ? MAPI_LOGOFF_UI : 0);
  return 0;
}

}  // namespace qvexch::plugin
