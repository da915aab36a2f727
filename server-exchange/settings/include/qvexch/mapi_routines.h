// Small MAPI routines the settings, the session and the folders share:
// the default store, a folder below a parent and a message of a class in a
// folder (each made when missing), the profile in use, and the system text
// of the thread's last error for log lines.
#pragma once

#include <string>

#include "mapi/mapi.h"

namespace qvexch {

// 1 for a null argument; 3 on a MAPI failure or when no default store
// exists; 0 with the store opened for writing.
int openDefaultStore(mapi::IMAPISession* session, mapi::IMsgStore** store);
// The folder of that name (ignoring case) directly below parent, created
// when missing. 1 for a null argument; 3 on a MAPI failure (out null).
int findOrCreateFolder(mapi::IMAPIFolder* parent, const char* name, mapi::IMAPIFolder** folder);
// The first ordinary message of that class (ignoring case), created and
// saved when missing. 1 for a null argument; 3 on a MAPI failure.
int findOrCreateMessageByClass(mapi::IMAPIFolder* folder, const char* messageClass, mapi::IMessage** message);
// The name of the session's profile into out (empty when the status table
// names no subsystem or the name has `size` characters or more). out has
// room for `size` characters of the ANSI code page: size x
// win::MaxCharSize() bytes. -1 for a null out or a size below 1; -3 when the
// status table cannot be read; kProfileNameNotHeld (out empty) when the
// ANSI code page cannot hold the name: its '?'s would name another profile;
// else 0.
inline constexpr int kProfileNameNotHeld = -4;
int getCurrentProfileName(mapi::IMAPISession* session, char* out, int size);

// Failures of the mail store itself: damaged, or not to be read or written
// where it lives (no access, a disk error, a full disk). The routines here
// and the settings note every MAPI failure they meet; the last store
// failure is kept until cleared, so that the plug-in can tell the user that
// the store is at fault rather than the connection.
bool isStoreFailure(mapi::HRESULT hr);
// Notes hr (kept when it is a store failure) and answers 3, the result of a
// MAPI failure.
int mapiFailure(mapi::HRESULT hr);
// The last store failure noted since clearStoreFailure, or S_OK.
mapi::HRESULT lastStoreFailure();
// Whether the failure noted last since clearStoreFailure passes with its
// cause, so that the same call can work later: a store that another program
// held for writing longer than the wait for it (MAPI_E_BUSY), or the disk
// (a read or write it failed, no space, a store file no longer at its path:
// MAPI_E_DISK_ERROR, MAPI_E_NOT_ENOUGH_DISK); never when damage or refused
// access was noted since.
bool lastFailurePasses();
void clearStoreFailure();

// The system's text for the calling thread's last-error code, without the
// line end ("" when there is none).
std::string lastErrorText();

}  // namespace qvexch
