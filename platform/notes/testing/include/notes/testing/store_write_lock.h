// Another writer on a store: a connection of its own holding the file's write
// lock (an open write transaction) while in scope, as another process saving
// to the same database would. Reads go on; the stand-in's writes wait for it
// up to their busy timeout and then fail. Taking the lock waits for a writer
// that holds it at that moment, as any writer does.
#pragma once

#include <sqlite3.h>

#include <filesystem>

#include "qvtest/event_limit.h"

namespace notes::test {

class StoreWriteLock {
 public:
  explicit StoreWriteLock(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(_db, static_cast<int>(qvtest::kLostEventLimitMs)) != SQLITE_OK ||
        sqlite3_exec(_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      release();
    }
  }
  ~StoreWriteLock() { release(); }
  StoreWriteLock(const StoreWriteLock&) = delete;
  StoreWriteLock& operator=(const StoreWriteLock&) = delete;

  // False when the lock could not be taken (no such store, another writer
  // that kept it past the wait).
  [[nodiscard]] bool held() const { return _db != nullptr; }

  // Ends the transaction without writing anything and closes the connection.
  void release() {
    if (_db == nullptr) return;
    (void)sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(_db);
    _db = nullptr;
  }

 private:
  // A writer holds the store for the moments of one transaction, however
  // slowly a busy machine runs it: the wait for it is a wait for an event.
  sqlite3* _db = nullptr;
};

}  // namespace notes::test
