// The shared bodies of the stand-in's COM-style objects: reference
// counting and interface lookup (Object), and a property bag behind
// IMAPIProp (PropObject) that messages, folders, stores, attachments,
// address-book entries and profile sections build on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "mailbox.h"
#include "mapi/data.h"
#include "mapi/testing.h"
#include "values.h"

namespace mapi::detail {

// The error record of GetLastError (MAPIAllocateBuffer).
HRESULT makeError(HRESULT result, const char* component, MAPIERROR** error);
// GetIDsFromNames over a mailbox's map.
HRESULT idsFromNames(Mailbox& box, ULONG count, MAPINAMEID** names, ULONG flags, SPropTagArray** tags);
// A new tag array (MAPIAllocateBuffer).
HRESULT allocTagArray(const std::vector<ULONG>& tags, SPropTagArray** out);

template <class I>
class Object : public I {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    if (!(iid == win::IID_IUnknown) && !supports(iid)) return win::E_NOINTERFACE;
    this->AddRef();
    *out = static_cast<I*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++_refs; }
  ULONG Release() override {
    const ULONG left = --_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  [[nodiscard]] virtual bool supports(const IID& iid) const = 0;

 private:
  std::atomic<ULONG> _refs{1};
};

// Hands out a new object under the requested interface (or its own when
// iid is null); the creator's reference moves to the caller.
template <class T>
HRESULT handOut(T* object, const IID* iid, IUnknown** out) {
  if (!iid) {
    *out = object;
    return S_OK;
  }
  HRESULT hr = object->QueryInterface(*iid, reinterpret_cast<void**>(out));
  object->Release();
  return hr == win::E_NOINTERFACE ? MAPI_E_INTERFACE_NOT_SUPPORTED : hr;
}

template <class I>
class PropObject : public Object<I> {
 public:
  PropObject(std::string iface, bool writable) : _iface(std::move(iface)), _writable(writable) {}

  HRESULT GetLastError(HRESULT result, ULONG, MAPIERROR** error) override {
    QV_MAPI_CALL(call("GetLastError").c_str());
    return makeError(result, _iface.c_str(), error);
  }

  HRESULT SaveChanges(ULONG flags) override {
    QV_MAPI_CALL(call("SaveChanges").c_str());
    return save(flags);
  }

  HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** props) override {
    QV_MAPI_CALL(call("GetProps").c_str());
    if (!count || !props) return MAPI_E_INVALID_PARAMETER;
    PropMap all;
    if (HRESULT hr = visibleProps(&all)) return hr;
    std::vector<ULONG> wanted = tags ? tagsOf(tags) : allTags(all);
    if (!tags && (flags & MAPI_UNICODE)) {
      for (ULONG& tag : wanted) {
        if (PROP_TYPE(tag) == PT_STRING8) tag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
        if (PROP_TYPE(tag) == PT_MV_STRING8) tag = CHANGE_PROP_TYPE(tag, PT_MV_UNICODE);
      }
    }
    bool missing = false;
    if (HRESULT hr = toPropArray(all, wanted, count, props, &missing)) return hr;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, IUnknown** object) override {
    QV_MAPI_CALL(call("OpenProperty").c_str());
    if (!object) return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    return openProperty(tag, iid, options, flags, object);
  }

  HRESULT SetProps(ULONG count, const SPropValue* props, SPropProblemArray** problems) override {
    QV_MAPI_CALL(call("SetProps").c_str());
    if (problems) *problems = nullptr;
    if (count && !props) return MAPI_E_INVALID_PARAMETER;
    if (!_writable) return MAPI_E_NO_ACCESS;
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < count; ++i) {
      const ULONG tag = props[i].ulPropTag;
      if (PROP_TYPE(tag) == PT_NULL || PROP_TYPE(tag) == PT_ERROR) continue;  // leaves the value alone
      if (isComputed(PROP_ID(tag))) {
        found.push_back({i, tag, MAPI_E_COMPUTED});
        continue;
      }
      auto value = fromProp(props[i]);
      if (!value) {
        found.push_back({i, tag, MAPI_E_BAD_VALUE});
        continue;
      }
      _props[PROP_ID(tag)] = std::move(*value);
    }
    if (HRESULT hr = changed()) return hr;
    return reportProblems(found, problems);
  }

  HRESULT DeleteProps(const SPropTagArray* tags, SPropProblemArray** problems) override {
    QV_MAPI_CALL(call("DeleteProps").c_str());
    if (problems) *problems = nullptr;
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    if (!_writable) return MAPI_E_NO_ACCESS;
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      const ULONG tag = tags->aulPropTag[i];
      if (isComputed(PROP_ID(tag))) {
        found.push_back({i, tag, MAPI_E_COMPUTED});
        continue;
      }
      _props.erase(PROP_ID(tag));
    }
    if (HRESULT hr = changed()) return hr;
    return reportProblems(found, problems);
  }

  HRESULT GetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags, SPropTagArray** tags) override {
    QV_MAPI_CALL(call("GetIDsFromNames").c_str());
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    *tags = nullptr;
    Mailbox* box = namesMailbox();
    if (!box) return MAPI_E_NO_SUPPORT;
    return idsFromNames(*box, count, names, flags, tags);
  }

 protected:
  static constexpr HRESULT MAPI_E_COMPUTED = static_cast<HRESULT>(0x8004011Au);
  static constexpr HRESULT MAPI_E_BAD_VALUE = static_cast<HRESULT>(0x80040301u);

  [[nodiscard]] std::string call(const char* method) const { return _iface + "::" + method; }
  // What GetProps sees: the stored values and the computed ones, or the
  // status of a read of the store that failed.
  virtual HRESULT visibleProps(PropMap* out) {
    *out = _props;
    return S_OK;
  }
  [[nodiscard]] virtual bool isComputed(ULONG /*id*/) const { return false; }
  virtual HRESULT save(ULONG /*flags*/) { return S_OK; }
  // After SetProps and DeleteProps (objects that write through use it).
  virtual HRESULT changed() { return S_OK; }
  virtual HRESULT openProperty(ULONG, const IID*, ULONG, ULONG, IUnknown**) { return MAPI_E_NO_SUPPORT; }
  virtual Mailbox* namesMailbox() { return nullptr; }

  std::string _iface;
  bool _writable;
  PropMap _props;

 private:
  static HRESULT reportProblems(const std::vector<SPropProblem>& found, SPropProblemArray** problems) {
    if (!problems || found.empty()) return S_OK;
    void* memory = nullptr;
    const auto size = static_cast<ULONG>(sizeof(SPropProblemArray) + sizeof(SPropProblem) * found.size());
    if (HRESULT hr = MAPIAllocateBuffer(size, &memory)) return hr;
    auto* array = static_cast<SPropProblemArray*>(memory);
    array->cProblem = static_cast<ULONG>(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) array->aProblem[i] = found[i];
    *problems = array;
    return S_OK;
  }
};

