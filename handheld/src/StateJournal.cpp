/*
 * Reads and writes the journal of per-request changes kept beside the state file. replayJournal
 * splits the text at line ends and passes each whole line to replayLine, which skips lines the
 * state already holds, requires the next one to follow without a gap, and applies its changes
 * through applyChange. JournalWriter keeps one append-mode descriptor and tracks the file's length
 * in _size, so a failed append can cut the file back to its last whole line; clear empties the
 * file once the state file holds all of it.
 */
#include "StateJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvhandheld {
namespace {

std::string failure(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

// One line's changes applied; the reason when the line is not one.
std::optional<std::string> replayLine(std::string_view line, json& state, std::uint64_t& sequence) {
  // Parses without exceptions: a malformed line yields a discarded value rather than throwing.
  const json parsed = json::parse(line.begin(), line.end(), nullptr, false);
  if (parsed.is_discarded()) return "it is not JSON";
  if (!parsed.is_object()) return "it must hold an object";
  auto number = parsed.find("sequence");
  if (number == parsed.end() || !number->is_number_unsigned() ||
      number->get<std::uint64_t>() > kLastJournalSequence)
    return "sequence must be " + journalSequenceRange();
  auto changes = parsed.find("changes");
  if (changes == parsed.end() || !changes->is_array()) return "changes must be a list";
  const std::uint64_t at = number->get<std::uint64_t>();
  if (at <= sequence) return std::nullopt;  // the state file holds it already
  if (at != sequence + 1)
    return "it holds request " + std::to_string(at) + " where " + std::to_string(sequence + 1) +
           " was expected: lines are missing";
  // A failing change stops the line partway, leaving the line's earlier changes applied to state.
  for (std::size_t i = 0; i < changes->size(); ++i)
    if (auto wrong = applyChange(state, (*changes)[i]))
      return "change " + std::to_string(i + 1) + ": " + *wrong;
  // Advanced only after every change of the line applied, so the next line is checked against it.
  sequence = at;
  return std::nullopt;
}

}  // namespace

std::string journalPath(const std::string& statePath) { return statePath + ".journal"; }

std::string journalSequenceRange() {
  return "a whole number from 0 to " + std::to_string(kLastJournalSequence);
}

bool replayJournal(std::string_view text, json& state, std::uint64_t& sequence, std::string& note,
                   std::string& error) {
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    // An unterminated tail is the only line left out without an error; lines before it are already
    // applied.
    if (end == std::string_view::npos) {
      note = "its last line (" + std::to_string(number) +
             ") is not whole, its request not answered (the handheld stopped while writing it, or"
             " is writing it now): left out";
      return true;
    }
    if (auto wrong = replayLine(text.substr(0, end), state, sequence)) {
      error = "line " + std::to_string(number) + ": " + *wrong;
      return false;
    }
    text.remove_prefix(end + 1);
  }
  return true;
}

JournalWriter::~JournalWriter() {
  if (_fd >= 0) ::close(_fd);
}

bool JournalWriter::open(const std::string& path, std::string& error) {
  if (_fd >= 0) ::close(_fd);
  _path = path;
  // The lines hold what the desktop sent: private to the user, like the state file.
  _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (_fd < 0) {
    error = failure("open", path);
    return false;
  }
  struct stat info {};
  // Checked on the opened descriptor, so the file tested is the one that will be written.
  if (::fstat(_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    error = path + " is not a regular file of this user";
    ::close(_fd);
    _fd = -1;
    return false;
  }
  // A journal left with looser permissions is tightened to 0600 before anything is written to it.
  if ((info.st_mode & 0777) != 0600 && ::fchmod(_fd, 0600) != 0) {
    error = failure("make private", path);
    ::close(_fd);
    _fd = -1;
    return false;
  }
  // The starting length, to which a failed append cuts the file back.
  _size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool JournalWriter::append(std::uint64_t sequence, const json& changes, std::string& error) {
  if (_fd < 0) {
    error = "the journal " + _path + " is not open";
    return false;
  }
  std::string line = json{{"sequence", sequence}, {"changes", changes}}.dump();
  line += '\n';
  std::size_t written = 0;
  int failed = 0;
  // Partial writes continue from where they stopped; a write of zero bytes is reported as ENOSPC.
  while (written < line.size() && failed == 0) {
    const ssize_t n = ::write(_fd, line.data() + written, line.size() - written);
    if (n > 0)
      written += static_cast<std::size_t>(n);
    else if (n == 0 || errno != EINTR)
      failed = n == 0 ? ENOSPC : errno;
  }
  // The line is flushed to disk before success is returned.
  if (failed == 0 && ::fdatasync(_fd) != 0) failed = errno;
  if (failed != 0) {
    error = "cannot write to " + _path + ": " + std::strerror(failed);
    // A part of a line would spoil the lines after it. Should cutting fail
    // too, the part stays the last line, which is left out when read: the
    // store writes the state whole before it appends again.
    (void)::ftruncate(_fd, static_cast<off_t>(_size));
    return false;
  }
  _size += line.size();
  return true;
}

bool JournalWriter::clear(std::string& error) {
  if (_fd < 0) {
    error = "the journal " + _path + " is not open";
    return false;
  }
  // The file is cut to zero and flushed before _size is reset, so on failure _size still matches
  // the old length.
  if (::ftruncate(_fd, 0) != 0 || ::fdatasync(_fd) != 0) {
    error = failure("empty", _path);
    return false;
  }
  _size = 0;
  return true;
}

}  // namespace qvhandheld
