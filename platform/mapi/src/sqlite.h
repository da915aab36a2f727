// A thin RAII layer over SQLite for the stand-in's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace mapi::detail {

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
  // Runs to the end; false on error.
  bool run();
  [[nodiscard]] std::int64_t integer(int column) const;
  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] std::vector<std::uint8_t> blob(int column) const;
  [[nodiscard]] bool isNull(int column) const;

 private:
  sqlite3_stmt* _stmt = nullptr;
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
