// The user's SMTP address, found through the session's MAPI identity at
// every refresh and never written. Also the address-list routines it uses.
#pragma once

#include <optional>
#include <string>

#include "kvn/server_call_table.h"
#include "mapi/mapi.h"

namespace qvexch {

// A zeroed list of `entries` entries (E_OUTOFMEMORY when that fails).
mapi::HRESULT allocAddressList(mapi::ULONG entries, mapi::ADRLIST** out);
// Copies the values into entry `index` (freeing what it held); E_FAIL for
// an index outside the list or a failed copy.
mapi::HRESULT setAddressListEntry(mapi::ULONG index, mapi::ULONG count, const mapi::SPropValue* values,
                                  mapi::ADRLIST* list);

class ServerPropertyAddress {
 public:
  // 1 for a null session; 3 on a MAPI failure; else 0, with or without an
  // address found.
  int refresh(mapi::IMAPISession* session);
  [[nodiscard]] bool isEmpty() const { return !_address || _address->empty(); }
  [[nodiscard]] const char* value() const { return _address ? _address->c_str() : ""; }
  int getViaCallback(kvn::TextCallback cb, void* ctx) const;
  void reset() { _address.reset(); }

 private:
  int resolve(mapi::IAddrBook* book, mapi::ULONG size, const mapi::BYTE* entryId);
  std::optional<std::string> _address;
};

}  // namespace qvexch
