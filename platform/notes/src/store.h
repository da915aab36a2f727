// One database file: a SQLite file holding the database's header values,
// its notes and their items. Every change is one SQLite transaction, so a
// crash never leaves a half-written note behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "notes/global.h"
#include "value_bytes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace notes::detail {

struct ViewCacheEntry;  // views.h

struct Item {
  std::string name;    // LMBCS
  ValueBytes value;    // type word, then the data
  DHANDLE handle = 0;  // value handle while the note is open
  WORD flags = 0;
  [[nodiscard]] WORD type() const;
};

// Room for a note's items made at once: as many as a calendar entry has,
// in one request under the 1 KB from which the heap serves from its large
// bins (sorting and merging every free small chunk first).
inline constexpr size_t kItemsReserved = 12;
static_assert(sizeof(Item) * kItemsReserved < 1024);

struct NoteData {
  NOTEID id = 0;
  ORIGINATORID oid;
  WORD noteClass = NOTE_CLASS_DOCUMENT;
  TIMEDATE modified;
  TIMEDATE addedToFile;
  std::string profileName;  // non-empty for a profile note
  std::string profileUser;
  std::vector<Item> items;
};

struct DatabaseHeader {
  WORD buildVersion = 0;
  DBID dbId;
  TIMEDATE replicaId;
  std::string info;
  TIMEDATE modified;  // the last modification time handed out
};

// Creates the folders of `folder` that are missing, each readable by its
// owner only (stores and ID files hold the user's mail and keys). Folders
// already there are left as they are. Returns 0, or the errno of the last
// folder that could not be made.
int createPrivateFolders(const std::filesystem::path& folder);

// The status of a failed file call (its errno): ERR_DB_READ_ONLY for a file,
// folder or file system that cannot be written, ERR_DB_IO for the rest.
STATUS statusOfErrno(int error);

