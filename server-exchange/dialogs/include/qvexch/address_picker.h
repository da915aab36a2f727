// The address-book picker behind the filter pages' "from" and "sent to"
// buttons: MAPI's address dialog, each chosen entry handed to the caller as
// its primary SMTP address (or its display name when it has none).
#pragma once

#include "kvn/server_call_table.h"
#include "mapi/mapi.h"

namespace qvexch {

// Each entry is resolved with resolveSmtpAddress (qvexch/address_resolution.h).
// -1 a null argument; -2 no session; the failure of opening the default
// store; -3 the address book cannot be opened; the first non-zero result
// of resolving an entry (the callback's included); else 0 (also when the
// user cancelled).
int pickRecipients(mapi::IMAPISession* session, kvn::TextCallback callback, void* ctx, win::HWND parent,
                   const char16_t* caption, const char16_t* wellTitle);

}  // namespace qvexch
