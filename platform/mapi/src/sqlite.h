// A thin RAII layer over SQLite for the stand-in's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapi/codes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mapi::detail {

class Database;

// The MAPI status of a failed file call (its errno): MAPI_E_NO_ACCESS for a
// file, folder or file system that cannot be written, MAPI_E_DISK_ERROR for
// the rest.
HRESULT statusOfErrno(int error);

// The MAPI status of a failed SQLite call: MAPI_E_CORRUPT_STORE for a
// damaged file, MAPI_E_NO_ACCESS when the file or its folder cannot be
// written, MAPI_E_BUSY while another writer holds it, MAPI_E_DISK_ERROR for
// the rest. `systemErrno` is the errno behind a failure to open, read or
// write the file.
HRESULT statusOfSqlite(int rc, int systemErrno);

// The system error code a failed file gives the calling thread (its last
// error), so that a caller that shows the system's text names what happened.
win::DWORD systemErrorOf(HRESULT status);

// Words for a status, for messages: "the file is damaged (0x80040600)".
std::string statusText(HRESULT status);

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  // One of the database's kept statements (prepared on its first use, kept
  // by its text), given back reset when this ends.
  Statement(Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  [[nodiscard]] bool ok() const { return _stmt != nullptr; }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, const std::string& text);
  Statement& bind(int index, const std::vector<std::uint8_t>& blob);
  Statement& bindNull(int index);
  // true while a row is available; false at the end or on error (see failed()).
  bool step();
  [[nodiscard]] bool failed() const { return _failed; }
  // S_OK, or the status of what failed (preparing included).
  [[nodiscard]] HRESULT status() const;
  // Runs to the end; false on error.
  bool run();
  [[nodiscard]] std::int64_t integer(int column) const;
  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] std::vector<std::uint8_t> blob(int column) const;
  [[nodiscard]] bool isNull(int column) const;

 private:
  sqlite3* _db;
  sqlite3_stmt* _stmt = nullptr;
  Database* _keptBy = nullptr;
  const char* _sql = nullptr;
  bool _failed = false;
  int _rc = 0;
};

class Database {
 public:
  // Opens (create: also creates) the file and runs the schema when new.
  // The file, its journal files and its folder are kept the owner's alone
  // (0600 in 0700), those made before included. `status`, when given,
  // receives why it failed: MAPI_E_NOT_FOUND for a file that is not there.
  static std::unique_ptr<Database> open(const std::filesystem::path& file, bool create, const char* schema,
                                        std::string* error, HRESULT* status = nullptr);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  [[nodiscard]] sqlite3* handle() const { return _db; }
  bool exec(const char* sql);
  [[nodiscard]] std::string lastError() const;
  [[nodiscard]] std::int64_t lastInsertId() const;
  // Whether a transaction is open on this connection.
  [[nodiscard]] bool inTransaction() const;
  // The status of the connection's last failed call.
  [[nodiscard]] HRESULT lastStatus() const;

 private:
  friend class Statement;
  explicit Database(sqlite3* db) : _db(db) {}
  // A kept statement for `sql`, or a new one when it is in use (nested);
  // null with *rc set when it does not prepare.
  sqlite3_stmt* takeStatement(const char* sql, int* rc);
  void giveBackStatement(const char* sql, sqlite3_stmt* statement);

  struct Kept {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
  };
  sqlite3* _db;
  std::mutex _keptLock;
  std::map<std::string, Kept, std::less<>> _kept;  // by the statement's text
};

// BEGIN IMMEDIATE .. COMMIT, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  [[nodiscard]] bool began() const { return _began; }
  bool commit();

 private:
  Database& _db;
  bool _began = false;
  bool _done = false;
};

// One read transaction around a batch of reads, so that they see one state
// of the file and take its locks once instead of once a statement; nothing
// when a transaction is open already.
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Database& _db;
  bool _began = false;
};

}  // namespace mapi::detail
