// The address book over the directory of users: opening entries,
// PrepareRecips and the address dialog.
#include <cstring>

#include "objects.h"
#include "system.h"

namespace mapi::detail {
namespace {

// A read-only directory entry: its properties are fixed at construction, and SaveChanges is
// refused.
class MailUser final : public PropObject<IMAPIProp> {
 public:
  explicit MailUser(PropMap props) : PropObject("IMailUser", false) { _props = std::move(props); }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override {
    return iid == IID_IMailUser || iid == IID_IMAPIProp;
  }
  HRESULT save(ULONG) override { return MAPI_E_NO_ACCESS; }
};

// The found user, or none (with S_OK) when the entry id does not decode to a distinguished name or
// the directory has no such user; only a failing lookup returns an error.
HRESULT userOfEntryId(Database& directory, ULONG size, const BYTE* entryId, std::optional<data::User>* out) {
  out->reset();
  auto dn = dnOfAbEntryId(size, entryId);
  if (!dn) return S_OK;
  if (HRESULT hr = findUser(directory, *dn, out)) return hr;
  // A found user is kept only when its name equals the decoded one once both are widened from
  // UTF-8 and compared without case.
  if (*out && !equalNoCase(wideOfUtf8((*out)->distinguishedName), wideOfUtf8(*dn))) out->reset();
  return S_OK;
}

// The directory, or none yet; nullptr with the status of a directory that
// cannot be read.
Database* directoryOrNone(KeptDirectory& kept, HRESULT* status) {
  Database* directory = kept.get(status);
  // A directory that does not exist yet is no error: callers get nullptr with S_OK and treat it as
  // empty.
  if (!directory && *status == MAPI_E_NOT_FOUND) *status = S_OK;
  return directory;
}

// One address-list entry's new values: the requested columns first (from
// the directory, else from the entry itself, else PT_ERROR), then the
// entry's other values.
HRESULT prepareEntry(const PropMap& directoryProps, const std::vector<ULONG>& columns, ADRENTRY* entry) {
  PropMap own;
  for (ULONG i = 0; i < entry->cValues; ++i) {
    // Values that fromProp does not turn into a Value are left out of own.
    if (auto value = fromProp(entry->lpProps[i])) own[value->id()] = std::move(*value);
  }
  PropMap merged = own;
  // Directory values replace the entry's own values of the same property id.
  for (const auto& [id, value] : directoryProps) merged[id] = value;
  std::vector<ULONG> tags = columns;
  // After the requested columns come the entry's own tags that no column already names, in order;
  // for example columns {PR_DISPLAY_NAME_A} with an entry {PR_ENTRYID, PR_DISPLAY_NAME_A} give
  // {PR_DISPLAY_NAME_A, PR_ENTRYID}. A second value with an id already listed is skipped.
  for (ULONG i = 0; i < entry->cValues; ++i) {  // in the entry's own order
    const ULONG tag = entry->lpProps[i].ulPropTag;
    bool listed = !own.count(PROP_ID(tag));
    for (ULONG column : tags) listed = listed || PROP_ID(column) == PROP_ID(tag);
    if (!listed) tags.push_back(tag);
  }
  ULONG count = 0;
  SPropValue* values = nullptr;
  if (HRESULT hr = toPropArray(merged, tags, &count, &values, nullptr)) return hr;
  // The old array is freed only after the new one is built, so a failure leaves the entry as it
  // was. lpProps must come from MAPIAllocateBuffer.
  MAPIFreeBuffer(entry->lpProps);
  entry->lpProps = values;
  entry->cValues = count;
  return S_OK;
}

class AddressBook final : public PropObject<IAddrBook> {
 public:
  AddressBook() : PropObject("IAddrBook", false) {}

