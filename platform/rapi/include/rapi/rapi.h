// The Remote API calls the link uses, over the handheld socket.
//
// One RAPI session per process: CeRapiInit opens it, CeRapiUninit closes it
// (and wakes a call blocked in it on another thread). A call whose connection
// breaks answers the connection-reset HRESULT (HRESULT_FROM_WIN32(10054)).
#pragma once

#include "win/types.h"

namespace rapi {

using win::BOOL;
using win::BYTE;
using win::DWORD;
using win::HRESULT;
using win::WCHAR;

// 0x80072746: the connection to the handheld was reset.
inline constexpr HRESULT RAPI_E_CONNECTION_RESET = static_cast<HRESULT>(0x80072746u);
// No session is open (CeRapiInit not called, or the session ended).
inline constexpr HRESULT CERAPI_E_NOT_INITIALIZED = static_cast<HRESULT>(0x8007001Fu);

HRESULT CeRapiInit();
HRESULT CeRapiUninit();

struct PROCESS_INFORMATION {
  void* hProcess = nullptr;
  void* hThread = nullptr;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// Starts a program on the handheld. Only the application name and the command
// line reach the handheld; the other arguments are accepted and ignored.
// FALSE on failure with the reason in CeGetLastError.
BOOL CeCreateProcess(const WCHAR* applicationName, const WCHAR* commandLine, void* processAttributes,
                     void* threadAttributes, BOOL inheritHandles, DWORD creationFlags, void* environment,
                     const WCHAR* currentDirectory, void* startupInfo, PROCESS_INFORMATION* processInfo);
DWORD CeGetLastError();

// Calls `function` of `dll` on the handheld with the input bytes (left to the
// caller) and hands back the function's output, which the caller releases
// with LocalFree. The output is null and its length 0 when there is none.
HRESULT CeRapiInvoke(const WCHAR* dll, const WCHAR* function, DWORD inputLength, const BYTE* input,
                     DWORD* outputLength, BYTE** output, void* stream, DWORD reserved);

// Releases memory handed out by CeRapiInvoke; null is accepted. Returns null.
void* LocalFree(void* memory);

}  // namespace rapi
