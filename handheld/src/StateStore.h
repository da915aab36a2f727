// Keeps the handheld's state on disk at the cost of each request's changes,
// not of the whole state: every request's changes go to the journal as one
// line (one write and fdatasync) before its reply goes out, and the state file
// is written whole only when the journal has grown past it, at start and at a
// clean exit. A crash at any moment leaves a state file and journal that read
// (readState) as every request answered, and at most the one being served.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "StateFile.h"
#include "StateJournal.h"

namespace qvhandheld {

class StateStore {
 public:
  explicit StateStore(std::string path) : _path(std::move(path)) {}

  // Reads the state file and its journal; `note` says when the journal's last
  // line, cut short by a crash, was left out.
  [[nodiscard]] std::optional<json> load(std::string& error, std::string& note);
  // Starts keeping `state`: the journal opened and the state written whole.
  [[nodiscard]] bool start(const json& state, std::string& error);
  // Puts one request's changes on disk; `state` is the state they led to,
  // written whole when the journal has grown past the state file, or when
  // the journal could not take them. True when they are on disk for every
  // reader (in the journal, or in the state written whole); `error` then
  // says what failed on the way, and is empty when nothing did. False when
  // they are not (`error` says why): the state file and the journal read as
  // they did before, and the request must be answered as failed.
  [[nodiscard]] bool record(const json& changes, const json& state, std::string& error);
  // Writes the state whole and empties the journal. False when either
  // failed; `written`, when given, says whether the state file holds `state`
  // all the same (only emptying the journal, or syncing the folder after
  // the state file was replaced, failed).
  [[nodiscard]] bool compact(const json& state, std::string& error, bool* written = nullptr);

  // The journal is written into the state file once it is this large at least.
  static constexpr std::uint64_t kLeastCompaction = 64u << 10;

 private:
  std::string _path;
  JournalWriter _journal;
  bool _journalOpen = false;
  std::uint64_t _sequence = 0;  // of the last request kept
  std::uint64_t _stateBytes = 0;
  // After a failure the journal is not appended to until the state has been
  // written whole: it may lack a request or end in a part of a line.
  bool _wholeNeeded = true;
};

}  // namespace qvhandheld
