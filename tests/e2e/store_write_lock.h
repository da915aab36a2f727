// A write lock on a SQLite store file (a Notes database or a MAPI mailbox),
// held by a connection of its own as another program writing the store
// would hold it: from construction until release (or the end).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

namespace qve2e {

class StoreWriteLock {
 public:
  explicit StoreWriteLock(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &_db) != SQLITE_OK ||
        sqlite3_exec(_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot lock " << file << ": " << sqlite3_errmsg(_db);
    }
  }
  StoreWriteLock(const StoreWriteLock&) = delete;
  StoreWriteLock& operator=(const StoreWriteLock&) = delete;
  ~StoreWriteLock() { release(); }
  void release() {
    if (_db == nullptr) return;
    (void)sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(_db);
    _db = nullptr;
  }

 private:
  sqlite3* _db = nullptr;
};

}  // namespace qve2e
