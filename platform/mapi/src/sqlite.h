// A thin RAII layer over SQLite for the stand-in's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // The same without a copy: valid until the next step or reset.
  [[nodiscard]] std::basic_string_view<std::uint8_t> blobView(int column) const;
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
  // Whether a save (a Transaction) is under way: what is read now may yet
  // be rolled back.
  [[nodiscard]] bool inSave() const { return _saveDepth > 0; }
  // The status of the connection's last failed call.
  [[nodiscard]] HRESULT lastStatus() const;
  // The status of a write that failed just now: the loss of the held saves
  // once SQLite has rolled their transaction back (every later write while
  // they are held is refused with it), else what the failed call met.
  [[nodiscard]] HRESULT writeFailure() const;
  // Whether held saves were lost: writes are refused until the release.
  [[nodiscard]] bool heldSavesLost() const { return _heldSavesFailure != S_OK; }
  // A write begins: writeFailure() tells of the statements from here on.
  void beginWrite() { _failedStatement = S_OK; }
  // S_OK while the path this connection opened still names its file; once
  // the file was replaced or removed (a data folder loaded anew under a
  // running session), the status of a store that cannot be written: what
  // this connection writes would go into a file nobody reads again.
  [[nodiscard]] HRESULT fileInPlace() const;

  // Reads held together: until the last hold is released, the reads share
  // one read transaction (one state of the file, its locks taken once
  // instead of once a statement). A save ends it; the reads after take a
  // new one that has the save. Holds nest.
  void holdReads();
  void releaseReads();
  // Saves held together: until the last hold is released, each Transaction
  // is a savepoint of one write transaction (whole or nothing each), which
  // is committed at the release, or once it holds kHeldSaves saves so that
  // other writers do not wait long. The status is that of the commit; when
  // it fails, the held saves are rolled back and `lost` is called. Once held
  // saves are lost (a commit failed, or SQLite rolled their transaction
  // back itself after a failed write: a full disk, an I/O error), every
  // later save until the release fails, and so does the release: a save
  // stored on its own after the others were lost would be reported with
  // them as written.
  void holdSaves();
  HRESULT releaseSaves();
  void onHeldSavesLost(std::function<void()> lost) { _heldSavesLost = std::move(lost); }
  // While reads or saves are held, the state of the file this connection
  // sees can only change where this number does (a transaction begun or
  // ended); nullopt when nothing is held (it may change at any statement).
  [[nodiscard]] std::optional<std::uint64_t> heldState() const {
    return _readOpen || _savesOpen ? std::optional<std::uint64_t>(_era) : std::nullopt;
  }
  static constexpr int kHeldSaves = 256;

 private:
  friend class Statement;
  friend class Transaction;
  friend class ReadTransaction;
  // A fixed statement (BEGIN, COMMIT, ...) run through the kept statements.
  bool run(const char* sql);
  // false with *why set when the save cannot begin.
  bool beginSave(HRESULT* why);
  // false with *why set when the save cannot be written; it is rolled back.
  bool commitSave(HRESULT* why);
  void rollbackSave();
  // Rolls back the transaction of a save or of held saves whose write or
  // commit failed, unless SQLite has ended it already.
  void endFailedTransaction();
  // The status of the failed statement since beginWrite (SQLite's own last
  // error is overwritten by the statements reset after it), else the last.
  [[nodiscard]] HRESULT failureBehind() const;
  HRESULT commitHeldSaves();
  // The held saves' transaction is gone: recorded for the release.
  void loseHeldSaves(HRESULT why);
  void pauseReads();
  void resumeReads();
  explicit Database(sqlite3* db) : _db(db) {}
  // The file opened, told by its device and inode numbers.
  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  // A kept statement for `sql`, or a new one when it is in use (nested);
  // null with *rc set when it does not prepare.
  sqlite3_stmt* takeStatement(const char* sql, int* rc);
  void giveBackStatement(const char* sql, sqlite3_stmt* statement);

  struct Kept {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
  };
  sqlite3* _db;
  std::filesystem::path _file;
  FileIdentity _identity;
  std::mutex _keptLock;
  // Found by the statement's text without copying it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> _kept;  // by the statement's text
  int _readHolds = 0;
  bool _readOpen = false;  // the held reads' transaction
  int _saveHolds = 0;
  bool _savesOpen = false;  // the held saves' transaction
  int _heldSaves = 0;       // saves in it
  int _saveDepth = 0;
  HRESULT _heldSavesFailure = S_OK;  // why held saves were lost, until the release
  // The status of the last kept statement that failed since beginWrite:
  // SQLite's own last error is overwritten by the statements reset after it.
  HRESULT _failedStatement = S_OK;
  std::function<void()> _heldSavesLost;
  std::uint64_t _era = 0;  // transactions begun or ended
};

// BEGIN IMMEDIATE .. COMMIT, rolled back unless committed; while saves are
// held (Database::holdSaves), a savepoint of their transaction.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  [[nodiscard]] bool began() const { return _began; }
  // Ends the transaction either way: false when it was rolled back.
  bool commit();
  // Why it did not begin or commit, or why a write inside it failed (ask
  // right after that write): damage, a full disk, no access, ...
  [[nodiscard]] HRESULT failure() const;

 private:
  Database& _db;
  bool _began = false;
  bool _done = false;
  HRESULT _failure = S_OK;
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
