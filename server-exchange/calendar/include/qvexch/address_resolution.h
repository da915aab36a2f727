// Internet (SMTP) addresses of address-book entries. Exchange hands out
// entry ids and native addresses; an entry's proxy addresses ("SMTP:a@b",
// "smtp:c@d", "X400:...") hold its Internet addresses, the primary one with
// its prefix in upper case.
#pragma once

#include <string>

#include "kvn/server_call_table.h"
#include "mapi/mapi.h"

namespace qvexch {

// The entry has no address of the wanted kind.
inline constexpr mapi::HRESULT kNoAddressOfType = static_cast<mapi::HRESULT>(0x800B0001u);

// The entry's address of the wanted type ("SMTP"): its primary proxy address
// of that type, else its e-mail address when its address type is that type
// (in any case). Without a type, its plain e-mail address. On success *out
// holds the whole address; on failure it is empty and the result is
// kNoAddressOfType or a MAPI failure.
mapi::HRESULT KVN_HrGWResolveProxy(mapi::IAddrBook* book, mapi::ULONG entryIdSize, const mapi::BYTE* entryId,
                                   const char* type, std::string* out);

// The address part of one proxy address when its prefix is `type` (in any
// case); with `primaryOnly`, only a prefix in upper-case "SMTP" form counts.
// kNoAddressOfType otherwise (with a detail line when it has no prefix).
mapi::HRESULT KVN_HrCheckForType(const char* type, const char* proxy, std::string* out, bool primaryOnly);

// The address picker's resolution of one chosen entry: its primary SMTP
// address (the proxy address that starts with "SMTP:" exactly), else its
// display name, handed to the callback, whose result is the answer. -1 for
// a missing argument; -3 when the entry cannot be read; 0 when it has
// neither (the callback is not called).
int resolveSmtpAddress(mapi::IAddrBook* book, const mapi::BYTE* entryId, mapi::ULONG entryIdSize,
                       kvn::TextCallback callback, void* ctx);

}  // namespace qvexch
