// The address-book picker behind the filter pages' "from" and "sent to"
// buttons: MAPI's address dialog, each chosen entry handed to the caller as
// its primary SMTP address (or its display name when it has none).
#pragma once

#include <cstdint>

#include "kvn/server_call_table.h"
#include "mapi/mapi.h"

namespace qvexch {

// -1 a null argument; -2 no session; the failure of opening the default
// store; -3 the address book cannot be opened; the first non-zero result
// of resolving an entry (the callback's included); else 0 (also when the
// user cancelled).
int pickRecipients(mapi::IMAPISession* session, kvn::TextCallback callback, void* ctx, win::HWND parent,
                   const char16_t* caption, const char16_t* wellTitle);

// -1 a null argument; -3 a MAPI failure; 0 when the entry has neither an
// SMTP proxy address nor a display name (no callback); else the callback's
// result for the address found.
int resolveSmtpAddress(mapi::IAddrBook* book, const std::uint8_t* entryId, mapi::ULONG entryIdSize,
                       kvn::TextCallback callback, void* ctx);

}  // namespace qvexch