// A restriction copied out of the caller's structures, so a table can keep
// applying it.
struct Condition {
  ULONG type = RES_AND;
  ULONG op = 0;  // relop, or the fuzzy level of a content restriction
  ULONG tag = 0;
  std::optional<Value> value;
  std::vector<Condition> parts;
};
// MAPI_E_TOO_COMPLEX for kinds the stand-in does not evaluate.
HRESULT conditionOf(const SRestriction& restriction, Condition* out);
bool matches(const Condition& condition, const PropMap& row);
// The property ids a condition looks at, ascending.
std::vector<ULONG> idsOf(const Condition& condition);

// The rows behind a table. Live ones follow their folder, as the server's
// contents and hierarchy tables do: each table call brings them up to date.
class RowSet {
 public:
  RowSet() = default;
  RowSet(const RowSet&) = delete;
  RowSet& operator=(const RowSet&) = delete;
  virtual ~RowSet() = default;
  // Brings the rows up to date; *version changes whenever they did. A read
  // that failed is its error, the rows left as they were.
  virtual HRESULT update(std::uint64_t* version) = 0;
  [[nodiscard]] virtual std::size_t size() const = 0;
  // Row i: the values of the property ids given (ascending; every value when
  // null), from the rows kept or decoded into *scratch. Values not asked
  // for may be there too.
  virtual const PropMap& row(std::size_t i, const std::vector<ULONG>* ids, PropMap* scratch) const = 0;
  // The positions (ascending) of every row that may satisfy the condition,
  // from an index; nullopt when no index answers it (every row is then
  // tried). The caller still tries each row given.
  virtual std::optional<std::vector<std::size_t>> candidates(const Condition& /*condition*/) {
    return std::nullopt;
  }
  // Held around every table call that reads the rows (none: not shared).
  virtual std::recursive_mutex* lock() { return nullptr; }
};
// Rows taken once, never changing.
std::shared_ptr<RowSet> fixedRows(std::vector<PropMap> rows);
// Rows read again through `source` at every call.
using RowSource = std::function<HRESULT(std::vector<PropMap>*)>;
std::shared_ptr<RowSet> rereadRows(RowSource source);
// The non-associated (or associated) messages of a folder, kept by the
// mailbox and brought up to date as the folder changes.
std::shared_ptr<RowSet> folderContents(std::shared_ptr<Mailbox> box, std::int64_t folder, bool associated);

// A table over rows taken when it was made.
IMAPITable* newTable(std::string iface, std::vector<PropMap> rows, std::vector<ULONG> defaultColumns);
// A table over a row set; fails with the row set's first read.
HRESULT newTable(std::string iface, std::shared_ptr<RowSet> rows, std::vector<ULONG> defaultColumns,
                 IMAPITable** table);

// A read-only stream over bytes.
IStream* newStream(Bytes bytes);

// The objects of a mailbox, opened from a store.
struct StoreContext {
  std::shared_ptr<Mailbox> box;
  bool writable = false;
  Bytes storeEntryId;
};
// Opens a folder or a message of the store (null entry id: the root).
HRESULT openStoreObject(const StoreContext& store, ULONG size, const BYTE* entryId, const IID* iid,
                        ULONG flags, ULONG* objectType, IUnknown** object);
// The properties a contents-table row or an opened message shows, or the
// status of the read that failed (hasAttach: whether it has attachments,
// when the caller read that).
HRESULT messageProps(Mailbox& box, const ObjectRow& row, bool embedded, PropMap* stored,
                     std::optional<bool> hasAttach = std::nullopt);
HRESULT folderProps(Mailbox& box, const ObjectRow& row, PropMap* stored);
// The store object, once its properties are read.
HRESULT newStore(StoreContext context, IMsgStore** out);
IMAPIProp* newMailUser(PropMap props);

// The session's side of the logon.
struct SessionInfo {
  std::string profile;
  std::optional<data::User> user;  // none for a profile without an Exchange service
};
IMAPISession* newSession(SessionInfo info);
bool mapiInitialized();
IAddrBook* newAddressBook();

// MAPI's dialogs, answered by the installed hooks or platform/ui.
std::optional<std::string> chooseProfile(ULONG_PTR uiParam, const std::vector<std::string>& profiles);
std::optional<std::vector<std::string>> pickAddresses(ULONG_PTR uiParam,
                                                      const testing::AddressRequest& request);

}  // namespace mapi::detail
