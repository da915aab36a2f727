/*
 * Keeps a per-thread initialisation count and creates only the connection manager.
 * CoCreateInstance refuses to run while the calling thread's count is zero, builds a DccMan and
 * hands out the requested interface.
 */
#include "rapi/com.h"

#include "rapi/dccman.h"

namespace rapi {

IUnknown* createDccMan();  // dccman.cpp

namespace {
thread_local int t_comInitCount = 0;
}

HRESULT CoInitializeEx(void*, DWORD coInit) {
  if (coInit != COINIT_APARTMENTTHREADED && coInit != COINIT_MULTITHREADED) return win::E_INVALIDARG;
  return t_comInitCount++ == 0 ? win::S_OK : win::S_FALSE;
}

void CoUninitialize() {
  if (t_comInitCount > 0) --t_comInitCount;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_comInitCount == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!(clsid == CLSID_DccMan)) return REGDB_E_CLASSNOTREG;
  IUnknown* instance = createDccMan();
  if (!instance) return win::E_OUTOFMEMORY;
  HRESULT hr = instance->QueryInterface(iid, object);
  // The creation reference is dropped here. If QueryInterface failed, this deletes the instance;
  // if it succeeded, only the caller's reference remains.
  instance->Release();
  return hr;
}

}  // namespace rapi
