#include "store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace notes::detail {
namespace {

// One use of one of the store's prepared statements: reset and given back
// when done.
class Statement {
 public:
  Statement(Store& store, const char* sql) : _store(store), _sql(sql), _stmt(store.takeStatement(sql)) {}
  ~Statement() {
    if (_stmt != nullptr) _store.giveBackStatement(_sql, _stmt);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  [[nodiscard]] bool ok() const { return _stmt != nullptr; }
  void bind(int i, long long v) { sqlite3_bind_int64(_stmt, i, v); }
  void bind(int i, const void* data, size_t size) {
    sqlite3_bind_blob(_stmt, i, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
  }
  void bindText(int i, const std::string& text) {
    sqlite3_bind_text(_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(_stmt); }
  long long integer(int col) { return sqlite3_column_int64(_stmt, col); }
  std::vector<BYTE> blob(int col) {
    auto* p = static_cast<const BYTE*>(sqlite3_column_blob(_stmt, col));
    int n = sqlite3_column_bytes(_stmt, col);
    return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>{};
  }
  std::string text(int col) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, col));
    return p ? std::string(p, sqlite3_column_bytes(_stmt, col)) : std::string{};
  }

 private:
  Store& _store;
  const char* _sql;
  sqlite3_stmt* _stmt;
};

template <typename T>
std::vector<BYTE> bytesOf(const T& value) {
  std::vector<BYTE> out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

template <typename T>
T valueOf(const std::vector<BYTE>& bytes) {
  T value{};
  if (bytes.size() == sizeof(T)) std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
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

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Store>> stores;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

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

sqlite3_stmt* Store::takeStatement(const char* sql) {
  std::lock_guard lock(_statementsLock);
  auto it = _statements.find(sql);
  if (it != _statements.end() && !it->second.inUse) {
    it->second.inUse = true;
    return it->second.statement;
  }
  sqlite3_stmt* statement = nullptr;
  const unsigned flags = it == _statements.end() ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(_db, sql, -1, flags, &statement, nullptr) != SQLITE_OK) {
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
  if (st.ok() && st.step() == SQLITE_ROW) {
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
  return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? NOERROR : ERR_DB_IO;
}

void createPrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    (void)::mkdir(partial.c_str(), 0700);  // an existing folder stays as it is
  }
}

STATUS Store::create(const std::filesystem::path& file, WORD buildVersion, bool force) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    if (!force) return ERR_DB_EXISTS;
    std::filesystem::remove(file, ec);
  }
  createPrivateFolders(file.parent_path());
  // SQLite would create the file readable by everyone; its journal files take
  // the mode of the store.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? ERR_DB_EXISTS : ERR_DB_IO;
  ::close(fd);
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    return ERR_DB_IO;
  }
  std::unique_ptr<Store> store(new Store(raw));
  store->exec("PRAGMA journal_mode=WAL");
  store->exec("PRAGMA synchronous=NORMAL");
  if (store->exec("BEGIN IMMEDIATE") != NOERROR) return ERR_DB_IO;
  STATUS status = store->exec(kSchema);
  auto put = [&](const char* key, const std::vector<BYTE>& value) {
    Statement st(*store, "INSERT OR REPLACE INTO header(key, value) VALUES(?, ?)");
    st.bindText(1, key);
    st.bind(2, value.data(), value.size());
    if (!st.ok() || st.step() != SQLITE_DONE) status = ERR_DB_IO;
  };
  if (status == NOERROR) {
    TIMEDATE now = nowTimeDate();
    put("build", bytesOf(buildVersion));
    put("dbid", bytesOf(now));
    TIMEDATE replica = randomTimeDate();
    put("replica", bytesOf(replica));
    put("info", {});
    put("modified", bytesOf(now));
    put("next_id", bytesOf(kFirstNoteId));
  }
  if (status != NOERROR) {
    store->exec("ROLLBACK");
    return status;
  }
  return store->exec("COMMIT");
}

STATUS Store::open(const std::filesystem::path& file, std::shared_ptr<Store>* out) {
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
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    return ERR_DB_IO;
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
  if (store->exec(kSchema) != NOERROR) return ERR_DB_CORRUPT;
  if (STATUS status = store->readHeader()) return status;
  reg.stores[key] = store;
  *out = store;
  return NOERROR;
}

