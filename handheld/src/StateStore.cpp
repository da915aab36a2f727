#include "StateStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "StopPoint.h"

namespace qvhandheld {
namespace {

// A rename is on disk only once its folder is.
bool syncFolderOf(const std::string& path, std::string& error) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    error = "cannot sync the folder " + folder + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

std::optional<json> StateStore::load(std::string& error, std::string& note) {
  return readState(_path, error, _sequence, note);
}

bool StateStore::start(const json& state, std::string& error) {
  // Without its journal the state is written whole after every request.
  if (!_journalOpen && !_journal.open(journalPath(_path), error)) {
    std::string whole;
    if (!compact(state, whole)) error += "; " + whole;
    return false;
  }
  _journalOpen = true;
  return compact(state, error);
}

bool StateStore::compact(const json& state, std::string& error, bool* written) {
  if (written != nullptr) *written = false;
  if (!saveState(_path, state, error, _sequence, &_stateBytes)) {
    _wholeNeeded = true;
    return false;
  }
  // The state file is in place: readers take it from here on.
  if (written != nullptr) *written = true;
  // The journal's lines are all in the state file now; those still in the
  // journal after a crash here are skipped by their sequence numbers.
  if (!syncFolderOf(_path, error)) return false;
  stopPoint("compaction-state-written");
  // Until the journal is emptied it may end in a part line left by a failed
  // append: the next request must write the state whole again rather than
  // append after it.
  if (_journalOpen && !_journal.clear(error)) return false;
  _wholeNeeded = false;
  return true;
}

bool StateStore::record(const json& changes, const json& state, std::string& error) {
  error.clear();
  if (changes.empty()) return true;
  if (_sequence >= kLastJournalSequence) {
    // Counting on would wrap round to numbers that readers skip as held.
    error = "the journal of " + _path + " has counted to " + std::to_string(_sequence) +
            ", the last request it can count: this request's changes were not kept";
    return false;
  }
  ++_sequence;
  bool written = false;
  if (_wholeNeeded || !_journalOpen) {
    (void)compact(state, error, &written);
    if (!written) error += ": this request's changes were not kept";
    return written;
  }
  if (!_journal.append(_sequence, changes, error)) {
    _wholeNeeded = true;
    std::string whole;
    (void)compact(state, whole, &written);
    if (!written) {
      error += "; " + whole + ": this request's changes were not kept";
      return false;
    }
    error += " (the state file was written whole instead" + (whole.empty() ? ")" : "; " + whole + ")");
    return true;
  }
  // In the journal: kept, whatever becomes of writing the state whole.
  if (_journal.size() > std::max(_stateBytes, kLeastCompaction)) (void)compact(state, error);
  return true;
}

}  // namespace qvhandheld
