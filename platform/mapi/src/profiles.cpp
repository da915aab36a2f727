// Profile administration: the profile table, creating and deleting
// profiles, their message services and profile sections. Changes are
// written at once (a profile section's SetProps too).
#include <openssl/rand.h>

#include "objects.h"
#include "system.h"
#include "win/codepage.h"

namespace mapi::detail {
namespace {

// The most characters of a profile name.
constexpr std::size_t kProfileNameChars = 64;

// A MAPIUID as its 16 raw bytes, the form in which services and sections are bound as keys below.
Bytes uidBytes(const MAPIUID* uid) { return Bytes(uid->ab, uid->ab + 16); }

// The profiles, opened to be read or changed: nullptr with why it failed.
std::unique_ptr<Database> profilesDb(HRESULT* status) {
  // Passes false where CreateProfile passes true. Callers differ on MAPI_E_NOT_FOUND: the profile
  // table and a section take it as no profiles, and the others return it.
  return openProfiles(data::dataFolder(), false, nullptr, status);
}

class ProfileSection final : public PropObject<IMAPIProp> {
 public:
  // writable is passed on to PropObject and decides whether the section accepts changes.
  ProfileSection(std::string profile, Bytes uid, bool writable)
      : PropObject("IProfSect", writable), _profile(std::move(profile)), _uid(std::move(uid)) {}

  // Reads the section's values; a section of no profiles file yet has none.
  HRESULT load() {
    HRESULT status = S_OK;
    auto db = profilesDb(&status);
    // No profiles file yet leaves _props empty and still succeeds, so a section can be opened
    // before anything is written.
    if (!db) return status == MAPI_E_NOT_FOUND ? S_OK : status;
    return sectionProps(*db, _profile, _uid, &_props);
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override {
    return iid == IID_IProfSect || iid == IID_IMAPIProp;
  }
  // PR_OBJECT_TYPE is added to the copy on each call and never kept in _props, so changed() never
  // writes it; isComputed marks it as not the caller's to set.
  HRESULT visibleProps(PropMap* out) override {
    *out = _props;
    (*out)[PROP_ID(PR_OBJECT_TYPE)] = Value::ofLong(PR_OBJECT_TYPE, MAPI_PROFSECT);
    return S_OK;
  }
  [[nodiscard]] bool isComputed(ULONG id) const override { return id == PROP_ID(PR_OBJECT_TYPE); }
  // Rewrites the whole section: it deletes every row of this profile and uid, then inserts each
  // value in _props, all in one transaction. Once a step fails, ok stays false, the && skips the
  // remaining inserts and the commit is not attempted.
  HRESULT changed() override {
    HRESULT status = S_OK;
    auto db = profilesDb(&status);
    if (!db) return status;
    Transaction tx(*db);
    // A transaction that cannot begin is reported as busy, before anything is deleted.
    if (!tx.began()) return MAPI_E_BUSY;
    Statement clear(db->handle(), "DELETE FROM sections WHERE profile = ? AND uid = ?");
    clear.bind(1, _profile).bind(2, _uid);
    bool ok = clear.run();
    for (const auto& [id, value] : _props) ok = ok && putSectionProp(*db, _profile, _uid, value);
    return ok && tx.commit() ? S_OK : MAPI_E_DISK_ERROR;
  }

 private:
  std::string _profile;
  Bytes _uid;
};

class ServiceAdmin final : public Object<IMsgServiceAdmin> {
 public:
  explicit ServiceAdmin(std::string profile) : _profile(std::move(profile)) {}

  HRESULT GetLastError(HRESULT result, ULONG, MAPIERROR** error) override {
    QV_MAPI_CALL("IMsgServiceAdmin::GetLastError");
    return makeError(result, "IMsgServiceAdmin", error);
  }

