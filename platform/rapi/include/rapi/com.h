// The apartment and activation calls the connection manager needs; GUIDs
// and IUnknown come from win/com.h. Only classes registered by the stand-ins
// (the connection manager) can be created.
#pragma once

#include "win/com.h"
#include "win/types.h"

namespace rapi {

using win::DWORD;
using win::HRESULT;
using win::ULONG;

// The COM basics live in platform/win; the Remote API keeps its own names.
using win::CLASS_E_NOAGGREGATION;
using win::CLSID;
using win::CO_E_NOTINITIALIZED;
using win::E_NOINTERFACE;
using win::E_POINTER;
using win::GUID;
using win::IID;
using win::IID_IUnknown;
using win::IUnknown;
using win::REGDB_E_CLASSNOTREG;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// Counts initialisations per thread; S_FALSE when the thread was already
// initialised, as the original does.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
// The thread must have initialised COM (CO_E_NOTINITIALIZED otherwise).
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object);

}  // namespace rapi
