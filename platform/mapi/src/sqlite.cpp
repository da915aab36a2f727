#include "sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "read_error_files.h"
#include "win/error.h"
#include "win/private_files.h"

namespace mapi::detail {

HRESULT statusOfErrno(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? MAPI_E_NO_ACCESS : MAPI_E_DISK_ERROR;
}

HRESULT statusOfSqlite(int rc, int systemErrno) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return S_OK;
    // Our statements are fixed: one that no longer prepares or runs means the
    // file's tables are not what we wrote.
    case SQLITE_ERROR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
      return MAPI_E_CORRUPT_STORE;
    case SQLITE_READONLY:
      return rc == SQLITE_READONLY_DBMOVED ? MAPI_E_DISK_ERROR : MAPI_E_NO_ACCESS;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return MAPI_E_NO_ACCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return MAPI_E_BUSY;
    case SQLITE_FULL:
      return MAPI_E_NOT_ENOUGH_DISK;
    case SQLITE_NOMEM:
      return MAPI_E_NOT_ENOUGH_MEMORY;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      return statusOfErrno(systemErrno);
    default:
      return MAPI_E_DISK_ERROR;
  }
}

win::DWORD systemErrorOf(HRESULT status) {
  if (status == MAPI_E_CORRUPT_STORE) return win::ERROR_FILE_CORRUPT;
  if (status == MAPI_E_NO_ACCESS) return win::ERROR_ACCESS_DENIED;
  if (status == MAPI_E_BUSY) return win::ERROR_BUSY;
  if (status == MAPI_E_NOT_ENOUGH_DISK) return win::ERROR_DISK_FULL;
  if (status == MAPI_E_NOT_ENOUGH_MEMORY) return win::ERROR_NOT_ENOUGH_MEMORY;
  if (status == MAPI_E_NOT_FOUND) return win::ERROR_FILE_NOT_FOUND;
  return win::ERROR_READ_FAULT;
}

std::string statusText(HRESULT status) {
  const char* words = "the file cannot be read or written";
  if (status == MAPI_E_CORRUPT_STORE) words = "the file is damaged";
  if (status == MAPI_E_NO_ACCESS) words = "the file or its folder cannot be written";
  if (status == MAPI_E_BUSY) words = "the file is in use";
  if (status == MAPI_E_NOT_ENOUGH_DISK) words = "the disk is full";
  if (status == MAPI_E_NOT_ENOUGH_MEMORY) words = "not enough memory";
  if (status == MAPI_E_NOT_FOUND) words = "there is no such file";
  char code[16];
  (void)std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
  return std::string(words) + " (" + code + ")";
}

Statement::Statement(sqlite3* db, const char* sql) : _db(db) {
  _rc = sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr);
  if (_rc != SQLITE_OK || _stmt == nullptr) {
    if (_rc == SQLITE_OK) _rc = SQLITE_ERROR;
    sqlite3_finalize(_stmt);
    _stmt = nullptr;
    _failed = true;
  }
}

Statement::Statement(Database& db, const char* sql) : _db(db.handle()), _keptBy(&db), _sql(sql) {
  _stmt = db.takeStatement(sql, &_rc);
  _failed = _stmt == nullptr;
  if (_failed) db._failedStatement = status();
}

HRESULT Statement::status() const { return _failed ? statusOfSqlite(_rc, sqlite3_system_errno(_db)) : S_OK; }

Statement::~Statement() {
  if (_keptBy != nullptr && _stmt != nullptr) {
    _keptBy->giveBackStatement(_sql, _stmt);
  } else {
    sqlite3_finalize(_stmt);
  }
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (_stmt) sqlite3_bind_int64(_stmt, index, value);
  return *this;
}

Statement& Statement::bind(int index, const std::string& text) {
  if (_stmt) sqlite3_bind_text(_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, const std::vector<std::uint8_t>& blob) {
  if (!_stmt) return *this;
  // An empty vector may have no data pointer, which would bind NULL.
  if (blob.empty()) {
    sqlite3_bind_zeroblob(_stmt, index, 0);
  } else {
    sqlite3_bind_blob(_stmt, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  }
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (_stmt) sqlite3_bind_null(_stmt, index);
  return *this;
}

bool Statement::step() {
  if (!_stmt) return false;
  const int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    _failed = true;
    _rc = rc;
    if (_keptBy != nullptr) _keptBy->_failedStatement = status();
  }
  return false;
}

bool Statement::run() {
  while (step()) {
  }
  return !_failed;
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(_stmt, column); }

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(_stmt, column);
  return data ? std::string(reinterpret_cast<const char*>(data), sqlite3_column_bytes(_stmt, column))
              : std::string();
}

