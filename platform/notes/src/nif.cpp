// Collections of views, folders and the design collection, and folder
// contents.
#include "notes/nif.h"

#include <algorithm>
#include <cstring>

#include "item_values.h"
#include "notes/idtable.h"
#include "notes/nsfitem.h"
#include "notes/nsfsearch.h"
#include "state.h"
#include "summary.h"
#include "views.h"

namespace notes {

using namespace detail;

namespace {

// An open view or folder: the design may come from a different database than the documents it
// lists, and `built` is a shared snapshot that is replaced, not edited, on each refresh.
struct Collection final : Object {
  std::shared_ptr<Store> viewStore;  // where the design is
  std::shared_ptr<Store> store;      // where the documents are
  ViewDesign design;
  std::shared_ptr<const ViewCacheEntry> built;  // as of the last open or update

  // `built` is set by refresh before a collection is handed out, so every call made through a
  // handle finds it.
  [[nodiscard]] const std::vector<ViewEntry>& entries() const { return built->entries; }
};

// Caps on one NIFReadEntries buffer, in bytes and in entries; reaching either sets
// SIGNAL_MORE_TO_DO.
constexpr size_t kReadBufferLimit = 64000;
constexpr DWORD kReadEntryLimit = 0xFFFF;

// Null for an unknown handle and for any collection object that is not a Collection.
Collection* collectionOf(Runtime& rt, HCOLLECTION handle) {
  auto it = rt.collections.find(handle);
  return it == rt.collections.end() ? nullptr : dynamic_cast<Collection*>(it->second.get());
}

// One navigator step from a position (0 before the first, n the last).
std::optional<DWORD> step(DWORD pos, WORD navigator, DWORD count) {
  switch (navigator) {
    case NAVIGATE_CURRENT:
      return pos >= 1 && pos <= count ? std::optional<DWORD>(pos) : std::nullopt;
    case NAVIGATE_NEXT:
    case NAVIGATE_NEXT_PEER:
    case NAVIGATE_NEXT_MAIN:
      return pos < count ? std::optional<DWORD>(pos + 1) : std::nullopt;
    case NAVIGATE_PREV:
    case NAVIGATE_PREV_PEER:
    case NAVIGATE_PREV_MAIN:
      return pos > 1 && pos <= count + 1 ? std::optional<DWORD>(pos - 1) : std::nullopt;
    case NAVIGATE_FIRST_PEER:
      return count ? std::optional<DWORD>(1) : std::nullopt;
    case NAVIGATE_LAST_PEER:
      return count ? std::optional<DWORD>(count) : std::nullopt;
    default:
      return std::nullopt;
  }
}

bool knownNavigator(WORD navigator) {
  // From position 1 of 2 every navigator steps except the PREV kinds, which have nothing before
  // position 1, so those are named explicitly.
  return step(1, navigator, 2).has_value() || navigator == NAVIGATE_PREV || navigator == NAVIGATE_PREV_PEER ||
         navigator == NAVIGATE_PREV_MAIN;
}

template <typename T>
void append(std::vector<BYTE>& out, const T& value) {
  auto* p = reinterpret_cast<const BYTE*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// Fields go out in a fixed order, one per mask bit set; `pos` is 1-based. The index position is a
// zero word and two zero bytes, then the position.
std::vector<BYTE> entryBytes(const Collection& c, DWORD pos, DWORD mask) {
  const ViewEntry& e = c.entries()[pos - 1];
  std::vector<BYTE> out;
  if (mask & READ_MASK_NOTEID) append(out, e.id);
  if (mask & READ_MASK_NOTEUNID) append(out, e.unid);
  if (mask & READ_MASK_NOTECLASS) append(out, e.noteClass);
  if (mask & READ_MASK_INDEXPOSITION) {
    append(out, WORD{0});
    append(out, BYTE{0});
    append(out, BYTE{0});
    append(out, pos);
  }
  if (mask & READ_MASK_SUMMARYVALUES) {
    auto values = summaryValues(e.note, c.design.columns);
    out.insert(out.end(), values.begin(), values.end());
  }
  if (mask & READ_MASK_SUMMARY) {
    // The design collection gets a summary table with no column names.
    auto table =
        summaryTable(e.note, c.design.designCollection ? std::vector<std::string>{} : c.design.columns);
    out.insert(out.end(), table.begin(), table.end());
  }
  return out;
}

// Replaces `built` with the entries as they stand now, going through the view cache.
STATUS refresh(Collection& c) { return cachedEntries(*c.viewStore, *c.store, c.design, &c.built); }

// First and count of the entries comparing as asked with the key.
STATUS findKey(const Collection& c, const SortKey& key, bool partial, WORD flags,
               COLLECTIONPOSITION* retPosition, DWORD* retNumMatches) {
  // A partial match compares only the first key.size() characters of text keys (kind 0), so "Ja"
  // equals "Jane"; other kinds compare in full.
  auto cmp = [&](const SortKey& e) {
    if (partial && e.kind == 0 && key.kind == 0) {
      const int r = e.text.compare(0, key.text.size(), key.text);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    return compareKeys(e, key);
  };
  // A find with no direction flag looks for equal keys.
  bool equal = (flags & (FIND_EQUAL | FIND_GREATER_THAN | FIND_LESS_THAN)) == 0 || (flags & FIND_EQUAL);
  // The entries are sorted by key and the comparison keeps that order (a
  // prefix of a sorted text sorts the same way), so the entries below,
  // equal to and above the key are three runs found by halving.
  const std::vector<SortKey>& keys = c.built->keys;
  const auto below =
      std::partition_point(keys.begin(), keys.end(), [&](const SortKey& e) { return cmp(e) < 0; });
  const auto above = std::partition_point(below, keys.end(), [&](const SortKey& e) { return cmp(e) == 0; });
  // With keys a, b, b, c and key b: lessCount 1 and endEqual 3, so there are 2 matches at 2..3,
  // the first greater is 4 and the last less is 1.
  const auto lessCount = static_cast<DWORD>(below - keys.begin());
  const auto endEqual = static_cast<DWORD>(above - keys.begin());
  DWORD matches = endEqual - lessCount;
  const DWORD firstEqual = matches ? lessCount + 1 : 0;
  const DWORD lastEqual = matches ? endEqual : 0;
  const DWORD firstGreater = above != keys.end() ? endEqual + 1 : 0;
  const DWORD lastLess = lessCount;
  DWORD found = 0;
  if (equal && matches) {
    // The last equal entry is returned only when FIND_LAST_EQUAL is set without FIND_FIRST_EQUAL.
    found = (flags & FIND_LAST_EQUAL) && !(flags & FIND_FIRST_EQUAL) ? lastEqual : firstEqual;
  } else if (flags & FIND_GREATER_THAN) {
    found = firstGreater;
    matches = found ? 1 : 0;
  } else if (flags & FIND_LESS_THAN) {
    found = lastLess;
    matches = found ? 1 : 0;
  }
  // Position 0 is never an entry, so 0 here means nothing qualified.
  if (!found) return ERR_NOT_FOUND;
  if (retPosition) {
    *retPosition = COLLECTIONPOSITION{};
    retPosition->Tumbler[0] = found;
  }
  if (retNumMatches) *retNumMatches = matches;
  return NOERROR;
}

}  // namespace

STATUS NIFFindDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* retNoteId) {
  Call call("NIFFindDesignNote");
  // The output is cleared before any check, so every failure leaves it 0.
  if (retNoteId) *retNoteId = 0;
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  if (name == nullptr || retNoteId == nullptr) return ERR_INVALID_ARGUMENT;
  return findDesignNote(*open->store, name, noteClass, retNoteId);
}

STATUS NIFOpenCollection(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewNoteId, WORD /*openFlags*/,
                         DHANDLE /*unreadList*/, HCOLLECTION* retCollection, NOTEHANDLE* retViewNote,
                         UNID* retViewUnid, DHANDLE* retCollapsedList, DHANDLE* retSelectedList) {
  Call call("NIFOpenCollection");
  if (retCollection) *retCollection = 0;
  if (retViewNote) *retViewNote = 0;
  if (retCollapsedList) *retCollapsedList = 0;
  if (retSelectedList) *retSelectedList = 0;
  if (call.failed()) return call.status();
  auto* views = call.rt.find<OpenDatabase>(viewDb);
  auto* data = call.rt.find<OpenDatabase>(dataDb);
  if (views == nullptr || data == nullptr) return ERR_INVALID_HANDLE;
  if (retCollection == nullptr) return ERR_INVALID_ARGUMENT;
  auto collection = std::make_unique<Collection>();
  collection->viewStore = views->store;
  collection->store = data->store;
  // On either failure the new collection is dropped before it gets a handle.
  if (STATUS s = loadViewDesign(*views->store, viewNoteId, &collection->design)) return s;
  if (STATUS s = refresh(*collection)) return s;
  if (retViewUnid) *retViewUnid = collection->design.unid;
  *retCollection = call.rt.addCollection(std::move(collection));
  return NOERROR;
}

STATUS NIFCloseCollection(HCOLLECTION handle) {
  Call call("NIFCloseCollection");
  if (call.failed()) return call.status();
  if (collectionOf(call.rt, handle) == nullptr) return ERR_INVALID_HANDLE;
  // Erasing releases the collection, its shared stores and its snapshot.
  call.rt.collections.erase(handle);
  return NOERROR;
}

STATUS NIFUpdateCollection(HCOLLECTION handle) {
  Call call("NIFUpdateCollection");
  if (call.failed()) return call.status();
  auto* c = collectionOf(call.rt, handle);
  if (c == nullptr) return ERR_INVALID_HANDLE;
  return refresh(*c);
}

STATUS NIFGetCollectionData(HCOLLECTION handle, DHANDLE* retCollectionData) {
  Call call("NIFGetCollectionData");
  if (retCollectionData) *retCollectionData = NULLHANDLE;
  if (call.failed()) return call.status();
  auto* c = collectionOf(call.rt, handle);
  if (c == nullptr) return ERR_INVALID_HANDLE;
  if (retCollectionData == nullptr) return ERR_INVALID_ARGUMENT;
  COLLECTIONDATA data;
  std::vector<NOTEID> distinct;
  // A note may stand in several entries, so documents are counted as distinct note IDs by sorting
  // and removing duplicates.
  for (const auto& e : c->entries()) distinct.push_back(e.id);
  std::sort(distinct.begin(), distinct.end());
  data.DocCount = static_cast<DWORD>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
  data.BTreeDepth = 1;
  // The data is handed back as a Memory handle, to be read with OSLockObject and released with
  // OSMemFree.
  auto memory = std::make_unique<Memory>();
  memory->bytes.resize(sizeof data);
  std::memcpy(memory->bytes.data(), &data, sizeof data);
  *retCollectionData = call.rt.add(std::move(memory));
  return NOERROR;
}

STATUS NIFReadEntries(HCOLLECTION handle, COLLECTIONPOSITION* position, WORD skipNavigator, DWORD skipCount,
                      WORD returnNavigator, DWORD returnCount, DWORD returnMask, DHANDLE* retBuffer,
                      WORD* retBufferLength, DWORD* retNumEntriesSkipped, DWORD* retNumEntriesReturned,
                      WORD* retSignalFlags) {
  Call call("NIFReadEntries");
  if (retBuffer) *retBuffer = NULLHANDLE;
  if (retBufferLength) *retBufferLength = 0;
  if (retNumEntriesSkipped) *retNumEntriesSkipped = 0;
  if (retNumEntriesReturned) *retNumEntriesReturned = 0;
  if (retSignalFlags) *retSignalFlags = 0;
  if (call.failed()) return call.status();
  auto* c = collectionOf(call.rt, handle);
  if (c == nullptr) return ERR_INVALID_HANDLE;
  if (position == nullptr || !knownNavigator(skipNavigator) || !knownNavigator(returnNavigator)) {
    return ERR_INVALID_ARGUMENT;
  }
  auto count = static_cast<DWORD>(c->entries().size());
  // A position beyond the entries is pulled back to count + 1, past the end.
  DWORD pos = std::min(position->Tumbler[0], count + 1);
  DWORD skipped = 0;
  bool pastEnd = false;
  // `skipped` counts only steps that moved; hitting an edge stops skipping and means nothing is
  // returned. From 0 with one NEXT, pos becomes 1.
  for (; skipped < skipCount; ++skipped) {
    auto next = step(pos, skipNavigator, count);
    if (!next) {
      pastEnd = true;
      break;
    }
    pos = *next;
  }
  std::vector<BYTE> buffer;
  DWORD returned = 0;
  bool more = false;
  // With no skip the start must already be an entry, so position 0 with skipCount 0 returns
  // nothing.
  if (!pastEnd && pos >= 1 && pos <= count) {
    DWORD current = pos;
    while (returned < returnCount) {
      auto bytes = entryBytes(*c, current, returnMask);
      // Checked before appending, so an entry that would overflow is left for the next call, which
      // resumes from the returned position.
      if (returned == kReadEntryLimit || buffer.size() + bytes.size() > kReadBufferLimit) {
        more = true;
        break;
      }
      buffer.insert(buffer.end(), bytes.begin(), bytes.end());
      ++returned;
      // Tracks the last entry returned, so the updated position lets the next call carry on from
      // it.
      pos = current;
      // Stepping with NAVIGATE_CURRENT would return the same entry over and over; another value is
      // passed in its place, which step treats by its default case.
      auto next = step(current, returnNavigator == NAVIGATE_CURRENT ? WORD{0xFFFF} : returnNavigator, count);
      if (!next) break;
      current = *next;
    }
  }
  *position = COLLECTIONPOSITION{};
  // Only the first tumbler level is kept; the rest of the position is cleared.
  position->Tumbler[0] = pos;
  if (retNumEntriesSkipped) *retNumEntriesSkipped = skipped;
  if (retNumEntriesReturned) *retNumEntriesReturned = returned;
  if (retSignalFlags && more) *retSignalFlags = SIGNAL_MORE_TO_DO;
  // No buffer handle is made when nothing was read; the length fits a WORD because the buffer
  // stays within 64000 bytes.
  if (!buffer.empty() && retBuffer) {
    auto memory = std::make_unique<Memory>();
    memory->bytes = std::move(buffer);
    if (retBufferLength) *retBufferLength = static_cast<WORD>(memory->bytes.size());
    *retBuffer = call.rt.add(std::move(memory));
  }
  return NOERROR;
}

STATUS NIFFindByName(HCOLLECTION handle, const char* name, WORD findFlags, COLLECTIONPOSITION* retPosition,
                     DWORD* retNumMatches) {
  Call call("NIFFindByName");
  if (call.failed()) return call.status();
  auto* c = collectionOf(call.rt, handle);
  if (c == nullptr) return ERR_INVALID_HANDLE;
  if (name == nullptr) return ERR_INVALID_ARGUMENT;
  return findKey(*c, textKey(name), (findFlags & FIND_PARTIAL) != 0, findFlags, retPosition, retNumMatches);
}

STATUS NIFFindByKey(HCOLLECTION handle, const void* keyBuffer, WORD findFlags,
                    COLLECTIONPOSITION* retPosition, DWORD* retNumMatches) {
  Call call("NIFFindByKey");
  if (call.failed()) return call.status();
  auto* c = collectionOf(call.rt, handle);
  if (c == nullptr) return ERR_INVALID_HANDLE;
  if (keyBuffer == nullptr) return ERR_INVALID_ARGUMENT;
  auto* key = static_cast<const BYTE*>(keyBuffer);
  // Layout read here: total length, item count, then a name length and a value length word for
  // each item; the first item's name follows the 4-byte header and the words of all the items, and
  // its value follows the name. With one item and an empty name the value starts at byte 8.
  WORD length = readWord(key);
  WORD items = readWord(key + 2);
  if (items < 1 || length < 8) return ERR_INVALID_ARGUMENT;
  WORD nameLength = readWord(key + 4);
  WORD valueLength = readWord(key + 6);
  size_t valueAt = 4 + 4u * items + nameLength;
  if (valueLength < 2 || valueAt + valueLength > length) return ERR_INVALID_ARGUMENT;
  std::vector<BYTE> value(key + valueAt, key + valueAt + valueLength);
  SortKey wanted;
  // The first value of the first item is tried as a number, then as text; a number becomes a
  // kind-1 key.
  if (auto numbers = numberEntries(value); numbers && !numbers->empty()) {
    wanted.kind = 1;
    wanted.number = numbers->front();
  } else if (auto texts = textEntries(value); texts && !texts->empty()) {
    wanted = textKey(texts->front());
  } else {
    return ERR_ITEM_DATATYPE;
  }
  return findKey(*c, wanted, (findFlags & FIND_PARTIAL) != 0, findFlags, retPosition, retNumMatches);
}

namespace {

STATUS folderChange(const char* callName, DBHANDLE dataDb, DBHANDLE folderDb, NOTEID folderNoteId,
                    DHANDLE table, bool add) {
  Call call(callName);
  if (call.failed()) return call.status();
  auto* data = call.rt.find<OpenDatabase>(dataDb);
  auto* folders = call.rt.find<OpenDatabase>(folderDb);
  auto* ids = call.rt.find<IdTable>(table);
  if (data == nullptr || folders == nullptr || ids == nullptr) return ERR_INVALID_HANDLE;
  // Folder and data handles must refer to the same store.
  if (data->store != folders->store) return ERR_INVALID_ARGUMENT;  // folders hold their own documents
  ViewDesign design;
  if (STATUS s = loadViewDesign(*folders->store, folderNoteId, &design)) return s;
  if (!design.folder) return ERR_INVALID_ARGUMENT;
  // The table's IDs go to the store in ascending order.
  std::vector<NOTEID> list(ids->ids.begin(), ids->ids.end());
  return add ? data->store->folderAdd(folderNoteId, list) : data->store->folderRemove(folderNoteId, list);
}

}  // namespace

STATUS FolderDocAdd(DBHANDLE dataDb, DBHANDLE folderDb, NOTEID folderNoteId, DHANDLE table, DWORD /*flags*/) {
  return folderChange("FolderDocAdd", dataDb, folderDb, folderNoteId, table, true);
}

STATUS FolderDocRemove(DBHANDLE dataDb, DBHANDLE folderDb, NOTEID folderNoteId, DHANDLE table,
                       DWORD /*flags*/) {
  return folderChange("FolderDocRemove", dataDb, folderDb, folderNoteId, table, false);
}

STATUS FolderDocCount(DBHANDLE dataDb, DBHANDLE /*folderDb*/, NOTEID folderNoteId, DWORD /*flags*/,
                      DWORD* retCount) {
  Call call("FolderDocCount");
  if (call.failed()) return call.status();
  auto* data = call.rt.find<OpenDatabase>(dataDb);
  if (data == nullptr) return ERR_INVALID_HANDLE;
  std::vector<NOTEID> ids;
  // Counts straight from the data store; the folder handle is not used.
  if (STATUS s = data->store->folderContents(folderNoteId, &ids)) return s;
  if (retCount) *retCount = static_cast<DWORD>(ids.size());
  return NOERROR;
}

}  // namespace notes
