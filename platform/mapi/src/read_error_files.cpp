/*
 * Registers, once, an SQLite file layer that sends every call on to whichever layer is the process
 * default at that moment. Only a read that answers SQLITE_IOERR_CORRUPTFS is changed, to
 * SQLITE_IOERR_READ. Each file SQLite opens through the layer is one buffer: a LayeredFile header,
 * then the inner layer's own file object placed right behind it. readErrorFiles fills in the
 * sqlite3_vfs on its first call and registers it without making it the default, so only opens that
 * name it use it.
 */
#include "read_error_files.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

namespace mapi::detail {
namespace {

// The registered layer. SQLite keeps a pointer to it, so it has static storage and lives as long
// as the process.
sqlite3_vfs gLayer{};

// Every call goes to the process's default layer of the moment (a test's
// layer included), through the file it opened behind ours; never to ours,
// should it have become the default when the one before it went.
sqlite3_vfs* systemFiles() {
  sqlite3_vfs* current = sqlite3_vfs_find(nullptr);
  // If ours has become the default, the layer registered behind it takes its place, so calls never
  // loop back into this layer.
  return current != &gLayer ? current : gLayer.pNext;
}

// base comes first, so the sqlite3_file pointer SQLite hands the methods can be cast back to a
// LayeredFile.
struct LayeredFile {
  sqlite3_file base;
  sqlite3_file* inner;  // the default layer's file, right after this one
};

// Valid only for files opened by layerOpen, which sets inner before any method is installed.
sqlite3_file* innerOf(sqlite3_file* file) { return reinterpret_cast<LayeredFile*>(file)->inner; }
const sqlite3_io_methods& methodsOf(sqlite3_file* file) { return *innerOf(file)->pMethods; }

int fileClose(sqlite3_file* file) { return methodsOf(file).xClose(innerOf(file)); }

int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  const int rc = methodsOf(file).xRead(innerOf(file), buffer, amount, offset);
  // Every other code, including success and short reads, passes through unchanged.
  return rc == SQLITE_IOERR_CORRUPTFS ? SQLITE_IOERR_READ : rc;
}

int fileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  return methodsOf(file).xWrite(innerOf(file), buffer, amount, offset);
}
int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return methodsOf(file).xTruncate(innerOf(file), size);
}
int fileSync(sqlite3_file* file, int flags) { return methodsOf(file).xSync(innerOf(file), flags); }
int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  return methodsOf(file).xFileSize(innerOf(file), size);
}
int fileLock(sqlite3_file* file, int level) { return methodsOf(file).xLock(innerOf(file), level); }
int fileUnlock(sqlite3_file* file, int level) { return methodsOf(file).xUnlock(innerOf(file), level); }
int fileCheckReservedLock(sqlite3_file* file, int* out) {
  return methodsOf(file).xCheckReservedLock(innerOf(file), out);
}
int fileControl(sqlite3_file* file, int op, void* arg) {
  return methodsOf(file).xFileControl(innerOf(file), op, arg);
}
int fileSectorSize(sqlite3_file* file) { return methodsOf(file).xSectorSize(innerOf(file)); }
int fileDeviceCharacteristics(sqlite3_file* file) {
  return methodsOf(file).xDeviceCharacteristics(innerOf(file));
}
int fileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  // The shared-memory methods exist only from io_methods version 2. Below that, map and lock
  // report their I/O error, the barrier does nothing and unmap succeeds.
  if (methodsOf(file).iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return methodsOf(file).xShmMap(innerOf(file), region, size, extend, out);
}
int fileShmLock(sqlite3_file* file, int offset, int count, int flags) {
  if (methodsOf(file).iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return methodsOf(file).xShmLock(innerOf(file), offset, count, flags);
}
void fileShmBarrier(sqlite3_file* file) {
  if (methodsOf(file).iVersion >= 2) methodsOf(file).xShmBarrier(innerOf(file));
}
int fileShmUnmap(sqlite3_file* file, int remove) {
  if (methodsOf(file).iVersion < 2) return SQLITE_OK;
  return methodsOf(file).xShmUnmap(innerOf(file), remove);
}
int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  if (methodsOf(file).iVersion < 3) return SQLITE_OK;
  return methodsOf(file).xFetch(innerOf(file), offset, amount, out);
}
int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  if (methodsOf(file).iVersion < 3) return SQLITE_OK;
  return methodsOf(file).xUnfetch(innerOf(file), offset, page);
}

// Version 3 of the method table, so SQLite may call all of the functions above. Each one forwards
// to the inner file's own table.
constexpr sqlite3_io_methods kFileMethods = {3,
                                             fileClose,
                                             fileRead,
                                             fileWrite,
                                             fileTruncate,
                                             fileSync,
                                             fileSize,
                                             fileLock,
                                             fileUnlock,
                                             fileCheckReservedLock,
                                             fileControl,
                                             fileSectorSize,
                                             fileDeviceCharacteristics,
                                             fileShmMap,
                                             fileShmLock,
                                             fileShmBarrier,
                                             fileShmUnmap,
                                             fileFetch,
                                             fileUnfetch};

