// A SQLite file layer for tests, made the default while in scope, that puts
// the stores opened meanwhile on a folder that cannot be written or on a disk
// whose reads or writes fail. Tests run as root, so file modes prove nothing; this
// answers SQLite as the system would for a user in those places.
//
// Stores must be closed before it goes out of scope.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace notes::test {

class TestFileLayer {
 public:
  enum class Mode {
    // Every file opens read-only and no file can be made or removed: a
    // read-only folder holding read-only files.
    ReadOnlyFolder,
    // Files open as usual; their reads fail while failReads(true), or one
    // read fails (failOneRead); their writes fail while failWrites(true).
    // Each failure is a disk error (EIO).
    FailingReads,
    // Files open as usual; writes fail once the budget given to
    // writeBudget() is spent, as on a disk that fills up.
    FailingWrites,
  };

  explicit TestFileLayer(Mode mode) {
    state().mode = mode;
    state().failing = false;
    state().writesFailing = false;
    state().readsToFailure = -1;
    state().readError = SQLITE_IOERR_READ;
    state().budget = -1;
    state().real = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs layer;
    layer = *state().real;
    layer.zName = "qv-test-files";
    layer.pNext = nullptr;
    layer.xOpen = &open;
    layer.xDelete = &remove;
    layer.xAccess = &access;
    layer.xGetLastError = &lastError;
    _layer = &layer;
    sqlite3_vfs_register(_layer, 1);
  }
  ~TestFileLayer() {
    sqlite3_vfs_unregister(_layer);
    // The default this layer replaced is the default again, not whichever
    // layer was registered next to it (a store's own).
    sqlite3_vfs_register(state().real, 1);
  }
  TestFileLayer(const TestFileLayer&) = delete;
  TestFileLayer& operator=(const TestFileLayer&) = delete;

  static void failReads(bool failing) { state().failing = failing; }
  static void failWrites(bool failing) { state().writesFailing = failing; }
  // The `nth` read from now (1: the next one) fails, and only that one.
  static void failOneRead(long long nth) { state().readsToFailure = nth; }
  // The code a failed read answers SQLite with: SQLITE_IOERR_READ, or
  // SQLITE_IOERR_CORRUPTFS as the system's own layer answers a read that
  // failed with EIO (which SQLite then reports as a damaged file).
  static void readErrorCode(int rc) { state().readError = rc; }
  // Whether the read failOneRead named has come (and failed).
  static bool oneReadFailed() { return state().readsToFailure == 0; }
  // Bytes that may still be written (negative: no limit).
  static void writeBudget(long long bytes) { state().budget = bytes; }
  static long long budgetLeft() { return state().budget; }

 private:
  struct State {
    Mode mode = Mode::ReadOnlyFolder;
    bool failing = false;
    bool writesFailing = false;
    long long readsToFailure = -1;  // counts down to the one failing read; negative: none
    int readError = SQLITE_IOERR_READ;
    long long budget = -1;
    sqlite3_vfs* real = nullptr;
    // The file methods SQLite gave (one set for stores, another for their
    // logs) and ours in their place.
    struct Methods {
      const sqlite3_io_methods* real = nullptr;
      sqlite3_io_methods ours{};
    };
    std::array<Methods, 4> methods{};
  };
  static State& state() {
    static State s;
    return s;
  }

  static int errorOfMode() {
    switch (state().mode) {
      case Mode::ReadOnlyFolder:
        return EACCES;
      case Mode::FailingWrites:
        return ENOSPC;
      default:
        return EIO;
    }
  }

  static int open(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    State& s = state();
    if (s.mode == Mode::ReadOnlyFolder && name != nullptr) {
      if (::access(name, F_OK) != 0) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;  // nothing can be made in the folder
      }
      if (flags & SQLITE_OPEN_READWRITE) {
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
      }
    }
    const int rc = s.real->xOpen(s.real, name, file, flags, outFlags);
    if (rc == SQLITE_OK && s.mode != Mode::ReadOnlyFolder && file->pMethods != nullptr) {
      for (auto& m : s.methods) {
        if (m.real == nullptr) {
          m.real = file->pMethods;
          m.ours = *file->pMethods;
          m.ours.xRead = &read;
          m.ours.xWrite = &write;
        }
        if (m.real == file->pMethods) {
          file->pMethods = &m.ours;
          break;
        }
      }
    }
    return rc;
  }

  static const sqlite3_io_methods& realOf(const sqlite3_file* file) {
    for (const auto& m : state().methods) {
      if (&m.ours == file->pMethods) return *m.real;
    }
    std::abort();  // only files opened here carry our methods
  }

  static int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    long long& countdown = state().readsToFailure;
    if (state().failing || (countdown > 0 && --countdown == 0)) {
      errno = EIO;
      return state().readError;
    }
    return realOf(file).xRead(file, buffer, amount, offset);
  }

  static int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (state().writesFailing) {
      errno = EIO;
      return SQLITE_IOERR_WRITE;
    }
    long long& budget = state().budget;
    if (budget >= 0) {
      if (amount > budget) {
        errno = ENOSPC;
        return SQLITE_FULL;
      }
      budget -= amount;
    }
    return realOf(file).xWrite(file, buffer, amount, offset);
  }

  static int remove(sqlite3_vfs* /*vfs*/, const char* name, int syncDir) {
    State& s = state();
    if (s.mode == Mode::ReadOnlyFolder) return SQLITE_IOERR_DELETE;
    return s.real->xDelete(s.real, name, syncDir);
  }

  static int access(sqlite3_vfs* /*vfs*/, const char* name, int what, int* result) {
    State& s = state();
    const int rc = s.real->xAccess(s.real, name, what, result);
    if (s.mode == Mode::ReadOnlyFolder && what == SQLITE_ACCESS_READWRITE) *result = 0;
    return rc;
  }

  // What the system said last: the errno these places give.
  static int lastError(sqlite3_vfs* /*vfs*/, int /*size*/, char* /*text*/) { return errorOfMode(); }

  sqlite3_vfs* _layer = nullptr;
};

}  // namespace notes::test
