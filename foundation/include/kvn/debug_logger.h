// The diagnostic log channel's writer: a Thread that takes queued messages
// (kvn/diag_log.h) and hands each to up to four outputs, each with its own
// switch and level filter: a log file, syslog servers (UDP or TCP), the event
// log and the console. Settings come from registry values under a key given
// at start and are re-read every 30 seconds while it runs.
//
// The writer loop is made of public passes (openOutputs, ConnectSyslog,
// drainPending, reloadIfDue, closeOutputs) so that a test can drive the writer
// step by step on its own thread instead of waiting for the real one.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvn/diag_log.h"
#include "kvn/log_event_queue.h"
#include "kvn/thread.h"
#include "win/winsock.h"

namespace kvn {

class RegistryKeyHandle;
class StreamCodeCvtFacet;

// The configuration; the names are those of the registry values.
struct DebugLogSettings {
  std::int32_t debugLogLevel = 3;
  std::int32_t eventLogLevel = 2;
  std::int32_t sysLogLevel = 3;
  std::int32_t consoleLogLevel = 3;
  bool consoleLogEnabled = false;
  std::string sysLogHost;  // up to 2047 characters
  win::DWORD sysLogFacility = 0;
  bool blockingSyslog = true;
  bool addSyslogHeader = true;
  bool sysLogEnabled = false;
  std::string debugLogFile;  // up to 256 characters
  bool debugLogEnabled = false;
  win::DWORD debugLogSize = 2000000;
  bool debugLogAutoRoll = false;
  bool debugLogDailyFile = false;
  win::DWORD debugLogMaxDailyFileAge = 0;
  win::DWORD debugLogMaxEventQueue = 0;
  win::DWORD debugLogEncoding = 0;
  bool eventLogEnabled = true;
  std::string debugLogIdent;  // syslog tag when set; up to 15 characters
};

struct SyslogDestination {
  int lastError = 0;
  int state = -1;  // -1 not tried since the output opened, 0 not connected, 1 connected
  win::SOCKET socket = win::INVALID_SOCKET;
  int socketType = SOCK_DGRAM;
  int protocol = 0;  // IPPROTO_TCP for stream sockets
  win::SOCKADDR_IN address{};
  std::string host;
};

// Parses a SysLogHost value: host[:port[/tcp]] entries separated by ','.
[[nodiscard]] std::vector<SyslogDestination> parseSyslogHosts(std::string_view value);

// The code the file, console and syslog outputs show: the low 16 bits, or
// level x 10000 for code 0.
[[nodiscard]] std::uint32_t shownCode(std::int32_t level, std::uint32_t code);

class DebugLogger : public Thread {
 public:
  static constexpr std::int32_t kBaseLevel = 3;
  static constexpr std::uint32_t kReloadIntervalMs = 30000;
  static constexpr std::uint32_t kPollMs = 200;
  // DebugLogFile's longest value, in characters (UTF-16 units).
  static constexpr std::size_t kLogFileNameLimit = 256;

  DebugLogger();
  ~DebugLogger() override;

  // Stores the names (null as empty) and the notifier, takes DebugLogFile
  // from the key when set there, then Configure.
  bool Init(const char* sourceName, const char* registryKey, bool currentUser, const char* defaultLogFile,
            DayChangeNotifier* notifier);
  // Reads the settings from the key and starts the writer; Start's result.
  bool Configure(const char* registryKey, bool currentUser);
  // Configure without the start.
  void loadConfiguration(const char* registryKey, bool currentUser);

  // Front ends: drop the message unless the writer runs and some output
  // would write its level (wantsLevel), before formatting it; never throw.
  void LogV(std::int32_t level, const char* format, va_list args) noexcept;
  void LogV(std::int32_t level, const char16_t* format, va_list args) noexcept;
  void LogCode(std::int32_t level, std::uint32_t code, const char* format, ...) noexcept
      __attribute__((format(printf, 4, 5)));
  void LogCodeV(std::int32_t level, std::uint32_t code, const char* format, va_list args) noexcept;
  // Queues unconditionally (the writer's own reports go through here).
  void Enqueue(std::int32_t level, std::uint32_t code, const char* format, va_list args) noexcept;
  void Enqueue(std::int32_t level, std::uint32_t code, const char16_t* format, va_list args) noexcept;
  [[nodiscard]] bool running() const { return _running.load(std::memory_order_acquire); }

  // Whether an enabled output would write a message of this level; callable
  // from any thread. A message nothing would write is never queued, so a
  // chatty caller costs neither a record nor the formatting.
  [[nodiscard]] bool wantsLevel(std::int32_t level) const noexcept;
  // Recomputes what wantsLevel answers from the outputs' switches and
  // levels. The writer calls it after opening its outputs and after each read
  // of the settings; code that edits settings() directly calls it after.
  void refreshLevelFilter() noexcept;
  // Queues every message whatever the outputs want: for code that reads the
  // queue itself instead of running outputs.
  void setQueueEverything(bool on) noexcept { _queueEverything.store(on, std::memory_order_relaxed); }