  HRESULT GetMsgServiceTable(ULONG, IMAPITable** table) override {
    QV_MAPI_CALL("IMsgServiceAdmin::GetMsgServiceTable");
    if (!table) return MAPI_E_INVALID_PARAMETER;
    HRESULT status = S_OK;
    auto db = profilesDb(&status);
    if (!db) return status;
    std::vector<Service> services;
    if (HRESULT hr = servicesOf(*db, _profile, &services)) return hr;
    std::vector<PropMap> rows;
    for (const Service& service : services) {
      // One row per service of the profile, keyed by property id, with the names converted from
      // the UTF-8 kept in the database.
      PropMap row;
      row[PROP_ID(PR_SERVICE_NAME_A)] = Value::ofText(PR_SERVICE_NAME_A, wideOfUtf8(service.service));
      row[PROP_ID(PR_DISPLAY_NAME_W)] = Value::ofText(PR_DISPLAY_NAME_W, wideOfUtf8(service.displayName));
      row[PROP_ID(PR_SERVICE_UID)] = Value::ofBytes(PR_SERVICE_UID, service.uid);
      row[PROP_ID(PR_RESOURCE_FLAGS)] = Value::ofLong(PR_RESOURCE_FLAGS, 0);
      rows.push_back(std::move(row));
    }
    *table = newTable("IMAPITable", std::move(rows), {PR_SERVICE_NAME_A, PR_DISPLAY_NAME_A, PR_SERVICE_UID});
    return S_OK;
  }

  HRESULT CreateMsgService(const char* service, const char* displayName, ULONG_PTR, ULONG) override {
    QV_MAPI_CALL("IMsgServiceAdmin::CreateMsgService");
    if (!service || !*service) return MAPI_E_INVALID_PARAMETER;
    HRESULT status = S_OK;
    auto db = profilesDb(&status);
    if (!db) return status;
    // A fresh random 16-byte uid for each service. RAND_bytes answers 1 on success, and anything
    // else fails the call before a row is written.
    Bytes uid(16);
    if (RAND_bytes(uid.data(), 16) != 1) return MAPI_E_CALL_FAILED;
    Statement put(db->handle(),
                  "INSERT INTO services(uid, profile, service, display_name) VALUES(?, ?, ?, ?)");
    put.bind(1, uid).bind(2, _profile).bind(3, utf8OfAnsi(service));
    // Without a display name, the service name is used for it too.
    put.bind(4, utf8OfAnsi(displayName ? displayName : service));
    return put.run() ? S_OK : MAPI_E_DISK_ERROR;
  }

  HRESULT DeleteMsgService(const MAPIUID* uid) override {
    QV_MAPI_CALL("IMsgServiceAdmin::DeleteMsgService");
    if (!uid) return MAPI_E_INVALID_PARAMETER;
    HRESULT status = S_OK;
    auto db = profilesDb(&status);
    if (!db) return status;
    // The service row and its profile sections share the uid and profile key. The sections are
    // deleted only after the service row's delete succeeds, because of the && below.
    Statement drop(db->handle(), "DELETE FROM services WHERE uid = ? AND profile = ?");
    drop.bind(1, uidBytes(uid)).bind(2, _profile);
    Statement sections(db->handle(), "DELETE FROM sections WHERE uid = ? AND profile = ?");
    sections.bind(1, uidBytes(uid)).bind(2, _profile);
    return drop.run() && sections.run() ? S_OK : MAPI_E_DISK_ERROR;
  }

