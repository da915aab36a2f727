#include "store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "internal.h"
#include "notes/errors.h"
#include "notes/nsfitem.h"
#include "notes/timedate.h"
#include "state.h"
#include "win/private_files.h"

namespace notes::detail {
namespace {

// One use of one of the store's prepared statements: reset and given back
// when done.
class Statement {
 public:
  Statement(Store& store, const char* sql)
      : _store(store), _sql(sql), _stmt(store.takeStatement(sql, &_prepareRc)) {}
  ~Statement() {
    if (_stmt != nullptr) _store.giveBackStatement(_sql, _stmt);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void bind(int i, long long v) {
    if (_stmt != nullptr) sqlite3_bind_int64(_stmt, i, v);
  }
  void bind(int i, const void* data, size_t size) {
    if (_stmt != nullptr)
      sqlite3_bind_blob(_stmt, i, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
  }
  // Bytes that outlive the statement's run: SQLite reads them in place
  // rather than copying them.
  void bindInPlace(int i, const void* data, size_t size) {
    if (_stmt != nullptr)
      sqlite3_bind_blob(_stmt, i, size ? data : "", static_cast<int>(size), SQLITE_STATIC);
  }
  void bindText(int i, const std::string& text) {
    if (_stmt != nullptr)
      sqlite3_bind_text(_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // One step: NOERROR with `row` telling whether a row came, else the status
  // of what failed (a statement that could not be prepared included).
  STATUS step(bool* row) {
    *row = false;
    if (_stmt == nullptr) return _store.failure(_prepareRc);
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) *row = true;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? NOERROR : _store.failure(rc);
  }
  // Runs a statement that changes rows.
  STATUS run() {
    bool row = false;
    return step(&row);
  }
  long long integer(int col) { return sqlite3_column_int64(_stmt, col); }
  std::vector<BYTE> blob(int col) {
    auto* p = static_cast<const BYTE*>(sqlite3_column_blob(_stmt, col));
    int n = sqlite3_column_bytes(_stmt, col);
    return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>{};
  }
  // A blob column's bytes as a string (item names are stored as blobs).
  std::string blobText(int col) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(_stmt, col));
    return p ? std::string(p, sqlite3_column_bytes(_stmt, col)) : std::string{};
  }
  // A fixed-size value stored as a blob, read in place; false when the
  // bytes are not one (damage).
  template <typename T>
  [[nodiscard]] bool decodeBlob(int col, T* value) {
    const void* p = sqlite3_column_blob(_stmt, col);
    if (p == nullptr || sqlite3_column_bytes(_stmt, col) != static_cast<int>(sizeof(T))) return false;
    std::memcpy(value, p, sizeof(T));
    return true;
  }
  // A blob column's bytes, valid until the next step.
  std::string_view blobView(int col) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(_stmt, col));
    return p ? std::string_view(p, sqlite3_column_bytes(_stmt, col)) : std::string_view{};
  }
  std::string text(int col) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, col));
    return p ? std::string(p, sqlite3_column_bytes(_stmt, col)) : std::string{};
  }

 private:
  Store& _store;
  const char* _sql;
  int _prepareRc = SQLITE_OK;
  sqlite3_stmt* _stmt;
};

// The note ids a statement lists in its first column.
STATUS collectIds(Statement& st, std::vector<NOTEID>* out) {
  out->clear();
  bool row = false;
  STATUS status;
  while ((status = st.step(&row)) == NOERROR && row) out->push_back(static_cast<NOTEID>(st.integer(0)));
  if (status != NOERROR) out->clear();
  return status;
}