  // Writer passes.
  void openOutputs();
  void ConnectSyslog();
  void drainPending(bool stopSeen);
  void reloadIfDue();
  void closeOutputs();

  // File output.
  void OpenDebugLog();
  void CloseDebugLog();
  void WriteDebugLog(const std::tm& time, win::DWORD threadId, std::int32_t level, std::u16string_view text,
                     std::uint32_t code);
  void WriteLogHeader();
  [[nodiscard]] int DetectLogEncoding();

  // Syslog output.
  void OpenSyslog();
  void CloseSyslog();
  void SendSyslog(const std::tm& time, win::DWORD threadId, std::int32_t level, std::string_view text,
                  std::uint32_t code);

  // Event-log output.
  void RegisterEventSource();
  void DeregisterEventSource();
  void RegisterEventLogSource();
  void ReportEvent(const std::tm& time, win::DWORD threadId, std::int32_t level, std::u16string_view text,
                   std::uint32_t code);

  // Console output (standard output unless redirected).
  void WriteConsole(const std::tm& time, win::DWORD threadId, std::int32_t level, std::u16string_view text,
                    std::uint32_t code);
  void setConsoleStream(std::FILE* stream) {
    _console = stream;
    refreshLevelFilter();
  }
  // Init sets it too; called after each daily re-open of the log file.
  void setDayChangeNotifier(DayChangeNotifier* notifier) { _notifier = notifier; }

  [[nodiscard]] DebugLogSettings& settings() { return _settings; }
  [[nodiscard]] LogEventQueue& queue() { return _queue; }
  [[nodiscard]] const std::string& sourceName() const { return _sourceName; }
  [[nodiscard]] bool logFileOpen() const { return _file >= 0; }
  [[nodiscard]] const std::string& logFileName() const { return _fileName; }
  [[nodiscard]] std::uint64_t logWritePosition() const { return _position; }
  [[nodiscard]] const std::vector<SyslogDestination>& syslogDestinations() const { return _destinations; }
  [[nodiscard]] bool syslogStarted() const { return _winsockStarted; }
  [[nodiscard]] std::uint32_t syslogSequence() const { return _sequence; }
  void setSyslogSequence(std::uint32_t sequence) { _sequence = sequence % 10000; }
  [[nodiscard]] std::string syslogTag() const;
  [[nodiscard]] win::HANDLE eventSource() const { return _eventSource; }

 protected:
  void Run() override;

 private:
  void report(std::int32_t level, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
  void readSettings(bool atStart);
  // DebugLogFile, when the key holds one within the limit.
  void takeLogFileName(RegistryKeyHandle& key);
  void dispatch(const std::tm& time, win::DWORD threadId, std::int32_t level, std::u16string_view text,
                std::uint32_t code, bool fileOnly);
  void dispatchNotice(const std::tm& time, std::int32_t level, std::u16string_view text);
  [[nodiscard]] std::tm eventTime(std::uint32_t tick) const;
  [[nodiscard]] std::tm localNow() const;
  // File helpers.
  [[nodiscard]] std::string composeFileName(bool numbered, const std::tm& date);
  void purgeDailyFiles(const std::tm& date);
  bool writeText(std::u16string_view text);
  bool writeBytes(std::string_view bytes);
  [[nodiscard]] std::string encode(std::u16string_view text) const;
  void placeAfterPreviousRun();
  void writeThreadReport();

  DebugLogSettings _settings;
  std::string _sourceName;
  std::string _registryKey;
  bool _currentUser = false;
  DayChangeNotifier* _notifier = nullptr;
  std::atomic<bool> _running{false};
  // The most detailed level an enabled output writes, kNoOutput when none is
  // on; written by the writer, read by every caller.
  static constexpr std::int32_t kNoOutput = std::numeric_limits<std::int32_t>::min();
  std::atomic<std::int32_t> _widestLevel{kNoOutput};
  std::atomic<bool> _queueEverything{false};
  LogEventQueue _queue;
  bool _reloadEnabled = true;
  std::uint32_t _lastReload = 0;
  bool _dropping = false;
  bool _warned = false;

  // File output.
  int _file = -1;
  std::string _fileName;
  std::uint64_t _position = 0;
  int _openYear = 0, _openMonth = 0, _openDay = 0;
  bool _dailyCheck = true;
  std::unique_ptr<StreamCodeCvtFacet> _facet;  // none for the narrow form
  // The form the open file is written in: a re-read may change the setting
  // meanwhile, which takes effect at the next open.
  win::DWORD _fileEncoding = 0;

  // Syslog output.
  bool _winsockStarted = false;
  std::string _localHost = "LocalHost";
  std::uint32_t _sequence = 0;
  std::vector<SyslogDestination> _destinations;

  // Event-log output.
  win::HANDLE _eventSource = nullptr;

  std::FILE* _console = stdout;
};

// The process's logger, behind the front ends of kvn/diag_log.h.
DebugLogger& debugLogger();

}  // namespace kvn