  HRESULT ConfigureMsgService(const MAPIUID* uid, ULONG_PTR, ULONG, ULONG count,
                              const SPropValue* props) override {
    QV_MAPI_CALL("IMsgServiceAdmin::ConfigureMsgService");
    // A count of zero may come with null props; any other count needs an array.
    if (!uid || (count && !props)) return MAPI_E_INVALID_PARAMETER;
    HRESULT status = S_OK;
    auto db = profilesDb(&status);
    if (!db) return status;
    std::vector<Service> services;
    if (HRESULT hr = servicesOf(*db, _profile, &services)) return hr;
    bool known = false;
    // Only a uid that belongs to one of this profile's services may be configured; any other uid
    // gives MAPI_E_NOT_FOUND before the transaction begins.
    for (const Service& service : services) known = known || service.uid == uidBytes(uid);
    if (!known) return MAPI_E_NOT_FOUND;
    Transaction tx(*db);
    if (!tx.began()) return MAPI_E_BUSY;
    // Each value is converted and written in turn. An unconvertible value or a failed write
    // returns before the commit, so the values written before it are not committed.
    for (ULONG i = 0; i < count; ++i) {
      auto value = fromProp(props[i]);
      if (!value) return MAPI_E_INVALID_PARAMETER;
      if (!putSectionProp(*db, _profile, uidBytes(uid), *value)) return MAPI_E_DISK_ERROR;
    }
    return tx.commit() ? S_OK : MAPI_E_DISK_ERROR;
  }

