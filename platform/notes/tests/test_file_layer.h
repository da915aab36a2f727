// A SQLite file layer for tests, made the default while in scope, that puts
// the stores opened meanwhile on a folder that cannot be written or on a disk
// whose reads fail. Tests run as root, so file modes prove nothing; this
// answers SQLite as the system would for a user in those places.
//
// Stores must be closed before it goes out of scope.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

namespace notes::test {

class TestFileLayer {
 public:
  enum class Mode {
    // Every file opens read-only and no file can be made or removed: a
    // read-only folder holding read-only files.
    ReadOnlyFolder,
    // Files open as usual; their reads fail while failReads(true).
    FailingReads,
  };

  explicit TestFileLayer(Mode mode) {
    state().mode = mode;
    state().failing = false;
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
  ~TestFileLayer() { sqlite3_vfs_unregister(_layer); }
  TestFileLayer(const TestFileLayer&) = delete;
  TestFileLayer& operator=(const TestFileLayer&) = delete;

  static void failReads(bool failing) { state().failing = failing; }

 private:
  struct State {
    Mode mode = Mode::ReadOnlyFolder;
    bool failing = false;
    sqlite3_vfs* real = nullptr;
    const sqlite3_io_methods* realMethods = nullptr;
    sqlite3_io_methods methods{};
  };
  static State& state() {
    static State s;
    return s;
  }

  static int errorOfMode() { return state().mode == Mode::ReadOnlyFolder ? EACCES : EIO; }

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
    if (rc == SQLITE_OK && s.mode == Mode::FailingReads && file->pMethods != nullptr) {
      if (s.realMethods == nullptr) {
        s.realMethods = file->pMethods;
        s.methods = *file->pMethods;
        s.methods.xRead = &read;
      }
      if (file->pMethods == s.realMethods) file->pMethods = &s.methods;
    }
    return rc;
  }

  static int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    if (state().failing) {
      errno = EIO;
      return SQLITE_IOERR_READ;
    }
    return state().realMethods->xRead(file, buffer, amount, offset);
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