STATUS Store::readHeader() {
  Statement st(*this, "SELECT key, value FROM header");
  if (!st.ok()) return ERR_DB_CORRUPT;
  std::map<std::string, std::vector<BYTE>> values;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) values[st.text(0)] = st.blob(1);
  if (rc != SQLITE_DONE || !values.count("build") || !values.count("dbid")) return ERR_DB_CORRUPT;
  _header.buildVersion = valueOf<WORD>(values["build"]);
  _header.dbId = valueOf<TIMEDATE>(values["dbid"]);
  _header.replicaId = valueOf<TIMEDATE>(values["replica"]);
  auto& info = values["info"];
  _header.info.assign(info.begin(), info.end());
  _header.modified = valueOf<TIMEDATE>(values["modified"]);
  return NOERROR;
}

STATUS Store::setInfo(const std::string& info) {
  Statement st(*this, "UPDATE header SET value = ? WHERE key = 'info'");
  st.bind(1, info.data(), info.size());
  changed();
  if (!st.ok() || st.step() != SQLITE_DONE) return ERR_DB_IO;
  _header.info = info;
  return NOERROR;
}

STATUS Store::load(NOTEID id, NoteData* out, bool* deleted) {
  Statement st(*this,
               "SELECT unid, sequence, sequence_time, note_class, modified, added, deleted,"
               " profile_name, profile_user FROM notes WHERE note_id = ?");
  if (!st.ok()) return ERR_DB_IO;
  st.bind(1, id);
  if (st.step() != SQLITE_ROW) return ERR_NOTE_NOT_FOUND;
  NoteData note;
  note.id = id;
  auto unid = valueOf<UNID>(st.blob(0));
  note.oid.File = unid.File;
  note.oid.Note = unid.Note;
  note.oid.Sequence = static_cast<DWORD>(st.integer(1));
  note.oid.SequenceTime = valueOf<TIMEDATE>(st.blob(2));
  note.noteClass = static_cast<WORD>(st.integer(3));
  note.modified = valueOf<TIMEDATE>(st.blob(4));
  note.addedToFile = valueOf<TIMEDATE>(st.blob(5));
  *deleted = st.integer(6) != 0;
  note.profileName = st.text(7);
  note.profileUser = st.text(8);
  Statement items(*this, "SELECT name, flags, value FROM items WHERE note_id = ? ORDER BY position");
  if (!items.ok()) return ERR_DB_IO;
  items.bind(1, id);
  int rc;
  while ((rc = items.step()) == SQLITE_ROW) {
    Item item;
    auto name = items.blob(0);
    item.name.assign(name.begin(), name.end());
    item.flags = static_cast<WORD>(items.integer(1));
    item.value = items.blob(2);
    note.items.push_back(std::move(item));
  }
  if (rc != SQLITE_DONE) return ERR_DB_IO;
  *out = std::move(note);
  return NOERROR;
}

std::optional<std::pair<NOTEID, bool>> Store::findUnid(const UNID& unid) {
  Statement st(*this, "SELECT note_id, deleted FROM notes WHERE unid = ?");
  st.bind(1, &unid, sizeof unid);
  if (!st.ok() || st.step() != SQLITE_ROW) return {};
  return std::make_pair(static_cast<NOTEID>(st.integer(0)), st.integer(1) != 0);
}

std::optional<NOTEID> Store::findProfile(const std::string& name, const std::string& user) {
  Statement st(*this, "SELECT note_id FROM notes WHERE profile_key = ? AND deleted = 0");
  st.bindText(1, profileKey(name, user));
  if (!st.ok() || st.step() != SQLITE_ROW) return {};
  return static_cast<NOTEID>(st.integer(0));
}

STATUS Store::step(const char* sql) {
  changed();  // every write goes through a transaction statement run here
  Statement st(*this, sql);
  return st.ok() && st.step() == SQLITE_DONE ? NOERROR : ERR_DB_IO;
}

STATUS Store::begin() { return step(_batch ? "SAVEPOINT change" : "BEGIN IMMEDIATE"); }

STATUS Store::commit() { return step(_batch ? "RELEASE change" : "COMMIT"); }

