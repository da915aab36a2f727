// Formula compile, database search and summary buffers.
#include <cstdio>
#include <cstring>

#include "formula.h"
#include "item_values.h"
#include "notes/nsfitem.h"
#include "notes/nsfsearch.h"
#include "notes/timedate.h"
#include "state.h"
#include "summary.h"

namespace notes {

using namespace detail;

namespace {

// The prefix stored ahead of the formula text in a compiled-formula memory object. Every use takes
// sizeof, so the terminating NUL counts, making 11 bytes. NSFSearch checks all of them before it
// takes a handle as a formula.
constexpr char kFormulaMagic[] = "QVFORMULA1";

// Returns the first item whose name matches without regard to ASCII case, or null. Later items of
// the same name are never reached.
const Item* firstOf(const NoteData& note, const std::string& name) {
  for (const auto& item : note.items) {
    if (sameName(item.name, name)) return &item;
  }
  return nullptr;
}

// With no columns, this takes the note's summary-flagged items in note order, each name once, the
// first occurrence winning. With columns, it takes the first item for each column in column order
// and skips columns the note lacks. The result can then be shorter than columns, and can repeat an
// item when two columns name it.
std::vector<const Item*> chosenItems(const NoteData& note, const std::vector<std::string>& columns) {
  std::vector<const Item*> chosen;
  if (columns.empty()) {
    for (const auto& item : note.items) {
      if (!(item.flags & ITEM_SUMMARY)) continue;
      bool seen = false;
      for (const Item* c : chosen) seen = seen || sameName(c->name, item.name);
      if (!seen) chosen.push_back(&item);
    }
  } else {
    for (const auto& column : columns) {
      if (const Item* item = firstOf(note, column)) chosen.push_back(item);
    }
  }
  return chosen;
}

}  // namespace

namespace detail {

// Writes a length word and a count word, then a name-length and value-length word per item, then
// each name followed by its value. For each item, total counts sizeof(ITEM) for those two length
// words.
std::vector<BYTE> summaryTable(const NoteData& note, const std::vector<std::string>& columns) {
  std::vector<const Item*> items;
  size_t total = sizeof(ITEM_TABLE);
  for (const Item* item : chosenItems(note, columns)) {
    size_t need = sizeof(ITEM) + item->name.size() + item->value.size();
    // An item that would push the total past 65535, or whose value alone is longer than that, is
    // skipped rather than cut short. Smaller items after it may still fit: with 65000 taken, an
    // item needing 600 is left out, while a later one needing 100 is kept.
    if (total + need > 0xFFFF || item->value.size() > 0xFFFF) continue;
    total += need;
    items.push_back(item);
  }
  std::vector<BYTE> out;
  // Both values were bounded above, so the WORD casts cannot wrap.
  writeWord(out, static_cast<WORD>(total));
  writeWord(out, static_cast<WORD>(items.size()));
  for (const Item* item : items) {
    writeWord(out, static_cast<WORD>(item->name.size()));
    writeWord(out, static_cast<WORD>(item->value.size()));
  }
  for (const Item* item : items) {
    out.insert(out.end(), item->name.begin(), item->name.end());
    out.insert(out.end(), item->value.begin(), item->value.end());
  }
  return out;
}

// Uses the same header as summaryTable but is positional: there are no names, just one
// value-length word per column, so a reader goes by column index. total starts at 4 for the two
// header words, and each column adds 2 for its length word.
std::vector<BYTE> summaryValues(const NoteData& note, const std::vector<std::string>& columns) {
  // One value per column, empty when the note lacks the item.
  std::vector<std::vector<BYTE>> values;
  size_t total = 4;
  for (const auto& column : columns) {
    const Item* item = firstOf(note, column);
    std::vector<BYTE> value =
        item ? std::vector<BYTE>(item->value.begin(), item->value.end()) : std::vector<BYTE>{};
    // A value that would take the total past 65535 is emptied, not dropped, so later columns keep
    // their places. At total 65500, a 100-byte value becomes empty and total becomes 65502.
    if (total + 2 + value.size() > 0xFFFF) value.clear();
    total += 2 + value.size();
    values.push_back(std::move(value));
  }
  std::vector<BYTE> out;
  writeWord(out, static_cast<WORD>(total));
  writeWord(out, static_cast<WORD>(values.size()));
  for (const auto& v : values) writeWord(out, static_cast<WORD>(v.size()));
  for (const auto& v : values) out.insert(out.end(), v.begin(), v.end());
  return out;
}

}  // namespace detail

STATUS NSFFormulaCompile(const char* /*formulaName*/, WORD /*formulaNameLength*/, const char* formulaText,
                         WORD formulaTextLength, DHANDLE* rethFormula, WORD* retFormulaLength,
                         STATUS* retCompileError, WORD* retCompileErrorLine, WORD* retCompileErrorColumn,
                         WORD* retCompileErrorOffset, WORD* retCompileErrorLength) {
  Call call("NSFFormulaCompile");
  // Cleared before the gate check, so a non-null rethFormula reads NULLHANDLE on every failure
  // path.
  if (rethFormula) *rethFormula = NULLHANDLE;
  if (call.failed()) return call.status();
  if (rethFormula == nullptr || formulaText == nullptr) return ERR_INVALID_ARGUMENT;
  // A nonzero length bounds the text and stops at any earlier NUL; zero means the text is
  // NUL-terminated.
  std::string_view text(
      formulaText, formulaTextLength ? strnlen(formulaText, formulaTextLength) : std::strlen(formulaText));
  FormulaError error;
  // Compiles here only to validate and to report where an error lies. The result is not kept:
  // NSFSearch compiles the stored text again.
  if (!Formula::compile(text, &error)) {
    if (retCompileError) *retCompileError = error.code;
    if (retCompileErrorLine) *retCompileErrorLine = error.line;
    if (retCompileErrorColumn) *retCompileErrorColumn = error.column;
    if (retCompileErrorOffset) *retCompileErrorOffset = error.offset;
    if (retCompileErrorLength) *retCompileErrorLength = error.length;
    return ERR_FORMULA_COMPILATION;
  }
  if (retCompileError) *retCompileError = NOERROR;
  auto memory = std::make_unique<Memory>();
  // The bytes are the prefix, NUL included, followed by the raw text with no NUL after it. Five
  // characters of text give 16 bytes.
  std::string payload = std::string(kFormulaMagic, sizeof kFormulaMagic) + std::string(text);
  memory->bytes.assign(payload.begin(), payload.end());
  // Only the reported length is clamped to 65535; the memory object keeps every byte.
  if (retFormulaLength) *retFormulaLength = static_cast<WORD>(std::min<size_t>(memory->bytes.size(), 0xFFFF));
  *rethFormula = call.rt.add(std::move(memory));
  return NOERROR;
}

STATUS NSFSearch(DBHANDLE db, DHANDLE formula, const char* /*viewTitle*/, WORD searchFlags,
                 WORD noteClassMask, const TIMEDATE* since, NSFSEARCHPROC action, void* context,
                 TIMEDATE* retUntil) {
  Call call("NSFSearch");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  if (action == nullptr) return ERR_INVALID_ARGUMENT;
  std::optional<Formula> selection;
  if (formula != NULLHANDLE) {
    auto* memory = call.rt.find<Memory>(formula);
    // A handle that is not a memory object, is shorter than the prefix, or does not start with it
    // is refused as invalid. The text after the prefix is compiled anew on every search.
    if (memory == nullptr || memory->bytes.size() < sizeof kFormulaMagic ||
        std::memcmp(memory->bytes.data(), kFormulaMagic, sizeof kFormulaMagic) != 0) {
      return ERR_INVALID_HANDLE;
    }
    std::string_view text(reinterpret_cast<const char*>(memory->bytes.data()) + sizeof kFormulaMagic,
                          memory->bytes.size() - sizeof kFormulaMagic);
    selection = Formula::compile(text, nullptr);
    if (!selection) return ERR_FORMULA_COMPILATION;
  }
  // The shared_ptr keeps the store alive for the whole search, whatever happens to the database
  // handle meanwhile.
  std::shared_ptr<Store> store = open->store;
  // The search reads one snapshot of the file, its locks taken once rather
  // than for every note; an update made by the callback ends it.
  HeldReads snapshot(*store);
  // A since-time of ALLDAY/ANYDAY or all zeros sets no limit, so every note in the class mask is
  // listed.
  bool limited = since != nullptr && !(since->Innards[0] == ALLDAY && since->Innards[1] == ANYDAY) &&
                 !(since->Innards[0] == 0 && since->Innards[1] == 0);
  TIMEDATE until;
  // Read before the notes are listed and handed back even if the search then fails.
  if (STATUS s = store->lastModified(&until)) return s;
  if (retUntil) *retUntil = until;
  // With a since-time only the notes changed since are read, through the
  // store's modification index.
  std::vector<NOTEID> ids;
  if (STATUS s = limited ? store->liveNotesModifiedSince(noteClassMask, Store::timeKey(*since), &ids)
                         : store->allNotes(noteClassMask, false, &ids)) {
    return s;
  }
  // A whole search with a formula first reads every note's header with only
  // the items the formula tests, in one pass (as a summary index answers it),
  // and reads a note whole only when its summary is asked for. Once the
  // callback writes, the rest is read note by note as it now stands; a note
  // the pass cannot read is met again that way, so it ends the search where
  // it would have.
  std::vector<NoteData> selected;
  std::vector<bool> selectedDeleted;
  // Set only for an unlimited search with a formula whose one-pass load succeeded; a failed pass
  // is no error, and the loop reads note by note. selected and selectedDeleted run parallel to
  // ids.
  const bool passed =
      selection && !limited &&
      store->loadSelected(ids, selection->itemNames(), &selected, &selectedDeleted) == NOERROR;
  // The store's change count at the start. Any write by the callback moves it, and every later
  // note is then loaded afresh.
  const std::uint64_t writes = store->localChanges();
  for (size_t k = 0; k < ids.size(); ++k) {
    const NOTEID id = ids[k];
    NoteData loaded;
    const NoteData* found = &loaded;
    bool whole = true;
    bool deleted = false;
    if (passed && store->localChanges() == writes) {
      found = &selected[k];
      deleted = selectedDeleted[k];
      whole = false;
    } else if (STATUS s = store->loadListed(id, &loaded, &deleted)) {
      // A note that cannot be read ends the search: the caller must not take
      // the notes seen so far for all of them.
      return s;
    }
    if (deleted) continue;
    // The modified time is checked again on the loaded note, so a note changed exactly at since is
    // not reported, only strictly later ones.
    if (limited && Store::timeKey(found->modified) <= Store::timeKey(*since)) continue;
    if (selection && !selection->matches(*found)) continue;
    // A note from the one-pass load holds only the formula's items, so it is reloaded whole when a
    // summary is wanted. A failure there ends the search.
    if (!whole && (searchFlags & SEARCH_SUMMARY)) {
      if (STATUS s = store->loadListed(id, &loaded, &deleted)) return s;
      found = &loaded;
    }
    const NoteData& note = *found;
    SEARCH_MATCH match;
    match.ID.File = note.oid.File;
    match.ID.Note = note.oid.Note;
    match.ID.NoteID = id;
    match.OriginatorID = note.oid;
    match.NoteClass = note.noteClass;
    match.SERetFlags = SE_FMATCH;
    std::vector<BYTE> summary =
        (searchFlags & SEARCH_SUMMARY) ? summaryTable(note) : std::vector<BYTE>{4, 0, 0, 0};
    match.SummaryLength = static_cast<WORD>(summary.size());
    // The summary vector is rebuilt for each note and freed after the call, so the callback must
    // copy anything it keeps.
    STATUS s = action(context, &match, reinterpret_cast<ITEM_TABLE*>(summary.data()));
    // Any status other than NOERROR from the callback stops the search and is returned as it
    // stands.
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

// Walks the layout summaryTable writes. Each value begins with a 2-byte data type, which is
// returned on its own; the value pointer and length leave it out. FALSE comes back for null input,
// any entry running past the stated length, or no match.
BOOL NSFLocateSummaryValue(const void* summaryBuffer, const char* itemName, const void** retValue,
                           WORD* retValueLength, WORD* retDataType) {
  if (summaryBuffer == nullptr || itemName == nullptr) return FALSE;
  auto* base = static_cast<const BYTE*>(summaryBuffer);
  WORD length = readWord(base);
  WORD count = readWord(base + 2);
  // With count 3, headers is 16, and the first name starts at offset 16.
  size_t headers = 4 + 4u * count;
  if (length < headers) return FALSE;
  size_t pos = headers;
  for (WORD i = 0; i < count; ++i) {
    WORD nameLength = readWord(base + 4 + std::size_t{4} * i);
    WORD valueLength = readWord(base + 6 + std::size_t{4} * i);
    if (pos + nameLength + valueLength > length) return FALSE;
    std::string_view name(reinterpret_cast<const char*>(base + pos), nameLength);
    // An item whose value is shorter than the type word is passed over, and the scan goes on to
    // any later item of the same name.
    if (sameName(name, itemName) && valueLength >= 2) {
      if (retDataType) *retDataType = readWord(base + pos + nameLength);
      if (retValue) *retValue = base + pos + nameLength + 2;
      if (retValueLength) *retValueLength = static_cast<WORD>(valueLength - 2);
      return TRUE;
    }
    pos += nameLength + valueLength;
  }
  return FALSE;
}

BOOL NSFGetSummaryValue(const void* summaryBuffer, const char* itemName, char* buffer, WORD bufferLength) {
  // Emptied first, so every FALSE return leaves an empty string.
  if (buffer && bufferLength) buffer[0] = '\0';
  const void* data = nullptr;
  WORD length = 0, type = 0;
  if (!NSFLocateSummaryValue(summaryBuffer, itemName, &data, &length, &type)) return FALSE;
  std::vector<BYTE> value;
  // The type word is put back ahead of the bytes, because textEntries and numberEntries read the
  // typed form.
  writeWord(value, type);
  value.insert(value.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + length);
  std::string text;
  // Only the first entry of a text or number list is returned; any other type gives FALSE.
  if (auto texts = textEntries(value); texts && !texts->empty()) {
    text = texts->front();
  } else if (auto numbers = numberEntries(value); numbers && !numbers->empty()) {
    char number[40];
    (void)std::snprintf(number, sizeof number, "%.15g", numbers->front());
    text = number;
  } else {
    return FALSE;
  }
  copyOut(text, buffer, bufferLength);
  return TRUE;
}

}  // namespace notes
