// Memory objects handed out by the API (returned buffers, item values,
// ID tables' buffers). Whoever receives a handle frees it with OSMemFree.
#pragma once

#include "notes/global.h"

namespace notes {

inline constexpr WORD MEM_GROWABLE = 0x8000;

STATUS OSMemAlloc(WORD blockType, DWORD size, DHANDLE* retHandle);
STATUS OSMemFree(DHANDLE handle);
STATUS OSMemGetSize(DHANDLE handle, DWORD* retSize);
// Address of the object's bytes; stays valid until the object is freed or,
// for an item value, until the item is changed or its note closed.
void* OSLockObject(DHANDLE handle);
BOOL OSUnlockObject(DHANDLE handle);

template <typename T = void>
T* OSLockBlock(BLOCKID block) {
  auto* base = static_cast<char*>(OSLockObject(block.pool));
  return base == nullptr ? nullptr : reinterpret_cast<T*>(base + block.block);
}
inline void OSUnlockBlock(BLOCKID block) { OSUnlockObject(block.pool); }

}  // namespace notes
