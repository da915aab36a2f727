/*
 * Finds the user's SMTP address by asking MAPI three ways in turn. refresh clears the address,
 * then resolves the session identity through the address book, then opens that identity as a mail
 * user, then resolves the identity of each Exchange transport row of the status table; the first
 * way that yields an address ends the search. resolve builds a one-entry address list with
 * allocAddressList and setAddressListEntry and lets PrepareRecips fill in the address type, email
 * address and proxy addresses. A MAPI failure ends refresh with 3; finding no address still
 * answers 0.
 */
#include "qvexch/address_property.h"

#include <strings.h>

#include <cstring>

#include "qvexch/mapi_holders.h"
#include "qvexch/results.h"

namespace qvexch {

using namespace mapi;

namespace {

constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);

// Frees the list and every row's property array with FreePadrlist on each way out of resolve.
class AddressList {
 public:
  ~AddressList() { FreePadrlist(_p); }
  ADRLIST** out() { return &_p; }
  ADRLIST* get() const { return _p; }

 private:
  ADRLIST* _p = nullptr;
};

// A value of another type, such as a column that could not be filled, never counts as SMTP.
bool isSmtpType(const SPropValue& v) {
  return PROP_TYPE(v.ulPropTag) == PT_STRING8 && v.Value.lpszA != nullptr &&
         strcasecmp(v.Value.lpszA, "SMTP") == 0;
}

bool hasText(const SPropValue& v) { return PROP_TYPE(v.ulPropTag) == PT_STRING8 && v.Value.lpszA != nullptr; }

}  // namespace

HRESULT allocAddressList(ULONG entries, ADRLIST** out) {
  if (out == nullptr) return kFail;
  *out = nullptr;
  // ADRLIST already holds one ADRENTRY, so only entries - 1 more are added: 1 entry takes
  // sizeof(ADRLIST), 3 take two more ADRENTRYs, and 0 still allocates room for one.
  const ULONG size = static_cast<ULONG>(sizeof(ADRLIST) + sizeof(ADRENTRY) * (entries > 0 ? entries - 1 : 0));
  void* buffer = nullptr;
  if (FAILED(MAPIAllocateBuffer(size, &buffer)) || buffer == nullptr) return kOutOfMemory;
  // Zeroed rows have no props and cValues 0, so freeing the list before every row is set frees
  // nothing extra.
  std::memset(buffer, 0, size);
  *out = static_cast<ADRLIST*>(buffer);
  (*out)->cRows = entries;
  return S_OK;
}

HRESULT setAddressListEntry(ULONG index, ULONG count, const SPropValue* values, ADRLIST* list) {
  if (list == nullptr || index >= list->cRows) return kFail;
  SPropValue* copy = nullptr;
  // The values are copied into one MAPI buffer, so the caller's array can live on its stack; the
  // row's old props are freed only once the copy succeeded.
  if (ScDupPropset(static_cast<int>(count), values, &MAPIAllocateBuffer, &copy) != 0) return kFail;
  MAPIFreeBuffer(list->aRow[index].lpProps);
  list->aRow[index].lpProps = copy;
  list->aRow[index].cValues = count;
  return S_OK;
}

int ServerPropertyAddress::getViaCallback(kvn::TextCallback cb, void* ctx) const {
  if (cb == nullptr) return kMissingArgument;
  return cb(ctx, value());
}

// Answers 0 with _address unchanged when nothing SMTP is found; the caller tests _address to
// decide whether to go on.
int ServerPropertyAddress::resolve(IAddrBook* book, ULONG size, const BYTE* entryId) {
  if (book == nullptr || entryId == nullptr || size == 0) return kMissingArgument;
  AddressList list;
  if (FAILED(allocAddressList(1, list.out()))) return kMapiFailure;
  SPropValue values[2];
  values[0].ulPropTag = PR_ENTRYID;
  values[0].Value.bin.cb = size;
  values[0].Value.bin.lpb = const_cast<BYTE*>(entryId);
  values[1].ulPropTag = PR_RECIPIENT_TYPE;
  values[1].Value.l = static_cast<LONG>(MAPI_TO);
  if (FAILED(setAddressListEntry(0, 2, values, list.get()))) return kMapiFailure;
  SizedPropTagArray<3> columns;
  columns.aulPropTag[0] = PR_ADDRTYPE_A;
  columns.aulPropTag[1] = PR_EMAIL_ADDRESS_A;
  columns.aulPropTag[2] = PR_EMS_AB_PROXY_ADDRESSES;
  // PrepareRecips replaces row 0's props with the three requested columns in that order, so fewer
  // than three values counts as a failure.
  if (FAILED(book->PrepareRecips(0, columns.get(), list.get())) || list.get()->cRows == 0 ||
      list.get()->aRow[0].cValues < 3) {
    return kMapiFailure;
  }
  const SPropValue* props = list.get()->aRow[0].lpProps;
  std::optional<std::string> found;
  if (props[2].ulPropTag == PR_EMS_AB_PROXY_ADDRESSES) {
    const SStringArray& proxies = props[2].Value.MVszA;
    for (ULONG i = 0; i < proxies.cValues; ++i) {
      const char* p = proxies.lppszA[i];
      if (p == nullptr) continue;
      // The uppercase prefix marks the primary address and ends the search; a lowercase one is
      // kept (the last wins) only if no primary follows. {"smtp:a@x", "SMTP:b@x"} gives b@x;
      // {"smtp:a@x", "smtp:c@x"} gives c@x.
      if (std::strncmp(p, "SMTP:", 5) == 0) {
        found = std::string(p + 5);
        break;
      }
      if (strncasecmp(p, "SMTP:", 5) == 0) found = std::string(p + 5);
    }
  }
  // The address type and email address are used only when no proxy address matched.
  if (!found && isSmtpType(props[0]) && hasText(props[1])) found = std::string(props[1].Value.lpszA);
  if (found) _address = std::move(found);
  return kOk;
}

