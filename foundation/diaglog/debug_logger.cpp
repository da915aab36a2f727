// The writer's loop, settings and queue; the outputs live in their own files.
#include "kvn/debug_logger.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "kvn/registry_key_handle.h"
#include "kvn/stream_code_cvt.h"
#include "message_format.h"
#include "win/clock.h"
#include "win/codepage.h"
#include "win/thread.h"

namespace kvn {
namespace {

bool isTrailingSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// Drops trailing whitespace from formatted text: "abc" followed by a space, CR and LF (length 6)
// comes back as 3, and all-blank text as 0.
std::size_t trimmedLength(const char16_t* text, std::size_t length) {
  while (length > 0 && isTrailingSpace(text[length - 1])) --length;
  return length;
}

// A level value from the registry: taken only when 0..15.
bool takeLevel(RegistryKeyHandle& key, const char* name, std::int32_t* level) {
  win::DWORD value = 0;
  // On failure *level keeps its old value, which callers use as the default; DWORD is unsigned, so
  // only the upper bound needs checking.
  if (!key.getDword(name, &value) || value > 15) return false;
  *level = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

// Gives the number printed for an event: a nonzero code keeps its low 16 bits, so 0x12345 shows as
// 9029, while code 0 at level 3 shows as 30000.
std::uint32_t shownCode(std::int32_t level, std::uint32_t code) {
  return code != 0 ? (code & 0xFFFFu) : static_cast<std::uint32_t>(level) * 10000u;
}

DebugLogger::DebugLogger() : Thread("DebugLogger") {}

DebugLogger::~DebugLogger() {
  // Run uses this object's members: end it before they go.
  StopNoTimeout();
}

// Null arguments become empty strings. A DebugLogFile from the registry replaces the given file
// name only when it fits the limit. Configure then reads the remaining settings and starts the
// writer thread, and its result is returned.
bool DebugLogger::Init(const char* sourceName, const char* registryKey, bool currentUser,
                       const char* defaultLogFile, DayChangeNotifier* notifier) {
  _sourceName = sourceName != nullptr ? sourceName : "";
  _settings.debugLogFile = defaultLogFile != nullptr ? defaultLogFile : "";
  _registryKey = registryKey != nullptr ? registryKey : "";
  _currentUser = currentUser;
  _notifier = notifier;
  if (!_registryKey.empty()) {
    RegistryKeyHandle key(_registryKey.c_str(), _currentUser);
    if (key.open(false)) takeLogFileName(key);
  }
  const std::string key = _registryKey;  // Configure stores it again
  return Configure(key.c_str(), currentUser);
}

void DebugLogger::takeLogFileName(RegistryKeyHandle& key) {
  win::DWORD size = 0;
  if (!key.getSize("DebugLogFile", &size)) return;
  // The limit counts characters, however many bytes the ANSI code page gives
  // them. The buffer takes the whole stored text, and an expansion cut in it
  // still holds more characters than the limit.
  const std::size_t room = (kLogFileNameLimit + 1) * std::max<std::size_t>(win::MaxCharSize(), 1);
  // With limit L and at most 2 bytes per character, the buffer holds (L + 1) * 2 + 1 zeroed bytes,
  // or the stored size + 1 if that is larger.
  std::vector<char> file(std::max<std::size_t>(size, room) + 1, '\0');
  if (!key.getString("DebugLogFile", file.data(), static_cast<int>(file.size()))) return;
  if (const std::size_t characters = win::CharacterCount(file.data()); characters > kLogFileNameLimit) {
    // The given name stays; the setting is not dropped without a word.
    report(0,
           "[DIAG] EVENT=Error_reading_debuglogfile, EVENTMSG=\"DebugLogFile has %u characters, more than "
           "%u: not used\"",
           static_cast<unsigned>(characters), static_cast<unsigned>(kLogFileNameLimit));
    return;
  }
  _settings.debugLogFile = file.data();
}

bool DebugLogger::Configure(const char* registryKey, bool currentUser) {
  loadConfiguration(registryKey, currentUser);
  return Start();
}

// Host and ident are cleared so that values removed from the registry do not survive a reload.
void DebugLogger::loadConfiguration(const char* registryKey, bool currentUser) {
  _settings.sysLogHost.clear();
  _settings.debugLogIdent.clear();
  _registryKey = registryKey != nullptr ? registryKey : "";
  _currentUser = currentUser;
  // Switches whose default depends on another value start from it, so that
  // a missing or unreadable key still leaves them consistent.
  _settings.sysLogEnabled = false;
  _settings.debugLogEnabled = !_settings.debugLogFile.empty();
  readSettings(true);
  refreshLevelFilter();
}

void DebugLogger::readSettings(bool atStart) {
  if (_registryKey.empty()) return;
  RegistryKeyHandle key(_registryKey.c_str(), _currentUser);
  if (!key.open(false)) return;  // the current values stay in force
  DebugLogSettings& s = _settings;
  // On the start-up read, the debug and syslog levels reset to kBaseLevel first, while the event
  // and console levels keep their previous values when the registry lacks them.
  if (atStart) {
    s.debugLogLevel = kBaseLevel;
    takeLevel(key, "DebugLogLevel", &s.debugLogLevel);
    takeLevel(key, "EventLogLevel", &s.eventLogLevel);
    s.sysLogLevel = kBaseLevel;
    takeLevel(key, "SysLogLevel", &s.sysLogLevel);
    // A stored console level turns the console on, but an explicit ConsoleLogEnabled read next
    // still wins.
    if (takeLevel(key, "ConsoleLogLevel", &s.consoleLogLevel)) s.consoleLogEnabled = true;
    key.getBool("ConsoleLogEnabled", &s.consoleLogEnabled);
    char host[2048];
    if (key.getString("SysLogHost", host, sizeof host)) s.sysLogHost = host;
    key.getDword("SysLogFacility", &s.sysLogFacility);
    key.getBool("BlockingSyslog", &s.blockingSyslog);
    key.getBool("AddSyslogHeader", &s.addSyslogHeader);
    // Its default comes from SysLogHost, so the host must be read first; likewise DebugLogEnabled
    // defaults from the file name taken in Init.
    key.getBoolOr("SysLogEnabled", &s.sysLogEnabled, !s.sysLogHost.empty());
    key.getDword("DebugLogSize", &s.debugLogSize);
    key.getBool("DebugLogAutoRoll", &s.debugLogAutoRoll);
    key.getBoolOr("DebugLogEnabled", &s.debugLogEnabled, !s.debugLogFile.empty());
    key.getBool("DebugLogDailyFile", &s.debugLogDailyFile);
    key.getDword("DebugLogMaxDailyFileAge", &s.debugLogMaxDailyFileAge);
    key.getDword("DebugLogMaxEventQueue", &s.debugLogMaxEventQueue);
    key.getDwordOr("DebugLogEncoding", &s.debugLogEncoding, 0);
    key.getBool("EventLogEnabled", &s.eventLogEnabled);
    char ident[16];
    if (key.getString("DebugLogIdent", ident, sizeof ident)) s.debugLogIdent = ident;
    return;
  }
  // The 30-second re-read: levels fall back to their defaults when missing.
  if (!takeLevel(key, "DebugLogLevel", &s.debugLogLevel)) s.debugLogLevel = kBaseLevel;
  if (!takeLevel(key, "EventLogLevel", &s.eventLogLevel)) s.eventLogLevel = 2;
  if (!takeLevel(key, "SysLogLevel", &s.sysLogLevel)) s.sysLogLevel = kBaseLevel;
  // A stored console level enables the console; otherwise it falls back to level 3 and off, and
  // ConsoleLogEnabled may still override either case.
  if (takeLevel(key, "ConsoleLogLevel", &s.consoleLogLevel)) {
    s.consoleLogEnabled = true;
  } else {
    s.consoleLogLevel = 3;
    s.consoleLogEnabled = false;
  }
  key.getBool("ConsoleLogEnabled", &s.consoleLogEnabled);
  // Host, ident, file name, facility, size, auto-roll, daily file and queue limit are read only at
  // start; this pass leaves them as they are.
  key.getDwordOr("DebugLogMaxDailyFileAge", &s.debugLogMaxDailyFileAge, 0);
  key.getDwordOr("DebugLogEncoding", &s.debugLogEncoding, 0);
  key.getBoolOr("BlockingSyslog", &s.blockingSyslog, true);
  key.getBoolOr("AddSyslogHeader", &s.addSyslogHeader, true);

  bool syslog = false;
  key.getBoolOr("SysLogEnabled", &syslog, !s.sysLogHost.empty());
  // Outputs open or close only when a switch actually changes, so an unchanged setting keeps its
  // connection.
  if (syslog != s.sysLogEnabled) {
    s.sysLogEnabled = syslog;
    syslog ? OpenSyslog() : CloseSyslog();
  }
  bool file = false;
  key.getBoolOr("DebugLogEnabled", &file, !s.debugLogFile.empty());
  if (file != s.debugLogEnabled) {
    if (file) {
      // Set before OpenDebugLog runs, the reverse of the close order below.
      s.debugLogEnabled = true;
      OpenDebugLog();
    } else {
      CloseDebugLog();  // with its end marker, while the switch still allows it
      s.debugLogEnabled = false;
    }
  }
  bool eventLog = true;
  key.getBoolOr("EventLogEnabled", &eventLog, true);
  if (eventLog != s.eventLogEnabled) {
    // Stored before the call, since RegisterEventSource returns at once while the switch is off.
    s.eventLogEnabled = eventLog;
    eventLog ? RegisterEventSource() : DeregisterEventSource();
  }
}

void DebugLogger::LogV(std::int32_t level, const char* format, va_list args) noexcept {
  // Messages are dropped here, before any formatting, when the writer is not running or no output
  // wants the level.
  if (running() && wantsLevel(level)) Enqueue(level, 0, format, args);
}

void DebugLogger::LogV(std::int32_t level, const char16_t* format, va_list args) noexcept {
  if (running() && wantsLevel(level)) Enqueue(level, 0, format, args);
}

bool DebugLogger::wantsLevel(std::int32_t level) const noexcept {
  if (_queueEverything.load(std::memory_order_relaxed)) return true;
  // With widest 3, level 4 is dropped while levels 2 and 5 are queued; kNoOutput means no output
  // is active, and everything is dropped.
  const std::int32_t widest = _widestLevel.load(std::memory_order_relaxed);
  // Level 5 passes every enabled output's filter.
  return widest != kNoOutput && (level <= widest || level == 5);
}

// Takes the widest level over the outputs that are both switched on and actually open, so messages
// that no active output would write are never queued. For example, debug file at 4, console at 2
// and event log at 4 (capped to 3) give 4.
void DebugLogger::refreshLevelFilter() noexcept {
  std::int32_t widest = kNoOutput;
  const auto take = [&widest](bool on, std::int32_t level) {
    if (on && level > widest) widest = level;
  };
  const DebugLogSettings& s = _settings;
  take(s.debugLogEnabled && !s.debugLogFile.empty(), s.debugLogLevel);
  take(s.sysLogEnabled && _winsockStarted, s.sysLogLevel);
  // The event log takes levels 0 to 3 (and 5) only.
  take(s.eventLogEnabled && _eventSource != nullptr, s.eventLogLevel < 3 ? s.eventLogLevel : 3);
  take(s.consoleLogEnabled && _console != nullptr, s.consoleLogLevel);
  _widestLevel.store(widest, std::memory_order_relaxed);
}

void DebugLogger::LogCode(std::int32_t level, std::uint32_t code, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  LogCodeV(level, code, format, args);
  va_end(args);
}

void DebugLogger::LogCodeV(std::int32_t level, std::uint32_t code, const char* format,
                           va_list args) noexcept {
  if (running() && wantsLevel(level)) Enqueue(level, code, format, args);
}

void DebugLogger::report(std::int32_t level, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  Enqueue(level, 0, format, args);
  va_end(args);
}

void DebugLogger::Enqueue(std::int32_t level, std::uint32_t code, const char* format, va_list args) noexcept {
  // An event comes from the queue's pool; every path either pushes it or releases it back, never
  // both.
  LogEvent* event = _queue.acquire();
  if (event == nullptr) return;  // out of memory: the message is dropped, the caller goes on
  try {
    event->tick = win::GetTickCount();
    event->code = code;
    event->threadId = win::GetCurrentThreadId();
    event->level = level;
    const std::size_t n = diag::formatNarrow(event->text, LogEvent::kTextCapacity, format, args);
    event->length = static_cast<std::uint16_t>(trimmedLength(event->text, n));
  } catch (...) {
    _queue.release(event);
    return;
  }
  _queue.push(event);
}

void DebugLogger::Enqueue(std::int32_t level, std::uint32_t code, const char16_t* format,
                          va_list args) noexcept {
  LogEvent* event = _queue.acquire();
  if (event == nullptr) return;
  try {
    event->tick = win::GetTickCount();
    event->code = code;
    event->threadId = win::GetCurrentThreadId();
    event->level = level;
    const std::size_t n = diag::formatWide(event->text, LogEvent::kTextCapacity, format, args);
    event->length = static_cast<std::uint16_t>(trimmedLength(event->text, n));
  } catch (...) {
    _queue.release(event);
    return;
  }
  _queue.push(event);
}

void DebugLogger::Run() {
  openOutputs();
  for (;;) {
    ConnectSyslog();
    // A failing wait ends the loop too rather than spinning.
    const bool stop = stopEvent().wait(kPollMs) != 0;
    // On stop, the queue is drained once more before the loop ends, so events queued before the
    // stop are still written.
    drainPending(stop);
    if (stop) break;
    reloadIfDue();
  }
  closeOutputs();
}

void DebugLogger::openOutputs() {
  OpenSyslog();
  RegisterEventSource();
  OpenDebugLog();
  refreshLevelFilter();
  // Marked running only after the outputs and filter are ready, so front ends start queueing once
  // something can write; _lastReload starts the first reload interval.
  _running.store(true, std::memory_order_release);
  _lastReload = win::GetTickCount();
}

void DebugLogger::closeOutputs() {
  // Cleared before the outputs close, so front ends stop queueing while they go.
  _running.store(false, std::memory_order_release);
  CloseDebugLog();
  DeregisterEventSource();
  CloseSyslog();
}

void DebugLogger::reloadIfDue() {
  if (!_reloadEnabled) return;
  const std::uint32_t now = win::GetTickCount();
  // Unsigned subtraction survives tick wrap: a last reload at 0xFFFFFF00 and now at 0x100 give 512
  // ms. A reload happens only once strictly more than the interval has passed.
  if (now - _lastReload <= kReloadIntervalMs) return;
  _lastReload = now;
  readSettings(false);
  refreshLevelFilter();
}

std::tm DebugLogger::localNow() const {
  const std::time_t now = static_cast<std::time_t>(win::time64());
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::tm DebugLogger::eventTime(std::uint32_t tick) const {
  const std::uint32_t ageMs = win::GetTickCount() - tick;  // wraps like the tick count
  // The division truncates, so an event 2500 ms old is stamped 2 s before now.
  const std::time_t when = static_cast<std::time_t>(win::time64()) - static_cast<std::time_t>(ageMs / 1000);
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

void DebugLogger::drainPending(bool stopSeen) {
  // Clearing running first stops front ends from queueing while this final drain empties the
  // queue.
  if (stopSeen) _running.store(false, std::memory_order_release);
  const std::size_t limit = _settings.debugLogMaxEventQueue;
  std::size_t remaining = 0;
  while (LogEvent* event = _queue.take(&remaining)) {
    const std::tm time = eventTime(event->tick);
    // Hysteresis on the count left after each take, shown for limit 100: above 100 only the log
    // file gets events and one notice is sent; above 75 one warning is sent; below 50 both reset,
    // with a notice if dropping had begun. Counts from 50 to 75 change nothing. A limit of 0 turns
    // all of this off.
    if (limit > 0) {
      if (remaining > limit && !_dropping) {
        dispatchNotice(
            time, 0,
            u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Exceeded, EVENTMSG=\"Dropping messages except for "
            u"log file\"");
        _dropping = true;
      } else if (remaining > 3 * limit / 4 && !_warned) {
        dispatchNotice(time, 1,
                       u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Warning, EVENTMSG=\"Event queue has "
                       u"exceeded 75%\"");
        _warned = true;
      } else if (remaining < limit / 2) {
        if (_dropping)
          dispatchNotice(
              time, 1,
              u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Enabled, EVENTMSG=\"Event queue has "
              u"dropped below 50%, re-enabling all logging.\"");
        _dropping = false;
        _warned = false;
      }
    }
    dispatch(time, event->threadId, event->level, event->view(), event->code, _dropping);
    _queue.release(event);
  }
}

// Notices are stamped with the writer's own thread id and are never limited to the file, so they
// reach every output even while events are dropped.
void DebugLogger::dispatchNotice(const std::tm& time, std::int32_t level, std::u16string_view text) {
  dispatch(time, win::GetCurrentThreadId(), level, text, 0, false);
}

void DebugLogger::dispatch(const std::tm& time, win::DWORD threadId, std::int32_t level,
                           std::u16string_view text, std::uint32_t code, bool fileOnly) {
  // fileOnly skips the event log, console and syslog; the debug log file always gets the event.
  if (!fileOnly) {
    ReportEvent(time, threadId, level, text, code);
    WriteConsole(time, threadId, level, text, code);
    if (_winsockStarted) {
      // Allows up to 3 bytes per UTF-16 unit in the ANSI code page, with one byte spare; a failed
      // conversion sends an empty message.
      char narrow[LogEvent::kTextCapacity * 3 + 1];
      const int n = text.empty()
                        ? 0
                        : win::WideCharToMultiByte(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                   narrow, sizeof narrow - 1, nullptr, nullptr);
      SendSyslog(time, threadId, level, std::string_view(narrow, n > 0 ? static_cast<std::size_t>(n) : 0),
                 code);
    }
  }
  WriteDebugLog(time, threadId, level, text, code);
}

std::string DebugLogger::syslogTag() const {
  // A configured DebugLogIdent overrides the source name as the syslog tag.
  return _settings.debugLogIdent.empty() ? _sourceName : _settings.debugLogIdent;
}

}  // namespace kvn
