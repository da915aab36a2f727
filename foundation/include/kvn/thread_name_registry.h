// Names of the threads started through Thread, by thread identifier. The log
// file's thread report walks it under its lock, so registration from other
// threads waits for the walk to end.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "kvn/critical_section_lock.h"
#include "win/types.h"

namespace kvn {

class ThreadNameRegistry {
 public:
  ThreadNameRegistry() = default;
  ThreadNameRegistry(const ThreadNameRegistry&) = delete;
  ThreadNameRegistry& operator=(const ThreadNameRegistry&) = delete;
  ~ThreadNameRegistry() { _enabled = false; }

  // Sets or replaces the entry.
  void SetName(win::DWORD id, const char* name);
  // False when not registered; else the name is handed out and erased.
  bool RemoveName(win::DWORD id, std::string* name);
  // Calls visit(id, name) for every entry in ascending identifier, holding
  // the lock for the whole walk.
  template <class Visit>
  void forEach(Visit&& visit) {
    std::lock_guard<CriticalSectionLock> guard(_lock);
    if (!_enabled) return;
    for (const auto& [id, name] : _names) visit(id, name);
  }

 private:
  bool _enabled = true;
  std::map<win::DWORD, std::string> _names;
  CriticalSectionLock _lock;
};

// The process's registry; it is never destroyed, so threads ending during
// process exit can still unregister.
ThreadNameRegistry& threadNames();

}  // namespace kvn