template <typename T>
std::vector<BYTE> bytesOf(const T& value) {
  std::vector<BYTE> out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// A stored fixed-size value; false when the bytes are not one (damage).
template <typename T>
[[nodiscard]] bool decode(const std::vector<BYTE>& bytes, T* value) {
  if (bytes.size() != sizeof(T)) return false;
  std::memcpy(value, bytes.data(), sizeof(T));
  return true;
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS header(key TEXT PRIMARY KEY, value BLOB);"
    "CREATE TABLE IF NOT EXISTS notes("
    " note_id INTEGER PRIMARY KEY, unid BLOB NOT NULL UNIQUE, sequence INTEGER NOT NULL,"
    " sequence_time BLOB NOT NULL, note_class INTEGER NOT NULL, modified_key INTEGER NOT NULL,"
    " modified BLOB NOT NULL, added BLOB NOT NULL, deleted INTEGER NOT NULL DEFAULT 0,"
    " profile_key TEXT, profile_name TEXT, profile_user TEXT, parent_unid BLOB);"
    "CREATE INDEX IF NOT EXISTS notes_parent ON notes(parent_unid);"
    "CREATE INDEX IF NOT EXISTS notes_modified ON notes(modified_key);"
    "CREATE UNIQUE INDEX IF NOT EXISTS notes_profile ON notes(profile_key) WHERE profile_key IS NOT NULL;"
    "CREATE TABLE IF NOT EXISTS items("
    " note_id INTEGER NOT NULL, position INTEGER NOT NULL, name BLOB NOT NULL,"
    " flags INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY(note_id, position)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS folders("
    " folder_id INTEGER NOT NULL, note_id INTEGER NOT NULL, PRIMARY KEY(folder_id, note_id));";

constexpr NOTEID kFirstNoteId = 0x2104;  // note ids are multiples of 4

constexpr size_t kItemsPerInsert = 16;

// "INSERT INTO items ... VALUES(...),(...)" for `rows` items (1 to
// kItemsPerInsert), or "INSERT OR FAIL ...": texts that live as long as the
// process, as the kept statements need.
const char* itemsInsertSql(size_t rows, bool orFail = false) {
  using Texts = std::array<std::string, kItemsPerInsert>;
  static const std::array<Texts, 2> texts = [] {
    std::array<Texts, 2> out;
    for (size_t fail = 0; fail < 2; ++fail) {
      std::string sql = fail != 0
                            ? "INSERT OR FAIL INTO items(note_id, position, name, flags, type, value) VALUES"
                            : "INSERT INTO items(note_id, position, name, flags, type, value) VALUES";
      for (size_t i = 0; i < kItemsPerInsert; ++i) {
        sql += i == 0 ? "(?,?,?,?,?,?)" : ",(?,?,?,?,?,?)";
        out[fail][i] = sql;
      }
    }
    return out;
  }();
  return texts[orFail ? 1 : 0][rows - 1].c_str();
}

std::string profileKey(const std::string& name, const std::string& user) {
  return lowerAscii(name) + '\x01' + lowerAscii(user);
}

// The parent of a response: the first entry of its first $REF item.
std::optional<UNID> parentOf(const NoteData& note) {
  for (const auto& item : note.items) {
    if (!sameName(item.name, "$REF")) continue;
    if (item.type() != TYPE_NOTEREF_LIST || item.value.size() < 4 + sizeof(UNID)) return {};
    if (readWord(item.value.data() + 2) == 0) return {};
    UNID unid;
    std::memcpy(&unid, item.value.data() + 4, sizeof(UNID));
    return unid;
  }
  return {};
}

// SQLite's memory statistics take a global mutex on every allocation it
// makes, millions in a calendar load; nothing here reads them. Only possible
// before SQLite's first use in the process: otherwise refused, harmlessly.
void withoutMemoryStatistics() {
  static const bool off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)off;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Store>> stores;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

STATUS statusOfErrno(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? ERR_DB_READ_ONLY : ERR_DB_IO;
}

STATUS statusOfSqlite(int rc, int systemErrno) {
  switch (rc & 0xFF) {
    // Our statements are fixed: one that no longer prepares or runs means the
    // file's tables are not what we wrote.
    case SQLITE_ERROR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
      return ERR_DB_CORRUPT;
    case SQLITE_READONLY:
      return rc == SQLITE_READONLY_DBMOVED ? ERR_DB_IO : ERR_DB_READ_ONLY;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERR_DB_READ_ONLY;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      return statusOfErrno(systemErrno);
    case SQLITE_NOMEM:
      return ERR_MEMORY;
    default:
      return ERR_DB_IO;  // busy, full disk, and anything else that is not success
  }
}

WORD Item::type() const { return value.size() >= 2 ? readWord(value.data()) : TYPE_ERROR; }

long long Store::timeKey(const TIMEDATE& time) {
  return static_cast<long long>(time.Innards[1] & 0x3FFFFF) * TICKS_IN_DAY + time.Innards[0];
}

Store::Store(sqlite3* db) : _db(db) {
  static std::atomic<std::uint64_t> serials{0};
  _serial = ++serials;
}

Store::~Store() {
  for (auto& [sql, prepared] : _statements) sqlite3_finalize(prepared.statement);
  sqlite3_close(_db);
}

STATUS Store::failure(int rc) const { return statusOfSqlite(rc, sqlite3_system_errno(_db)); }

sqlite3_stmt* Store::takeStatement(const char* sql, int* rc) {
  std::lock_guard lock(_statementsLock);
  *rc = SQLITE_OK;
  auto it = _statements.find(sql);
  if (it != _statements.end() && !it->second.inUse) {
    it->second.inUse = true;
    return it->second.statement;
  }
  sqlite3_stmt* statement = nullptr;
  const unsigned flags = it == _statements.end() ? SQLITE_PREPARE_PERSISTENT : 0;
  *rc = sqlite3_prepare_v3(_db, sql, -1, flags, &statement, nullptr);
  if (*rc != SQLITE_OK || statement == nullptr) {
    if (*rc == SQLITE_OK) *rc = SQLITE_ERROR;
    sqlite3_finalize(statement);
    return nullptr;
  }
  if (it == _statements.end()) _statements.emplace(sql, Prepared{statement, true});
  return statement;
}

void Store::giveBackStatement(const char* sql, sqlite3_stmt* statement) {
  std::lock_guard lock(_statementsLock);
  auto it = _statements.find(sql);
  if (it != _statements.end() && it->second.statement == statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    it->second.inUse = false;
    return;
  }
  sqlite3_finalize(statement);
}

std::uint64_t Store::version() {
  Statement st(*this, "PRAGMA data_version");
  bool row = false;
  if (st.step(&row) == NOERROR && row) {
    const long long seen = st.integer(0);
    if (seen != _dataVersion) {
      _dataVersion = seen;
      ++_otherChanges;
    }
  } else {
    ++_otherChanges;  // cannot tell: count it as a change
  }
  return _localChanges + _otherChanges;
}

STATUS Store::exec(const char* sql) {
  changed();  // every write goes through a transaction statement run here
  const int rc = sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? NOERROR : failure(rc);
}

int createPrivateFolders(const std::filesystem::path& folder) { return win::CreatePrivateFolders(folder); }

STATUS Store::create(const std::filesystem::path& file, WORD buildVersion, bool force) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    if (!force) return ERR_DB_EXISTS;
    if (!std::filesystem::remove(file, ec) && ec) return statusOfErrno(ec.value());
  }
  const int folderError = createPrivateFolders(file.parent_path());
  // SQLite would create the file readable by everyone; its journal files take
  // the mode of the store.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno == ENOENT && folderError != 0 ? folderError : errno;
    return error == EEXIST ? ERR_DB_EXISTS : statusOfErrno(error);
  }
  ::close(fd);
  const STATUS status = initialise(file, buildVersion);
  if (status != NOERROR) {
    // A store that could not be set up whole would read as damaged later.
    for (const char* suffix : {"-wal", "-shm", ""}) {
      std::filesystem::remove(file.string() + suffix, ec);
    }
  }
  return status;
}

