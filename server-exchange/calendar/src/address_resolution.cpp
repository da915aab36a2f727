/*
 * Turns an address-book entry into an address of a requested type. KVN_HrGWResolveProxy checks its
 * arguments and clears the output, then resolve builds a one-row address list holding the entry ID
 * as a To recipient and asks the book to fill four columns. With no type the e-mail address is
 * taken; if a proxy-address list came back, only a primary proxy of the type accepted by
 * KVN_HrCheckForType counts; otherwise the entry's own address type must match. resolveSmtpAddress
 * separately opens the entry and hands its primary SMTP proxy, or else its display name, to a
 * callback.
 */
#include "qvexch/address_resolution.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "kvn/diag_log.h"
#include "qvexch/address_property.h"
#include "qvexch/mapi_holders.h"

namespace qvexch {

using namespace mapi;

namespace {

// The generic failure returned when an allocation throws.
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);

// The text is passed as a %s argument, so it is never read as a format string itself.
void diag(int level, int number, const char* text) { kvn::diagLogCode(level, number, "%s", text); }

// A column the book could not supply comes back under a different tag, so the tag must match
// before the string is read.
bool isText(const SPropValue& value, ULONG tag) {
  return value.ulPropTag == tag && value.Value.lpszA != nullptr;
}

HRESULT resolve(IAddrBook* book, ULONG entryIdSize, const BYTE* entryId, const char* type, std::string* out,
                bool* listMade) {
  MapiAddressList list;
  HRESULT hr = allocAddressList(1, list.out());
  if (FAILED(hr)) {
    diag(2, 29, "IDE_20123");
    return hr;
  }
  *listMade = true;
  SPropValue values[2];
  values[0].ulPropTag = PR_ENTRYID;
  values[0].Value.bin.cb = entryIdSize;
  values[0].Value.bin.lpb = const_cast<BYTE*>(entryId);
  values[1].ulPropTag = PR_RECIPIENT_TYPE;
  values[1].Value.l = static_cast<LONG>(MAPI_TO);
  hr = setAddressListEntry(0, 2, values, list.get());
  if (FAILED(hr)) {
    diag(2, 30, "IDE_20124");
    return hr;
  }
  // The column order fixes the indices read below: 0 address type, 1 e-mail, 3 proxy list.
  SizedPropTagArray<4> columns;
  columns.aulPropTag[0] = PR_ADDRTYPE_A;
  columns.aulPropTag[1] = PR_EMAIL_ADDRESS_A;
  columns.aulPropTag[2] = PR_SEND_RICH_INFO;
  columns.aulPropTag[3] = PR_EMS_AB_PROXY_ADDRESSES_A;
  // Kept apart from hr because the success paths return this code, which may carry a warning
  // rather than S_OK.
  const HRESULT prepared = book->PrepareRecips(0, columns.get(), list.get());
  if (FAILED(prepared)) {
    diag(2, 31, "IDE_20125");
    return prepared;
  }
  // Without one row holding at least four values, the indices below could not be read.
  if (list.get()->cRows == 0 || list.get()->aRow[0].cValues < 4 || list.get()->aRow[0].lpProps == nullptr) {
    diag(4, 55, "IDE_40201");
    return kNoAddressOfType;
  }
  const SPropValue* props = list.get()->aRow[0].lpProps;
  if (type == nullptr) {
    if (isText(props[1], PR_EMAIL_ADDRESS_A)) {
      *out = props[1].Value.lpszA;
      return prepared;
    }
  } else if (props[3].ulPropTag == PR_EMS_AB_PROXY_ADDRESSES_A) {
    const SStringArray& proxies = props[3].Value.MVszA;
    for (ULONG i = 0; i < proxies.cValues; ++i) {
      hr = KVN_HrCheckForType(type, proxies.lppszA[i], out, true);
      if (hr == kNoAddressOfType) continue;
      if (FAILED(hr)) diag(4, 57, "IDE_40203");
      return hr;
    }
    return kNoAddressOfType;
  } else if (isText(props[0], PR_ADDRTYPE_A) && isText(props[1], PR_EMAIL_ADDRESS_A) &&
             strcasecmp(props[0].Value.lpszA, type) == 0) {
    *out = props[1].Value.lpszA;
    return prepared;
  }
  diag(4, 56, "IDE_40202");
  return kNoAddressOfType;
}

}  // namespace

