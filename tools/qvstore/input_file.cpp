/*
 * Reads a whole file through a POSIX read loop, and builds the JSON reader on top of it.
 * readJsonFile takes the text from readInputFile, parses it with the strict parser, and turns the
 * parser's error into a message prefixed with the path.
 */
#include "input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <utility>

#include "kvn/strict_json.h"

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
    // An interrupted read is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first, because close() may overwrite it.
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
  // With the ^ anchor and format_first_only, only a tag that leads the text is removed.
  return std::regex_replace(what, tag, "", std::regex_constants::format_first_only);
}

std::optional<nlohmann::json> readJsonFile(const std::string& path, std::string* text, std::string* error) {
  if (!readInputFile(path, text, error)) return std::nullopt;
  kvn::JsonError wrong;
  auto value = kvn::parseStrictJson(*text, wrong);
  if (!value) {
    if (wrong.duplicateKey || wrong.line == 0) {
      *error = path + ": " + wrong.text();
    } else {
      *error = path + ":" + std::to_string(wrong.line) + ":" + std::to_string(wrong.column) +
               ": not valid JSON: " + wrong.reason;
    }
  }
  return value;
}

}  // namespace qvstore