STATUS Store::initialise(const std::filesystem::path& file, WORD buildVersion) {
  withoutMemoryStatistics();
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (opened != SQLITE_OK) {
    const STATUS status = statusOfSqlite(opened, raw != nullptr ? sqlite3_system_errno(raw) : 0);
    sqlite3_close(raw);
    return status;
  }
  std::unique_ptr<Store> store(new Store(raw));
  store->exec("PRAGMA journal_mode=WAL");
  store->exec("PRAGMA synchronous=NORMAL");
  if (STATUS status = store->exec("BEGIN IMMEDIATE")) return status;
  STATUS status = store->exec(kSchema);
  auto put = [&](const char* key, const std::vector<BYTE>& value) {
    if (status != NOERROR) return;
    Statement st(*store, "INSERT OR REPLACE INTO header(key, value) VALUES(?, ?)");
    st.bindText(1, key);
    st.bind(2, value.data(), value.size());
    status = st.run();
  };
  TIMEDATE now = nowTimeDate();
  put("build", bytesOf(buildVersion));
  put("dbid", bytesOf(now));
  TIMEDATE replica = randomTimeDate();
  put("replica", bytesOf(replica));
  put("info", {});
  put("modified", bytesOf(now));
  put("next_id", bytesOf(kFirstNoteId));
  if (status != NOERROR) {
    store->exec("ROLLBACK");
    return status;
  }
  return store->exec("COMMIT");
}

STATUS Store::open(const std::filesystem::path& file, std::shared_ptr<Store>* out) {
  withoutMemoryStatistics();
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::string key = file.string();
  if (auto existing = reg.stores[key].lock()) {
    *out = existing;
    return NOERROR;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return ERR_DB_NOT_FOUND;
  sqlite3* raw = nullptr;
  // The store's state beside the connection (its batch, header, statements
  // in use) is already only touched under the runtime lock, which serialises
  // every use of the connection: SQLite's own lock on each call would only
  // repeat it.
  const int opened =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    const STATUS status = statusOfSqlite(opened, raw != nullptr ? sqlite3_system_errno(raw) : 0);
    sqlite3_close(raw);
    return status;
  }
  std::shared_ptr<Store> store(new Store(raw));
  sqlite3_busy_timeout(raw, 5000);
  // A write-ahead log keeps each transaction atomic across a crash of the
  // process; NORMAL syncing is enough for that and much faster.
  store->exec("PRAGMA journal_mode=WAL");
  store->exec("PRAGMA synchronous=NORMAL");
  // Inside a transaction each update is a savepoint, whose journal of the
  // pages it changes would otherwise go through a temporary file.
  store->exec("PRAGMA temp_store=MEMORY");
  // A store in a folder that cannot be written fails here (SQLite cannot make
  // its log beside it): that is reported as such, not as damage.
  if (STATUS status = store->exec(kSchema)) return status;
  if (STATUS status = store->readHeader()) return status;
  reg.stores[key] = store;
  *out = store;
  return NOERROR;
}

STATUS Store::readHeader() {
  Statement st(*this, "SELECT key, value FROM header");
  std::map<std::string, std::vector<BYTE>> values;
  bool row = false;
  STATUS status;
  while ((status = st.step(&row)) == NOERROR && row) values[st.text(0)] = st.blob(1);
  if (status != NOERROR) return status;
  if (!values.count("build") || !values.count("dbid")) return ERR_DB_CORRUPT;
  auto decodeIfThere = [&](const char* key, TIMEDATE* value) {
    return !values.count(key) || decode(values[key], value);
  };
  if (!decode(values["build"], &_header.buildVersion) || !decode(values["dbid"], &_header.dbId) ||
      !decodeIfThere("replica", &_header.replicaId) || !decodeIfThere("modified", &_header.modified)) {
    return ERR_DB_CORRUPT;
  }
  auto& info = values["info"];
  _header.info.assign(info.begin(), info.end());
  return NOERROR;
}

STATUS Store::setInfo(const std::string& info) {
  Statement st(*this, "UPDATE header SET value = ? WHERE key = 'info'");
  st.bind(1, info.data(), info.size());
  changed();
  if (STATUS status = st.run()) return status;
  _header.info = info;
  return NOERROR;
}

namespace {

// A note's header from a row of "unid, sequence, sequence_time, note_class,
// modified, added, deleted, profile_name, profile_user" starting at column
// `first`; false when a value does not decode (damage).
bool readNoteRow(Statement& st, int first, NOTEID id, NoteData* note, bool* stub) {
  note->id = id;
  UNID unid;
  if (!st.decodeBlob(first, &unid) || !st.decodeBlob(first + 2, &note->oid.SequenceTime) ||
      !st.decodeBlob(first + 4, &note->modified) || !st.decodeBlob(first + 5, &note->addedToFile)) {
    return false;
  }
  note->oid.File = unid.File;
  note->oid.Note = unid.Note;
  note->oid.Sequence = static_cast<DWORD>(st.integer(first + 1));
  note->noteClass = static_cast<WORD>(st.integer(first + 3));
  *stub = st.integer(first + 6) != 0;
  note->profileName = st.text(first + 7);
  note->profileUser = st.text(first + 8);
  return true;
}

}  // namespace

