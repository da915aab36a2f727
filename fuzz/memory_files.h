// Files SQLite opens under one name (and its "-wal" and "-journal"), kept in
// memory: a fuzz target hands an input to the real open path without writing
// it to disk, and SQLite's syncs, locks and shared-memory index cost nothing.
// Every other file goes to SQLite's own default VFS unchanged.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace memory_files {

struct Contents {
  bool exists = false;
  std::vector<std::uint8_t> bytes;
  std::vector<std::unique_ptr<std::uint8_t[]>> shm;  // the WAL index, by region
};

struct State {
  std::string name;  // the main file's; its journals share the prefix
  std::map<std::string, Contents> files;
  sqlite3_vfs* base = nullptr;
  sqlite3_vfs vfs{};
};

inline State& state() {
  static State instance;
  return instance;
}

struct File {
  sqlite3_file base;
  Contents* contents;
};

inline Contents* ours(const char* name) {
  State& s = state();
  if (name == nullptr) return nullptr;
  const std::string path(name);
  if (path != s.name && path != s.name + "-wal" && path != s.name + "-journal") return nullptr;
  return &s.files[path];  // map nodes stay put: open files keep pointing at theirs
}

inline Contents& of(sqlite3_file* f) { return *reinterpret_cast<File*>(f)->contents; }

inline int closeFile(sqlite3_file*) { return SQLITE_OK; }

inline int readFile(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  const std::vector<std::uint8_t>& bytes = of(f).bytes;
  const auto size = static_cast<sqlite3_int64>(bytes.size());
  const sqlite3_int64 have = offset >= size ? 0 : std::min<sqlite3_int64>(amount, size - offset);
  if (have > 0) std::memcpy(out, bytes.data() + offset, static_cast<std::size_t>(have));
  if (have == amount) return SQLITE_OK;
  // SQLite expects the part past the end zeroed on a short read.
  std::memset(static_cast<std::uint8_t*>(out) + have, 0, static_cast<std::size_t>(amount - have));
  return SQLITE_IOERR_SHORT_READ;
}

inline int writeFile(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
  std::vector<std::uint8_t>& bytes = of(f).bytes;
  const auto end = static_cast<std::size_t>(offset) + static_cast<std::size_t>(amount);
  if (bytes.size() < end) bytes.resize(end);
  std::memcpy(bytes.data() + offset, in, static_cast<std::size_t>(amount));
  return SQLITE_OK;
}

inline int truncateFile(sqlite3_file* f, sqlite3_int64 size) {
  of(f).bytes.resize(static_cast<std::size_t>(size));
  return SQLITE_OK;
}

inline int syncFile(sqlite3_file*, int) { return SQLITE_OK; }

inline int fileSize(sqlite3_file* f, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(of(f).bytes.size());
  return SQLITE_OK;
}

// One connection at a time uses these files: every lock is granted.
inline int lockFile(sqlite3_file*, int) { return SQLITE_OK; }
inline int checkReservedLock(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}
inline int fileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
inline int sectorSize(sqlite3_file*) { return 4096; }
inline int deviceCharacteristics(sqlite3_file*) { return 0; }

inline int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  auto& shm = of(f).shm;
  const auto index = static_cast<std::size_t>(region);
  *out = nullptr;
  if (index >= shm.size()) {
    if (!extend) return SQLITE_OK;
    while (shm.size() <= index) {
      shm.push_back(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size)));
    }
  }
  *out = shm[index].get();
  return SQLITE_OK;
}
inline int shmLock(sqlite3_file*, int, int, int) { return SQLITE_OK; }
inline void shmBarrier(sqlite3_file*) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline int shmUnmap(sqlite3_file* f, int deleteIndex) {
  if (deleteIndex) of(f).shm.clear();
  return SQLITE_OK;
}

inline const sqlite3_io_methods kMethods = {
    .iVersion = 2,  // with the WAL index, without memory mapping
    .xClose = closeFile,
    .xRead = readFile,
    .xWrite = writeFile,
    .xTruncate = truncateFile,
    .xSync = syncFile,
    .xFileSize = fileSize,
    .xLock = lockFile,
    .xUnlock = lockFile,
    .xCheckReservedLock = checkReservedLock,
    .xFileControl = fileControl,
    .xSectorSize = sectorSize,
    .xDeviceCharacteristics = deviceCharacteristics,
    .xShmMap = shmMap,
    .xShmLock = shmLock,
    .xShmBarrier = shmBarrier,
    .xShmUnmap = shmUnmap,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

inline int openFile(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  Contents* contents = ours(name);
  if (contents == nullptr) return state().base->xOpen(state().base, name, f, flags, outFlags);
  if (!contents->exists && (flags & SQLITE_OPEN_CREATE) == 0) return SQLITE_CANTOPEN;
  if (!contents->exists) contents->bytes.clear();
  contents->exists = true;
  auto* file = reinterpret_cast<File*>(f);
  file->contents = contents;
  file->base.pMethods = &kMethods;
  if (outFlags != nullptr) *outFlags = flags;
  return SQLITE_OK;
}

inline int deleteFile(sqlite3_vfs*, const char* name, int syncDir) {
  Contents* contents = ours(name);
  if (contents == nullptr) return state().base->xDelete(state().base, name, syncDir);
  contents->exists = false;
  contents->bytes.clear();
  return SQLITE_OK;
}

inline int accessFile(sqlite3_vfs*, const char* name, int flags, int* out) {
  Contents* contents = ours(name);
  if (contents == nullptr) return state().base->xAccess(state().base, name, flags, out);
  *out = contents->exists ? 1 : 0;
  return SQLITE_OK;
}

// Makes the VFS SQLite's default, serving `name` (a full path) from memory.
inline void install(const std::string& name) {
  State& s = state();
  s.base = sqlite3_vfs_find(nullptr);
  if (s.base == nullptr) std::abort();
  // SQLite opens a file by the name its VFS makes full (links resolved).
  std::vector<char> full(static_cast<std::size_t>(s.base->mxPathname) + 1);
  if (s.base->xFullPathname(s.base, name.c_str(), s.base->mxPathname + 1, full.data()) != SQLITE_OK)
    std::abort();
  s.name = full.data();
  s.vfs = *s.base;
  s.vfs.iVersion = std::min(s.base->iVersion, 3);
  s.vfs.szOsFile = std::max<int>(s.base->szOsFile, static_cast<int>(sizeof(File)));
  s.vfs.zName = "qv-memory-files";
  s.vfs.pNext = nullptr;
  s.vfs.xOpen = openFile;
  s.vfs.xDelete = deleteFile;
  s.vfs.xAccess = accessFile;
  if (sqlite3_vfs_register(&s.vfs, 1) != SQLITE_OK) std::abort();
}

// The main file holds `bytes` and nothing else is there: no journal, no
// WAL, no index left by the previous input.
inline void replace(const std::uint8_t* bytes, std::size_t size) {
  State& s = state();
  for (auto& [path, contents] : s.files) {
    contents.exists = false;
    contents.bytes.clear();
    contents.shm.clear();
  }
  Contents& main = s.files[s.name];
  main.exists = true;
  main.bytes.assign(bytes, bytes + size);
}

}  // namespace memory_files
