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

struct sqlite3;
struct sqlite3_stmt;

namespace mapi::detail {

class Database;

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
  // Runs to the end; false on error.
  bool run();
  [[nodiscard]] std::int64_t integer(int column) const;
  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] std::vector<std::uint8_t> blob(int column) const;
  [[nodiscard]] bool isNull(int column) const;

 private:
  sqlite3_stmt* _stmt = nullptr;
  Database* _keptBy = nullptr;
  const char* _sql = nullptr;
  bool _failed = false;
};

class Database {
 public:
  // Opens (create: also creates) the file and runs the schema when new.
  static std::unique_ptr<Database> open(const std::filesystem::path& file, bool create, const char* schema,
                                        std::string* error);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  [[nodiscard]] sqlite3* handle() const { return _db; }
  bool exec(const char* sql);
  [[nodiscard]] std::string lastError() const;
  [[nodiscard]] std::int64_t lastInsertId() const;
  // Whether a transaction is open on this connection.
  [[nodiscard]] bool inTransaction() const;

 private:
  friend class Statement;
  explicit Database(sqlite3* db) : _db(db) {}
  // A kept statement for `sql`, or a new one when it is in use (nested).
  sqlite3_stmt* takeStatement(const char* sql);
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

}  // namespace mapi::detail