  HRESULT OpenEntry(ULONG size, const BYTE* entryId, const IID* iid, ULONG, ULONG* objectType,
                    IUnknown** object) override {
    QV_MAPI_CALL("IAddrBook::OpenEntry");
    if (!object || (size && !entryId)) return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    // A zero-length entry id would name the root container.
    if (!size) return MAPI_E_NO_SUPPORT;  // the root container is not offered
    // An undecodable id is rejected before the directory is opened.
    if (!dnOfAbEntryId(size, entryId)) return MAPI_E_INVALID_ENTRYID;
    HRESULT status = S_OK;
    Database* directory = directoryOrNone(_directory, &status);
    std::optional<data::User> user;
    if (directory) status = userOfEntryId(*directory, size, entryId, &user);
    if (status) return status;
    if (!user) return MAPI_E_NOT_FOUND;
    // The interface is checked only once the user is found, so an unknown entry answers
    // MAPI_E_NOT_FOUND even for an unsupported interface.
    if (iid && !(*iid == IID_IMailUser) && !(*iid == IID_IMAPIProp) && !(*iid == win::IID_IUnknown)) {
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    // Any display type other than DT_MAILUSER is reported as a distribution list.
    if (objectType) *objectType = user->displayType == DT_MAILUSER ? MAPI_MAILUSER : MAPI_DISTLIST;
    return handOut(newMailUser(userProps(*user)), iid, object);
  }

  HRESULT PrepareRecips(ULONG, const SPropTagArray* columns, ADRLIST* recipients) override {
    QV_MAPI_CALL("IAddrBook::PrepareRecips");
    if (!recipients) return MAPI_E_INVALID_PARAMETER;
    HRESULT status = S_OK;
    Database* directory = directoryOrNone(_directory, &status);
    if (status) return status;
    const std::vector<ULONG> wanted = tagsOf(columns);
    for (ULONG i = 0; i < recipients->cRows; ++i) {
      ADRENTRY& entry = recipients->aRow[i];
      PropMap found;
      // Only the first PR_ENTRYID of an entry is looked up. With no directory the loop does not
      // run, so each entry keeps its own values, reordered behind the requested columns.
      for (ULONG j = 0; j < entry.cValues && directory; ++j) {
        const SPropValue& prop = entry.lpProps[j];
        if (prop.ulPropTag != PR_ENTRYID) continue;
        std::optional<data::User> user;
        if (HRESULT hr = userOfEntryId(*directory, prop.Value.bin.cb, prop.Value.bin.lpb, &user)) return hr;
        if (user) found = userProps(*user);
        break;
      }
      // A failure stops here, leaving the earlier entries already rewritten.
      if (HRESULT hr = prepareEntry(found, wanted, &entry)) return hr;
    }
    return S_OK;
  }

  HRESULT Address(ULONG_PTR* uiParam, ADRPARM* parameters, ADRLIST** recipients) override {
    QV_MAPI_CALL("IAddrBook::Address");
    if (!parameters || !recipients) return MAPI_E_INVALID_PARAMETER;
    HRESULT status = S_OK;
    Database* directory = directoryOrNone(_directory, &status);
    if (status) return status;
    testing::AddressRequest request;
    if (parameters->lpszCaption) request.caption = parameters->lpszCaption;
    if (parameters->cDestFields && parameters->lppszDestTitles && parameters->lppszDestTitles[0]) {
      request.wellTitle = parameters->lppszDestTitles[0];
    } else if (parameters->lpszDestWellsTitle) {
      request.wellTitle = parameters->lpszDestWellsTitle;
    }
    std::vector<data::User> everyone;
    if (directory) {
      if (HRESULT hr = allUsers(*directory, &everyone)) return hr;
    }
    for (const data::User& user : everyone) {
      request.entries.push_back({user.distinguishedName, user.displayName, primarySmtp(user)});
    }
    auto chosen = pickAddresses(uiParam ? *uiParam : 0, request);
    if (!chosen) return MAPI_E_USER_CANCEL;
    std::vector<PropMap> picked;
    // Each chosen name takes the first user that matches it without case. Names with no user are
    // dropped, and a name chosen twice gives two rows.
    for (const std::string& dn : *chosen) {
      for (const data::User& user : everyone) {
        if (!equalNoCase(wideOfUtf8(user.distinguishedName), wideOfUtf8(dn))) continue;
        PropMap p = userProps(user);
        p[PROP_ID(PR_RECIPIENT_TYPE)] = Value::ofLong(PR_RECIPIENT_TYPE, MAPI_TO);
        picked.push_back(std::move(p));
        break;
      }
    }
    // The caller's list is freed even when nothing was picked or a later step fails. An empty
    // choice answers S_OK with a null list.
    FreePadrlist(*recipients);
    *recipients = nullptr;
    if (picked.empty()) return S_OK;
    void* memory = nullptr;
    // sizeof(ADRLIST) already holds one ADRENTRY, so two picked users get room for three rows.
    const auto size = static_cast<ULONG>(sizeof(ADRLIST) + sizeof(ADRENTRY) * picked.size());
    if (HRESULT hr = MAPIAllocateBuffer(size, &memory)) return hr;
    auto* list = static_cast<ADRLIST*>(memory);
    const std::vector<ULONG> tags = {PR_ENTRYID,        PR_DISPLAY_NAME_A, PR_ADDRTYPE_A,  PR_EMAIL_ADDRESS_A,
                                     PR_RECIPIENT_TYPE, PR_OBJECT_TYPE,    PR_DISPLAY_TYPE};
    for (std::size_t i = 0; i < picked.size(); ++i) {
      HRESULT hr = toPropArray(picked[i], tags, &list->aRow[i].cValues, &list->aRow[i].lpProps, nullptr);
      if (hr) {
        // Only the rows already filled are counted, so FreePadrlist frees those and the list
        // itself.
        list->cRows = static_cast<ULONG>(i);
        FreePadrlist(list);
        return hr;
      }
    }
    list->cRows = static_cast<ULONG>(picked.size());
    *recipients = list;
    return S_OK;
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override {
    return iid == IID_IAddrBook || iid == IID_IMAPIProp;
  }
  HRESULT save(ULONG) override { return MAPI_E_NO_ACCESS; }

 private:
  // The directory each call reads through directoryOrNone.
  KeptDirectory _directory;
};

}  // namespace

IMAPIProp* newMailUser(PropMap props) { return new MailUser(std::move(props)); }
IAddrBook* newAddressBook() { return new AddressBook(); }

}  // namespace mapi::detail
