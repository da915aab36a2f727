// Initialisation, logon and the session: the stores table, opening the
// user's mailbox, the status table, the identity and the address book.
#include <cstring>
#include <mutex>

#include "message.h"
#include "system.h"
#include "win/error.h"

namespace mapi {
namespace detail {
namespace {

// Guards g_initCount. MAPIInitialize raises the count and MAPIUninitialize lowers it, never below
// zero. MAPI counts as initialised while the count is above zero.
std::mutex g_initLock;
int g_initCount = 0;
// The shared file behind the calling thread's last failed logon.
thread_local ULONG tLogonFailedStore = MAPI_LOGON_STORE_NONE;

// The provider identifier in a store's entry id; the mailbox name follows.
constexpr BYTE kStoreEntryProvider[16] = {0x51, 0x56, 0x4D, 0x53, 0x00, 0x01, 0x4D, 0x41,
                                          0x50, 0x49, 0x53, 0x54, 0x4F, 0x52, 0x00, 0x01};
// Every flag OpenMsgStore accepts. Any other bit makes it return MAPI_E_UNKNOWN_FLAGS.
constexpr ULONG kOpenMsgStoreFlags = MDB_NO_DIALOG | MDB_WRITE | MDB_TEMPORARY | MDB_NO_MAIL | MDB_ONLINE |
                                     MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS;

Bytes storeEntryId(const std::string& mailbox) {
  // The layout is four zero bytes, then the 16-byte provider at offset 4, then the mailbox name
  // from offset 20 with no terminator. A mailbox "bob" gives 23 bytes. OpenMsgStore parses the
  // same offsets.
  Bytes out(20 + mailbox.size(), 0);
  std::copy(std::begin(kStoreEntryProvider), std::end(kStoreEntryProvider), out.begin() + 4);
  std::copy(mailbox.begin(), mailbox.end(), out.begin() + 20);
  return out;
}

HRESULT copyBytesOut(const Bytes& bytes, ULONG* size, BYTE** out) {
  void* memory = nullptr;
  // The buffer comes from MAPIAllocateBuffer, so the caller frees it with MAPIFreeBuffer. If the
  // allocation fails, size and out are left as they were.
  if (HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(bytes.size()), &memory)) return hr;
  std::memcpy(memory, bytes.data(), bytes.size());
  *out = static_cast<BYTE*>(memory);
  *size = static_cast<ULONG>(bytes.size());
  return S_OK;
}

}  // namespace

bool mapiInitialized() {
  std::lock_guard guard(g_initLock);
  return g_initCount > 0;
}

namespace {

class Session final : public Object<IMAPISession> {
 public:
  explicit Session(SessionInfo info) : _info(std::move(info)) {}

  HRESULT GetLastError(HRESULT result, ULONG, MAPIERROR** error) override {
    QV_MAPI_CALL("IMAPISession::GetLastError");
    return makeError(result, "IMAPISession", error);
  }

  HRESULT GetMsgStoresTable(ULONG, IMAPITable** table) override {
    QV_MAPI_CALL("IMAPISession::GetMsgStoresTable");
    if (!table) return MAPI_E_INVALID_PARAMETER;
    if (_loggedOff) return MAPI_E_INVALID_OBJECT;
    std::vector<PropMap> rows;
    // The table has a row only when the user has a non-empty mailbox. Otherwise it is empty rather
    // than an error.
    if (auto mailbox = mailboxName()) {
      PropMap row;
      auto put = [&row](Value v) { row[v.id()] = std::move(v); };
      put(Value::ofBytes(PR_ENTRYID, storeEntryId(*mailbox)));
      // The record key is the same bytes as the entry id.
      put(Value::ofBytes(PR_RECORD_KEY, storeEntryId(*mailbox)));
      put(Value::ofText(PR_DISPLAY_NAME_W, u"Mailbox - " + wideOfUtf8(_info.user->displayName)));
      put(Value::ofBool(PR_DEFAULT_STORE, true));
      put(Value::ofLong(PR_RESOURCE_FLAGS, STATUS_DEFAULT_STORE));
      put(Value::ofLong(PR_OBJECT_TYPE, MAPI_STORE));
      put(Value::ofText(PR_PROVIDER_DISPLAY_A, u"Microsoft Exchange Message Store"));
      rows.push_back(std::move(row));
    }
    *table = newTable("IMAPITable", std::move(rows), {PR_ENTRYID, PR_DISPLAY_NAME_A, PR_DEFAULT_STORE});
    return S_OK;
  }

