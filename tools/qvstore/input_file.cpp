#include "input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <utility>

namespace qvstore {

bool readInputFile(const std::string& path, std::string* text, std::string* error) {
  auto failed = [&](int reason) {
    *error = "cannot read " + path + ": " + std::strerror(reason);
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int reason = errno;
      ::close(fd);
      return failed(reason);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *text = std::move(content);
  return true;
}

std::string withoutLibraryTag(const std::string& what) {
  static const std::regex tag(R"(^\[json\.exception\.[a-z_]+\.[0-9]+\] )");
  return std::regex_replace(what, tag, "", std::regex_constants::format_first_only);
}

std::string jsonSyntaxError(const std::string& path, const std::string& text) {
  try {
    [[maybe_unused]] const auto parsed = nlohmann::json::parse(text);
    return {};
  } catch (const nlohmann::json::parse_error& e) {
    // "... parse error at line 3, column 4: syntax error while parsing array -
    // unexpected number literal; expected ']'": the place, then what was wrong.
    static const std::regex shape(
        R"(at line ([0-9]+), column ([0-9]+): (?:syntax error while parsing ([a-z ]+) - )?(.*)$)");
    std::smatch parts;
    const std::string what = e.what();
    if (!std::regex_search(what, parts, shape)) return path + ": not valid JSON";
    std::string detail = parts[4].str();
    const std::string lastRead = "; last read: ";
    if (auto at = detail.find(lastRead); at != std::string::npos)
      detail.replace(at, lastRead.size(), " after ");
    if (detail.find("expected") == std::string::npos) {
      detail += parts[3].str() == "value" || parts[3].length() == 0 ? std::string("; expected a value")
                                                                    : " (in a JSON " + parts[3].str() + ")";
    }
    return path + ":" + parts[1].str() + ":" + parts[2].str() + ": not valid JSON: " + detail;
  }
}

}  // namespace qvstore
