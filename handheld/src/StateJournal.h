// The journal beside a state file, "<state>.journal" (mode 0600): one line per
// request served since the state file was last written whole, holding that
// request's changes (StateChanges.h) and its sequence number:
//
//   {"sequence": 12, "changes": [{"set": "/device/connects", "value": 3}, ...]}
//
// The state file carries the sequence number of the last request it holds
// ("journalSequence"), so lines it already holds are skipped: a crash after
// the state file was written whole but before the journal was emptied loses
// and repeats nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "StateChanges.h"

namespace qvhandheld {

[[nodiscard]] std::string journalPath(const std::string& statePath);

// The journal counts requests on from the state file's sequence number up to
// this one. A larger number is refused wherever it is read: counting on past
// the top would wrap round to numbers that readers skip as already held, and
// the requests of those lines would be lost.
inline constexpr std::uint64_t kLastJournalSequence = (std::uint64_t{1} << 63) - 1;
// "a whole number from 0 to 9223372036854775807", for errors.
[[nodiscard]] std::string journalSequenceRange();

// Applies the lines of a journal newer than `sequence` to `state` and moves
// `sequence` on to the last one applied. A last line without its line end was
// cut short by a crash while it was written (its request was never answered):
// it is left out and `note` says so. Anything else that is not a line of
// changes that fit, or a line missing from the sequence, is an error naming
// the line; `state` is then partly changed.
[[nodiscard]] bool replayJournal(std::string_view text, json& state, std::uint64_t& sequence,
                                 std::string& note, std::string& error);

// Appends lines to a journal, each with one write followed by fdatasync.
class JournalWriter {
 public:
  JournalWriter() = default;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;
  ~JournalWriter();

  // Opens (creating) the journal: a regular file of this user, made private.
  [[nodiscard]] bool open(const std::string& path, std::string& error);
  // One line; on failure the journal is cut back to where it was.
  [[nodiscard]] bool append(std::uint64_t sequence, const json& changes, std::string& error);
  // Empties the journal (once the state file holds all of it).
  [[nodiscard]] bool clear(std::string& error);
  [[nodiscard]] std::uint64_t size() const { return _size; }

 private:
  std::string _path;
  int _fd = -1;
  std::uint64_t _size = 0;
};

}  // namespace qvhandheld