  HRESULT OpenProfileSection(const MAPIUID* uid, const IID* iid, ULONG flags, IProfSect** section) override {
    QV_MAPI_CALL("IMsgServiceAdmin::OpenProfileSection");
    if (!uid || !section) return MAPI_E_INVALID_PARAMETER;
    *section = nullptr;
    auto* opened =
        new ProfileSection(_profile, uidBytes(uid), (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0);
    // When loading fails, the new object is released rather than deleted and the error is returned
    // with *section still null.
    if (HRESULT hr = opened->load()) {
      opened->Release();
      return hr;
    }
    IUnknown* out = nullptr;
    // handOut gives the section out under the interface asked for; its result is returned as is,
    // and *section takes whatever it wrote to out.
    HRESULT hr = handOut(opened, iid, &out);
    *section = static_cast<IProfSect*>(out);
    return hr;
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override { return iid == IID_IMsgServiceAdmin; }

 private:
  std::string _profile;
};

class ProfileAdmin final : public Object<IProfAdmin> {
 public:
  HRESULT GetLastError(HRESULT result, ULONG, MAPIERROR** error) override {
    QV_MAPI_CALL("IProfAdmin::GetLastError");
    return makeError(result, "IProfAdmin", error);
  }

  HRESULT GetProfileTable(ULONG, IMAPITable** table) override {
    QV_MAPI_CALL("IProfAdmin::GetProfileTable");
    if (!table) return MAPI_E_INVALID_PARAMETER;
    std::vector<PropMap> rows;
    HRESULT status = S_OK;
    auto db = profilesDb(&status);
    // A missing profiles file gives an empty table; any other failure to open is returned.
    if (!db && status != MAPI_E_NOT_FOUND) return status;
    std::vector<Profile> profiles;
    if (db) {
      if (HRESULT hr = allProfiles(*db, &profiles)) return hr;
    }
    for (const Profile& profile : profiles) {
      PropMap row;
      row[PROP_ID(PR_DISPLAY_NAME_W)] = Value::ofText(PR_DISPLAY_NAME_W, wideOfUtf8(profile.name));
      row[PROP_ID(PR_DEFAULT_PROFILE)] = Value::ofBool(PR_DEFAULT_PROFILE, profile.isDefault);
      rows.push_back(std::move(row));
    }
    *table = newTable("IMAPITable", std::move(rows), {PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE});
    return S_OK;
  }

  HRESULT CreateProfile(const char* name, const char*, ULONG_PTR, ULONG) override {
    QV_MAPI_CALL("IProfAdmin::CreateProfile");
    // At most 64 characters, however many bytes the code page gives them.
    if (!name || !*name || win::CharacterCount(name) > kProfileNameChars) return MAPI_E_INVALID_PARAMETER;
    const std::string profile = utf8OfAnsi(name);
    HRESULT status = S_OK;
    // The only call here that passes true to openProfiles.
    auto db = openProfiles(data::dataFolder(), true, nullptr, &status);
    if (!db) return status;
    std::optional<Profile> existing;
    if (HRESULT hr = findProfile(*db, profile, &existing)) return hr;
    // A name that is already taken gives E_ACCESSDENIED, and nothing is written.
    if (existing) return E_ACCESSDENIED;
    // A new profile is never the default; SetDefaultProfile changes that.
    Statement put(db->handle(), "INSERT INTO profiles(name, is_default) VALUES(?, 0)");
    put.bind(1, profile);
    return put.run() ? S_OK : MAPI_E_DISK_ERROR;
  }

  HRESULT DeleteProfile(const char* name, ULONG) override {
    QV_MAPI_CALL("IProfAdmin::DeleteProfile");
    if (!name) return MAPI_E_INVALID_PARAMETER;
    HRESULT status = S_OK;
    auto db = profilesDb(&status);
    if (!db) return status;
    const std::string profile = utf8OfAnsi(name);
    std::optional<Profile> existing;
    if (HRESULT hr = findProfile(*db, profile, &existing)) return hr;
    if (!existing) return MAPI_E_NOT_FOUND;
    Transaction tx(*db);
    Statement a(db->handle(), "DELETE FROM sections WHERE profile = ?");
    a.bind(1, profile);
    Statement b(db->handle(), "DELETE FROM services WHERE profile = ?");
    b.bind(1, profile);
    Statement c(db->handle(), "DELETE FROM profiles WHERE name = ?");
    c.bind(1, profile);
    // The sections, then the services, then the profile row are deleted in one transaction.
    // tx.began() comes first in the chain, and a failed step skips the rest and the commit.
    return tx.began() && a.run() && b.run() && c.run() && tx.commit() ? S_OK : MAPI_E_DISK_ERROR;
  }

  HRESULT SetDefaultProfile(const char* name, ULONG) override {
    QV_MAPI_CALL("IProfAdmin::SetDefaultProfile");
    HRESULT status = S_OK;
    auto db = profilesDb(&status);
    if (!db) return status;
    const std::string profile = utf8OfAnsi(name);
    std::optional<Profile> existing;
    // A null name skips the lookup, so the update below runs for an empty name.
    if (name) {
      if (HRESULT hr = findProfile(*db, profile, &existing)) return hr;
      if (!existing) return MAPI_E_NOT_FOUND;
    }
    Transaction tx(*db);
    // The comparison sets each row's flag: the named profile gets 1 and every other profile 0.
    // With profiles A and B and name B, A becomes 0 and B becomes 1.
    Statement set(db->handle(), "UPDATE profiles SET is_default = (name = ?)");
    set.bind(1, profile);
    return tx.began() && set.run() && tx.commit() ? S_OK : MAPI_E_DISK_ERROR;
  }

  HRESULT AdminServices(const char* name, const char*, ULONG_PTR, ULONG, IMsgServiceAdmin** admin) override {
    QV_MAPI_CALL("IProfAdmin::AdminServices");
    if (!name || !admin) return MAPI_E_INVALID_PARAMETER;
    *admin = nullptr;
    HRESULT status = S_OK;
    auto db = profilesDb(&status);
    if (!db) return status;
    std::optional<Profile> profile;
    if (HRESULT hr = findProfile(*db, utf8OfAnsi(name), &profile)) return hr;
    if (!profile) return MAPI_E_NOT_FOUND;
    *admin = new ServiceAdmin(profile->name);
    return S_OK;
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override { return iid == IID_IProfAdmin; }
};

}  // namespace
}  // namespace mapi::detail

namespace mapi {

// Each call hands out a new ProfileAdmin; it holds no state, so every method reads the profiles
// file again.
HRESULT MAPIAdminProfiles(ULONG, IProfAdmin** admin) {
  QV_MAPI_CALL("MAPIAdminProfiles");
  if (!admin) return MAPI_E_INVALID_PARAMETER;
  *admin = nullptr;
  *admin = new detail::ProfileAdmin();
  return S_OK;
}

}  // namespace mapi
