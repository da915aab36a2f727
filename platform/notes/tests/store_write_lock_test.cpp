// The tests' store write lock taken while another writer holds the store (the
// program saving at that instant): it waits for that writer as any writer
// does, and holds the store once the writer is done.
#include "notes/testing/store_write_lock.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "win/testing/temp_folder.h"

namespace notes::test {
namespace {

// What the lock's thread did first: sleep in a busy wait, or give up.
struct LockAttempt {
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  bool finished = false;
};

LockAttempt* attemptToReport = nullptr;
int (*systemSleep)(sqlite3_vfs*, int) = nullptr;

// SQLite's busy wait sleeps through the file layer: reaching it means a
// connection is waiting for a lock another one holds.
int reportingSleep(sqlite3_vfs* layer, int microseconds) {
  if (LockAttempt* attempt = attemptToReport) {
    const std::lock_guard<std::mutex> guard(attempt->mutex);
    attempt->waiting = true;
    attempt->changed.notify_all();
  }
  return systemSleep(layer, microseconds);
}

TEST(StoreWriteLock, WaitsForAWriterThatHoldsTheStoreAndThenHoldsIt) {
  win::testing::TempFolder folder("qv-store-lock");
  const std::filesystem::path store = folder.path() / "store.nsf";
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode=WAL; CREATE TABLE notes(id INTEGER)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  // The system's file layer, made the default with its sleep reported.
  sqlite3_vfs layer = *sqlite3_vfs_find(nullptr);
  systemSleep = layer.xSleep;
  layer.xSleep = reportingSleep;
  layer.zName = "qv-reporting-sleep";
  ASSERT_EQ(sqlite3_vfs_register(&layer, 1), SQLITE_OK);
  LockAttempt attempt;
  attemptToReport = &attempt;
  bool held = false;
  std::thread locker([&] {
    const StoreWriteLock lock(store);
    held = lock.held();
    const std::lock_guard<std::mutex> guard(attempt.mutex);
    attempt.finished = true;
    attempt.changed.notify_all();
  });
  bool waited = false;
  {
    std::unique_lock<std::mutex> guard(attempt.mutex);
    attempt.changed.wait(guard, [&] { return attempt.waiting || attempt.finished; });
    waited = attempt.waiting;
  }
  // The writer is done with the store.
  EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  locker.join();
  attemptToReport = nullptr;
  sqlite3_vfs_unregister(&layer);
  sqlite3_close(writer);

  EXPECT_TRUE(waited) << "the lock gave up at once";
  EXPECT_TRUE(held);
}

}  // namespace
}  // namespace notes::test