STATUS Store::load(NOTEID id, NoteData* out, bool* deleted) {
  Statement st(*this,
               "SELECT unid, sequence, sequence_time, note_class, modified, added, deleted,"
               " profile_name, profile_user FROM notes WHERE note_id = ?");
  st.bind(1, id);
  bool row = false;
  if (STATUS status = st.step(&row)) return status;
  if (!row) return ERR_NOTE_NOT_FOUND;
  NoteData note;
  // The room of the item vector `out` has (a closed note's, used again) is
  // kept rather than allocated again.
  note.items = std::move(out->items);
  note.items.clear();
  bool stub = false;
  if (!readNoteRow(st, 0, id, &note, &stub)) return ERR_DB_CORRUPT;
  Statement items(*this, "SELECT name, flags, value FROM items WHERE note_id = ? ORDER BY position");
  items.bind(1, id);
  STATUS status;
  note.items.reserve(kItemsReserved);  // most notes have no more: one allocation at most
  while ((status = items.step(&row)) == NOERROR && row) {
    Item& item = note.items.emplace_back();
    item.name = items.blobText(0);
    item.flags = static_cast<WORD>(items.integer(1));
    const std::string_view value = items.blobView(2);
    if (value.size() < sizeof(WORD)) return ERR_DB_CORRUPT;  // every value starts with its type
    item.value.assign(value.data(), value.size());
  }
  if (status != NOERROR) return status;
  *deleted = stub;
  *out = std::move(note);
  return NOERROR;
}

STATUS Store::loadListed(NOTEID id, NoteData* out, bool* deleted) {
  const STATUS status = load(id, out, deleted);
  return status == ERR_NOTE_NOT_FOUND ? ERR_DB_CORRUPT : status;
}

STATUS Store::loadSelected(const std::vector<NOTEID>& ids, const std::vector<std::string>& names,
                           std::vector<NoteData>* out, std::vector<bool>* deleted) {
  std::vector<NoteData> notes(ids.size());
  std::vector<bool> stubs(ids.size(), false);
  // Both passes walk the rows in note id order beside the ascending ids.
  Statement st(*this,
               "SELECT note_id, unid, sequence, sequence_time, note_class, modified, added, deleted,"
               " profile_name, profile_user FROM notes ORDER BY note_id");
  size_t next = 0;
  bool row = false;
  STATUS status = NOERROR;
  while (next < ids.size() && (status = st.step(&row)) == NOERROR && row) {
    const auto id = static_cast<NOTEID>(st.integer(0));
    if (id < ids[next]) continue;
    if (id > ids[next]) return ERR_DB_CORRUPT;  // a listed note without its row
    bool stub = false;
    if (!readNoteRow(st, 1, id, &notes[next], &stub)) return ERR_DB_CORRUPT;
    stubs[next] = stub;
    ++next;
  }
  if (next < ids.size()) return status != NOERROR ? status : ERR_DB_CORRUPT;
  Statement items(*this, "SELECT note_id, name, flags, value FROM items ORDER BY note_id, position");
  next = 0;
  while (next < ids.size() && (status = items.step(&row)) == NOERROR && row) {
    const auto id = static_cast<NOTEID>(items.integer(0));
    while (next < ids.size() && ids[next] < id) ++next;
    if (next == ids.size() || ids[next] != id) continue;
    const std::string_view value = items.blobView(3);
    if (value.size() < sizeof(WORD)) return ERR_DB_CORRUPT;  // every value starts with its type
    const std::string_view name = items.blobView(1);
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return sameName(n, name); }))
      continue;
    Item& item = notes[next].items.emplace_back();
    item.name = name;
    item.flags = static_cast<WORD>(items.integer(2));
    item.value.assign(value.data(), value.size());
  }
  if (status != NOERROR) return status;
  *out = std::move(notes);
  *deleted = std::move(stubs);
  return NOERROR;
}

STATUS Store::findUnid(const UNID& unid, std::optional<std::pair<NOTEID, bool>>* out) {
  out->reset();
  // A batch holds the write lock: a UNID this store found missing stays so
  // until the store writes again (a new note is looked up when it is opened
  // and again when it is saved).
  const bool known = _batch && _missingUnid && _missingAt == _localChanges;
  if (known && std::memcmp(&*_missingUnid, &unid, sizeof unid) == 0) return NOERROR;
  Statement st(*this, "SELECT note_id, deleted FROM notes WHERE unid = ?");
  st.bindInPlace(1, &unid, sizeof unid);
  bool row = false;
  if (STATUS status = st.step(&row)) return status;
  if (row) {
    *out = std::make_pair(static_cast<NOTEID>(st.integer(0)), st.integer(1) != 0);
  } else if (_batch) {
    _missingUnid = unid;
    _missingAt = _localChanges;
  }
  return NOERROR;
}

STATUS Store::findProfile(const std::string& name, const std::string& user, std::optional<NOTEID>* out) {
  out->reset();
  Statement st(*this, "SELECT note_id FROM notes WHERE profile_key = ? AND deleted = 0");
  st.bindText(1, profileKey(name, user));
  bool row = false;
  if (STATUS status = st.step(&row)) return status;
  if (row) *out = static_cast<NOTEID>(st.integer(0));
  return NOERROR;
}

STATUS Store::step(const char* sql) {
  changed();  // every write goes through a transaction statement run here
  Statement st(*this, sql);
  return st.run();
}

