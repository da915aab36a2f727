// The handle table and the kernel lock shared by all waitable objects.
#include <cstdint>
#include <unordered_map>

#include "win/handle.h"

namespace win {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Values start well above small integers and step by 4 like Windows
  // handles; they are never reused.
  std::uintptr_t next = 0x1000;
};

HandleTable& handleTable() {
  static HandleTable* table = new HandleTable;  // outlives threads still closing at exit
  return *table;
}

std::mutex& kernelMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

KernelLock LockKernel() { return KernelLock(kernelMutex()); }

std::condition_variable& KernelCondition() {
  static std::condition_variable* condition = new std::condition_variable;
  return *condition;
}

void SignalKernelChange(KernelLock& lock) { KernelCondition().notify_all(); }

HANDLE RegisterKernelObject(std::shared_ptr<KernelObject> object) {
  HandleTable& table = handleTable();
  std::lock_guard guard(table.mutex);
  std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  // Handles are numbers, never addresses: nothing may dereference them.
  return reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
}

std::shared_ptr<KernelObject> LookupKernelObject(HANDLE handle) {
  HandleTable& table = handleTable();
  std::lock_guard guard(table.mutex);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;  // released outside the table lock
  {
    HandleTable& table = handleTable();
    std::lock_guard guard(table.mutex);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    table.objects.erase(it);
  }
  return TRUE;
}

}  // namespace win
