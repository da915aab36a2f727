/*
 * Owns a Win32 event created as manual- or auto-reset and wraps set, reset, wait and close. Each
 * of these does nothing on a closed or never-created handle. wait returns 1 when signalled, 0 on
 * timeout and -1 on error or with no handle.
 */
#include "kvn/event_handle.h"

#include "win/handle.h"
#include "win/sync.h"

namespace kvn {

EventHandle::EventHandle(bool manualReset, bool initiallySignalled)
    : _event(win::CreateEventW(nullptr, manualReset ? win::TRUE : win::FALSE,
                               initiallySignalled ? win::TRUE : win::FALSE, nullptr)) {}

EventHandle::~EventHandle() { close(); }

void EventHandle::set() {
  if (_event != nullptr) win::SetEvent(_event);
}

void EventHandle::reset() {
  if (_event != nullptr) win::ResetEvent(_event);
}

int EventHandle::wait(std::uint32_t timeoutMs) {
  if (_event == nullptr) return -1;
  switch (win::WaitForSingleObject(_event, timeoutMs)) {
    case win::WAIT_OBJECT_0:
    // An abandoned wait is reported as signalled, like a normal one.
    case win::WAIT_ABANDONED:
      return 1;
    case win::WAIT_TIMEOUT:
      return 0;
    default:
      return -1;
  }
}

void EventHandle::close() {
  if (_event == nullptr) return;
  win::CloseHandle(_event);
  _event = nullptr;
}

}  // namespace kvn