STATUS Store::batchLost() {
  if (_batchFailure == NOERROR) _batchFailure = ERR_DB_IO;
  return _batchFailure;
}

STATUS Store::begin() {
  if (_batch) {
    // SQLite ended the batch's transaction itself after a failure (a full
    // disk): an update now would be stored on its own, not with the batch.
    if (sqlite3_get_autocommit(_db) != 0) return batchLost();
    return step("SAVEPOINT change");
  }
  pauseHeldReads();
  const STATUS status = step("BEGIN IMMEDIATE");
  if (status != NOERROR) resumeHeldReads();
  return status;
}

STATUS Store::commit() {
  if (_batch) return step("RELEASE change");
  const STATUS status = step("COMMIT");
  if (status == NOERROR) resumeHeldReads();  // else the caller rolls back
  return status;
}

void Store::rollback() {
  if (_batch) {
    step("ROLLBACK TO change");
    step("RELEASE change");
    if (sqlite3_get_autocommit(_db) != 0) (void)batchLost();
  } else {
    step("ROLLBACK");
    resumeHeldReads();
  }
}

void Store::holdReads() {
  ++_readHolds;
  resumeHeldReads();
}

void Store::releaseReads() {
  if (_readHolds == 0) return;
  if (--_readHolds == 0) pauseHeldReads();
}

void Store::pauseHeldReads() {
  if (!_readOpen) return;
  _readOpen = false;
  // Ending a transaction that only read changes nothing: not counted as a
  // change of the store.
  Statement end(*this, "COMMIT");
  (void)end.run();
}

void Store::resumeHeldReads() {
  // Inside a batch the reads share its transaction already.
  if (_readHolds == 0 || _readOpen || _batch || sqlite3_get_autocommit(_db) == 0) return;
  Statement open(*this, "BEGIN");
  _readOpen = open.run() == NOERROR;
}

STATUS Store::beginBatch() {
  if (_batch) return ERR_INVALID_ARGUMENT;
  pauseHeldReads();
  if (STATUS status = exec("BEGIN IMMEDIATE")) {
    resumeHeldReads();
    return status;
  }
  // Another process may have written before the lock was taken.
  TIMEDATE modified;
  if (STATUS status = lastModified(&modified)) {
    exec("ROLLBACK");
    resumeHeldReads();
    return status;
  }
  _batch = true;
  _batchNextId.reset();
  _batchStamped = false;
  _batchFailure = NOERROR;
  _batchIdsFree.reset();
  return NOERROR;
}

STATUS Store::writeBatchHeader() {
  if (_batchNextId) {
    Statement put(*this, "UPDATE header SET value = ? WHERE key = 'next_id'");
    put.bind(1, &*_batchNextId, sizeof *_batchNextId);
    if (STATUS status = put.run()) return status;
  }
  if (_batchStamped) {
    Statement stamp(*this, "UPDATE header SET value = ? WHERE key = 'modified'");
    stamp.bind(1, &_header.modified, sizeof _header.modified);
    if (STATUS status = stamp.run()) return status;
  }
  return NOERROR;
}

STATUS Store::endBatch(bool keep) {
  if (!_batch) return ERR_INVALID_ARGUMENT;
  STATUS status = !keep ? NOERROR : _batchFailure != NOERROR ? _batchFailure : writeBatchHeader();
  _batchFailure = NOERROR;
  _batch = false;
  _batchNextId.reset();
  _batchStamped = false;
  if (status == NOERROR) status = keep ? exec("COMMIT") : exec("ROLLBACK");
  if (status != NOERROR) exec("ROLLBACK");
  resumeHeldReads();
  TIMEDATE modified;
  (void)lastModified(&modified);  // the batch's last stamp, for the header kept here
  return status;
}

STATUS Store::lastModified(TIMEDATE* out) {
  if (_batch) {  // kept here while the batch holds the write lock
    *out = _header.modified;
    return NOERROR;
  }
  Statement st(*this, "SELECT value FROM header WHERE key = 'modified'");
  bool row = false;
  if (STATUS status = st.step(&row)) return status;
  if (row && !decode(st.blob(0), &_header.modified)) return ERR_DB_CORRUPT;
  *out = _header.modified;
  return NOERROR;
}

STATUS Store::nextModificationTime(TIMEDATE* out) {
  // Strictly increasing per database, so "changed since" never misses a note
  // written within the same hundredth of a second.
  TIMEDATE last;
  if (STATUS status = lastModified(&last)) return status;
  long long key = timeKey(nowTimeDate());
  if (key <= timeKey(last)) key = timeKey(last) + 1;
  out->Innards[0] = static_cast<DWORD>(key % TICKS_IN_DAY);
  out->Innards[1] = static_cast<DWORD>(key / TICKS_IN_DAY);
  return NOERROR;
}

STATUS Store::takeNoteId(NOTEID* out) {
  if (_batch && _batchNextId) {
    *out = *_batchNextId;
    *_batchNextId += 4;
    return NOERROR;
  }
  Statement next(*this, "SELECT value FROM header WHERE key = 'next_id'");
  bool row = false;
  if (STATUS status = next.step(&row)) return status;
  NOTEID id = 0;
  if (!row || !decode(next.blob(0), &id)) return ERR_DB_CORRUPT;
  const NOTEID following = id + 4;
  if (_batch) {
    _batchNextId = following;  // written when the batch commits
  } else {
    Statement put(*this, "UPDATE header SET value = ? WHERE key = 'next_id'");
    put.bind(1, &following, sizeof following);
    if (STATUS status = put.run()) return status;
  }
  *out = id;
  return NOERROR;
}