std::vector<std::uint8_t> Statement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(_stmt, column));
  return data ? std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(_stmt, column))
              : std::vector<std::uint8_t>();
}

std::basic_string_view<std::uint8_t> Statement::blobView(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(_stmt, column));
  return data ? std::basic_string_view<std::uint8_t>(
                    data, static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column)))
              : std::basic_string_view<std::uint8_t>();
}

bool Statement::isNull(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_NULL; }

namespace {

// The store and the journal files SQLite keeps beside it, which it makes
// with the store's own mode.
void restrictStoreToOwner(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    (void)win::RestrictToOwner(file.string() + suffix);
  }
  (void)win::RestrictToOwner(file.parent_path());
}

// SQLite's memory statistics take a global mutex on every allocation it
// makes; nothing here reads them. Only possible before SQLite's first use
// in the process: otherwise refused, harmlessly.
void withoutMemoryStatistics() {
  static const bool off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)off;
}

// The tables a schema makes ("CREATE TABLE IF NOT EXISTS name(...").
std::vector<std::string> tablesOf(std::string_view schema) {
  constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
  std::vector<std::string> names;
  for (auto at = schema.find(kCreate); at != std::string_view::npos; at = schema.find(kCreate, at)) {
    at += kCreate.size();
    const auto end = schema.find('(', at);
    if (end == std::string_view::npos) break;
    names.emplace_back(schema.substr(at, end - at));
  }
  return names;
}

