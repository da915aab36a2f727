#include "sqlite.h"

#include <sqlite3.h>

namespace mapi::detail {

Statement::Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(_stmt);
    _stmt = nullptr;
    _failed = true;
  }
}

Statement::Statement(Database& db, const char* sql) : _keptBy(&db), _sql(sql) {
  _stmt = db.takeStatement(sql);
  _failed = _stmt == nullptr;
}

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
  int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) _failed = true;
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

bool Statement::isNull(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_NULL; }

std::unique_ptr<Database> Database::open(const std::filesystem::path& file, bool create, const char* schema,
                                         std::string* error) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(file, ec);
  if (!existed && !create) {
    if (error) *error = "no such file: " + file.string();
    return nullptr;
  }
  if (create) std::filesystem::create_directories(file.parent_path(), ec);
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(file.string().c_str(), &db, flags, nullptr) != SQLITE_OK) {
    if (error) *error = file.string() + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  std::unique_ptr<Database> out(new Database(db));
  out->exec("PRAGMA journal_mode=WAL");
  out->exec("PRAGMA foreign_keys=ON");
  if (schema && !out->exec(schema)) {
    if (error) *error = file.string() + ": " + out->lastError();
    return nullptr;
  }
  return out;
}

Database::~Database() {
  for (auto& [sql, kept] : _kept) sqlite3_finalize(kept.statement);
  sqlite3_close(_db);
}

sqlite3_stmt* Database::takeStatement(const char* sql) {
  std::lock_guard guard(_keptLock);
  auto found = _kept.find(std::string_view(sql));
  if (found != _kept.end() && !found->second.inUse) {
    found->second.inUse = true;
    return found->second.statement;
  }
  sqlite3_stmt* statement = nullptr;
  const unsigned flags = found == _kept.end() ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(_db, sql, -1, flags, &statement, nullptr) != SQLITE_OK) {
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

std::string Database::lastError() const { return sqlite3_errmsg(_db); }

std::int64_t Database::lastInsertId() const { return sqlite3_last_insert_rowid(_db); }

Transaction::Transaction(Database& db) : _db(db) { _began = _db.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (_began && !_done) _db.exec("ROLLBACK");
}

bool Transaction::commit() {
  if (!_began || _done) return false;
  _done = _db.exec("COMMIT");
  return _done;
}

}  // namespace mapi::detail
