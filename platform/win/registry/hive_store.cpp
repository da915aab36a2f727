#include "hive_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "reg_text.h"
#include "win/atomic_file.h"
#include "win/error.h"
#include "win/fd.h"

namespace win::registry {

namespace {

// Made on first use: the logger library reads the registry while the
// program's static objects are still being constructed.
struct ProblemRecord {
  std::mutex mutex;
  std::string text;
};
ProblemRecord& problemRecord() {
  static ProblemRecord* record = new ProblemRecord;  // never destroyed: used until the very end
  return *record;
}

bool makeFolders(const std::string& dir) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string errnoText() { return std::strerror(errno); }

}  // namespace

std::string registryFolder() {
  if (const char* dir = std::getenv("QV_REGISTRY_DIR"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/quorvel";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home + "/.config/quorvel";
}

void reportProblem(const std::string& text) {
  ProblemRecord& record = problemRecord();
  std::lock_guard lock(record.mutex);
  if (text == record.text) return;
  record.text = text;
  (void)std::fprintf(stderr, "registry: %s\n", text.c_str());
}

void clearProblem(const std::string& path) {
  ProblemRecord& record = problemRecord();
  std::lock_guard lock(record.mutex);
  if (record.text.compare(0, path.size(), path) == 0) record.text.clear();
}

std::string lastProblem() {
  ProblemRecord& record = problemRecord();
  std::lock_guard lock(record.mutex);
  return record.text;
}

HiveStore::HiveStore(std::string dir, const std::string& fileName, std::string hiveName)
    : _dir(std::move(dir)), _hiveName(std::move(hiveName)) {
  _path = _dir + "/" + fileName;
  _lockPath = _path + ".lock";
}

HiveStore::~HiveStore() = default;

HiveStore::Stamp HiveStore::statPath() const {
  struct stat st {};
  Stamp s;
  if (::stat(_path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return s;
}

std::uint64_t HiveStore::readCounter() {
  if (_counterFd && _counterPid != ::getpid()) _counterFd.reset();
  if (!_counterFd) {
    _counterFd.reset(::open(_lockPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!_counterFd) return 0;
    _counterPid = ::getpid();
  }
  std::uint64_t value = 0;
  if (::pread(_counterFd.get(), &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) return 0;
  return value;
}

DWORD HiveStore::refresh() {
  std::uint64_t counter = readCounter();
  if (_loaded && counter == _counter && statPath() == _stamp) return _bad ? ERROR_BADDB : ERROR_SUCCESS;
  return load(counter);
}

DWORD HiveStore::load(std::uint64_t counter) {
  UniqueFd fd(::open(_path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  Stamp stamp;
  if (fd.get() < 0) {
    if (errno != ENOENT) {
      _loaded = false;
      reportProblem(_path + ": cannot be read: " + errnoText());
      return ERROR_CANTREAD;
    }
  } else {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !ReadAll(fd.get(), text)) {
      _loaded = false;
      reportProblem(_path + ": cannot be read: " + errnoText());
      return ERROR_CANTREAD;
    }
    stamp.exists = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  ParsedHive parsed = parseHive(text, _hiveName);
  _loaded = true;
  _stamp = stamp;
  _counter = counter;
  if (parsed.error) {
    _bad = true;
    _root.reset();
    reportProblem(_path + ":" + std::to_string(parsed.error->line) + ": " + parsed.error->message +
                  " (the file is left as it is; registry calls on this hive fail until it is repaired)");
    return ERROR_BADDB;
  }
  _bad = false;
  _root = std::move(parsed.root);
  clearProblem(_path);
  return ERROR_SUCCESS;
}

DWORD HiveStore::mutate(const Change& change) {
  if (!makeFolders(_dir)) {
    reportProblem(_dir + ": cannot create the registry folder: " + errnoText());
    return ERROR_CANTWRITE;
  }
  UniqueFd lockFd(::open(_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lockFd.get() < 0) {
    reportProblem(_lockPath + ": cannot open the lock file: " + errnoText());
    return ERROR_CANTWRITE;
  }
  while (::flock(lockFd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      reportProblem(_lockPath + ": cannot lock: " + errnoText());
      return ERROR_CANTWRITE;
    }
  }
  // Under the lock the file and its counter cannot move: whatever refresh()
  // sees is what this change applies to.
  if (DWORD rc = refresh(); rc != ERROR_SUCCESS) return rc;
  bool changed = false;
  DWORD rc = change(*_root, changed);
  if (rc != ERROR_SUCCESS) {
    // A change of several steps may stop half way: the cache then holds
    // steps the file never got.
    if (changed) _loaded = false;
    return rc;
  }
  if (!changed) return rc;
  return save(lockFd.get());
}

DWORD HiveStore::save(int lockFd) {
  std::string text = writeHive(*_root, _hiveName);
  struct stat st {};
  AtomicWriteOptions options;
  options.mode = 0600;
  options.followLink = true;  // a hive kept elsewhere through a link stays there
  options.written = &st;
  // Every commit of this hive holds its lock for as long as its temporary
  // file exists, and so does this one: a temporary file of the hive's own
  // naming seen now is one a commit killed before its rename left behind.
  RemoveLeftTemporaries(_path);
  if (const int error = WriteFileAtomically(_path, text, options); error != 0) {
    reportProblem(_path + ": cannot be written: " + std::strerror(error));
    _loaded = false;  // the cache holds a change that did not reach the file
    return ERROR_CANTWRITE;
  }
  std::uint64_t counter = 0;
  if (::pread(lockFd, &counter, sizeof counter, 0) != static_cast<ssize_t>(sizeof counter)) counter = 0;
  ++counter;
  if (::pwrite(lockFd, &counter, sizeof counter, 0) != static_cast<ssize_t>(sizeof counter)) {
    _loaded = false;  // others may miss the change of counter; read again next time
  }
  _counter = counter;
  _stamp = Stamp{true, st.st_dev, st.st_ino, st.st_size,
                 static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  return ERROR_SUCCESS;
}

FILETIME HiveStore::lastWriteTime() const {
  FILETIME ft;
  if (!_stamp.exists) return ft;
  // 100-ns ticks since 1601-01-01.
  constexpr long long kEpochDelta = 11644473600LL * 10000000LL;
  unsigned long long ticks = static_cast<unsigned long long>(_stamp.mtimeNs / 100 + kEpochDelta);
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

}  // namespace win::registry
