// The event log: event sources and the entries reported under them.
//
// Entries are appended, one JSON object per line, to the file EventLog.jsonl
// in the registry folder (QV_REGISTRY_DIR, default $XDG_CONFIG_HOME/quorvel,
// else ~/.config/quorvel), where tests and people can read them. A source's
// registration data (TypesSupported, EventMessageFile) lives in the registry
// under HKEY_LOCAL_MACHINE, key SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>,
// written by whoever registers the source.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace win {

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

using PSID = void*;

// Only the local computer (server name null or empty); a remote name fails
// with ERROR_NOT_SUPPORTED. An empty source fails with ERROR_INVALID_PARAMETER.
HANDLE RegisterEventSourceW(const WCHAR* serverName, const WCHAR* sourceName);
HANDLE RegisterEventSourceA(const char* serverName, const char* sourceName);
// Appends one entry. User and raw data are not kept (dataSize must fit the
// data pointer). FALSE with ERROR_INVALID_HANDLE for an unknown handle.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, const WCHAR** strings, void* rawData);
BOOL DeregisterEventSource(HANDLE eventLog);

// Reading the log back.
struct EventLogRecord {
  std::u16string source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::vector<std::u16string> strings;
  // A line that could not be read whole: why, with its line number
  // ("line 3: no eventId"), and the line as it stands; the fields above
  // are then empty. Empty for a sound entry.
  std::string damage;
  std::string text;
};
// The file the entries go to.
std::string EventLogFilePath();
// Every entry so far, oldest first; a damaged line is a marked entry in its
// place, never skipped, and a log that cannot be opened or read to its end
// ends with a marked entry saying so. No log file is an empty log.
std::vector<EventLogRecord> ReadEventLog();
// Empties the log.
void ClearEventLog();

}  // namespace win
