/*
 * Keeps a mailbox in one SQLite file. The objects table forms a tree of store, folders, messages,
 * attachments and recipients linked by parent, and props holds each object's encoded values by
 * tag. The names table maps named properties to ids, and meta holds the mailbox uid, the store and
 * root ids and a change counter. Entry, source and change keys are built from the uid and an
 * object id or version. The writes here call touched, and saved and contentsLost also reach the
 * weakly held ContentsCache of each folder, so its rows can update or be reread.
 */
#include "mailbox.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "contents.h"

namespace mapi::detail {
namespace {

// AUTOINCREMENT keeps SQLite from reusing the id of a deleted object, so an old entry id never
// names a newer object. The index on (parent, kind) serves children and hasChildren, and the
// UNIQUE key of names gives each named property one id.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value);"
    "CREATE TABLE IF NOT EXISTS objects(id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL,"
    " parent INTEGER NOT NULL, position INTEGER NOT NULL DEFAULT 0, flags INTEGER NOT NULL DEFAULT 0,"
    " version INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL, modified INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS objects_parent ON objects(parent, kind);"
    "CREATE TABLE IF NOT EXISTS props(object INTEGER NOT NULL, tag INTEGER NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY(object, tag)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS names(id INTEGER PRIMARY KEY, guid BLOB NOT NULL, kind INTEGER NOT NULL,"
    " lid INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(guid, kind, lid, name));";

// Four leading bytes left zero, then the 16-byte mailbox uid, then the object id in 8
// little-endian bytes.
constexpr std::size_t kEntryIdSize = 4 + 16 + 8;
// Named property ids are given from here up to 0xFFFE.
constexpr ULONG kFirstNamedId = 0x8000;

// Copies the GUID's in-memory bytes, so the stored form follows the struct's layout.
Bytes guidBytes(const win::GUID& g) {
  Bytes out(16);
  std::memcpy(out.data(), &g, 16);
  return out;
}

// A counter of the meta table (0 when it has none yet); nothing when it
// cannot be read: a write that went on would number its rows anew.
std::optional<std::int64_t> metaInt(Database& db, const char* key) {
  Statement s(db, "SELECT value FROM meta WHERE key = ?");
  s.bind(1, std::string(key));
  if (s.step()) return s.integer(0);
  if (s.failed()) return std::nullopt;
  return 0;
}

// Column order must match the SELECT lists of object and children: id, kind, parent, position,
// flags, version, created, modified.
ObjectRow objectRowOf(const Statement& s) {
  return ObjectRow{s.integer(0), static_cast<Kind>(s.integer(1)),
                   s.integer(2), s.integer(3),
                   s.integer(4), s.integer(5),
                   s.integer(6), s.integer(7)};
}

// A row of a kind that was never written is damage.
bool knownKind(std::int64_t kind) {
  // Accepts only values from Kind::Store through Kind::Recipient.
  return kind >= static_cast<std::int64_t>(Kind::Store) && kind <= static_cast<std::int64_t>(Kind::Recipient);
}

bool setMeta(Database& db, const char* key, std::int64_t value) {
  // INSERT OR REPLACE creates the key on first use and overwrites it afterwards.
  Statement s(db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
  s.bind(1, std::string(key)).bind(2, value);
  return s.run();
}

}  // namespace

Mailbox::~Mailbox() = default;

HRESULT Mailbox::open(const std::filesystem::path& file, std::shared_ptr<Mailbox>* out) {
  std::string error;
  HRESULT status = S_OK;
  auto db = Database::open(file, false, nullptr, &error, &status);
  // status carries the database's reason when the file cannot be opened.
  if (!db) return status;
  // A commit is written to the log without waiting for the disk; the file
  // stays whole after a crash, and a power cut loses only the last commits.
  db->exec("PRAGMA synchronous=NORMAL");
  std::shared_ptr<Mailbox> box(new Mailbox());
  box->_db = std::move(db);
  // When held saves are lost, the database tells the box, which marks every live contents cache
  // lost.
  box->_db->onHeldSavesLost([raw = box.get()] { raw->contentsLost(); });
  Statement meta(box->_db->handle(), "SELECT key, value FROM meta WHERE key IN ('uid', 'store', 'root')");
  while (meta.step()) {
    const std::string key = meta.text(0);
    if (key == "uid") box->_uid = meta.blob(1);
    if (key == "store") box->_storeId = meta.integer(1);
    if (key == "root") box->_rootId = meta.integer(1);
  }
  if (HRESULT hr = meta.status()) return hr;
  // A mailbox missing its 16-byte uid, its store id or its root id is treated as damaged rather
  // than created anew.
  if (box->_uid.size() != 16 || !box->_storeId || !box->_rootId) return MAPI_E_CORRUPT_STORE;
  *out = std::move(box);
  return S_OK;
}

bool Mailbox::create(const std::filesystem::path& file, const std::string& displayName, std::string* error) {
  std::error_code ec;
  // Refuses any existing file, so creating never overwrites one.
  if (std::filesystem::exists(file, ec)) {
    if (error) *error = "mailbox exists: " + file.string();
    return false;
  }
  auto db = Database::open(file, true, kSchema, error);
  if (!db) return false;
  std::shared_ptr<Mailbox> box(new Mailbox());
  box->_db = std::move(db);
  Bytes uid(16);
  // RAND_bytes returns 1 on success; the random uid sets this mailbox's entry ids apart from those
  // of other mailboxes.
  if (RAND_bytes(uid.data(), 16) != 1) {
    if (error) *error = "no random source";
    return false;
  }
  Transaction tx(*box->_db);
  Statement putUid(box->_db->handle(), "INSERT INTO meta(key, value) VALUES('uid', ?)");
  putUid.bind(1, uid);
  bool ok = tx.began() && putUid.run();
  box->_uid = uid;
  // Each step runs only if the previous one succeeded. The store object has parent 0 and the root
  // folder sits under the store, and both ids are recorded in meta for open.
  auto store = ok ? box->insert(Kind::Store, 0, 0, 0) : std::nullopt;
  auto root = store ? box->insert(Kind::Folder, *store, 0, 0) : std::nullopt;
  ok = ok && store && root && setMeta(*box->_db, "store", *store) && setMeta(*box->_db, "root", *root);
  if (ok) {
    PropMap storeProps;
    storeProps[PROP_ID(PR_DISPLAY_NAME_W)] = Value::ofText(PR_DISPLAY_NAME_W, wideOfUtf8(displayName));
    PropMap rootProps;
    rootProps[PROP_ID(PR_DISPLAY_NAME_W)] = Value::ofText(PR_DISPLAY_NAME_W, u"");
    rootProps[PROP_ID(PR_FOLDER_TYPE)] = Value::ofLong(PR_FOLDER_TYPE, FOLDER_ROOT);
    // The commit comes last, after every row is written.
    ok = box->replaceProps(*store, storeProps) && box->replaceProps(*root, rootProps) && tx.commit();
  }
  // A message already set by Database::open is kept; otherwise the database's last error is
  // reported.
  if (!ok && error && error->empty()) *error = file.string() + ": " + box->_db->lastError();
  return ok;
}

Bytes Mailbox::entryId(std::int64_t id) const {
  Bytes out(kEntryIdSize, 0);
  std::copy(_uid.begin(), _uid.end(), out.begin() + 4);
  // Example: id 5 puts 0x05 at byte 20 and zeros in bytes 21 to 27.
  for (int i = 0; i < 8; ++i) out[20 + i] = static_cast<BYTE>(static_cast<std::uint64_t>(id) >> (8 * i));
  return out;
}

std::optional<std::int64_t> Mailbox::objectOf(ULONG size, const BYTE* entryId) const {
  if (!entryId || size != kEntryIdSize) return std::nullopt;
  // Only the size and the uid are checked, and the first four bytes are ignored. The id is not
  // looked up, so callers still call object to see whether it exists.
  if (!std::equal(_uid.begin(), _uid.end(), entryId + 4)) return std::nullopt;
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id |= static_cast<std::uint64_t>(entryId[20 + i]) << (8 * i);
  return static_cast<std::int64_t>(id);
}

Bytes Mailbox::sourceKey(std::int64_t id) const {
  Bytes out = _uid;
  for (int i = 0; i < 6; ++i) out.push_back(static_cast<BYTE>(static_cast<std::uint64_t>(id) >> (8 * i)));
  return out;
}

// Versions come from the meta change counter, so each insert or stamp gives a new change key in
// the source key's layout.
Bytes Mailbox::changeKey(std::int64_t version) const { return sourceKey(version); }

HRESULT Mailbox::object(std::int64_t id, std::optional<ObjectRow>* out) {
  // A missing id leaves out empty and returns the statement status, which is S_OK when the query
  // ran.
  out->reset();
  Statement s(
      *_db, "SELECT id, kind, parent, position, flags, version, created, modified FROM objects WHERE id = ?");
  s.bind(1, id);
  if (s.step()) {
    if (!knownKind(s.integer(1))) return MAPI_E_CORRUPT_STORE;
    *out = objectRowOf(s);
  }
  return s.status();
}

HRESULT Mailbox::children(std::int64_t parent, Kind kind, std::vector<ObjectRow>* out) {
  out->clear();
  Statement s(*_db,
              "SELECT id, kind, parent, position, flags, version, created, modified FROM objects"
              " WHERE parent = ? AND kind = ? ORDER BY position, id");
  // Rows are ordered by position, then id, so siblings with equal positions keep the order they
  // were created in.
  s.bind(1, parent).bind(2, static_cast<std::int64_t>(kind));
  while (s.step()) out->push_back(objectRowOf(s));
  // On error the partial list is dropped, so callers never see half a result.
  if (HRESULT hr = s.status()) {
    out->clear();
    return hr;
  }
  return S_OK;
}

HRESULT Mailbox::props(std::int64_t id, PropMap* out) {
  out->clear();
  Statement s(*_db, "SELECT tag, value FROM props WHERE object = ?");
  s.bind(1, id);
  while (s.step()) {
    auto tag = static_cast<ULONG>(s.integer(0));
    auto value = decode(tag, s.blob(1));
    // Only what we wrote is there: a value that does not decode is damage.
    if (!value) {
      out->clear();
      return MAPI_E_CORRUPT_STORE;
    }
    (*out)[PROP_ID(tag)] = std::move(*value);
  }
  if (HRESULT hr = s.status()) {
    out->clear();
    return hr;
  }
  return S_OK;
}

HRESULT Mailbox::packedProps(std::int64_t id, const PropMap& computed, PackedRow* out) {
  Statement s(*_db, "SELECT tag, value FROM props WHERE object = ? ORDER BY tag");
  s.bind(1, id);
  // Computed values start the row; stored values are added in tag order, each after it is checked
  // to decode.
  PackedRow::Builder row(computed);
  while (s.step()) {
    auto tag = static_cast<ULONG>(s.integer(0));
    const std::basic_string_view<std::uint8_t> value = s.blobView(1);
    // Only what we wrote is there: a value that does not decode is damage.
    if (!decodable(tag, value.data(), value.size())) return MAPI_E_CORRUPT_STORE;
    row.addStored(tag, value.data(), value.size());
  }
  if (HRESULT hr = s.status()) return hr;
  *out = row.finish();
  return S_OK;
}

HRESULT Mailbox::hasChildren(std::int64_t parent, Kind kind, bool* out) {
  // out is true when at least one child of that kind exists; LIMIT 1 stops at the first.
  Statement s(*_db, "SELECT 1 FROM objects WHERE parent = ? AND kind = ? LIMIT 1");
  s.bind(1, parent).bind(2, static_cast<std::int64_t>(kind));
  *out = s.step();
  return s.status();
}

HRESULT Mailbox::otherChanges(std::int64_t* out) {
  // SQLite's data_version changes when another connection commits, so two readings that differ
  // show the file was changed from outside; the result is 0 if no row comes back.
  Statement s(*_db, "PRAGMA data_version");
  *out = s.step() ? s.integer(0) : 0;
  return s.status();
}

std::shared_ptr<ContentsCache> Mailbox::contents(std::int64_t folder, bool associated) {
  // Each folder and associated flag has one cache, shared by every table that holds it. The map
  // keeps only weak references, so a cache ends with its last holder and is made anew on the next
  // call.
  std::weak_ptr<ContentsCache>& kept = _contents[{folder, associated}];
  std::shared_ptr<ContentsCache> cache = kept.lock();
  if (!cache) {
    cache = std::make_shared<ContentsCache>(*this, folder, associated);
    kept = cache;
  }
  // The newest cache is also kept in _lastContents.
  _lastContents = cache;
  return cache;
}

void Mailbox::touched(std::int64_t id) {
  // Forwards to every live cache and drops the entries whose cache is gone.
  for (auto it = _contents.begin(); it != _contents.end();) {
    if (auto cache = it->second.lock()) {
      cache->touched(id);
      ++it;
    } else {
      it = _contents.erase(it);
    }
  }
}

void Mailbox::saved(const ObjectRow& row, const PropMap& props, std::optional<bool> hasAttach) {
  std::optional<PropMap> shown;  // the row a contents table shows
  for (auto& [key, kept] : _contents) {
    auto cache = kept.lock();
    // Only caches of the row's own folder with the matching associated flag are updated.
    if (!cache || key.first != row.parent || key.second != ((row.flags & kAssociated) != 0)) continue;
    // The shown row is built once, from props plus messageProps, and given to each matching cache.
    if (!shown) {
      shown = props;
      if (messageProps(*this, row, false, &*shown, hasAttach) != S_OK) return;  // read again instead
    }
    cache->saved(row, *shown);
  }
}

void Mailbox::contentsLost() {
  for (auto& [key, kept] : _contents) {
    if (auto cache = kept.lock()) cache->lost();
  }
}

std::optional<std::int64_t> Mailbox::insert(Kind kind, std::int64_t parent, std::int64_t position,
                                            std::int64_t flags) {
  // Each insert takes the next change number as the new object's version: with the counter at 41,
  // the object gets version 42 and the counter becomes 42. Created and modified both start at now.
  const std::int64_t now = nowFileTime();
  const std::optional<std::int64_t> last = metaInt(*_db, "change");
  if (!last) return std::nullopt;
  const std::int64_t change = *last + 1;
  if (!setMeta(*_db, "change", change)) return std::nullopt;
  Statement s(*_db,
              "INSERT INTO objects(kind, parent, position, flags, version, created, modified)"
              " VALUES(?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, static_cast<std::int64_t>(kind)).bind(2, parent).bind(3, position).bind(4, flags).bind(5, change);
  s.bind(6, now).bind(7, now);
  if (!s.run()) return std::nullopt;
  const std::int64_t id = _db->lastInsertId();
  // An attachment changes its message's row (whether it has attachments).
  touched(kind == Kind::Attachment || kind == Kind::Recipient ? parent : id);
  return id;
}

bool Mailbox::replaceProps(std::int64_t id, const PropMap& props) {
  touched(id);
  // Replaces the whole set: every stored value of the object is deleted, then each value in props
  // is written, so a property absent from props is gone.
  Statement clear(*_db, "DELETE FROM props WHERE object = ?");
  clear.bind(1, id);
  if (!clear.run()) return false;
  for (const auto& [pid, value] : props) {
    Statement put(*_db, "INSERT INTO props(object, tag, value) VALUES(?, ?, ?)");
    put.bind(1, id).bind(2, static_cast<std::int64_t>(value.tag)).bind(3, encode(value));
    if (!put.run()) return false;
  }
  return true;
}

bool Mailbox::updateProps(std::int64_t id, const PropMap& stored, const PropMap& props) {
  touched(id);
  // Drops stored values whose id is no longer in props, or whose tag changed, as when a value
  // moves to another type under the same id.
  for (const auto& [pid, value] : stored) {
    auto now = props.find(pid);
    if (now != props.end() && now->second.tag == value.tag) continue;  // replaced below when changed
    Statement drop(*_db, "DELETE FROM props WHERE object = ? AND tag = ?");
    drop.bind(1, id).bind(2, static_cast<std::int64_t>(value.tag));
    if (!drop.run()) return false;
  }
  for (const auto& [pid, value] : props) {
    auto was = stored.find(pid);
    // Unchanged values are not rewritten, so changing only the subject writes one row.
    if (was != stored.end() && was->second == value) continue;
    Statement put(*_db, "INSERT OR REPLACE INTO props(object, tag, value) VALUES(?, ?, ?)");
    put.bind(1, id).bind(2, static_cast<std::int64_t>(value.tag)).bind(3, encode(value));
    if (!put.run()) return false;
  }
  return true;
}

// Gives the object the next change number as its version and now as its modified time, as insert
// does for new objects.
bool Mailbox::stamp(std::int64_t id) {
  touched(id);
  const std::optional<std::int64_t> last = metaInt(*_db, "change");
  if (!last) return false;
  const std::int64_t change = *last + 1;
  if (!setMeta(*_db, "change", change)) return false;
  Statement s(*_db, "UPDATE objects SET version = ?, modified = ? WHERE id = ?");
  s.bind(1, change).bind(2, nowFileTime()).bind(3, id);
  return s.run();
}

bool Mailbox::removeTree(std::int64_t id) {
  // The parent lookup is skipped when no contents cache exists, since touched would reach nothing.
  if (!_contents.empty()) {
    // The parent's row changes when an attachment goes.
    std::optional<ObjectRow> top;
    if (object(id, &top) != S_OK) return false;
    if (top) touched(top->parent);
  }
  // Walks the subtree with an explicit stack, deleting each object and its properties. Children of
  // every kind go, so a folder takes its messages, their attachments and recipients, and its
  // sub-folders.
  std::vector<std::int64_t> pending{id};
  std::set<std::int64_t> seen;
  while (!pending.empty()) {
    std::int64_t current = pending.back();
    pending.pop_back();
    if (!seen.insert(current).second) return false;  // a loop of parents: damage
    touched(current);
    {
      // The child query finishes in its own scope before the deletes run.
      Statement kids(*_db, "SELECT id FROM objects WHERE parent = ?");
      kids.bind(1, current);
      while (kids.step()) pending.push_back(kids.integer(0));
      if (kids.failed()) return false;
    }
    Statement props(*_db, "DELETE FROM props WHERE object = ?");
    props.bind(1, current);
    Statement object(*_db, "DELETE FROM objects WHERE id = ?");
    object.bind(1, current);
    if (!props.run() || !object.run()) return false;
  }
  return true;
}

std::optional<ULONG> Mailbox::namedId(const win::GUID& guid, ULONG kind, LONG lid, const std::u16string& name,
                                      bool create) {
  _db->beginWrite();
  // String names store the UTF-8 name with lid 0, and numeric names store the lid with an empty
  // name, so the UNIQUE key covers both kinds.
  const std::string key = kind == MNID_STRING ? utf8Of(name) : std::string();
  const std::int64_t number = kind == MNID_STRING ? 0 : lid;
  auto find = [&]() -> std::optional<ULONG> {
    Statement s(*_db, "SELECT id FROM names WHERE guid = ? AND kind = ? AND lid = ? AND name = ?");
    s.bind(1, guidBytes(guid)).bind(2, static_cast<std::int64_t>(kind)).bind(3, number).bind(4, key);
    if (s.step()) return static_cast<ULONG>(s.integer(0));
    if (s.failed()) return std::nullopt;
    // 0 means not found, since named ids start at 0x8000; an error gives nothing.
    return 0u;
  };
  const std::optional<ULONG> known = find();
  // Returns on an error, on a found id, or with 0 when creating was not asked for.
  if (!known || *known != 0 || !create) return known;
  // Not stored on its own while the held saves it would join were lost.
  if (_db->heldSavesLost()) return std::nullopt;
  // The write transaction is taken before the reads that choose the id:
  // a read that goes on to write meets another writer's lock at once,
  // without waiting as the busy handler would (SQLite's guard against a
  // deadlock). A save of ours in progress has its transaction already.
  std::optional<Transaction> tx;
  if (!_db->inSave()) {
    tx.emplace(*_db);
    if (!tx->began()) return std::nullopt;
  }
  // Another program may have named it while we waited.
  if (const std::optional<ULONG> again = find(); !again || *again != 0) return again;
  // The next id is one above the largest, or 0x8000 for an empty table: when 0x8003 is the
  // largest, 0x8004 follows.
  Statement next(*_db, "SELECT COALESCE(MAX(id) + 1, ?) FROM names");
  next.bind(1, static_cast<std::int64_t>(kFirstNamedId));
  if (!next.step()) return std::nullopt;
  const std::int64_t id = next.integer(0);
  // No id is given past 0xFFFE, so the call fails once the range is used up.
  if (id > 0xFFFE) return std::nullopt;
  Statement put(*_db, "INSERT INTO names(id, guid, kind, lid, name) VALUES(?, ?, ?, ?, ?)");
  put.bind(1, id)
      .bind(2, guidBytes(guid))
      .bind(3, static_cast<std::int64_t>(kind))
      .bind(4, number)
      .bind(5, key);
  if (!put.run()) return std::nullopt;
  // Only a transaction begun here is committed; inside a save, the save's own commit writes the
  // name.
  if (tx && !tx->commit()) return std::nullopt;
  return static_cast<ULONG>(id);
}

HRESULT Mailbox::names(std::vector<NamedProp>* out) {
  out->clear();
  Statement s(*_db, "SELECT id, guid, kind, lid, name FROM names ORDER BY id");
  while (s.step()) {
    NamedProp n;
    n.id = static_cast<ULONG>(s.integer(0));
    Bytes g = s.blob(1);
    // A stored GUID that is not 16 bytes long is damage; the list is cleared rather than returned
    // in part.
    if (g.size() != 16) {
      out->clear();
      return MAPI_E_CORRUPT_STORE;
    }
    std::memcpy(&n.guid, g.data(), 16);
    n.kind = static_cast<ULONG>(s.integer(2));
    n.lid = static_cast<LONG>(s.integer(3));
    n.name = wideOfUtf8(s.text(4));
    out->push_back(std::move(n));
  }
  if (HRESULT hr = s.status()) {
    out->clear();
    return hr;
  }
  return S_OK;
}

}  // namespace mapi::detail