  HRESULT OpenMsgStore(ULONG_PTR, ULONG size, const BYTE* entryId, const IID* iid, ULONG flags,
                       IMsgStore** store) override {
    QV_MAPI_CALL("IMAPISession::OpenMsgStore");
    // At least one byte of name must follow the 20-byte header. The first four bytes are never
    // checked.
    if (!store || !entryId || size <= 20) return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    if (_loggedOff) return MAPI_E_INVALID_OBJECT;
    if (flags & ~kOpenMsgStoreFlags) return MAPI_E_UNKNOWN_FLAGS;
    if (std::memcmp(entryId + 4, kStoreEntryProvider, 16) != 0) return MAPI_E_INVALID_ENTRYID;
    const std::string name(reinterpret_cast<const char*>(entryId + 20), size - 20);
    // Only the profile's own mailbox is offered.
    auto mine = mailboxName();
    // The name is compared byte for byte, so case matters here, unlike the distinguished-name
    // checks in OpenEntry.
    if (!mine || *mine != name) return MAPI_E_NOT_FOUND;
    auto file = mailboxFile(data::dataFolder(), name);
    if (!file) return MAPI_E_INVALID_ENTRYID;
    StoreContext context;
    // A mailbox that is not there is the server's that cannot be reached; one
    // that cannot be read says why.
    if (HRESULT hr = Mailbox::open(*file, &context.box))
      return hr == MAPI_E_NOT_FOUND ? MAPI_E_NETWORK_ERROR : hr;
    // Either MDB_WRITE or MAPI_BEST_ACCESS makes the store writable. Without both, the store is
    // read-only.
    context.writable = (flags & (MDB_WRITE | MAPI_BEST_ACCESS)) != 0;
    context.storeEntryId = storeEntryId(name);
    IMsgStore* opened = nullptr;
    if (HRESULT hr = newStore(std::move(context), &opened)) return hr;
    IUnknown* out = nullptr;
    // *store receives whatever handOut put in out, and handOut's result is passed on unchanged.
    HRESULT hr = handOut(opened, iid, &out);
    *store = static_cast<IMsgStore*>(out);
    return hr;
  }

  HRESULT OpenAddressBook(ULONG_PTR, const IID* iid, ULONG, IAddrBook** book) override {
    QV_MAPI_CALL("IMAPISession::OpenAddressBook");
    if (!book) return MAPI_E_INVALID_PARAMETER;
    *book = nullptr;
    if (_loggedOff) return MAPI_E_INVALID_OBJECT;
    IUnknown* out = nullptr;
    HRESULT hr = handOut(newAddressBook(), iid, &out);
    *book = static_cast<IAddrBook*>(out);
    return hr;
  }

