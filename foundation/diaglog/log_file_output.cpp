// The log file output: file names (dated, numbered), the three byte forms,
// roll and wrap, and the end marker that tells the next run where to go on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "kvn/debug_logger.h"
#include "kvn/stream_code_cvt.h"
#include "kvn/thread_name_registry.h"
#include "win/codepage.h"
#include "win/private_files.h"
#include "win/thread.h"

namespace kvn {
namespace {

// CloseDebugLog writes this line when a size limit is set, and placeAfterPreviousRun looks for it
// so a new run resumes writing over it.
constexpr std::u16string_view kEndMarker = u"====== END OF LOG ======";
// A line longer than this many characters ends the search for the marker, and writing then goes on
// at the file's end.
constexpr std::size_t kLongestMarkerLine = 511;
// WriteDebugLog keeps at most 1023 characters of a line and then adds "\r\n".
constexpr std::size_t kLineCapacity = 1024;  // characters, terminator included

struct NameParts {
  std::string stem;       // with its folder
  std::string extension;  // with its '.', or empty
};

// Configured names may use either separator; the folders are POSIX ones.
NameParts splitName(std::string name) {
  // Example: "logs\\diag.txt" becomes "logs/diag" and ".txt".
  for (char& c : name)
    if (c == '\\') c = '/';
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  // Only a '.' in the last component starts the extension: "logs.d/diag" has none.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string folderOf(const std::string& stem) {
  const std::size_t slash = stem.find_last_of('/');
  // Example: "diag" gives ".", "/diag" gives "/", and "a/b/diag" gives "a/b".
  return slash == std::string::npos ? std::string(".")
                                    : (slash == 0 ? std::string("/") : stem.substr(0, slash));
}

std::string baseOf(const std::string& stem) {
  const std::size_t slash = stem.find_last_of('/');
  return slash == std::string::npos ? stem : stem.substr(slash + 1);
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isValidDate(std::string_view eight) {
  if (eight.size() != 8 || !allDigits(eight)) return false;
  const int year = std::stoi(std::string(eight.substr(0, 4)));
  const int month = std::stoi(std::string(eight.substr(4, 2)));
  const int day = std::stoi(std::string(eight.substr(6, 2)));
  // Years before 1900 are refused. The leap rule below makes a century year leap only when it
  // divides by 400.
  if (year < 1900 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string dateText(const std::tm& date) {
  char text[48];
  (void)std::snprintf(text, sizeof text, "%04d%02d%02d", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
  return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string DebugLogger::composeFileName(bool numbered, const std::tm& date) {
  NameParts parts = splitName(win::FileSystemName(_settings.debugLogFile));
  if (_settings.debugLogDailyFile) parts.stem += dateText(date);
  if (numbered) {
    // One above the highest existing number; a name without digits counts as 0.
    const std::string prefix = baseOf(parts.stem) + "_";
    int next = 0;
    std::error_code ec;
    // With the error_code form, a folder that cannot be opened gives an empty loop and next stays
    // 0, so the first numbered name ends in "_000".
    for (const auto& entry : std::filesystem::directory_iterator(folderOf(parts.stem), ec)) {
      const std::string name = entry.path().filename().string();
      // Only names exactly three characters longer than prefix plus extension are counted. With
      // stem "diag" and extension ".log", "diag_007.log" makes next 8. Digits are read up to the
      // first non-digit, so "diag_1x2.log" counts as 1 and "diag_abc.log" as 0.
      if (name.size() != prefix.size() + 3 + parts.extension.size() || !startsWith(name, prefix) ||
          !endsWith(name, parts.extension))
        continue;
      int number = 0;
      for (std::size_t i = prefix.size(); i < prefix.size() + 3 && name[i] >= '0' && name[i] <= '9'; ++i)
        number = number * 10 + (name[i] - '0');
      if (number + 1 > next) next = number + 1;
    }
    char index[16];
    (void)std::snprintf(index, sizeof index, "_%03d", next);
    parts.stem += index;
  }
  return parts.stem + parts.extension;
}

void DebugLogger::purgeDailyFiles(const std::tm& date) {
  // Only names this output makes are candidates: the stem, a valid date and
  // an optional three-digit index, then the extension.
  const NameParts parts = splitName(win::FileSystemName(_settings.debugLogFile));
  const std::string base = baseOf(parts.stem);
  std::tm midnight = date;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  midnight.tm_isdst = -1;
  // The cut-off is local midnight of the given day minus the age in whole 86400-second days. With
  // age 7, files last modified before midnight seven days back are deleted.
  const std::time_t cutOff =
      std::mktime(&midnight) - static_cast<std::time_t>(_settings.debugLogMaxDailyFileAge) * 86400;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folderOf(parts.stem), ec)) {
    const std::string name = entry.path().filename().string();
    if (!startsWith(name, base) || !endsWith(name, parts.extension)) continue;
    const std::string_view middle =
        std::string_view(name).substr(base.size(), name.size() - base.size() - parts.extension.size());
    const bool plain = middle.size() == 8;
    // An indexed name has the 8 date digits, a '_' and three digits, which makes 12 characters in
    // all.
    const bool indexed = middle.size() == 12 && middle[8] == '_' && allDigits(middle.substr(9));
    if ((!plain && !indexed) || !isValidDate(middle.substr(0, 8))) continue;
    struct stat info {};
    // Only regular files are deleted; folders and names that cannot be stat'ed are skipped.
    if (::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_mtime < cutOff) ::unlink(entry.path().c_str());  // left in place when that fails
  }
}

std::string DebugLogger::encode(std::u16string_view text) const {
  std::string bytes;
  if (text.empty()) return bytes;
  if (_facet) {
    // The buffer is sized for the facet's widest form of every unit, so out cannot run short. The
    // length comes from toNext, and the facet's result is not checked.
    bytes.resize(text.size() * static_cast<std::size_t>(_facet->max_length()));
    StreamCodeCvtFacet::state_type state = 0;
    const char16_t* fromNext = nullptr;
    char* toNext = nullptr;
    _facet->out(state, text.data(), text.data() + text.size(), fromNext, bytes.data(),
                bytes.data() + bytes.size(), toNext);
    bytes.resize(static_cast<std::size_t>(toNext - bytes.data()));
    return bytes;
  }
  // The narrow form: the ANSI code page, '?' for what it cannot show.
  bytes.resize(text.size() * 3);
  const int n = win::WideCharToMultiByte(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr);
  // A failed conversion yields an empty string, so nothing is written.
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

bool DebugLogger::writeBytes(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Every write goes to an explicit offset rather than the file pointer, which is what lets ring
    // mode overwrite the file from offset 0. Short writes loop, and EINTR retries.
    const ssize_t n =
        ::pwrite(_file, bytes.data() + done, bytes.size() - done, static_cast<off_t>(_position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the position stays where the text began
    done += static_cast<std::size_t>(n);
  }
  // The position moves only after the whole text has been written.
  _position += bytes.size();
  return true;
}

bool DebugLogger::writeText(std::u16string_view text) { return writeBytes(encode(text)); }

void DebugLogger::WriteLogHeader() {
  // The narrow form (0) never gets a header.
  if (_fileEncoding == 0 || _file < 0) return;
  // The header is a BOM followed by the form's label, written through the current facet.
  // DetectLogEncoding later reads this label back.
  std::u16string header = u"\uFEFF";
  header += _fileEncoding == 1 ? u"UTF-8" : u"UTF-16BE";
  header += u" encoded\r\n";
  writeText(header);
}

int DebugLogger::DetectLogEncoding() {
  if (_file < 0) return -1;
  const std::size_t unit = _facet ? static_cast<std::size_t>(_facet->max_length()) : 1;
  // Reads at most 199 characters' worth of bytes from the start of the file.
  std::string bytes(199 * unit, '\0');
  const ssize_t n = ::pread(_file, bytes.data(), bytes.size(), 0);
  // -1 means no file, an empty file or a failed read; OpenDebugLog answers it by writing a header.
  if (n <= 0) return -1;
  bytes.resize(static_cast<std::size_t>(n));
  char16_t text[199];
  std::size_t count = 0;
  if (_facet) {
    StreamCodeCvtFacet::state_type state = 0;
    const char* fromNext = nullptr;
    char16_t* toNext = nullptr;
    _facet->in(state, bytes.data(), bytes.data() + bytes.size(), fromNext, text, text + 199, toNext);
    count = static_cast<std::size_t>(toNext - text);
  } else {
    count = bytes.size();
    for (std::size_t i = 0; i < count; ++i) text[i] = win::Cp1252ToUnit(static_cast<unsigned char>(bytes[i]));
  }
  // A file with bytes that do not read in this form is of another form, not empty.
  if (count == 0) return -2;
  // The results are 0 for no BOM, 1 or 2 for a known label, and -2 for a BOM with any other text.
  // OpenDebugLog compares the result with _fileEncoding.
  if (text[0] != u'\uFEFF') return 0;
  const std::u16string_view rest(text + 1, count - 1);
  if (rest.substr(0, 5) == u"UTF-8") return 1;
  if (rest.substr(0, 8) == u"UTF-16BE") return 2;
  return -2;
}

void DebugLogger::placeAfterPreviousRun() {
  const off_t end = ::lseek(_file, 0, SEEK_END);
  if (end <= 0) return;
  // The whole file is read into memory to scan it line by line.
  std::string bytes(static_cast<std::size_t>(end), '\0');
  const ssize_t n = ::pread(_file, bytes.data(), bytes.size(), 0);
  // A short read abandons the search, and the position stays at the file's end.
  if (n != end) return;
  const bool wide = _fileEncoding == 2;
  const std::size_t unit = wide ? 2 : 1;
  const std::string marker = encode(kEndMarker);
  std::size_t lineStart = 0;
  while (lineStart < bytes.size()) {
    // The line ends at '\n' (in the file's form) or at the end of the file.
    std::size_t lineEnd = lineStart;
    std::size_t characters = 0;
    // In the wide form, a trailing odd byte is never scanned.
    while (lineEnd + unit <= bytes.size()) {
      const bool newline =
          wide ? (bytes[lineEnd] == '\n' && bytes[lineEnd + 1] == '\0') : bytes[lineEnd] == '\n';
      if (newline) break;
      // UTF-8 continuation bytes add no character.
      if (wide || _fileEncoding != 1 || (static_cast<unsigned char>(bytes[lineEnd]) & 0xC0) != 0x80)
        ++characters;
      lineEnd += unit;
    }
    if (characters > kLongestMarkerLine) return;  // unreadable line: keep writing at the end
    // The marker is compared as bytes in the file's own form. On a match, _position becomes the
    // start of the marker line, so the next line overwrites the marker. Example: with "A\r\n"
    // before the marker, _position becomes 3.
    if (std::string_view(bytes).substr(lineStart, lineEnd - lineStart).substr(0, marker.size()) == marker &&
        lineEnd - lineStart >= marker.size()) {
      _position = lineStart;
      return;
    }
    // Steps past the newline unit to the next line.
    lineStart = lineEnd + unit;
  }
}

void DebugLogger::writeThreadReport() {
  // The day-change check is off so that the report's own WriteDebugLog calls cannot close and
  // reopen the file in the middle of the report.
  _dailyCheck = false;
  const win::DWORD writer = win::GetCurrentThreadId();
  threadNames().forEach([&](win::DWORD id, const std::string& name) {
    char16_t text[LogEvent::kTextCapacity];
    char narrow[LogEvent::kTextCapacity];
    (void)std::snprintf(narrow, sizeof narrow, "[DIAG] EVENT=Thread_report, THREADID=0x%X, THREADNAME=\"%s\"",
                        static_cast<unsigned>(id), name.c_str());
    const auto wide = win::ToWide(narrow);
    std::size_t length = 0;
    if (wide) {
      // Cuts the text to kTextCapacity - 1 units. A failed widening gives an empty line text.
      length = wide->size() < LogEvent::kTextCapacity ? wide->size() : LogEvent::kTextCapacity - 1;
      std::copy_n(wide->data(), length, text);
    }
    // Level 4 passes WriteDebugLog's filter here, since this runs only when debugLogLevel is at
    // least 4.
    WriteDebugLog(localNow(), writer, 4, std::u16string_view(text, length), 0);
  });
  _dailyCheck = true;
}

void DebugLogger::OpenDebugLog() {
  if (!_settings.debugLogEnabled || _settings.debugLogFile.empty()) return;
  bool numbered = _settings.debugLogAutoRoll;
  if (_file >= 0) {
    // Re-entry after finding a file of another form. The narrow form uses
    // any file as it is; the others move to a new numbered file.
    if (_fileEncoding == 0) return;
    ::close(_file);
    _file = -1;
    numbered = true;
  }
  const std::tm date = localNow();
  _openYear = date.tm_year + 1900;
  _openMonth = date.tm_mon + 1;
  _openDay = date.tm_mday;
  // Old daily files are purged before today's name is composed.
  if (_settings.debugLogDailyFile && _settings.debugLogMaxDailyFileAge > 0) purgeDailyFiles(date);
  const std::string name = composeFileName(numbered, date);

  // Folders made for the log are the owner's alone, like the file; a failure
  // shows at the open.
  const std::filesystem::path parent = std::filesystem::path(name).parent_path();
  // A failure to create the folders is ignored here; the open below reports it.
  if (!parent.empty()) (void)win::CreatePrivateFolders(parent);

  _fileEncoding = _settings.debugLogEncoding;
  switch (_fileEncoding) {
    case 1:
      _facet = std::make_unique<UTF8StreamCodeCvtFacet>();
      break;
    case 2:
      _facet = std::make_unique<UnicodeStreamCodeCvtFacet>();
      break;
    default:
      _facet.reset();
      break;
  }
  // Diagnostic lines may name users and addresses: readable by the owner only.
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    // The report's texts are ANSI; the name is the file system's.
    std::string shown = name;
    if (const auto wide = win::ToWide(name, win::CP_UTF8)) shown = win::ToNarrow(*wide).value_or(name);
    report(0, "[DIAG] EVENT=Error_opening_debuglog, ERROR=%d, EVENTMSG=\"Error opening %s\"", error,
           shown.c_str());
    return;
  }
  _file = fd;
  _fileName = name;
  _position = 0;

  if (_fileEncoding != 0) {
    // A mismatch calls OpenDebugLog again, which closes this file and takes a numbered name one
    // above the highest. That file usually does not exist yet, so it reads as -1 and gets a
    // header.
    const int form = DetectLogEncoding();
    if (form == -1) {
      WriteLogHeader();
    } else if (form != static_cast<int>(_fileEncoding)) {
      OpenDebugLog();
      return;
    }
  }
  const off_t end = ::lseek(_file, 0, SEEK_END);
  // After any header, writing goes on at the end of the file.
  _position = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  // With a size limit set, writing resumes at the previous run's end marker instead, so a wrapped
  // file keeps its order.
  if (_settings.debugLogSize > 0) placeAfterPreviousRun();
  if (_settings.debugLogLevel >= 4) writeThreadReport();
}

void DebugLogger::CloseDebugLog() {
  if (_file < 0) return;
  // The marker is only written when a size limit is set, because only then does
  // placeAfterPreviousRun look for it.
  if (_settings.debugLogSize > 0) {
    std::u16string marker(kEndMarker);
    marker += u"\r\n";
    writeText(marker);
  }
  ::close(_file);
  _file = -1;
}

void DebugLogger::WriteDebugLog(const std::tm& time, win::DWORD threadId, std::int32_t level,
                                std::u16string_view text, std::uint32_t code) {
  // Level 5 passes whatever the configured level is.
  if (!_settings.debugLogEnabled || (level > _settings.debugLogLevel && level != 5)) return;
  // A day change is judged by the event's own time against the day the file was opened. Close and
  // open then purge old files and pick the new dated name.
  if (_settings.debugLogDailyFile && _dailyCheck &&
      (time.tm_year + 1900 != _openYear || time.tm_mon + 1 != _openMonth || time.tm_mday != _openDay)) {
    CloseDebugLog();
    OpenDebugLog();
    if (_notifier != nullptr) _notifier->dayChanged();
  }
  if (_file < 0) return;

  char prefix[96];
  const int n =
      std::snprintf(prefix, sizeof prefix, "[%05lu] (%02d/%02d %02d:%02d:%02d):{0x%X} ",
                    static_cast<unsigned long>(shownCode(level, code)), time.tm_mon + 1, time.tm_mday,
                    time.tm_hour, time.tm_min, time.tm_sec, static_cast<unsigned>(threadId));
  std::u16string line(prefix, prefix + (n > 0 ? n : 0));
  line.append(text);
  line += u"\r\n";
  // Example: a 30-unit prefix, 1000 units of text and "\r\n" make 1032 units. That is cut to 1023,
  // and "\r\n" makes it 1025.
  if (line.size() > kLineCapacity - 1) {
    line.resize(kLineCapacity - 1);  // cut like the formatter, then end the line
    line += u"\r\n";
  }
  const std::uint64_t before = _position;
  if (!writeText(line)) _position = before;  // the line is lost

  // The limit is checked after the write, so a file can pass it by one line. Example: with a limit
  // of 1000 and the position at 1010, auto-roll opens the next numbered file. Otherwise writing
  // wraps to 0 and overwrites the oldest lines.
  if (_settings.debugLogSize > 0 && _position > _settings.debugLogSize) {
    if (_settings.debugLogAutoRoll) {
      CloseDebugLog();
      OpenDebugLog();
    } else {
      _position = 0;  // reuse the file as a ring
      WriteLogHeader();
    }
  }
}

}  // namespace kvn
