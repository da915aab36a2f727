// Memory objects and the item-value pools behind OSLockObject.
#include "notes/memory.h"

#include "state.h"

namespace notes {

using namespace detail;

namespace {

// The item behind a value handle, found through its note.
Item* itemOf(Runtime& rt, DHANDLE handle) {
  auto* value = rt.find<ItemValue>(handle);
  if (value == nullptr) return nullptr;
  auto* note = rt.find<OpenNote>(value->note);
  if (note == nullptr) return nullptr;
  for (auto& item : note->data.items) {
    if (item.handle == handle) return &item;
  }
  return nullptr;
}

}  // namespace

STATUS OSMemAlloc(WORD /*blockType*/, DWORD size, DHANDLE* retHandle) {
  Call call("OSMemAlloc");
  if (call.failed()) return call.status();
  if (retHandle == nullptr) return ERR_INVALID_ARGUMENT;
  auto memory = std::make_unique<Memory>();
  // resize zero-fills the block.
  memory->bytes.resize(size);
  *retHandle = call.rt.add(std::move(memory));
  return NOERROR;
}

STATUS OSMemFree(DHANDLE handle) {
  Call call("OSMemFree");
  if (call.failed()) return call.status();
  // Memory blocks and ID tables can both be freed here; item value handles are rejected.
  if (call.rt.find<Memory>(handle) == nullptr && call.rt.find<IdTable>(handle) == nullptr) {
    return ERR_INVALID_HANDLE;
  }
  call.rt.remove(handle);
  return NOERROR;
}

STATUS OSMemGetSize(DHANDLE handle, DWORD* retSize) {
  Call call("OSMemGetSize");
  if (call.failed()) return call.status();
  if (auto* memory = call.rt.find<Memory>(handle)) {
    if (retSize) *retSize = static_cast<DWORD>(memory->bytes.size());
    return NOERROR;
  }
  if (auto* item = itemOf(call.rt, handle)) {
    if (retSize) *retSize = static_cast<DWORD>(item->value.size());
    return NOERROR;
  }
  return ERR_INVALID_HANDLE;
}

void* OSLockObject(DHANDLE handle) {
  Call call("OSLockObject");
  if (call.failed()) return nullptr;
  if (auto* memory = call.rt.find<Memory>(handle)) return memory->bytes.data();
  // Points into the item's own value, so it stays valid only while that value is neither resized
  // nor removed.
  if (auto* item = itemOf(call.rt, handle)) return item->value.data();
  return nullptr;
}

BOOL OSUnlockObject(DHANDLE handle) {
  Call call("OSUnlockObject");
  if (call.failed()) return FALSE;
  // No lock count is kept: unlocking only reports whether the handle still exists.
  return call.rt.findAny(handle) != nullptr ? TRUE : FALSE;
}

}  // namespace notes
