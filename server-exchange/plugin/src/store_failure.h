// Telling the user that the mail store itself is at fault (damaged, or not
// to be read or written where it lives), so that such a failure is never
// taken for a lost connection or an account that was never activated.
#pragma once

#include "mapi/mapi.h"
#include "win/types.h"

namespace qvexch::plugin {

// The directory is the address book the logon resolves the user in.
enum class MailStore { Profiles, Directory, Mailbox };

// For a store failure (isStoreFailure): logs it with the system's text of
// the error and shows the plug-in's box for it over `parent`. Other results
// are left to the caller. True when it reported.
bool reportStoreFailure(win::HWND parent, MailStore store, mapi::HRESULT hr);

}  // namespace qvexch::plugin
