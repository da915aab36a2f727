#include "kvn/thread_name_registry.h"

namespace kvn {

void ThreadNameRegistry::SetName(win::DWORD id, const char* name) {
  std::lock_guard<CriticalSectionLock> guard(_lock);
  if (!_enabled) return;
  try {
    _names[id] = name != nullptr ? name : "";
  } catch (const std::bad_alloc&) {
    // An unnamed thread is reported without its name; nothing else depends on it.
  }
}

bool ThreadNameRegistry::RemoveName(win::DWORD id, std::string* name) {
  std::lock_guard<CriticalSectionLock> guard(_lock);
  if (!_enabled) return false;
  auto found = _names.find(id);
  if (found == _names.end()) return false;
  if (name != nullptr) *name = std::move(found->second);
  _names.erase(found);
  return true;
}

ThreadNameRegistry& threadNames() {
  static ThreadNameRegistry* registry = new ThreadNameRegistry;
  return *registry;
}

}  // namespace kvn
