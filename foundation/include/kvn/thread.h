// Base class of an object that owns one worker thread.
//
// The subclass supplies Run(), which watches stopEvent() to end. Start() runs
// it on a new thread registered by name in the thread-name registry;
// Stop() signals the stop event and waits for the thread, never terminating it.
//
// A stop that times out reports the hung thread (through the report sink) and
// keeps the handle: the object counts as started until that thread has ended,
// so a new Start() is refused while the old Run() still uses the object, and
// the destructor joins it.
//
// Subclasses must stop the thread in their own destructor: by the time
// ~Thread runs, the subclass members Run() works on are gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kvn/event_handle.h"
#include "win/types.h"

namespace kvn {

// Where threads report their events (named, ended, hung after a timed stop):
// one finished line with its diagnostic level. The threads sit below the
// diagnostic channel, which installs itself here; until then lines are dropped.
using ThreadReportSink = void (*)(int level, const char* line);

// Replaces the sink (null: drop) and returns the previous one.
ThreadReportSink setThreadReportSink(ThreadReportSink sink);

class Thread {
 public:
  explicit Thread(const char* name);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread();

  // False when a thread is still held (running, or hung after a timed stop)
  // or when it cannot be created.
  virtual bool Start();
  // Signals the stop event and waits up to timeoutMs (-1: no limit).
  virtual void Stop(std::int32_t timeoutMs);
  virtual void StopNoTimeout();
  virtual void SignalStop();

  // -2..2 map to the Windows priorities of the same value, below -2 to idle,
  // above 2 to time-critical. Stored before Start, applied by Start.
  void SetPriority(std::int32_t priority);
  // A thread is held and has not ended.
  [[nodiscard]] bool IsRunning() const;

  [[nodiscard]] std::int32_t priority() const { return _priority; }
  [[nodiscard]] win::DWORD threadId() const { return _threadId; }
  [[nodiscard]] win::HANDLE threadHandle() const { return _thread; }
  // Null when constructed without a name.
  [[nodiscard]] const char* name() const { return _name ? _name->c_str() : nullptr; }

  // Thread entry: registers the name ("Unnamed" without one), runs, unregisters.
  static win::DWORD ThreadProc(void* object);

 protected:
  virtual void Run() = 0;
  [[nodiscard]] EventHandle& stopEvent() { return _stopEvent; }

 private:
  void closeThreadHandle();

  std::int32_t _priority = 0;
  EventHandle _stopEvent{true, false};
  win::HANDLE _thread = nullptr;
  win::DWORD _threadId = 0;
  bool _stopTimedOut = false;  // the handle is kept only because a stop timed out
  std::optional<std::string> _name;
};

}  // namespace kvn
