// One mailbox file: the store object, its folders, messages, attachments
// and recipients as rows of `objects`, their properties in `props`, and the
// store's named-property map in `names`. Callers hold lock() around every
// use and wrap each save in one Transaction.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "packed_row.h"
#include "sqlite.h"
#include "values.h"

namespace mapi::detail {

enum class Kind : int { Store = 1, Folder = 2, Message = 3, Attachment = 4, Recipient = 5 };

struct ObjectRow {
  std::int64_t id = 0;
  Kind kind = Kind::Folder;
  std::int64_t parent = 0;
  std::int64_t position = 0;  // attachment number, recipient row id
  std::int64_t flags = 0;     // kAssociated for messages
  std::int64_t version = 0;   // change number of the last save
  std::int64_t created = 0;   // FILETIME ticks
  std::int64_t modified = 0;
};
inline constexpr std::int64_t kAssociated = 1;
// The store keeps its receive folder's entry id under this tag of the
// provider's own range; it is not shown among the store's properties.
inline constexpr ULONG kReceiveFolderTag = PROP_TAG(PT_BINARY, 0x67F0);

struct NamedProp {
  ULONG id = 0;
  win::GUID guid;
  ULONG kind = MNID_ID;
  LONG lid = 0;
  std::u16string name;
};

class ContentsCache;

class Mailbox {
 public:
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // MAPI_E_NOT_FOUND when there is no such file; a file that is not a
  // mailbox, or one too damaged to name its store, is MAPI_E_CORRUPT_STORE.
  static HRESULT open(const std::filesystem::path& file, std::shared_ptr<Mailbox>* out);
  // A new file holding the store object and its root folder.
  static bool create(const std::filesystem::path& file, const std::string& displayName, std::string* error);

  [[nodiscard]] std::recursive_mutex& lock() { return _lock; }
  [[nodiscard]] Database& db() { return *_db; }
  [[nodiscard]] const Bytes& uid() const { return _uid; }
  [[nodiscard]] std::int64_t storeId() const { return _storeId; }
  [[nodiscard]] std::int64_t rootId() const { return _rootId; }

  [[nodiscard]] Bytes entryId(std::int64_t id) const;
  // The object an entry id of this mailbox names; nullopt for another.
  [[nodiscard]] std::optional<std::int64_t> objectOf(ULONG size, const BYTE* entryId) const;
  [[nodiscard]] Bytes sourceKey(std::int64_t id) const;
  [[nodiscard]] Bytes changeKey(std::int64_t version) const;

  // Reads fail with the status of what went wrong (a damaged file, a read
  // error: see statusOfSqlite), never with fewer rows, fewer values or "not
  // found". object() gives nullopt only when the mailbox has no such object.
  [[nodiscard]] HRESULT object(std::int64_t id, std::optional<ObjectRow>* out);
  [[nodiscard]] HRESULT children(std::int64_t parent, Kind kind, std::vector<ObjectRow>* out);
  [[nodiscard]] HRESULT props(std::int64_t id, PropMap* out);
  // The same packed as they are stored, with `computed` values in place of
  // stored ones of their ids.
  [[nodiscard]] HRESULT packedProps(std::int64_t id, const PropMap& computed, PackedRow* out);
  [[nodiscard]] HRESULT hasChildren(std::int64_t parent, Kind kind, bool* out);
  // Changes to the file by other connections, as a number that grows with
  // them.
  [[nodiscard]] HRESULT otherChanges(std::int64_t* out);

  // A folder's contents kept for its tables, made on first use; every write
  // below tells it which object changed. Kept while a table uses it, and the
  // last one asked for also between tables (a caller that makes a table per
  // look-up); another folder's rows are let go once no table uses them.
  std::shared_ptr<ContentsCache> contents(std::int64_t folder, bool associated);
  // A message saved (committed) with these stored values: its folder's kept
  // rows take them without reading the message again.
  void saved(const ObjectRow& row, const PropMap& props, std::optional<bool> hasAttach);

  // Writes; call inside a Transaction. Each save takes a new change number.
  std::optional<std::int64_t> insert(Kind kind, std::int64_t parent, std::int64_t position,
                                     std::int64_t flags);
  bool replaceProps(std::int64_t id, const PropMap& props);
  // The same, writing only what differs from `stored` (what the file holds).
  bool updateProps(std::int64_t id, const PropMap& stored, const PropMap& props);
  bool stamp(std::int64_t id);  // new version and modification time
  bool removeTree(std::int64_t id);

  // 0 when the name is unknown and create is false; nullopt on failure.
  std::optional<ULONG> namedId(const win::GUID& guid, ULONG kind, LONG lid, const std::u16string& name,
                               bool create);
  [[nodiscard]] HRESULT names(std::vector<NamedProp>* out);

 private:
  Mailbox() = default;
  void touched(std::int64_t id);
  // Held saves were rolled back: every kept folder is read again.
  void contentsLost();

  std::recursive_mutex _lock;
  std::unique_ptr<Database> _db;
  Bytes _uid;
  std::int64_t _storeId = 0;
  std::int64_t _rootId = 0;
  std::map<std::pair<std::int64_t, bool>, std::weak_ptr<ContentsCache>> _contents;
  std::shared_ptr<ContentsCache> _lastContents;
};

}  // namespace mapi::detail