// The status of a failed SQLite call: ERR_DB_CORRUPT for a damaged file,
// ERR_DB_READ_ONLY when the file or its folder cannot be written (a
// read-only file, folder or file system), ERR_DB_IO for the rest. `systemErrno`
// is the errno behind a failure to open or to read and write the file.
STATUS statusOfSqlite(int rc, int systemErrno);

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The store of an existing file, shared by every handle open on it.
  static STATUS open(const std::filesystem::path& file, std::shared_ptr<Store>* out);
  static STATUS create(const std::filesystem::path& file, WORD buildVersion, bool force);

  [[nodiscard]] const DatabaseHeader& header() const { return _header; }
  // The database's last modification time as stored: another process may
  // have written since this connection read its header.
  STATUS lastModified(TIMEDATE* out);
  STATUS setInfo(const std::string& info);

  // Every read below fails with the status of what went wrong (a damaged
  // file, a read error): never with fewer results or "not found".
  //
  // ERR_NOTE_NOT_FOUND only when the store has no note of that id. The room
  // of `out`'s item vector is used again; on failure its items are gone.
  STATUS load(NOTEID id, NoteData* out, bool* deleted);
  // A note that a listing of this store gave. Notes are never taken out of a
  // store (a deletion leaves a stub), so one listed but not there is damage.
  STATUS loadListed(NOTEID id, NoteData* out, bool* deleted);
  // A search's reading of the listed notes `ids` (ascending, as a listing of
  // this store gave them): each note's header with only the items named in
  // `names` (in stored order), read in one pass over the note rows and one
  // over the item rows rather than note by note. `deleted` receives each
  // note's stub flag. Fails as loadListed does when a listed note cannot be
  // read.
  STATUS loadSelected(const std::vector<NOTEID>& ids, const std::vector<std::string>& names,
                      std::vector<NoteData>* out, std::vector<bool>* deleted);
  // Note id and deleted flag of a UNID; nullopt when unknown.
  STATUS findUnid(const UNID& unid, std::optional<std::pair<NOTEID, bool>>* out);
  // The live profile note of that name and user; nullopt when there is none.
  STATUS findProfile(const std::string& name, const std::string& user, std::optional<NOTEID>* out);
  // Writes the note (a new id when it has none and its UNID is new); bumps
  // the sequence and stamps the modification time. One transaction. A note
  // stored since `note` was read or last saved is refused with ERR_CONFLICT
  // unless `force`.
  STATUS save(NoteData& note, void (*interruptHook)(), bool force = false);
  // Replaces the note by a deletion stub. One transaction.
  STATUS remove(NOTEID id);
  // Note ids changed after `since` (key form), with RRV_DELETED for stubs.
  STATUS modifiedSince(WORD classMask, long long sinceKey, std::vector<NOTEID>* out);
  // Live notes of the given classes (no profiles) changed after `since`, in
  // ascending note id order: read through the modification index.
  STATUS liveNotesModifiedSince(WORD classMask, long long sinceKey, std::vector<NOTEID>* out);
  STATUS responses(const UNID& parent, std::vector<NOTEID>* out);
  // Live notes of the given classes in ascending note id order.
  STATUS allNotes(WORD classMask, bool includeProfiles, std::vector<NOTEID>* out);

  // Folder contents (ascending note ids). Adding needs live notes; removing
  // a note that is not there removes nothing and says so. One transaction.
  STATUS folderAdd(NOTEID folder, const std::vector<NOTEID>& ids);
  STATUS folderRemove(NOTEID folder, const std::vector<NOTEID>& ids);
  STATUS folderContents(NOTEID folder, std::vector<NOTEID>* out);

  // Many changes in one transaction (loading fixtures): each change becomes
  // a savepoint inside it; endBatch commits or drops them all.
  STATUS beginBatch();
  STATUS endBatch(bool keep);
  [[nodiscard]] bool inBatch() const { return _batch; }

  // Reads held together: from the first hold to the last release, the
  // store's reads share one SQLite read transaction (one snapshot of the
  // file, its locks taken once) rather than taking one each. A write through
  // this store ends the snapshot and the next read takes a fresh one, so the
  // store always reads its own writes; other connections' commits are seen
  // once every hold is released. Holds nest.
  void holdReads();
  void releaseReads();
  [[nodiscard]] bool readsHeld() const { return _readHolds > 0; }

  // Modification times as sortable keys: Julian day * ticks per day + ticks.
  static long long timeKey(const TIMEDATE& time);

  // A number that changes whenever the file's content may have changed,
  // through this store or another connection (another process).
  std::uint64_t version();
  // Writes through this store so far (a search tells by it whether its
  // callback wrote).
  [[nodiscard]] std::uint64_t localChanges() const { return _localChanges; }
  // Unique among the stores this process ever opened.
  [[nodiscard]] std::uint64_t serial() const { return _serial; }

  // The status of a failed SQLite call on this store's connection.
  [[nodiscard]] STATUS failure(int rc) const;

  // Prepared statements are kept for the store's life: take one for the SQL
  // text (a string literal) and give it back when done. A statement already
  // in use (a nested call) gives a fresh one that is not kept; null when it
  // cannot be prepared, with SQLite's code in `rc`.
  sqlite3_stmt* takeStatement(const char* sql, int* rc);
  void giveBackStatement(const char* sql, sqlite3_stmt* statement);

  // The sorted entries of views built over this store, kept for its life by
  // (view store serial, view note id); guarded by the runtime lock.
  std::map<std::pair<std::uint64_t, NOTEID>, std::shared_ptr<const ViewCacheEntry>>& viewCache() {
    return _viewCache;
  }

 private:
  explicit Store(sqlite3* db);
  // Writes the tables and header of a new store into its empty file.
  static STATUS initialise(const std::filesystem::path& file, WORD buildVersion);
  STATUS readHeader();
  STATUS nextModificationTime(TIMEDATE* out);
  // The next free note id, taken (and the stored counter moved on).
  STATUS takeNoteId(NOTEID* out);
  // A note's row (its header fields, `unid` and `parent`); `replace`: over
  // a stored row of the same id.
  STATUS writeNoteRow(const NoteData& row, const UNID& unid, const std::optional<UNID>& parent, bool replace);
  // A note's items under `id`, stored in position order.
  STATUS writeItems(NOTEID id, const std::vector<Item>& items, bool orFail);
  // Whether no note or item row has an id the batch's counter hands out (a
  // damaged counter lags behind them); asked once a batch.
  STATUS batchIdsAreFree(bool* free);
  // The batch's transaction is gone (SQLite rolled it back after a failure):
  // recorded for its end, and the status to refuse further updates with.
  STATUS batchLost();
  STATUS saveNewInBatch(NoteData& note, const UNID& unid, void (*interruptHook)());
  // Writes the header values a batch kept in memory (before its commit).
  STATUS writeBatchHeader();
  STATUS exec(const char* sql);
  // One statement, prepared once for the store's life.
  STATUS step(const char* sql);
  STATUS begin();
  STATUS commit();
  void rollback();
  // The held reads' transaction ended before a write begins, and begun
  // again once it is over (SQLite takes its read lock at the first read).
  void pauseHeldReads();
  void resumeHeldReads();
  void changed() { ++_localChanges; }

  struct Prepared {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
  };

  sqlite3* _db;
  bool _batch = false;
  // Inside a batch this connection holds the file's write lock, so the
  // header's counters are kept here and written once when it commits,
  // rather than read and rewritten by every note saved.
  std::optional<NOTEID> _batchNextId;
  bool _batchStamped = false;
  // A failure that cost the batch what it stored (SQLite ended the
  // transaction, or a refused new note could not be taken out): its end
  // reports it rather than committing.
  STATUS _batchFailure = NOERROR;
  // A UNID looked up and found missing inside the batch, and the write count
  // at the time.
  std::optional<bool> _batchIdsFree;
  std::optional<UNID> _missingUnid;
  std::uint64_t _missingAt = 0;
  int _readHolds = 0;
  bool _readOpen = false;  // the held reads' transaction is open
  DatabaseHeader _header;
  std::uint64_t _serial;
  std::uint64_t _localChanges = 0;  // writes through this store
  long long _dataVersion = -1;      // other connections' commits, as last seen
  std::uint64_t _otherChanges = 0;
  std::mutex _statementsLock;
  // Kept statements by the address of their text: every text lives as long
  // as the process (a literal, mostly), so its address names it without
  // hashing the text at every use.
  std::unordered_map<const char*, Prepared> _statements;
  std::map<std::pair<std::uint64_t, NOTEID>, std::shared_ptr<const ViewCacheEntry>> _viewCache;
};

// Holds a store's reads together for its life.
class HeldReads {
 public:
  explicit HeldReads(Store& store) : _store(store) { _store.holdReads(); }
  ~HeldReads() { _store.releaseReads(); }
  HeldReads(const HeldReads&) = delete;
  HeldReads& operator=(const HeldReads&) = delete;

 private:
  Store& _store;
};

}  // namespace notes::detail