HRESULT KVN_HrGWResolveProxy(IAddrBook* book, ULONG entryIdSize, const BYTE* entryId, const char* type,
                             std::string* out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  // Cleared first, so every failure path leaves an empty string rather than stale text.
  out->clear();
  if (book == nullptr || entryId == nullptr || entryIdSize == 0) return MAPI_E_INVALID_PARAMETER;
  bool listMade = false;
  try {
    const HRESULT hr = resolve(book, entryIdSize, entryId, type, out, &listMade);
    if (FAILED(hr)) out->clear();
    return hr;
  } catch (const std::bad_alloc&) {
    diag(2, 32, "IDE_20126");
    if (listMade) diag(3, 37, "IDE_30211");
    out->clear();
    return kFail;
  }
}

// Splits at the first colon and requires the prefix to equal type in both length and letters,
// ignoring case; for example type "smtp" and proxy "SMTP:a@b" give "a@b". With primaryOnly, a
// proxy can pass only if it begins with upper-case SMTP, whatever type is asked.
HRESULT KVN_HrCheckForType(const char* type, const char* proxy, std::string* out, bool primaryOnly) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  out->clear();
  if (type == nullptr || proxy == nullptr) return MAPI_E_INVALID_PARAMETER;
  try {
    const char* colon = std::strchr(proxy, ':');
    // No colon or an empty prefix means the string is not of the form prefix:address.
    if (colon == nullptr || colon == proxy) {
      diag(4, 54, "IDE_40200");
      return kNoAddressOfType;
    }
    const auto prefixLength = static_cast<std::size_t>(colon - proxy);
    if (prefixLength != std::strlen(type) || strncasecmp(proxy, type, prefixLength) != 0)
      return kNoAddressOfType;
    // The primary SMTP address is the one whose prefix is in upper case.
    if (primaryOnly && std::strncmp(proxy, "SMTP", 4) != 0) return kNoAddressOfType;
    *out = colon + 1;
    return S_OK;
  } catch (const std::bad_alloc&) {
    diag(2, 28, "IDE_20122");
    return kFail;
  }
}

// Returns -1 for bad arguments, -3 when the entry or its properties cannot be read, 0 when neither
// an address nor a name is found, and otherwise the callback's result.
int resolveSmtpAddress(IAddrBook* book, const BYTE* entryId, ULONG entryIdSize, kvn::TextCallback callback,
                       void* ctx) {
  if (book == nullptr || entryId == nullptr || callback == nullptr) return -1;
  MapiBuffer<SPropValue> props;
  ULONG count = 0;
  {
    MapiRef<IMAPIProp> entry;
    if (FAILED(book->OpenEntry(entryIdSize, entryId, &IID_IMAPIProp, MAPI_BEST_ACCESS, nullptr,
                               entry.unknown()))) {
      return -3;
    }
    SizedPropTagArray<2> tags;
    tags.aulPropTag[0] = PR_EMS_AB_PROXY_ADDRESSES_A;
    tags.aulPropTag[1] = PR_DISPLAY_NAME_A;
    if (FAILED(entry->GetProps(tags.get(), 0, &count, props.out()))) return -3;
  }
  // Both requested properties must be present for the indices below to be read.
  if (count < 2 || !props) return -3;
  if (props.get()[0].ulPropTag == PR_EMS_AB_PROXY_ADDRESSES_A) {
    const SStringArray& proxies = props.get()[0].Value.MVszA;
    for (ULONG i = 0; i < proxies.cValues; ++i) {
      const char* proxy = proxies.lppszA[i];
      // "SMTP:" in upper case marks the primary address.
      if (proxy != nullptr && std::strncmp(proxy, "SMTP:", 5) == 0) return callback(ctx, proxy + 5);
    }
  }
  // Used only when no upper-case SMTP proxy was found.
  if (isText(props.get()[1], PR_DISPLAY_NAME_A)) return callback(ctx, props.get()[1].Value.lpszA);
  return 0;
}

}  // namespace qvexch