STATUS Store::writeNoteRow(const NoteData& row, const UNID& unid, const std::optional<UNID>& parent,
                           bool replace) {
  Statement write(
      *this, replace ? "INSERT OR REPLACE INTO notes(note_id, unid, sequence, sequence_time, note_class,"
                       " modified_key, modified, added, deleted, profile_key, profile_name, profile_user,"
                       " parent_unid) VALUES(?,?,?,?,?,?,?,?,0,?,?,?,?)"
                     : "INSERT INTO notes(note_id, unid, sequence, sequence_time, note_class,"
                       " modified_key, modified, added, deleted, profile_key, profile_name, profile_user,"
                       " parent_unid) VALUES(?,?,?,?,?,?,?,?,0,?,?,?,?)");
  write.bind(1, row.id);
  // The row's values live until it is written: bound in place.
  write.bindInPlace(2, &unid, sizeof unid);
  write.bind(3, row.oid.Sequence);
  write.bindInPlace(4, &row.oid.SequenceTime, sizeof(TIMEDATE));
  write.bind(5, row.noteClass);
  write.bind(6, timeKey(row.modified));
  write.bindInPlace(7, &row.modified, sizeof(TIMEDATE));
  write.bindInPlace(8, &row.addedToFile, sizeof(TIMEDATE));
  if (!row.profileName.empty()) {
    write.bindText(9, profileKey(row.profileName, row.profileUser));
    write.bindText(10, row.profileName);
    write.bindText(11, row.profileUser);
  }
  if (parent) write.bindInPlace(12, &*parent, sizeof(UNID));
  return write.run();
}

STATUS Store::writeItems(NOTEID id, const std::vector<Item>& items, bool orFail) {
  // The items go in by statements of up to kItemsPerInsert rows: one step
  // each rather than one per item.
  const size_t count = items.size();
  for (size_t first = 0; first < count; first += kItemsPerInsert) {
    const size_t rows = std::min(kItemsPerInsert, count - first);
    Statement ins(*this, itemsInsertSql(rows, orFail));
    for (size_t i = 0; i < rows; ++i) {
      const size_t position = first + i;
      const Item& item = items[position];
      const int column = static_cast<int>(i) * 6;
      ins.bind(column + 1, id);
      ins.bind(column + 2, static_cast<long long>(position));
      ins.bindInPlace(column + 3, item.name.data(), item.name.size());
      ins.bind(column + 4, item.flags);
      ins.bind(column + 5, item.type());
      ins.bindInPlace(column + 6, item.value.data(), item.value.size());
    }
    if (STATUS status = ins.run()) return status;
  }
  return NOERROR;
}

// A new note inside a batch, under a UNID the file does not have: written
// without a savepoint of its own, whose journal copied every page the note
// touched (its row, the row's indexes, the items). The batch made sure at its
// first new note that no row has an id its counter hands out, so nothing here
// can meet a conflict: the items go in first (OR FAIL: their statement needs
// no journal either) and the row last, and should either fail all the same
// (a value too long, a full disk), what went in of the note is taken out
// again.
STATUS Store::saveNewInBatch(NoteData& note, const UNID& unid, void (*interruptHook)()) {
  TIMEDATE when;
  if (STATUS status = nextModificationTime(&when)) return status;
  NOTEID id = 0;
  if (STATUS status = takeNoteId(&id)) return status;
  ORIGINATORID oid = note.oid;
  oid.Sequence += 1;
  oid.SequenceTime = when;
  changed();
  // SQLite ends the whole transaction itself after some failures (a full
  // disk, no memory): the batch's earlier notes are gone, which its end
  // must report.
  auto fail = [&](STATUS status) {
    if (sqlite3_get_autocommit(_db) != 0 && _batchFailure == NOERROR) _batchFailure = status;
    return status;
  };
  auto takeItemsOut = [&] {
    if (note.items.empty() || sqlite3_get_autocommit(_db) != 0) return;
    Statement undo(*this, "DELETE FROM items WHERE note_id = ?");
    undo.bind(1, id);
    if (STATUS undone = undo.run(); undone != NOERROR && _batchFailure == NOERROR) _batchFailure = undone;
  };
  if (STATUS status = writeItems(id, note.items, true)) {
    takeItemsOut();
    return fail(status);
  }
  NoteData row;
  row.id = id;
  row.oid = oid;
  row.noteClass = note.noteClass;
  row.modified = when;
  row.addedToFile = when;
  if (STATUS status = writeNoteRow(row, unid, parentOf(note), false)) {
    takeItemsOut();
    return fail(status);
  }
  _batchStamped = true;  // written when the batch commits
  if (interruptHook) interruptHook();
  _header.modified = when;
  note.id = id;
  note.oid = oid;
  note.modified = when;
  note.addedToFile = when;
  return NOERROR;
}

STATUS Store::batchIdsAreFree(bool* free) {
  if (!_batchIdsFree) {
    NOTEID next = 0;
    if (_batchNextId) {
      next = *_batchNextId;
    } else {
      Statement counter(*this, "SELECT value FROM header WHERE key = 'next_id'");
      bool row = false;
      if (STATUS status = counter.step(&row)) return status;
      if (!row || !decode(counter.blob(0), &next)) return ERR_DB_CORRUPT;
    }
    bool idsFree = true;
    for (const char* sql : {"SELECT max(note_id) FROM notes", "SELECT max(note_id) FROM items"}) {
      Statement highest(*this, sql);
      bool row = false;
      if (STATUS status = highest.step(&row)) return status;
      if (row && highest.integer(0) >= static_cast<long long>(next)) idsFree = false;
    }
    _batchIdsFree = idsFree;
  }
  *free = *_batchIdsFree;
  return NOERROR;
}

