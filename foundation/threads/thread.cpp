#include "kvn/thread.h"

#include <atomic>
#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kvn/thread_name_registry.h"
#include "win/handle.h"
#include "win/sync.h"
#include "win/thread.h"

namespace kvn {
namespace {

std::atomic<ThreadReportSink> g_reportSink{nullptr};

void report(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

void report(int level, const char* format, ...) {
  const ThreadReportSink sink = g_reportSink.load();
  if (sink == nullptr) return;
  // The diagnostic channel cuts its messages at 1023 characters.
  char line[1024];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink(level, line);
}

int windowsPriority(std::int32_t p) {
  if (p < -2) return win::THREAD_PRIORITY_IDLE;
  if (p > 2) return win::THREAD_PRIORITY_TIME_CRITICAL;
  return p;  // -2..2 have the same values as the Windows priorities
}

}  // namespace

ThreadReportSink setThreadReportSink(ThreadReportSink sink) { return g_reportSink.exchange(sink); }

Thread::Thread(const char* name) {
  if (name != nullptr) _name.emplace(name);
}

Thread::~Thread() { StopNoTimeout(); }

bool Thread::Start() {
  if (_thread != nullptr) {
    // Only a thread left over from a timed stop, and only once it has ended,
    // gives the object back for a new start.
    if (!_stopTimedOut || win::WaitForSingleObject(_thread, 0) != win::WAIT_OBJECT_0) return false;
    closeThreadHandle();
  }
  _stopEvent.reset();
  win::DWORD id = 0;
  win::HANDLE handle = win::CreateThread(nullptr, 0, &Thread::ThreadProc, this, win::CREATE_SUSPENDED, &id);
  if (handle == nullptr) return false;
  _thread = handle;
  _threadId = id;
  if (_priority != 0) SetPriority(_priority);
  win::ResumeThread(_thread);
  return true;
}

void Thread::Stop(std::int32_t timeoutMs) {
  if (_thread == nullptr) return;
  _stopEvent.set();
  const win::DWORD waited = win::WaitForSingleObject(_thread, static_cast<win::DWORD>(timeoutMs));
  if (waited != win::WAIT_OBJECT_0) {
    report(1, "Thread::Stop() - hung thread Id=0x%X, Handle=0x%lX, timeout=%d ms",
           static_cast<unsigned>(_threadId),
           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(_thread)),
           static_cast<int>(timeoutMs));
    // Still running on this object: keep the handle so that Start refuses
    // and the destructor joins. Only a handle that cannot be waited on is let go.
    if (waited != win::WAIT_FAILED) {
      _stopTimedOut = true;
      return;
    }
  }
  closeThreadHandle();
}

void Thread::StopNoTimeout() { Stop(-1); }

void Thread::SignalStop() { _stopEvent.set(); }

void Thread::SetPriority(std::int32_t priority) {
  _priority = priority;
  if (_thread != nullptr) win::SetThreadPriority(_thread, windowsPriority(priority));
}

bool Thread::IsRunning() const {
  return _thread != nullptr && win::WaitForSingleObject(_thread, 0) == win::WAIT_TIMEOUT;
}

win::DWORD Thread::ThreadProc(void* object) {
  auto* self = static_cast<Thread*>(object);
  if (self == nullptr) return 0;
  const win::DWORD id = win::GetCurrentThreadId();
  const char* name = self->_name ? self->_name->c_str() : "Unnamed";
  threadNames().SetName(id, name);
  report(4, "[DIAG] EVENT=Register_thread, THREADID=0x%X, THREADNAME=\"%s\"", static_cast<unsigned>(id),
         name);
  self->Run();
  std::string removed;
  if (threadNames().RemoveName(id, &removed))
    report(4, "[DIAG] EVENT=Unregister_thread, THREADID=0x%X, THREADNAME=\"%s\"", static_cast<unsigned>(id),
           removed.c_str());
  return 0;
}

void Thread::closeThreadHandle() {
  assert(_thread != nullptr);
  win::CloseHandle(_thread);
  _thread = nullptr;
  _stopTimedOut = false;
}

}  // namespace kvn
