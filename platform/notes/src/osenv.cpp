// notes.ini: read fresh on every call (other programs share the file) and
// written back whole through a temporary file and a rename, so a reader
// never sees half a file.
#include "notes/osenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"
#include "win/atomic_file.h"

namespace notes {

using namespace detail;

namespace {

// The file's bytes; empty when it cannot be read. Plain reads: a stream's
// set-up cost more than the file itself, and name lookups read the file on
// every call.
std::string readFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = readFile(path);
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
  auto lines = readLines(call.rt.iniPath);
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
  auto lines = readLines(call.rt.iniPath);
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
  (void)win::WriteFileAtomically(call.rt.iniPath, file);  // the call reports nothing
}

}  // namespace notes