  HRESULT GetStatusTable(ULONG, IMAPITable** table) override {
    QV_MAPI_CALL("IMAPISession::GetStatusTable");
    if (!table) return MAPI_E_INVALID_PARAMETER;
    if (_loggedOff) return MAPI_E_INVALID_OBJECT;
    std::vector<PropMap> rows;
    // Each call appends a row and returns a pointer into rows. That pointer must be used before
    // the next call, because a later push_back may reallocate and leave it dangling. This is why
    // the store row's flags are set before the next row is added.
    auto row = [&rows](ULONG type, const std::u16string& name) {
      PropMap r;
      r[PROP_ID(PR_RESOURCE_TYPE)] = Value::ofLong(PR_RESOURCE_TYPE, type);
      r[PROP_ID(PR_DISPLAY_NAME_W)] = Value::ofText(PR_DISPLAY_NAME_W, name);
      r[PROP_ID(PR_STATUS_CODE)] = Value::ofLong(PR_STATUS_CODE, 1);
      r[PROP_ID(PR_OBJECT_TYPE)] = Value::ofLong(PR_OBJECT_TYPE, MAPI_STATUS);
      rows.push_back(std::move(r));
      return &rows.back();
    };
    // The subsystem row is always present. The store, address-book and transport rows appear only
    // when the profile resolved to a user.
    row(MAPI_SUBSYSTEM, wideOfUtf8(_info.profile));
    if (_info.user) {
      PropMap* store = row(MAPI_STORE_PROVIDER, u"Mailbox - " + wideOfUtf8(_info.user->displayName));
      (*store)[PROP_ID(PR_RESOURCE_FLAGS)] = Value::ofLong(PR_RESOURCE_FLAGS, STATUS_DEFAULT_STORE);
      row(MAPI_AB_PROVIDER, u"Microsoft Exchange Address Book");
      PropMap* transport = row(MAPI_TRANSPORT_PROVIDER, u"Microsoft Exchange Transport");
      (*transport)[PROP_ID(PR_MDB_PROVIDER)] = Value::ofBytes(
          PR_MDB_PROVIDER,
          Bytes(std::begin(pbExchangeProviderXportGuid.ab), std::end(pbExchangeProviderXportGuid.ab)));
      (*transport)[PROP_ID(PR_IDENTITY_ENTRYID)] =
          Value::ofBytes(PR_IDENTITY_ENTRYID, abEntryId(_info.user->distinguishedName));
      (*transport)[PROP_ID(PR_IDENTITY_DISPLAY_A)] =
          Value::ofText(PR_IDENTITY_DISPLAY_A, wideOfUtf8(_info.user->displayName));
    }
    *table = newTable("IMAPITable", std::move(rows), {PR_RESOURCE_TYPE, PR_DISPLAY_NAME_A, PR_STATUS_CODE});
    return S_OK;
  }

