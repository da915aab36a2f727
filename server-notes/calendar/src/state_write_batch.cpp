// Batched writes of a load's state documents.
#include "state_write_batch.h"

#include "kvn/diag_log.h"
#include "notes/nsfdb.h"
#include "walk_trace.h"

namespace qvnotes {

void StateWriteBatch::begin(notes::DBHANDLE db) {
  (void)end();
  _db = db;
  (void)open();
}

bool StateWriteBatch::open() {
  if (_db == 0) return false;
  const notes::STATUS status = notes::NSFTransactionBegin(_db, 0);
  if (status != notes::NOERROR) {
    walkTrace("State writes unbatched: transaction not begun, %u", static_cast<unsigned>(status));
    return false;
  }
  _open = true;
  _entries = 0;
  _openedAt = std::chrono::steady_clock::now();
  return true;
}

bool StateWriteBatch::commit() {
  if (!_open) return true;
  _open = false;
  const notes::STATUS status = notes::NSFTransactionCommit(_db, 0);
  if (status != notes::NOERROR) {
    walkTrace("State writes of %d entries not committed, %u", _entries, static_cast<unsigned>(status));
    // What the next load compares with is lost: the load that kept it fails,
    // and those entries go out again with the next one. Worth a line in the log.
    kvn::diagLog(2, "Calendar load: the sent state of %d entries could not be stored (error 0x%04X).",
                 _entries, static_cast<unsigned>(status));
    // A commit refused before it began leaves the transaction open: end it.
    (void)notes::NSFTransactionRollback(_db);
    return false;
  }
  return true;
}

bool StateWriteBatch::entryDone() {
  if (!_open) return true;
  ++_entries;
  if (_entries < kEntriesPerCommit && std::chrono::steady_clock::now() - _openedAt < kLongestOpen)
    return true;
  const bool committed = commit();
  (void)open();
  return committed;
}

bool StateWriteBatch::end() {
  const bool committed = commit();
  _db = 0;
  return committed;
}

}  // namespace qvnotes