// Whether the file holds every table of its schema; *status says why the
// file could not be asked.
bool holdsTables(sqlite3* db, const char* schema, HRESULT* status) {
  for (const std::string& name : tablesOf(schema)) {
    Statement s(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?");
    s.bind(1, name);
    const bool found = s.step() && s.integer(0) == 1;
    *status = s.status();
    if (*status != S_OK || !found) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Database> Database::open(const std::filesystem::path& file, bool create, const char* schema,
                                         std::string* error, HRESULT* status) {
  auto fail = [&](HRESULT why, const std::string& text) -> std::unique_ptr<Database> {
    if (error) *error = text;
    if (status) *status = why;
    return nullptr;
  };
  std::error_code ec;
  const bool existed = std::filesystem::exists(file, ec);
  if (ec) return fail(statusOfErrno(ec.value()), file.string() + ": " + ec.message());
  if (!existed && !create) return fail(MAPI_E_NOT_FOUND, "no such file: " + file.string());
  if (!existed) {
    const int folderError = win::CreatePrivateFolders(file.parent_path());
    // SQLite would make the file readable by everyone.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      const int why = errno == ENOENT && folderError != 0 ? folderError : errno;
      return fail(statusOfErrno(why), file.string() + ": " + std::generic_category().message(why));
    }
    if (fd >= 0) ::close(fd);
  }
  restrictStoreToOwner(file);
  withoutMemoryStatistics();
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
  if (const int rc = sqlite3_open_v2(file.string().c_str(), &db, flags, readErrorFiles()); rc != SQLITE_OK) {
    const HRESULT why = statusOfSqlite(rc, db ? sqlite3_system_errno(db) : 0);
    const std::string text = file.string() + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return fail(why, text);
  }
  sqlite3_busy_timeout(db, 5000);
  std::unique_ptr<Database> out(new Database(db));
  // SQLite has the file open from here on: what the path names now is the
  // file every write of this connection goes to.
  struct stat opened {};
  out->_file = std::filesystem::absolute(file, ec);
  if (ec || ::stat(out->_file.c_str(), &opened) != 0) {
    const int why = ec ? ec.value() : errno;
    return fail(statusOfErrno(why), file.string() + ": " + std::generic_category().message(why));
  }
  out->_identity = {static_cast<std::uint64_t>(opened.st_dev), static_cast<std::uint64_t>(opened.st_ino)};
  // A file that was there keeps its tables: one without them (cut to
  // nothing, or another program's) is damage, never an empty store made
  // anew in it. Asked before anything is written to it.
  if (schema && existed) {
    HRESULT why = S_OK;
    if (!holdsTables(db, schema, &why)) {
      return fail(why != S_OK ? why : MAPI_E_CORRUPT_STORE,
                  file.string() + ": " + statusText(why != S_OK ? why : MAPI_E_CORRUPT_STORE));
    }
  }
  out->exec("PRAGMA journal_mode=WAL");
  out->exec("PRAGMA foreign_keys=ON");
  if (schema && !existed && !out->exec(schema)) {
    const HRESULT why = out->lastStatus();
    const std::string text = file.string() + ": " + out->lastError();
    out.reset();
    // The empty file made above would read as damage from now on.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return fail(why, text);
  }
  return out;
}

Database::~Database() {
  // Saves still held when the file closes are written, as at their release
  // (whoever was told of their loss is going away).
  _heldSavesLost = nullptr;
  (void)commitHeldSaves();
  pauseReads();
  for (auto& [sql, kept] : _kept) sqlite3_finalize(kept.statement);
  sqlite3_close(_db);
}

sqlite3_stmt* Database::takeStatement(const char* sql, int* rc) {
  std::lock_guard guard(_keptLock);
  auto found = _kept.find(std::string_view(sql));
  if (found != _kept.end() && !found->second.inUse) {
    found->second.inUse = true;
    return found->second.statement;
  }
  sqlite3_stmt* statement = nullptr;
  const unsigned flags = found == _kept.end() ? SQLITE_PREPARE_PERSISTENT : 0;
  *rc = sqlite3_prepare_v3(_db, sql, -1, flags, &statement, nullptr);
  if (*rc != SQLITE_OK || statement == nullptr) {
    if (*rc == SQLITE_OK) *rc = SQLITE_ERROR;
    sqlite3_finalize(statement);
    return nullptr;
  }
  if (found == _kept.end()) _kept.emplace(sql, Kept{statement, true});
  return statement;
}

void Database::giveBackStatement(const char* sql, sqlite3_stmt* statement) {
  std::lock_guard guard(_keptLock);
  auto found = _kept.find(std::string_view(sql));
  if (found != _kept.end() && found->second.statement == statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    found->second.inUse = false;
    return;
  }
  sqlite3_finalize(statement);
}

bool Database::inTransaction() const { return sqlite3_get_autocommit(_db) == 0; }

bool Database::exec(const char* sql) {
  return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Database::run(const char* sql) {
  ++_era;  // only transactions are begun and ended through here
  Statement statement(*this, sql);
  return statement.run();
}

std::string Database::lastError() const { return sqlite3_errmsg(_db); }

std::int64_t Database::lastInsertId() const { return sqlite3_last_insert_rowid(_db); }

HRESULT Database::lastStatus() const {
  const HRESULT status = statusOfSqlite(sqlite3_extended_errcode(_db), sqlite3_system_errno(_db));
  return status != S_OK ? status : MAPI_E_DISK_ERROR;
}

HRESULT Database::fileInPlace() const {
  struct stat now {};
  if (::stat(_file.c_str(), &now) != 0) return statusOfErrno(errno);
  if (static_cast<std::uint64_t>(now.st_dev) == _identity.device &&
      static_cast<std::uint64_t>(now.st_ino) == _identity.inode)
    return S_OK;
  // As SQLite says of a file moved while it was open.
  return statusOfSqlite(SQLITE_READONLY_DBMOVED, 0);
}

HRESULT Database::failureBehind() const { return _failedStatement != S_OK ? _failedStatement : lastStatus(); }

HRESULT Database::writeFailure() const {
  if (_heldSavesFailure != S_OK) return _heldSavesFailure;
  return failureBehind();
}

void Database::holdReads() {
  ++_readHolds;
  resumeReads();
}

void Database::releaseReads() {
  if (_readHolds == 0) return;
  if (--_readHolds == 0) pauseReads();
}

void Database::pauseReads() {
  if (!_readOpen) return;
  _readOpen = false;
  if (!run("COMMIT")) (void)run("ROLLBACK");
}

void Database::resumeReads() {
  // A deferred BEGIN takes no lock until the first read.
  if (_readHolds == 0 || _readOpen || inTransaction()) return;
  _readOpen = run("BEGIN");
}

void Database::holdSaves() { ++_saveHolds; }

HRESULT Database::releaseSaves() {
  if (_saveHolds == 0) return S_OK;
  if (--_saveHolds > 0) return S_OK;
  HRESULT status = commitHeldSaves();
  // Saves lost earlier in the hold make it fail as a whole, even when the
  // saves after them (refused) left nothing to commit.
  if (_heldSavesFailure != S_OK) status = _heldSavesFailure;
  _heldSavesFailure = S_OK;
  return status;
}

HRESULT Database::commitHeldSaves() {
  if (!_savesOpen || _saveDepth > 0) return S_OK;
  _savesOpen = false;
  _heldSaves = 0;
  HRESULT status = S_OK;
  if (!inTransaction()) {
    // SQLite ended the transaction itself after a statement between the
    // saves failed (a read or a new name that met a full disk or a failing
    // file): the saves are lost, for the reason that statement met. A
    // COMMIT now would fail as a statement of ours that no longer runs.
    status = failureBehind();
    loseHeldSaves(status);
  } else if (const HRESULT moved = fileInPlace(); moved != S_OK) {
    status = moved;
    endFailedTransaction();
    loseHeldSaves(status);
  } else if (!run("COMMIT")) {
    status = lastStatus();
    endFailedTransaction();
    loseHeldSaves(status);
  }
  resumeReads();
  return status;
}

void Database::loseHeldSaves(HRESULT why) {
  _savesOpen = false;
  _heldSaves = 0;
  // Only a hold still to be released has someone to tell; a save made past
  // the last release reports its own failure.
  if (_saveHolds > 0 && _heldSavesFailure == S_OK) _heldSavesFailure = why;
  if (_heldSavesLost) _heldSavesLost();
}

bool Database::beginSave(HRESULT* why) {
  beginWrite();
  // Checked once a transaction, as it begins and as it commits.
  if (_saveHolds == 0 || !_savesOpen) {
    if (const HRESULT moved = fileInPlace(); moved != S_OK) {
      *why = moved;
      return false;
    }
  }
  if (_saveHolds > 0) {
    // SQLite may have ended the held transaction itself since the last save
    // (a read that met an I/O error).
    if (_savesOpen && !inTransaction()) {
      loseHeldSaves(lastStatus());
      resumeReads();
    }
    // After held saves were lost, a save now would be stored on its own
    // while the release reports the hold's saves together.
    if (_heldSavesFailure != S_OK) {
      *why = _heldSavesFailure;
      return false;
    }
    if (!_savesOpen) {
      pauseReads();
      if (!run("BEGIN IMMEDIATE")) {
        *why = lastStatus();
        resumeReads();
        return false;
      }
      _savesOpen = true;
      _heldSaves = 0;
    }
    if (!run("SAVEPOINT save")) {
      *why = lastStatus();
      return false;
    }
  } else {
    pauseReads();
    if (!run("BEGIN IMMEDIATE")) {
      *why = lastStatus();
      resumeReads();
      return false;
    }
  }
  ++_saveDepth;
  return true;
}

bool Database::commitSave(HRESULT* why) {
  if (_savesOpen) {
    if (!run("RELEASE save")) {
      *why = lastStatus();
      rollbackSave();
      if (_heldSavesFailure != S_OK) *why = _heldSavesFailure;
      return false;
    }
    --_saveDepth;
    // Past the last hold (released during this save) nothing waits to commit.
    if (++_heldSaves >= kHeldSaves || _saveHolds == 0) {
      // This save is written with the held ones, or lost with them.
      *why = commitHeldSaves();
      return *why == S_OK;
    }
    return true;
  }
  if (const HRESULT moved = fileInPlace(); moved != S_OK) {
    *why = moved;
    rollbackSave();
    return false;
  }
  if (!run("COMMIT")) {
    *why = lastStatus();
    rollbackSave();
    return false;
  }
  --_saveDepth;
  resumeReads();
  return true;
}

void Database::rollbackSave() {
  --_saveDepth;
  if (_savesOpen) {
    // A failed write (a full disk, an I/O error) may have made SQLite roll
    // the whole transaction back itself: the held saves are gone with it.
    if (!inTransaction()) {
      loseHeldSaves(failureBehind());
    } else if (run("ROLLBACK TO save") && run("RELEASE save")) {
      return;
    } else {
      const HRESULT why = lastStatus();
      (void)run("ROLLBACK");
      loseHeldSaves(why);
    }
  } else {
    endFailedTransaction();
  }
  resumeReads();
}

void Database::endFailedTransaction() {
  // After a failed write to a full disk or a failing file SQLite may have
  // rolled the transaction back itself: a ROLLBACK then fails as a
  // statement of ours that no longer runs, which would read as damage.
  if (inTransaction()) (void)run("ROLLBACK");
}

Transaction::Transaction(Database& db) : _db(db) { _began = _db.beginSave(&_failure); }

Transaction::~Transaction() {
  if (_began && !_done) _db.rollbackSave();
}

bool Transaction::commit() {
  if (!_began || _done) return false;
  // A failed commit rolls the save back itself.
  _done = true;
  return _db.commitSave(&_failure);
}

HRESULT Transaction::failure() const { return _failure != S_OK ? _failure : _db.writeFailure(); }

ReadTransaction::ReadTransaction(Database& db) : _db(db) {
  _began = !_db.inTransaction() && _db.run("BEGIN");
}

ReadTransaction::~ReadTransaction() {
  if (_began && !_db.run("COMMIT")) (void)_db.run("ROLLBACK");
}

}  // namespace mapi::detail