STATUS Store::save(NoteData& note, void (*interruptHook)(), bool force) {
  if (_batch && sqlite3_get_autocommit(_db) != 0) return batchLost();
  bool idsFree = false;
  if (_batch && note.id == 0 && note.profileName.empty() && note.items.size() <= kItemsPerInsert) {
    if (STATUS status = batchIdsAreFree(&idsFree)) return status;
  }
  if (idsFree) {
    const UNID unid{note.oid.File, note.oid.Note};
    std::optional<std::pair<NOTEID, bool>> existing;
    if (STATUS status = findUnid(unid, &existing)) return status;
    if (!existing) return saveNewInBatch(note, unid, interruptHook);
  }
  if (STATUS status = begin()) return status;
  auto fail = [&](STATUS s) {
    rollback();
    return s;
  };
  // The header as it will be stored; a save changes no item, so the items are
  // written from `note` itself rather than copied with it.
  NoteData updated;
  updated.id = note.id;
  updated.oid = note.oid;
  updated.noteClass = note.noteClass;
  updated.modified = note.modified;
  updated.addedToFile = note.addedToFile;
  updated.profileName = note.profileName;
  updated.profileUser = note.profileUser;
  TIMEDATE when;
  if (STATUS status = nextModificationTime(&when)) return fail(status);
  UNID unid{note.oid.File, note.oid.Note};
  bool row = false;
  if (updated.id == 0 && !updated.profileName.empty()) {
    // A second new profile of the same name and user replaces the stored one
    // and keeps its identity.
    std::optional<NOTEID> existing;
    if (STATUS status = findProfile(updated.profileName, updated.profileUser, &existing)) return fail(status);
    if (existing) {
      Statement stored(*this, "SELECT unid FROM notes WHERE note_id = ?");
      stored.bind(1, *existing);
      if (STATUS status = stored.step(&row)) return fail(status);
      if (!row || !decode(stored.blob(0), &unid)) return fail(ERR_DB_CORRUPT);
      updated.oid.File = unid.File;
      updated.oid.Note = unid.Note;
    }
  }
  bool freshId = false;  // an id just taken for a new UNID: no row can have it
  if (updated.id == 0) {
    std::optional<std::pair<NOTEID, bool>> existing;
    if (STATUS status = findUnid(unid, &existing)) return fail(status);
    if (existing) {
      updated.id = existing->first;  // a new note under a known UNID replaces it
    } else {
      if (STATUS status = takeNoteId(&updated.id)) return fail(status);
      updated.addedToFile = when;
      freshId = true;
    }
  }
  if (updated.addedToFile.Innards[1] == 0) updated.addedToFile = when;
  updated.oid.Sequence += 1;
  updated.oid.SequenceTime = when;
  updated.modified = when;
  // A note id that belongs to another UNID (an id set by hand) is refused,
  // and a note deleted while it was open is not brought back by its update.
  bool stored = false;
  if (!freshId) {
    Statement owner(*this, "SELECT unid, deleted, modified_key FROM notes WHERE note_id = ?");
    owner.bind(1, updated.id);
    if (STATUS status = owner.step(&row)) return fail(status);
    stored = row;
    if (row) {
      UNID stored;
      if (!owner.decodeBlob(0, &stored)) return fail(ERR_DB_CORRUPT);
      if (std::memcmp(&stored, &unid, sizeof unid) != 0) return fail(ERR_INVALID_ARGUMENT);
      if (owner.integer(1) != 0 && note.id != 0) return fail(ERR_NOTE_DELETED);
      // Saved through another handle (or process) since this copy was read:
      // writing it would silently drop that change.
      if (!force && note.id != 0 && note.modified.Innards[1] != 0 &&
          owner.integer(2) != timeKey(note.modified)) {
        return fail(ERR_CONFLICT);
      }
    }
  }
  // A fresh id is inserted without looking for its row first: should the
  // file's id counter lag behind its notes (damage), the insert fails on the
  // taken id instead of replacing that note.
  if (STATUS status = writeNoteRow(updated, unid, parentOf(note), !freshId)) {
    // The taken id already belongs to another note: refused as an id set by
    // hand for another UNID is.
    const bool idTaken = freshId && sqlite3_extended_errcode(_db) == SQLITE_CONSTRAINT_PRIMARYKEY;
    return fail(idTaken ? ERR_INVALID_ARGUMENT : status);
  }
  // A note id without a stored note (a new note) has no items to clear.
  if (stored) {
    Statement clear(*this, "DELETE FROM items WHERE note_id = ?");
    clear.bind(1, updated.id);
    if (STATUS status = clear.run()) return fail(status);
  }
  if (STATUS status = writeItems(updated.id, note.items, false)) return fail(status);
  if (_batch) {
    _batchStamped = true;  // written when the batch commits
  } else {
    Statement stamp(*this, "UPDATE header SET value = ? WHERE key = 'modified'");
    stamp.bind(1, &when, sizeof when);
    if (STATUS status = stamp.run()) return fail(status);
  }
  if (interruptHook) interruptHook();
  if (STATUS status = commit()) return fail(status);
  _header.modified = when;
  note.id = updated.id;
  note.oid = updated.oid;
  note.modified = updated.modified;
  note.addedToFile = updated.addedToFile;
  return NOERROR;
}

