// The state documents a bulk load writes reach the user sync database in
// transactions of many documents rather than one each, which is most of what
// storing them costs. A transaction is committed after a number of entries or
// when it has been open a while, and when the load ends or is abandoned, so a
// crash loses at most the last few entries' state, never part of a document,
// and other writers of the database do not wait long.
#pragma once

#include <chrono>

#include "notes/global.h"

namespace qvnotes {

class StateWriteBatch {
 public:
  static constexpr int kEntriesPerCommit = 500;
  static constexpr std::chrono::milliseconds kLongestOpen{1000};

  StateWriteBatch() = default;
  ~StateWriteBatch() { (void)end(); }
  StateWriteBatch(const StateWriteBatch&) = delete;
  StateWriteBatch& operator=(const StateWriteBatch&) = delete;

  // Opens a transaction on the database (borrowed; ended before it is
  // closed). When none can be opened each write stands alone.
  void begin(notes::DBHANDLE db);
  // One more entry's state is written: commits and opens the next
  // transaction once enough entries are in or the transaction is old. False
  // when that commit failed (the entries' state since the last commit is
  // not stored).
  [[nodiscard]] bool entryDone();
  // Commits what is open; false when that commit failed.
  bool end();
  [[nodiscard]] bool isOpen() const { return _open; }

 private:
  bool open();
  bool commit();

  notes::DBHANDLE _db = 0;
  bool _open = false;
  int _entries = 0;
  std::chrono::steady_clock::time_point _openedAt;
};

}  // namespace qvnotes
