/*
 * Turns view and folder design notes into sorted entry lists. findDesignNote finds a design note
 * by its title or an alias, and loadViewDesign reads its flags, selection formula and column
 * names. buildEntries lists the notes for that design and filters them by the selection. It keys
 * each note by its first column and keeps only the items the columns name, then stable-sorts.
 * cachedEntries keeps the result in the data store's cache and rebuilds it only when either
 * store's version has moved.
 */
#include "views.h"

#include <algorithm>
#include <cstring>

#include "formula.h"
#include "item_values.h"
#include "notes/errors.h"
#include "notes/nif.h"
#include "notes/nsfitem.h"
#include "state.h"

namespace notes::detail {
namespace {

// The first item whose name matches by sameName, in item order; nullptr when there is none.
const Item* itemNamed(const NoteData& note, std::string_view name) {
  for (const auto& item : note.items) {
    if (sameName(item.name, name)) return &item;
  }
  return nullptr;
}

std::string textOf(const NoteData& note, std::string_view name) {
  const Item* item = itemNamed(note, name);
  if (item == nullptr) return {};
  TextEntryView texts;
  // Empty when the item is missing, is not text, or holds no entries.
  return texts.read(item->value) && !texts.empty() ? std::string(texts[0]) : std::string{};
}

// The sort keys of an item's values (one per value), or one empty text key.
std::vector<SortKey> keysOf(const NoteData& note, const std::string& column) {
  // An empty column name finds no item, so the note gets the single empty text key from below.
  const Item* item = column.empty() ? nullptr : itemNamed(note, column);
  std::vector<SortKey> keys;
  if (item != nullptr) {
    if (TextEntryView texts; texts.read(item->value)) {
      keys.reserve(texts.size());
      for (size_t i = 0; i < texts.size(); ++i) keys.push_back(textKey(texts[i]));
    } else if (auto numbers = numberEntries(item->value)) {
      for (double d : *numbers) {
        SortKey k;
        k.kind = 1;
        k.number = d;
        keys.push_back(k);
      }
    } else {
      std::vector<TIMEDATE> singles;
      std::vector<TIMEDATE_PAIR> pairs;
      // Only single times become keys; a value holding only ranges leaves keys empty.
      if (timeEntries(item->value, &singles, &pairs)) {
        for (const auto& t : singles) {
          SortKey k;
          k.kind = 2;
          k.time = Store::timeKey(t);
          keys.push_back(k);
        }
      }
    }
  }
  // At least one key per note: buildEntries relies on it for resize(1) and out->back().
  if (keys.empty()) keys.push_back(SortKey{});
  return keys;
}

}  // namespace

SortKey textKey(std::string_view text) {
  SortKey k;
  // Case folds only in ASCII, so "Memo" and "memo" give equal keys.
  k.text = lowerAscii(text);
  return k;
}

int compareKeys(const SortKey& a, const SortKey& b) {
  // Numbers and times sort before texts, as in the client's collation.
  auto rank = [](int kind) { return kind == 0 ? 2 : kind - 1; };
  if (a.kind != b.kind) return rank(a.kind) < rank(b.kind) ? -1 : 1;
  switch (a.kind) {
    case 1:
      return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    case 2:
      return a.time < b.time ? -1 : (a.time > b.time ? 1 : 0);
    default:
      return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
  }
}

std::vector<std::string> titleParts(std::string_view title) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    auto bar = title.find('|', start);
    parts.emplace_back(
        title.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    // Splitting on '|': "A||B" gives "A", "", "B", and an empty title gives one empty part.
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return parts;
}

STATUS findDesignNote(Store& store, std::string_view name, WORD classMask, NOTEID* out) {
  *out = 0;
  std::vector<NOTEID> ids;
  // The document class is masked out, so only design notes are listed.
  if (STATUS s = store.allNotes(static_cast<WORD>(classMask & ~NOTE_CLASS_DOCUMENT), true, &ids)) return s;
  for (NOTEID id : ids) {
    NoteData note;
    bool deleted = false;
    // A note that fails to load ends the whole search with its status instead of being skipped.
    if (STATUS s = store.loadListed(id, &note, &deleted)) return s;
    if (deleted) continue;
    for (const auto& part : titleParts(textOf(note, "$TITLE"))) {
      // Empty parts are skipped, so an empty alias never matches; the first listed note with a
      // match wins.
      if (!part.empty() && sameName(part, name)) {
        *out = id;
        return NOERROR;
      }
    }
  }
  return ERR_NOT_FOUND;
}

STATUS loadViewDesign(Store& store, NOTEID viewId, ViewDesign* out) {
  *out = ViewDesign{};
  out->id = viewId;
  // This special id stands for the design collection itself, which has no note to load.
  if (viewId == (NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN)) {
    out->designCollection = true;
    return NOERROR;
  }
  NoteData note;
  bool deleted = false;
  if (STATUS s = store.load(viewId, &note, &deleted)) return s;
  if (deleted) return ERR_NOTE_DELETED;
  if (!(note.noteClass & NOTE_CLASS_VIEW)) return ERR_INVALID_ARGUMENT;
  out->unid = UNID{note.oid.File, note.oid.Note};
  out->folder = textOf(note, "$Flags").find('F') != std::string::npos;
  out->multiple = textOf(note, "$ViewFlags").find('M') != std::string::npos;
  if (const Item* selection = itemNamed(note, "$SelectionFormula")) {
    auto texts = textEntries(selection->value);
    // The optional is set whenever the item exists, even to an empty string when it holds no text.
    out->selection = texts && !texts->empty() ? texts->front() : std::string{};
  }
  if (const Item* columns = itemNamed(note, "$Columns")) {
    if (auto texts = textEntries(columns->value)) out->columns = *texts;
  }
  return NOERROR;
}

STATUS buildEntries(Store& dataStore, const ViewDesign& design, std::vector<ViewEntry>* out) {
  out->clear();
  std::vector<NOTEID> ids;
  std::optional<Formula> selection;
  STATUS listed = NOERROR;
  // The selection formula is compiled only for plain views; folders and the design collection
  // ignore it.
  if (design.designCollection) {
    listed = dataStore.allNotes(static_cast<WORD>(NOTE_CLASS_ALL & ~NOTE_CLASS_DOCUMENT), false, &ids);
  } else if (design.folder) {
    listed = dataStore.folderContents(design.id, &ids);
  } else {
    listed = dataStore.allNotes(NOTE_CLASS_DOCUMENT, false, &ids);
    if (design.selection) {
      selection = Formula::compile(*design.selection, nullptr);
      // A compile failure is reported before any failure of the listing.
      if (!selection) return ERR_FORMULA_COMPILATION;
    }
  }
  if (listed != NOERROR) return listed;
  std::string sortColumn = design.columns.empty() ? std::string{} : design.columns.front();
  for (NOTEID id : ids) {
    NoteData note;
    bool deleted = false;
    if (STATUS s = dataStore.loadListed(id, &note, &deleted)) return s;
    if (deleted) continue;
    if (selection && !selection->matches(note)) continue;
    auto keys = keysOf(note, sortColumn);
    // Keeps the key of the first value; keysOf never returns an empty list.
    if (!design.multiple) keys.resize(1);
    NoteData kept;
    kept.id = id;
    kept.oid = note.oid;
    kept.noteClass = note.noteClass;
    // The note read is let go after this: its items are moved, not copied.
    for (auto& item : note.items) {
      // With no columns every summary item is kept; otherwise only the items a column names.
      bool wanted = design.columns.empty() ? (item.flags & ITEM_SUMMARY) != 0 : false;
      for (const auto& c : design.columns) wanted = wanted || sameName(c, item.name);
      if (wanted) kept.items.push_back(std::move(item));
    }
    const size_t first = out->size();
    for (auto& key : keys) {
      ViewEntry entry;
      entry.id = id;
      // The oid is still intact after the items were moved out of the note.
      entry.unid = UNID{note.oid.File, note.oid.Note};
      entry.noteClass = note.noteClass;
      entry.key = std::move(key);
      out->push_back(std::move(entry));
    }
    // Every entry of the note hands out its kept items (there is at least
    // one): the last takes them, the others copy them.
    for (size_t k = first; k + 1 < out->size(); ++k) (*out)[k].note = kept;
    out->back().note = std::move(kept);
  }
  // The stable sort keeps listing order among equal keys.
  std::stable_sort(out->begin(), out->end(),
                   [](const ViewEntry& a, const ViewEntry& b) { return compareKeys(a.key, b.key) < 0; });
  return NOERROR;
}

STATUS cachedEntries(Store& viewStore, Store& dataStore, const ViewDesign& design,
                     std::shared_ptr<const ViewCacheEntry>* out) {
  const std::uint64_t viewVersion = viewStore.version();
  // When one store serves both roles, its version is read only once.
  const std::uint64_t dataVersion = &viewStore == &dataStore ? viewVersion : dataStore.version();
  // The view store's serial is part of the key, so views of different stores over one data store
  // get separate slots.
  auto& slot = dataStore.viewCache()[{viewStore.serial(), design.id}];
  if (slot && slot->viewVersion == viewVersion && slot->dataVersion == dataVersion) {
    *out = slot;
    return NOERROR;
  }
  auto fresh = std::make_shared<ViewCacheEntry>();
  if (STATUS s = buildEntries(dataStore, design, &fresh->entries)) {
    // A failed build drops the old entries, so the next call builds again instead of handing out
    // stale ones.
    slot.reset();
    return s;
  }
  fresh->keys.reserve(fresh->entries.size());
  for (const ViewEntry& entry : fresh->entries) fresh->keys.push_back(entry.key);
  fresh->viewVersion = viewVersion;
  fresh->dataVersion = dataVersion;
  // Callers still holding an older entry keep it alive; the slot now points to the new one.
  slot = fresh;
  *out = std::move(fresh);
  return NOERROR;
}

}  // namespace notes::detail