STATUS Store::remove(NOTEID id) {
  if (STATUS status = begin()) return status;
  auto fail = [&](STATUS s) {
    rollback();
    return s;
  };
  Statement find(*this, "SELECT deleted FROM notes WHERE note_id = ?");
  find.bind(1, id);
  bool row = false;
  if (STATUS status = find.step(&row)) return fail(status);
  if (!row) return fail(ERR_NOTE_NOT_FOUND);
  if (find.integer(0) != 0) return fail(ERR_NOTE_DELETED);
  TIMEDATE when;
  if (STATUS status = nextModificationTime(&when)) return fail(status);
  Statement stub(*this,
                 "UPDATE notes SET deleted = 1, sequence = sequence + 1, sequence_time = ?,"
                 " modified_key = ?, modified = ?, profile_key = NULL, parent_unid = NULL"
                 " WHERE note_id = ?");
  stub.bind(1, &when, sizeof when);
  stub.bind(2, timeKey(when));
  stub.bind(3, &when, sizeof when);
  stub.bind(4, id);
  if (STATUS status = stub.run()) return fail(status);
  Statement items(*this, "DELETE FROM items WHERE note_id = ?");
  items.bind(1, id);
  if (STATUS status = items.run()) return fail(status);
  Statement unfile(*this, "DELETE FROM folders WHERE note_id = ? OR folder_id = ?");
  unfile.bind(1, id);
  unfile.bind(2, id);
  if (STATUS status = unfile.run()) return fail(status);
  Statement stamp(*this, "UPDATE header SET value = ? WHERE key = 'modified'");
  stamp.bind(1, &when, sizeof when);
  if (STATUS status = stamp.run()) return fail(status);
  if (STATUS status = commit()) return fail(status);
  _header.modified = when;
  return NOERROR;
}

STATUS Store::modifiedSince(WORD classMask, long long sinceKey, std::vector<NOTEID>* out) {
  Statement st(*this,
               "SELECT note_id, deleted FROM notes WHERE modified_key > ? AND (note_class & ?) != 0"
               " ORDER BY note_id");
  st.bind(1, sinceKey);
  st.bind(2, classMask);
  std::vector<NOTEID> ids;
  bool row = false;
  STATUS status;
  while ((status = st.step(&row)) == NOERROR && row) {
    auto id = static_cast<NOTEID>(st.integer(0));
    ids.push_back(st.integer(1) ? (id | RRV_DELETED) : id);
  }
  if (status != NOERROR) return status;
  out->insert(out->end(), ids.begin(), ids.end());
  return NOERROR;
}

STATUS Store::liveNotesModifiedSince(WORD classMask, long long sinceKey, std::vector<NOTEID>* out) {
  Statement st(*this,
               "SELECT note_id FROM notes INDEXED BY notes_modified WHERE modified_key > ? AND deleted = 0"
               " AND (note_class & ?) != 0 AND profile_key IS NULL ORDER BY note_id");
  st.bind(1, sinceKey);
  st.bind(2, classMask);
  return collectIds(st, out);
}

STATUS Store::responses(const UNID& parent, std::vector<NOTEID>* out) {
  Statement st(*this, "SELECT note_id FROM notes WHERE parent_unid = ? AND deleted = 0 ORDER BY note_id");
  st.bind(1, &parent, sizeof parent);
  return collectIds(st, out);
}

STATUS Store::allNotes(WORD classMask, bool includeProfiles, std::vector<NOTEID>* out) {
  Statement st(*this,
               includeProfiles
                   ? "SELECT note_id FROM notes WHERE deleted = 0 AND (note_class & ?) != 0 ORDER BY note_id"
                   : "SELECT note_id FROM notes WHERE deleted = 0 AND (note_class & ?) != 0"
                     " AND profile_key IS NULL ORDER BY note_id");
  st.bind(1, classMask);
  return collectIds(st, out);
}

STATUS Store::folderAdd(NOTEID folder, const std::vector<NOTEID>& ids) {
  if (STATUS status = begin()) return status;
  auto fail = [&](STATUS s) {
    rollback();
    return s;
  };
  for (NOTEID id : ids) {
    Statement live(*this, "SELECT deleted FROM notes WHERE note_id = ?");
    live.bind(1, id);
    bool row = false;
    if (STATUS status = live.step(&row)) return fail(status);
    if (!row || live.integer(0) != 0) return fail(ERR_NOTE_NOT_FOUND);
    Statement add(*this, "INSERT OR IGNORE INTO folders(folder_id, note_id) VALUES(?, ?)");
    add.bind(1, folder);
    add.bind(2, id);
    if (STATUS status = add.run()) return fail(status);
  }
  if (STATUS status = commit()) return fail(status);
  return NOERROR;
}

STATUS Store::folderRemove(NOTEID folder, const std::vector<NOTEID>& ids) {
  if (STATUS status = begin()) return status;
  auto fail = [&](STATUS s) {
    rollback();
    return s;
  };
  for (NOTEID id : ids) {
    Statement drop(*this, "DELETE FROM folders WHERE folder_id = ? AND note_id = ?");
    drop.bind(1, folder);
    drop.bind(2, id);
    if (STATUS status = drop.run()) return fail(status);
    if (sqlite3_changes(_db) == 0) return fail(ERR_NOTE_NOT_IN_FOLDER);
  }
  if (STATUS status = commit()) return fail(status);
  return NOERROR;
}

STATUS Store::folderContents(NOTEID folder, std::vector<NOTEID>* out) {
  Statement st(*this, "SELECT note_id FROM folders WHERE folder_id = ? ORDER BY note_id");
  st.bind(1, folder);
  return collectIds(st, out);
}

}  // namespace notes::detail
