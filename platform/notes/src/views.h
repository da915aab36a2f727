// View and folder designs, and the sorted entries of their collections.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace notes::detail {

struct ViewDesign {
  NOTEID id = 0;
  UNID unid{};
  bool designCollection = false;  // every design note
  bool folder = false;
  bool multiple = false;  // one entry per value of the sorted column
  std::optional<std::string> selection;
  std::vector<std::string> columns;
};

struct SortKey {
  int kind = 0;  // 0 text, 1 number, 2 time
  std::string text;
  double number = 0;
  long long time = 0;
};
int compareKeys(const SortKey& a, const SortKey& b);
SortKey textKey(std::string_view text);

struct ViewEntry {
  NOTEID id = 0;
  UNID unid{};
  WORD noteClass = 0;
  SortKey key;
  NoteData note;  // the items the collection hands out
};

// The parts of a "$TITLE" ("Title|alias|alias").
std::vector<std::string> titleParts(std::string_view title);
// The design note of that title or alias among the given classes;
// ERR_NOT_FOUND when there is none.
STATUS findDesignNote(Store& store, std::string_view name, WORD classMask, NOTEID* out);
STATUS loadViewDesign(Store& store, NOTEID viewId, ViewDesign* out);
// The entries of a view over the data database, sorted.
STATUS buildEntries(Store& dataStore, const ViewDesign& design, std::vector<ViewEntry>* out);

// Sorted entries as built for both stores' versions.
struct ViewCacheEntry {
  std::uint64_t viewVersion = 0;
  std::uint64_t dataVersion = 0;
  std::vector<ViewEntry> entries;
  std::vector<SortKey> keys;  // the entries' keys side by side: lookups halve these
};
// The entries of the view, built again only when the view's or the data's
// database changed since they were last built; collections open on the same
// view share them.
STATUS cachedEntries(Store& viewStore, Store& dataStore, const ViewDesign& design,
                     std::shared_ptr<const ViewCacheEntry>* out);

}  // namespace notes::detail