int layerOpen(sqlite3_vfs* layer, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* layered = reinterpret_cast<LayeredFile*>(file);
  // SQLite calls xClose only on a file whose pMethods is non-null, so pMethods stays null until
  // the inner open has set its own.
  layered->base.pMethods = nullptr;
  // The inner file lives in the same buffer, right after the header; szOsFile reserved the room
  // for it.
  layered->inner = reinterpret_cast<sqlite3_file*>(layered + 1);
  sqlite3_vfs* system = systemFiles();
  // The inner file must fit in what is left of our szOsFile. With ours at sizeof(LayeredFile) + 2
  // * S, a default layer whose file needs up to 2 * S bytes fits, and a larger one gets
  // SQLITE_CANTOPEN.
  if (system->szOsFile > layer->szOsFile - static_cast<int>(sizeof(LayeredFile))) return SQLITE_CANTOPEN;
  const int rc = system->xOpen(system, name, layered->inner, flags, outFlags);
  // Closed through us only when the file behind was opened.
  if (layered->inner->pMethods != nullptr) layered->base.pMethods = &kFileMethods;
  return rc;
}

int layerDelete(sqlite3_vfs*, const char* name, int syncDir) {
  // The default layer is looked up again on each call, so a layer registered in front later is
  // used at once.
  return systemFiles()->xDelete(systemFiles(), name, syncDir);
}
int layerAccess(sqlite3_vfs*, const char* name, int what, int* out) {
  return systemFiles()->xAccess(systemFiles(), name, what, out);
}
int layerFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return systemFiles()->xFullPathname(systemFiles(), name, size, out);
}
void* layerDlOpen(sqlite3_vfs*, const char* name) { return systemFiles()->xDlOpen(systemFiles(), name); }
void layerDlError(sqlite3_vfs*, int size, char* out) { systemFiles()->xDlError(systemFiles(), size, out); }
void (*layerDlSym(sqlite3_vfs*, void* library, const char* symbol))() {
  return systemFiles()->xDlSym(systemFiles(), library, symbol);
}
void layerDlClose(sqlite3_vfs*, void* library) { systemFiles()->xDlClose(systemFiles(), library); }
int layerRandomness(sqlite3_vfs*, int size, char* out) {
  return systemFiles()->xRandomness(systemFiles(), size, out);
}
int layerSleep(sqlite3_vfs*, int microseconds) { return systemFiles()->xSleep(systemFiles(), microseconds); }
int layerCurrentTime(sqlite3_vfs*, double* out) { return systemFiles()->xCurrentTime(systemFiles(), out); }
int layerGetLastError(sqlite3_vfs*, int size, char* out) {
  return systemFiles()->xGetLastError(systemFiles(), size, out);
}
int layerCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  sqlite3_vfs* system = systemFiles();
  // A layer of version 2 or later may give the time directly as milliseconds.
  if (system->iVersion >= 2 && system->xCurrentTimeInt64 != nullptr)
    return system->xCurrentTimeInt64(system, out);
  double days = 0;
  const int rc = system->xCurrentTime(system, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

}  // namespace

const char* readErrorFiles() {
  static constexpr const char* kName = "qv-mapi-files";
  static std::once_flag registered;
  // call_once registers the layer exactly once, even when threads open files at the same time.
  std::call_once(registered, [] {
    sqlite3_vfs& layer = gLayer;
    sqlite3_vfs* system = systemFiles();
    // Version 2 is the first that carries xCurrentTimeInt64; the members of later versions are
    // left zero.
    layer.iVersion = 2;
    // Room for a file of a layer put in front later (a test's), as large
    // as the system's twice over.
    layer.szOsFile = static_cast<int>(sizeof(LayeredFile)) + 2 * system->szOsFile;
    // Names are as long as the system layer allows, since every path is handed on to it.
    layer.mxPathname = system->mxPathname;
    layer.zName = kName;
    layer.xOpen = layerOpen;
    layer.xDelete = layerDelete;
    layer.xAccess = layerAccess;
    layer.xFullPathname = layerFullPathname;
    layer.xDlOpen = layerDlOpen;
    layer.xDlError = layerDlError;
    layer.xDlSym = layerDlSym;
    layer.xDlClose = layerDlClose;
    layer.xRandomness = layerRandomness;
    layer.xSleep = layerSleep;
    layer.xCurrentTime = layerCurrentTime;
    layer.xGetLastError = layerGetLastError;
    layer.xCurrentTimeInt64 = layerCurrentTimeInt64;
    (void)sqlite3_vfs_register(&layer, 0);
  });
  return kName;
}

}  // namespace mapi::detail