void Store::rollback() {
  if (_batch) {
    step("ROLLBACK TO change");
    step("RELEASE change");
  } else {
    step("ROLLBACK");
  }
}

STATUS Store::beginBatch() {
  if (_batch) return ERR_INVALID_ARGUMENT;
  if (exec("BEGIN IMMEDIATE") != NOERROR) return ERR_DB_IO;
  _batch = true;
  return NOERROR;
}

STATUS Store::endBatch(bool keep) {
  if (!_batch) return ERR_INVALID_ARGUMENT;
  _batch = false;
  STATUS status = keep ? exec("COMMIT") : exec("ROLLBACK");
  if (status != NOERROR) exec("ROLLBACK");
  lastModified();
  return status;
}

TIMEDATE Store::lastModified() {
  Statement st(*this, "SELECT value FROM header WHERE key = 'modified'");
  if (st.ok() && st.step() == SQLITE_ROW) _header.modified = valueOf<TIMEDATE>(st.blob(0));
  return _header.modified;
}

TIMEDATE Store::nextModificationTime() {
  // Strictly increasing per database, so "changed since" never misses a note
  // written within the same hundredth of a second.
  TIMEDATE now = nowTimeDate();
  long long key = timeKey(now);
  long long last = timeKey(lastModified());
  if (key <= last) key = last + 1;
  TIMEDATE t;
  t.Innards[0] = static_cast<DWORD>(key % TICKS_IN_DAY);
  t.Innards[1] = static_cast<DWORD>(key / TICKS_IN_DAY);
  return t;
}

