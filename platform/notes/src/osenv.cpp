// notes.ini: other programs share the file, so each call looks at it again
// (a read, or a stat when it is provably unchanged since the last read), and
// it is written back whole through a temporary file and a rename, so a
// reader never sees half a file.
#include "notes/osenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"
#include "win/atomic_file.h"

namespace notes {

using namespace detail;

namespace {

// The file's bytes into `text`: true when they were all read or the file is
// not there (no text); false, with errno set, when it is there and cannot be
// read whole. Plain reads: a stream's set-up cost more than the file itself,
// and name lookups read the file on every call.
bool readFile(const std::string& path, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char chunk[8192];
  bool whole = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) whole = false;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return whole;
}

// The file's lines; none when it cannot be read (`readable` then false).
std::vector<std::string> readLines(const std::string& path, bool* readable = nullptr) {
  std::vector<std::string> lines;
  std::string text;
  const bool whole = readFile(path, text);
  if (readable != nullptr) *readable = whole;
  if (!whole) return lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// The file's lines as last read, kept while a stat shows the same file, size
// and times, and those times lie well before the read: a write in the same
// clock tick as the read could otherwise leave them as they were. Only used
// under the runtime lock.
struct IniLines {
  std::string path;
  struct stat status {};
  std::vector<std::string> lines;
  bool valid = false;
};
IniLines& iniLines() {
  static IniLines* kept = new IniLines;
  return *kept;
}

long long nanosecondsOf(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

bool sameIniFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         nanosecondsOf(a.st_mtim) == nanosecondsOf(b.st_mtim) &&
         nanosecondsOf(a.st_ctim) == nanosecondsOf(b.st_ctim);
}

const std::vector<std::string>& currentIniLines(const std::string& path, void (*statHook)(struct stat*)) {
  constexpr long long kSettledNanoseconds = 2000000000LL;
  IniLines& kept = iniLines();
  struct stat status {};
  const bool seen = ::stat(path.c_str(), &status) == 0;
  if (seen && statHook != nullptr) statHook(&status);
  if (seen && kept.valid && kept.path == path && sameIniFile(kept.status, status)) return kept.lines;
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  kept.lines = readLines(path);
  kept.path = path;
  kept.status = status;
  kept.valid = seen && nanosecondsOf(now) - nanosecondsOf(status.st_mtim) >= kSettledNanoseconds &&
               nanosecondsOf(now) - nanosecondsOf(status.st_ctim) >= kSettledNanoseconds;
  return kept.lines;
}

// Index of the line "name=..." (case-insensitive name), or -1.
int findLine(const std::vector<std::string>& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    auto eq = lines[i].find('=');
    if (eq != std::string::npos && sameName(std::string_view(lines[i]).substr(0, eq), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

BOOL OSGetEnvironmentString(const char* name, char* retValue, WORD maxLength) {
  Call call("OSGetEnvironmentString");
  if (retValue != nullptr) retValue[0] = '\0';
  if (call.failed() || name == nullptr || *name == '\0') return FALSE;
  const auto& lines = currentIniLines(call.rt.iniPath, call.rt.iniStatHook);
  int i = findLine(lines, name);
  if (i < 0) return FALSE;
  std::string value = lines[i].substr(lines[i].find('=') + 1);
  if (retValue != nullptr) {
    size_t n = std::min<size_t>(value.size(), maxLength);
    value.copy(retValue, n);
    retValue[n] = '\0';
  }
  return TRUE;
}

long OSGetEnvironmentLong(const char* name) {
  char value[MAXENVVALUE + 1];
  if (!OSGetEnvironmentString(name, value, MAXENVVALUE)) return 0;
  return std::strtol(value, nullptr, 10);
}

void OSSetEnvironmentVariable(const char* name, const char* value) {
  Call call("OSSetEnvironmentVariable");
  if (call.failed() || name == nullptr || *name == '\0' ||
      std::string_view(name).find_first_of("=\r\n") != std::string_view::npos) {
    return;
  }
  std::string text = value ? value : "";
  // A value may not start a new line: that would forge further variables.
  text = text.substr(0, text.find_first_of("\r\n"));
  bool readable = false;
  auto lines = readLines(call.rt.iniPath, &readable);
  if (!readable) {
    // Written back, the file would hold this one variable: every other line
    // of a notes.ini that is there but could not be read would be lost.
    const int error = errno;
    (void)std::fprintf(stderr, "notes.ini: %s cannot be read (%s): %s was not written\n",
                       call.rt.iniPath.c_str(), std::strerror(error), name);
    return;
  }
  if (lines.empty()) lines.push_back("[Notes]");
  int i = findLine(lines, name);
  if (i < 0) {
    lines.push_back(std::string(name) + "=" + text);
  } else {
    // Keep the spelling the file already uses for the name.
    lines[i] = lines[i].substr(0, lines[i].find('=') + 1) + text;
  }
  std::string file;
  for (const auto& l : lines) file += l + "\r\n";
  iniLines().valid = false;
  // The call answers nothing: a caller that must know reads the variable
  // back. The file stays as it was.
  if (const int error = win::WriteFileAtomically(call.rt.iniPath, file); error != 0) {
    (void)std::fprintf(stderr, "notes.ini: %s cannot be written (%s): %s was not written\n",
                       call.rt.iniPath.c_str(), std::strerror(error), name);
  }
}

}  // namespace notes
