/*
 * Reads the logger's four registry values from the current user's hive, each with its own missing
 * flag, and writes back only the defaults of those that were absent or unusable; perFileLimit then
 * splits the ring's size among its files.
 */
#include "LoggerSettings.h"

#include "qvlog/RegistryKey.h"

namespace qvlog {

LoggerSettings readLoggerSettings() {
  const LoggerSettings defaults;
  LoggerSettings settings;
  RegistryKey key(true, kLoggerSettingsKey);

  bool levelMissing = true;
  bool sizeMissing = true;
  bool countMissing = true;
  bool directoryMissing = true;
  settings.loggingLevel = static_cast<std::int32_t>(
      key.readDword("LoggingLevel", static_cast<win::DWORD>(defaults.loggingLevel), &levelMissing));
  settings.size =
      static_cast<std::int32_t>(key.readDword("Size", static_cast<win::DWORD>(defaults.size), &sizeMissing));
  settings.fileCount = static_cast<std::int32_t>(
      key.readDword("FileCount", static_cast<win::DWORD>(defaults.fileCount), &countMissing));
  // readStringW returns a pointer into the key's own buffer; assigning it to the u16string copies
  // the text before the key goes out of scope.
  settings.directory = key.readStringW("Directory", defaults.directory.c_str(), &directoryMissing);

  if (levelMissing) {
    key.writeDword("LoggingLevel", static_cast<win::DWORD>(defaults.loggingLevel));
  }
  if (sizeMissing) {
    key.writeDword("Size", static_cast<win::DWORD>(defaults.size));
  }
  if (countMissing) {
    key.writeDword("FileCount", static_cast<win::DWORD>(defaults.fileCount));
  }
  if (directoryMissing) {
    key.writeStringW("Directory", defaults.directory.c_str());
  }
  return settings;
}

std::int64_t perFileLimit(std::int32_t size, std::int32_t fileCount) {
  const std::int64_t megabytes = size < 0 ? 1 : size;
  const std::int64_t files = fileCount < 1 ? 1 : fileCount;
  // With the defaults, 1 MB over 5 files gives 1048576 / 5 = 209715 bytes per file; a stored size
  // of 0 gives a limit of 0.
  return megabytes * 1048576 / files;
}

}  // namespace qvlog
