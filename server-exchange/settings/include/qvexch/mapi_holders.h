// Scope holders for what MAPI hands out: an object reference (Release),
// a buffer (MAPIFreeBuffer) and a row set (FreeProws).
#pragma once

#include "mapi/mapi.h"

namespace qvexch {

// Owns one reference: reset releases the held object before taking the new one, and release gives
// it to the caller without a Release.
template <class T>
class MapiRef {
 public:
  MapiRef() = default;
  explicit MapiRef(T* object) : _p(object) {}
  MapiRef(const MapiRef&) = delete;
  MapiRef& operator=(const MapiRef&) = delete;
  ~MapiRef() { reset(); }

  void reset(T* object = nullptr) {
    if (_p != nullptr) _p->Release();
    _p = object;
  }
  T* release() {
    T* p = _p;
    _p = nullptr;
    return p;
  }
  // Releases whatever is held first, so a MAPI call writing through the pointer does not leak it;
  // the holder then owns what the call returns.
  T** out() {
    reset();
    return &_p;
  }
  // The same as out, for calls such as OpenEntry that write an IUnknown**; the object is then used
  // through the T pointer.
  win::IUnknown** unknown() {
    reset();
    return reinterpret_cast<win::IUnknown**>(&_p);
  }
  T* get() const { return _p; }
  T* operator->() const { return _p; }
  explicit operator bool() const { return _p != nullptr; }

 private:
  T* _p = nullptr;
};

// Frees with MAPIFreeBuffer on destruction and before each out, so one holder can be filled again.
template <class T>
class MapiBuffer {
 public:
  MapiBuffer() = default;
  MapiBuffer(const MapiBuffer&) = delete;
  MapiBuffer& operator=(const MapiBuffer&) = delete;
  ~MapiBuffer() { mapi::MAPIFreeBuffer(_p); }
  T** out() {
    mapi::MAPIFreeBuffer(_p);
    _p = nullptr;
    return &_p;
  }
  T* get() const { return _p; }
  T* operator->() const { return _p; }
  explicit operator bool() const { return _p != nullptr; }

 private:
  T* _p = nullptr;
};

class MapiRows {
 public:
  MapiRows() = default;
  MapiRows(const MapiRows&) = delete;
  MapiRows& operator=(const MapiRows&) = delete;
  ~MapiRows() { mapi::FreeProws(_p); }
  mapi::SRowSet** out() {
    mapi::FreeProws(_p);
    _p = nullptr;
    return &_p;
  }
  mapi::SRowSet* get() const { return _p; }
  // 0 while no row set is held, so a loop over an unfilled holder runs no times.
  [[nodiscard]] mapi::ULONG count() const { return _p == nullptr ? 0 : _p->cRows; }
  // No bounds check: a row set must be held and i must be below count().
  const mapi::SRow& operator[](mapi::ULONG i) const { return _p->aRow[i]; }

 private:
  mapi::SRowSet* _p = nullptr;
};

// An address list, freed on every way out.
class MapiAddressList {
 public:
  MapiAddressList() = default;
  MapiAddressList(const MapiAddressList&) = delete;
  MapiAddressList& operator=(const MapiAddressList&) = delete;
  ~MapiAddressList() { mapi::FreePadrlist(_p); }
  mapi::ADRLIST** out() { return &_p; }
  mapi::ADRLIST* get() const { return _p; }

 private:
  mapi::ADRLIST* _p = nullptr;
};

}  // namespace qvexch