STATUS Store::save(NoteData& note, void (*interruptHook)(), bool force) {
  if (begin() != NOERROR) return ERR_DB_IO;
  auto fail = [&](STATUS s) {
    rollback();
    return s;
  };
  NoteData updated = note;
  TIMEDATE when = nextModificationTime();
  UNID unid{note.oid.File, note.oid.Note};
  if (updated.id == 0 && !updated.profileName.empty()) {
    // A second new profile of the same name and user replaces the stored one
    // and keeps its identity.
    if (auto existing = findProfile(updated.profileName, updated.profileUser)) {
      Statement stored(*this, "SELECT unid FROM notes WHERE note_id = ?");
      stored.bind(1, *existing);
      if (!stored.ok() || stored.step() != SQLITE_ROW) return fail(ERR_DB_IO);
      unid = valueOf<UNID>(stored.blob(0));
      updated.oid.File = unid.File;
      updated.oid.Note = unid.Note;
    }
  }
  if (updated.id == 0) {
    if (auto existing = findUnid(unid)) {
      updated.id = existing->first;  // a new note under a known UNID replaces it
    } else {
      Statement next(*this, "SELECT value FROM header WHERE key = 'next_id'");
      if (!next.ok() || next.step() != SQLITE_ROW) return fail(ERR_DB_CORRUPT);
      updated.id = valueOf<NOTEID>(next.blob(0));
      NOTEID following = updated.id + 4;
      Statement put(*this, "UPDATE header SET value = ? WHERE key = 'next_id'");
      put.bind(1, &following, sizeof following);
      if (!put.ok() || put.step() != SQLITE_DONE) return fail(ERR_DB_IO);
      updated.addedToFile = when;
    }
  }
  if (updated.addedToFile.Innards[1] == 0) updated.addedToFile = when;
  updated.oid.Sequence += 1;
  updated.oid.SequenceTime = when;
  updated.modified = when;
  // A note id that belongs to another UNID (an id set by hand) is refused,
  // and a note deleted while it was open is not brought back by its update.
  {
    Statement owner(*this, "SELECT unid, deleted, modified_key FROM notes WHERE note_id = ?");
    owner.bind(1, updated.id);
    if (owner.ok() && owner.step() == SQLITE_ROW) {
      auto stored = valueOf<UNID>(owner.blob(0));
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
  auto parent = parentOf(updated);
  bool profile = !updated.profileName.empty();
  Statement row(*this,
                "INSERT OR REPLACE INTO notes(note_id, unid, sequence, sequence_time, note_class,"
                " modified_key, modified, added, deleted, profile_key, profile_name, profile_user,"
                " parent_unid) VALUES(?,?,?,?,?,?,?,?,0,?,?,?,?)");
  if (!row.ok()) return fail(ERR_DB_IO);
  row.bind(1, updated.id);
  row.bind(2, &unid, sizeof unid);
  row.bind(3, updated.oid.Sequence);
  row.bind(4, &updated.oid.SequenceTime, sizeof(TIMEDATE));
  row.bind(5, updated.noteClass);
  row.bind(6, timeKey(when));
  row.bind(7, &when, sizeof when);
  row.bind(8, &updated.addedToFile, sizeof(TIMEDATE));
  if (profile) {
    row.bindText(9, profileKey(updated.profileName, updated.profileUser));
    row.bindText(10, updated.profileName);
    row.bindText(11, updated.profileUser);
  }
  if (parent) row.bind(12, &*parent, sizeof(UNID));
  if (row.step() != SQLITE_DONE) return fail(ERR_DB_IO);
  Statement clear(*this, "DELETE FROM items WHERE note_id = ?");
  clear.bind(1, updated.id);
  if (!clear.ok() || clear.step() != SQLITE_DONE) return fail(ERR_DB_IO);
  int position = 0;
  for (const auto& item : updated.items) {
    Statement ins(*this,
                  "INSERT INTO items(note_id, position, name, flags, type, value) VALUES(?,?,?,?,?,?)");
    ins.bind(1, updated.id);
    ins.bind(2, position++);
    ins.bind(3, item.name.data(), item.name.size());
    ins.bind(4, item.flags);
    ins.bind(5, item.type());
    ins.bind(6, item.value.data(), item.value.size());
    if (!ins.ok() || ins.step() != SQLITE_DONE) return fail(ERR_DB_IO);
  }
  Statement stamp(*this, "UPDATE header SET value = ? WHERE key = 'modified'");
  stamp.bind(1, &when, sizeof when);
  if (!stamp.ok() || stamp.step() != SQLITE_DONE) return fail(ERR_DB_IO);
  if (interruptHook) interruptHook();
  if (commit() != NOERROR) return fail(ERR_DB_IO);
  _header.modified = when;
  note.id = updated.id;
  note.oid = updated.oid;
  note.modified = updated.modified;
  note.addedToFile = updated.addedToFile;
  return NOERROR;
}

STATUS Store::remove(NOTEID id) {
  if (begin() != NOERROR) return ERR_DB_IO;
  auto fail = [&](STATUS s) {
    rollback();
    return s;
  };
  Statement find(*this, "SELECT deleted FROM notes WHERE note_id = ?");
  find.bind(1, id);
  if (!find.ok() || find.step() != SQLITE_ROW) return fail(ERR_NOTE_NOT_FOUND);
  if (find.integer(0) != 0) return fail(ERR_NOTE_DELETED);
  TIMEDATE when = nextModificationTime();
  Statement stub(*this,
                 "UPDATE notes SET deleted = 1, sequence = sequence + 1, sequence_time = ?,"
                 " modified_key = ?, modified = ?, profile_key = NULL, parent_unid = NULL"
                 " WHERE note_id = ?");
  stub.bind(1, &when, sizeof when);
  stub.bind(2, timeKey(when));
  stub.bind(3, &when, sizeof when);
  stub.bind(4, id);
  if (!stub.ok() || stub.step() != SQLITE_DONE) return fail(ERR_DB_IO);
  Statement items(*this, "DELETE FROM items WHERE note_id = ?");
  items.bind(1, id);
  if (!items.ok() || items.step() != SQLITE_DONE) return fail(ERR_DB_IO);
  Statement unfile(*this, "DELETE FROM folders WHERE note_id = ? OR folder_id = ?");
  unfile.bind(1, id);
  unfile.bind(2, id);
  if (!unfile.ok() || unfile.step() != SQLITE_DONE) return fail(ERR_DB_IO);
  Statement stamp(*this, "UPDATE header SET value = ? WHERE key = 'modified'");
  stamp.bind(1, &when, sizeof when);
  if (!stamp.ok() || stamp.step() != SQLITE_DONE) return fail(ERR_DB_IO);
  if (commit() != NOERROR) return fail(ERR_DB_IO);
  _header.modified = when;
  return NOERROR;
}

STATUS Store::modifiedSince(WORD classMask, long long sinceKey, std::vector<NOTEID>* out) {
  Statement st(*this,
               "SELECT note_id, deleted FROM notes WHERE modified_key > ? AND (note_class & ?) != 0"
               " ORDER BY note_id");
  if (!st.ok()) return ERR_DB_IO;
  st.bind(1, sinceKey);
  st.bind(2, classMask);
  while (st.step() == SQLITE_ROW) {
    auto id = static_cast<NOTEID>(st.integer(0));
    out->push_back(st.integer(1) ? (id | RRV_DELETED) : id);
  }
  return NOERROR;
}

std::vector<NOTEID> Store::liveNotesModifiedSince(WORD classMask, long long sinceKey) {
  std::vector<NOTEID> out;
  Statement st(*this,
               "SELECT note_id FROM notes INDEXED BY notes_modified WHERE modified_key > ? AND deleted = 0"
               " AND (note_class & ?) != 0 AND profile_key IS NULL ORDER BY note_id");
  st.bind(1, sinceKey);
  st.bind(2, classMask);
  while (st.ok() && st.step() == SQLITE_ROW) out.push_back(static_cast<NOTEID>(st.integer(0)));
  return out;
}

std::vector<NOTEID> Store::responses(const UNID& parent) {
  std::vector<NOTEID> out;
  Statement st(*this, "SELECT note_id FROM notes WHERE parent_unid = ? AND deleted = 0 ORDER BY note_id");
  st.bind(1, &parent, sizeof parent);
  while (st.ok() && st.step() == SQLITE_ROW) out.push_back(static_cast<NOTEID>(st.integer(0)));
  return out;
}

std::vector<NOTEID> Store::allNotes(WORD classMask, bool includeProfiles) {
  std::vector<NOTEID> out;
  Statement st(*this,
               includeProfiles
                   ? "SELECT note_id FROM notes WHERE deleted = 0 AND (note_class & ?) != 0 ORDER BY note_id"
                   : "SELECT note_id FROM notes WHERE deleted = 0 AND (note_class & ?) != 0"
                     " AND profile_key IS NULL ORDER BY note_id");
  st.bind(1, classMask);
  while (st.ok() && st.step() == SQLITE_ROW) out.push_back(static_cast<NOTEID>(st.integer(0)));
  return out;
}

STATUS Store::folderAdd(NOTEID folder, const std::vector<NOTEID>& ids) {
  if (begin() != NOERROR) return ERR_DB_IO;
  for (NOTEID id : ids) {
    Statement live(*this, "SELECT deleted FROM notes WHERE note_id = ?");
    live.bind(1, id);
    if (!live.ok() || live.step() != SQLITE_ROW || live.integer(0) != 0) {
      rollback();
      return ERR_NOTE_NOT_FOUND;
    }
    Statement add(*this, "INSERT OR IGNORE INTO folders(folder_id, note_id) VALUES(?, ?)");
    add.bind(1, folder);
    add.bind(2, id);
    if (!add.ok() || add.step() != SQLITE_DONE) {
      rollback();
      return ERR_DB_IO;
    }
  }
  return commit();
}

STATUS Store::folderRemove(NOTEID folder, const std::vector<NOTEID>& ids) {
  if (begin() != NOERROR) return ERR_DB_IO;
  for (NOTEID id : ids) {
    Statement drop(*this, "DELETE FROM folders WHERE folder_id = ? AND note_id = ?");
    drop.bind(1, folder);
    drop.bind(2, id);
    if (!drop.ok() || drop.step() != SQLITE_DONE) {
      rollback();
      return ERR_DB_IO;
    }
    if (sqlite3_changes(_db) == 0) {
      rollback();
      return ERR_NOTE_NOT_IN_FOLDER;
    }
  }
  return commit();
}

std::vector<NOTEID> Store::folderContents(NOTEID folder) {
  std::vector<NOTEID> out;
  Statement st(*this, "SELECT note_id FROM folders WHERE folder_id = ? ORDER BY note_id");
  st.bind(1, folder);
  while (st.ok() && st.step() == SQLITE_ROW) out.push_back(static_cast<NOTEID>(st.integer(0)));
  return out;
}

}  // namespace notes::detail