  HRESULT OpenEntry(ULONG size, const BYTE* entryId, const IID* iid, ULONG, ULONG* objectType,
                    IUnknown** object) override {
    QV_MAPI_CALL("IMAPISession::OpenEntry");
    if (!object) return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    if (_loggedOff) return MAPI_E_INVALID_OBJECT;
    auto dn = dnOfAbEntryId(size, entryId);
    if (!dn) return MAPI_E_INVALID_ENTRYID;
    HRESULT status = S_OK;
    // The directory is obtained from _directory on demand. If none comes back and status is
    // MAPI_E_NOT_FOUND, user stays empty and the call ends in MAPI_E_NOT_FOUND below.
    Database* directory = _directory.get(&status);
    std::optional<data::User> user;
    if (directory) status = findUser(*directory, *dn, &user);
    if (status != S_OK && status != MAPI_E_NOT_FOUND) return status;
    // The found user's distinguished name must equal the requested one, ignoring case. A lookup
    // that returns a different entry is treated as not found.
    if (!user || !equalNoCase(wideOfUtf8(user->distinguishedName), wideOfUtf8(*dn))) return MAPI_E_NOT_FOUND;
    if (iid && !(*iid == IID_IMailUser) && !(*iid == IID_IMAPIProp) && !(*iid == win::IID_IUnknown)) {
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    // Any display type other than DT_MAILUSER is reported as a distribution list.
    if (objectType) *objectType = user->displayType == DT_MAILUSER ? MAPI_MAILUSER : MAPI_DISTLIST;
    return handOut(newMailUser(userProps(*user)), iid, object);
  }

  HRESULT CompareEntryIDs(ULONG size1, const BYTE* entryId1, ULONG size2, const BYTE* entryId2, ULONG,
                          ULONG* result) override {
    QV_MAPI_CALL("IMAPISession::CompareEntryIDs");
    if (!result || (size1 && !entryId1) || (size2 && !entryId2)) return MAPI_E_INVALID_PARAMETER;
    auto a = dnOfAbEntryId(size1, entryId1);
    auto b = dnOfAbEntryId(size2, entryId2);
    // Two address-book ids compare by distinguished name, ignoring case. Anything else compares
    // byte for byte, and two empty ids count as different. This method makes no logoff check.
    if (a && b) {
      *result = equalNoCase(wideOfUtf8(*a), wideOfUtf8(*b)) ? 1 : 0;
    } else {
      *result = size1 == size2 && size1 && std::memcmp(entryId1, entryId2, size1) == 0 ? 1 : 0;
    }
    return S_OK;
  }

  HRESULT QueryIdentity(ULONG* entryIdSize, BYTE** entryId) override {
    QV_MAPI_CALL("IMAPISession::QueryIdentity");
    if (!entryIdSize || !entryId) return MAPI_E_INVALID_PARAMETER;
    *entryId = nullptr;
    *entryIdSize = 0;
    if (_loggedOff) return MAPI_E_INVALID_OBJECT;
    // A profile without an Exchange user has no identity.
    if (!_info.user) return MAPI_E_NOT_FOUND;
    return copyBytesOut(abEntryId(_info.user->distinguishedName), entryIdSize, entryId);
  }

  HRESULT Logoff(ULONG_PTR, ULONG, ULONG) override {
    QV_MAPI_CALL("IMAPISession::Logoff");
    // This only marks the session and releases nothing. Later calls that check _loggedOff fail
    // with MAPI_E_INVALID_OBJECT, while CompareEntryIDs and GetLastError still work.
    _loggedOff = true;
    return S_OK;
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override { return iid == IID_IMAPISession; }

 private:
  [[nodiscard]] std::optional<std::string> mailboxName() const {
    // An empty mailbox string is treated as no mailbox.
    if (!_info.user || _info.user->mailbox.empty()) return std::nullopt;
    return _info.user->mailbox;
  }

  SessionInfo _info;
  bool _loggedOff = false;
  KeptDirectory _directory;
};

// The user a profile's Exchange service is configured for. Profiles or a
// directory that cannot be read fail with why, not as an unknown profile;
// *directoryFailed tells the directory's failure from the profiles'.
HRESULT resolveProfile(Database& profiles, const std::string& profile, SessionInfo* info,
                       bool* directoryFailed) {
  const auto folder = data::dataFolder();
  std::optional<Profile> found;
  // Read failures in the profiles pass up as they are. Only a profile that is not there becomes
  // MAPI_E_LOGON_FAILED.
  if (HRESULT hr = findProfile(profiles, profile, &found)) return hr;
  if (!found) return MAPI_E_LOGON_FAILED;
  info->profile = found->name;
  std::vector<Service> services;
  if (HRESULT hr = servicesOf(profiles, found->name, &services)) return hr;
  for (const Service& service : services) {
    // Only the first MSEMS service decides the result, because the loop returns inside its body.
    if (service.service != "MSEMS") continue;
    PropMap config;
    if (HRESULT hr = sectionProps(profiles, found->name, service.uid, &config)) return hr;
    auto name = config.find(PROP_ID(PR_PROFILE_UNRESOLVED_NAME));
    auto server = config.find(PROP_ID(PR_PROFILE_UNRESOLVED_SERVER));
    // Without a configured user name the service counts as unconfigured. The server entry is
    // optional.
    if (name == config.end()) return MAPI_E_UNCONFIGURED;
    HRESULT status = S_OK;
    // A missing directory (none returned, with MAPI_E_NOT_FOUND) is not a failure here. It leaves
    // user empty, and the call then returns MAPI_E_LOGON_FAILED.
    auto directory = openDirectory(folder, false, nullptr, &status);
    std::optional<data::User> user;
    if (directory) status = findUser(*directory, utf8Of(name->second.text), &user);
    if (status != S_OK && status != MAPI_E_NOT_FOUND) {
      *directoryFailed = true;
      return status;
    }
    if (!user) return MAPI_E_LOGON_FAILED;
    // The configured server must be the user's home server.
    if (server != config.end() && !server->second.text.empty() &&
        !equalNoCase(server->second.text, wideOfUtf8(user->homeServer))) {
      return MAPI_E_NETWORK_ERROR;
    }
    info->user = std::move(*user);
    return S_OK;
  }
  return S_OK;  // a profile without an Exchange service has no stores
}

}  // namespace
}  // namespace detail

using namespace detail;

HRESULT MAPIInitialize(const MAPIINIT_0*) {
  QV_MAPI_CALL("MAPIInitialize");
  std::lock_guard guard(g_initLock);
  ++g_initCount;
  return S_OK;
}

void MAPIUninitialize() {
  // When enterCall returns true, the count is left unchanged.
  if (enterCall("MAPIUninitialize")) return;
  std::lock_guard guard(g_initLock);
  if (g_initCount > 0) --g_initCount;
}

HRESULT MAPILogonEx(ULONG_PTR uiParam, const char* profileName, const char*, ULONG flags,
                    IMAPISession** session) {
  QV_MAPI_CALL("MAPILogonEx");
  if (!session) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  if (!mapiInitialized()) return MAPI_E_NOT_INITIALIZED;
  // A store that cannot be read is a failure of its own: the caller's log
  // names it through the thread's last error (and MAPILogonFailedStore
  // which file it was), and no empty profile list is offered in its place.
  tLogonFailedStore = MAPI_LOGON_STORE_NONE;
  // Sets the thread's last system error from status and records which store failed, the profiles
  // by default. It returns status so that callers can write return failed(hr).
  auto failed = [](HRESULT status, ULONG store = MAPI_LOGON_STORE_PROFILES) {
    win::SetLastError(systemErrorOf(status));
    tLogonFailedStore = store;
    return status;
  };
  // Without MAPI_UNICODE the name is in the ANSI code page.
  std::string name = utf8OfAnsi(profileName);
  HRESULT status = S_OK;
  auto profiles = openProfiles(data::dataFolder(), false, nullptr, &status);
  // A profiles file that does not exist counts as an empty profile list. Any other failure to open
  // it is reported.
  if (!profiles && status != MAPI_E_NOT_FOUND) return failed(status);
  std::vector<Profile> known;
  if (profiles) {
    if (HRESULT hr = allProfiles(*profiles, &known)) return failed(hr);
  }
  bool exists = false;
  // The name is matched ignoring case, but name keeps the caller's spelling, and resolveProfile
  // looks it up again.
  for (const Profile& p : known) exists = exists || equalNoCase(wideOfUtf8(p.name), wideOfUtf8(name));
  if (!exists) {
    if (name.empty() && (flags & MAPI_USE_DEFAULT)) {
      // If several profiles are marked default, the last one in the list wins.
      for (const Profile& p : known) {
        if (p.isDefault) name = p.name, exists = true;
      }
    }
    if (!exists) {
      // Without MAPI_LOGON_UI, an unknown name fails at once. With it, the user picks from the
      // known names, and cancelling gives MAPI_E_USER_CANCEL.
      if (!(flags & MAPI_LOGON_UI)) return MAPI_E_LOGON_FAILED;
      std::vector<std::string> names;
      names.reserve(known.size());
      for (const Profile& p : known) names.push_back(p.name);
      auto chosen = chooseProfile(uiParam, names);
      if (!chosen) return MAPI_E_USER_CANCEL;
      name = *chosen;
    }
  }
  // With no profiles file, even a name chosen in the dialog cannot be resolved.
  if (!profiles) return MAPI_E_LOGON_FAILED;
  SessionInfo info;
  bool directoryFailed = false;
  if (HRESULT hr = resolveProfile(*profiles, name, &info, &directoryFailed)) {
    // These outcomes concern the profile, not a store that could not be read. So neither the last
    // error nor the failed store is set, and MAPILogonFailedStore stays at none.
    if (hr == MAPI_E_LOGON_FAILED || hr == MAPI_E_UNCONFIGURED || hr == MAPI_E_NETWORK_ERROR) return hr;
    return failed(hr, directoryFailed ? MAPI_LOGON_STORE_DIRECTORY : MAPI_LOGON_STORE_PROFILES);
  }
  *session = newSession(std::move(info));
  return S_OK;
}

IMAPISession* detail::newSession(SessionInfo info) { return new Session(std::move(info)); }

// Returns the calling thread's value from its most recent MAPILogonEx. Logons on other threads do
// not change it.
ULONG MAPILogonFailedStore() { return detail::tLogonFailedStore; }

}  // namespace mapi
