// A Win32 event with a three-way wait result, owned for the object's life.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace kvn {

class EventHandle {
 public:
  // An unnamed event with default security.
  EventHandle(bool manualReset, bool initiallySignalled);
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  ~EventHandle();

  void set();
  void reset();
  // 1 signalled (an abandoned wait counts as signalled), 0 time-out, -1 the
  // wait failed (also after close). 0xFFFFFFFF waits without limit.
  [[nodiscard]] int wait(std::uint32_t timeoutMs);
  void close();

  [[nodiscard]] win::HANDLE handle() const { return _event; }

 private:
  win::HANDLE _event = nullptr;
};

}  // namespace kvn
