// A thin RAII layer over SQLite for the stand-in's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapi/codes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mapi::detail {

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
  // The status of the connection's last failed call.
  [[nodiscard]] HRESULT lastStatus() const;

 private:
  explicit Database(sqlite3* db) : _db(db) {}
  sqlite3* _db;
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

}  // namespace mapi::detail