int ServerPropertyAddress::refresh(IMAPISession* session) {
  if (session == nullptr) return kMissingArgument;
  // Cleared first so that a refresh finding nothing leaves no address from an earlier one.
  _address.reset();
  // Way 1: the identity in the address book.
  {
    MapiRef<IAddrBook> book;
    if (FAILED(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book.out()))) return kMapiFailure;
    ULONG size = 0;
    MapiBuffer<BYTE> id;
    if (FAILED(session->QueryIdentity(&size, id.out()))) return kMapiFailure;
    int r = resolve(book.get(), size, id.get());
    // A failure or a found address ends refresh; a resolve that found nothing goes on to the next
    // way.
    if (r != kOk || _address) return r;
  }
  // Way 2: the identity as a mail user.
  {
    ULONG size = 0;
    MapiBuffer<BYTE> id;
    if (FAILED(session->QueryIdentity(&size, id.out()))) return kMapiFailure;
    MapiRef<IMailUser> user;
    if (FAILED(
            session->OpenEntry(size, id.get(), &IID_IMailUser, MAPI_BEST_ACCESS, nullptr, user.unknown()))) {
      return kMapiFailure;
    }
    SizedPropTagArray<2> tags;
    tags.aulPropTag[0] = PR_ADDRTYPE_A;
    tags.aulPropTag[1] = PR_EMAIL_ADDRESS_A;
    ULONG count = 0;
    MapiBuffer<SPropValue> props;
    if (FAILED(user->GetProps(tags.get(), 0, &count, props.out()))) return kMapiFailure;
    // GetProps hands missing properties back as error-typed values rather than failing, so both
    // tags are checked.
    if (count == 2 && props.get()[0].ulPropTag == PR_ADDRTYPE_A && isSmtpType(props.get()[0]) &&
        props.get()[1].ulPropTag == PR_EMAIL_ADDRESS_A && hasText(props.get()[1])) {
      _address = std::string(props.get()[1].Value.lpszA);
      return kOk;
    }
  }
  // Way 3: the Exchange transport's identity in the status table.
  MapiRef<IMAPITable> table;
  if (FAILED(session->GetStatusTable(0, table.out()))) return kMapiFailure;
  SizedPropTagArray<2> columns;
  columns.aulPropTag[0] = PR_MDB_PROVIDER;
  columns.aulPropTag[1] = PR_IDENTITY_ENTRYID;
  if (FAILED(table->SetColumns(columns.get(), TBL_BATCH))) return kMapiFailure;
  MapiRef<IAddrBook> book;
  if (FAILED(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, book.out()))) return kMapiFailure;
  for (;;) {
    MapiRows rows;
    if (FAILED(table->QueryRows(1, 0, rows.out()))) return kMapiFailure;
    // Rows are read one at a time; running out of rows ends with 0 and no address.
    if (rows.count() == 0) return kOk;
    const SRow& row = rows[0];
    // Rows of any provider other than the Exchange transport, or without the identity column, are
    // skipped.
    if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_MDB_PROVIDER ||
        row.lpProps[0].Value.bin.cb != sizeof(pbExchangeProviderXportGuid.ab) ||
        std::memcmp(row.lpProps[0].Value.bin.lpb, pbExchangeProviderXportGuid.ab, 16) != 0 ||
        row.lpProps[1].ulPropTag != PR_IDENTITY_ENTRYID) {
      continue;
    }
    const int r = resolve(book.get(), row.lpProps[1].Value.bin.cb, row.lpProps[1].Value.bin.lpb);
    if (r != kOk || _address) return r;
  }
}

}  // namespace qvexch
