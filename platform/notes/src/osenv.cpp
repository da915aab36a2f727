// notes.ini: read fresh on every call (other programs share the file) and
// written back whole through a temporary file and a rename, so a reader
// never sees half a file.
#include "notes/osenv.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "state.h"
#include "win/atomic_file.h"

namespace notes {

using namespace detail;

namespace {

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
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
