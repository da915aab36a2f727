/*
 * Hands LogEvent records between threads through two singly linked lists, each under its own lock:
 * a FIFO of pending events and a free list of spares. acquire takes a spare or allocates a new
 * event, and push appends it to the pending list. take pops the oldest event and reports how many
 * remain, and release returns the event to the free list or deletes it once kSpareCeiling spares
 * are kept. The destructor frees whatever is left on both lists.
 */
#include "kvn/log_event_queue.h"

#include <mutex>
#include <new>

namespace kvn {
namespace {

// Reads each node's next before deleting the node; a null head is an empty chain.
void freeChain(LogEvent* event) {
  while (event != nullptr) delete std::exchange(event, event->next);
}

}  // namespace

LogEventQueue::~LogEventQueue() {
  freeChain(_head);
  freeChain(_free);
}

LogEvent* LogEventQueue::acquire() noexcept {
  {
    std::lock_guard<CriticalSectionLock> guard(_freeLock);
    if (_free != nullptr) {
      LogEvent* event = _free;
      _free = event->next;
      --_spare;
      event->next = nullptr;
      return event;
    }
  }
  // With an empty free list this allocates, and it returns null when allocation fails, so callers
  // must check.
  return new (std::nothrow) LogEvent;
}

void LogEventQueue::push(LogEvent* event) noexcept {
  event->next = nullptr;
  std::lock_guard<CriticalSectionLock> guard(_pendingLock);
  *_tail = event;
  _tail = &event->next;
  ++_count;
}

LogEvent* LogEventQueue::take(std::size_t* remaining) noexcept {
  std::lock_guard<CriticalSectionLock> guard(_pendingLock);
  LogEvent* event = _head;
  if (event != nullptr) {
    _head = event->next;
    // Once the last event is taken, the tail must point back at _head; otherwise the next push
    // would write into the detached event.
    if (_head == nullptr) _tail = &_head;
    --_count;
    event->next = nullptr;
  }
  if (remaining != nullptr) *remaining = _count;
  return event;
}

void LogEventQueue::release(LogEvent* event) noexcept {
  {
    std::lock_guard<CriticalSectionLock> guard(_freeLock);
    if (_spare < kSpareCeiling) {
      event->next = _free;
      _free = event;
      ++_spare;
      return;
    }
  }
  delete event;  // a burst's surplus: not kept for ever
}

std::size_t LogEventQueue::pending() {
  std::lock_guard<CriticalSectionLock> guard(_pendingLock);
  return _count;
}

std::size_t LogEventQueue::spare() {
  std::lock_guard<CriticalSectionLock> guard(_freeLock);
  return _spare;
}

}  // namespace kvn
