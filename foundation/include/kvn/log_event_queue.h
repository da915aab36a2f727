// The diagnostic channel's queue: pending messages in order, plus a free list
// of spare records so that a warm queue allocates nothing. The free list keeps
// at most kSpareCeiling records: a burst beyond that frees its surplus once
// written rather than holding it (2 KB a record) until the queue goes.
//
// Callers take the free-list lock and then the pending-list lock, one after
// the other, never both at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kvn/critical_section_lock.h"
#include "win/types.h"

namespace kvn {

struct LogEvent {
  // Texts are cut to kTextCapacity - 1 characters.
  static constexpr std::size_t kTextCapacity = 1024;

  std::uint32_t tick = 0;  // tick count when queued
  std::uint32_t code = 0;  // 0: none
  win::DWORD threadId = 0;
  std::int32_t level = 0;
  std::uint16_t length = 0;
  char16_t text[kTextCapacity];  // only the first length units are meaningful
  LogEvent* next = nullptr;

  [[nodiscard]] std::u16string_view view() const { return {text, length}; }
};

class LogEventQueue {
 public:
  static constexpr std::size_t kSpareCeiling = 256;

  LogEventQueue() = default;
  LogEventQueue(const LogEventQueue&) = delete;
  LogEventQueue& operator=(const LogEventQueue&) = delete;
  ~LogEventQueue();

  // A spare record, or a new one; nullptr when memory is exhausted.
  [[nodiscard]] LogEvent* acquire() noexcept;
  // Appends at the tail.
  void push(LogEvent* event) noexcept;
  // The head, or nullptr when empty; *remaining receives the pending count
  // after the take.
  [[nodiscard]] LogEvent* take(std::size_t* remaining = nullptr) noexcept;
  // Back to the free list, or freed when it holds kSpareCeiling already.
  void release(LogEvent* event) noexcept;

  [[nodiscard]] std::size_t pending();
  [[nodiscard]] std::size_t spare();

 private:
  CriticalSectionLock _freeLock;
  LogEvent* _free = nullptr;
  std::size_t _spare = 0;
  CriticalSectionLock _pendingLock;
  LogEvent* _head = nullptr;
  LogEvent** _tail = &_head;
  std::size_t _count = 0;
};

}  // namespace kvn
