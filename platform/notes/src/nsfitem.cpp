// Items of open notes.
#include "notes/nsfitem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "item_values.h"
#include "notes/timedate.h"
#include "state.h"

namespace notes {

using namespace detail;

namespace {

using Items = std::vector<Item>;

Items::iterator findItem(Items& items, std::string_view name) {
  // Returns the first item in note order whose name matches by sameName, or end() when none does.
  return std::find_if(items.begin(), items.end(), [&](const Item& i) { return sameName(i.name, name); });
}

// Drops every item of the name after `first` (the first of them) and the
// value handles of all of them.
void dropLaterItems(Runtime& rt, Items& items, Items::iterator first, std::string_view name) {
  for (auto i = first; i != items.end(); ++i) {
    if (sameName(i->name, name)) rt.dropItemHandle(*i);
  }
  // remove_if starts after `first`, so the first item of the name keeps its place in the note.
  items.erase(std::remove_if(first + 1, items.end(), [&](const Item& i) { return sameName(i.name, name); }),
              items.end());
}

// Replaces every item of the name by the value of `type` and `size` bytes
// from `data`, at the place of the first one. The bytes may lie in an item
// of this note (a block the caller locked): they are copied before any item
// moves or goes.
void setItem(Runtime& rt, OpenNote& note, std::string_view name, WORD type, const void* data, size_t size,
             WORD flags) {
  auto& items = note.data.items;
  auto first = findItem(items, name);
  // A name that is new is added at the end of the note with the given flags.
  if (first == items.end()) {
    Item item;
    item.name = name;
    item.flags = flags;
    item.value.assign(type, data, size);
    items.push_back(std::move(item));
    return;
  }
  // Written into the item it replaces: a short value needs no allocation.
  first->name = name;  // as the caller spells it
  // Replaces the old flags entirely; none of the old item's flags survive.
  first->flags = flags;
  first->value.assign(type, data, size);
  // This runs after the assign, so bytes that lie in a later item of the name are copied before
  // that item is erased.
  dropLaterItems(rt, items, first, name);
}

// As above for a whole value (type word first).
void setItem(Runtime& rt, OpenNote& note, std::string_view name, const std::vector<BYTE>& value, WORD flags) {
  // The value must hold at least its 2-byte type word; the rest is the data.
  setItem(rt, note, name, readWord(value.data()), value.data() + 2, value.size() - 2, flags);
}

// The item and the note behind an item block.
Item* itemOfBlock(Runtime& rt, BLOCKID block, OpenNote** owner = nullptr) {
  // The block's pool is a value handle that records its note. The note's items are then searched
  // for the item holding that handle. Null comes back if the handle, the note or the item is gone,
  // and `owner` is set only on success.
  auto* value = rt.find<ItemValue>(block.pool);
  if (value == nullptr) return nullptr;
  auto* note = rt.find<OpenNote>(value->note);
  if (note == nullptr) return nullptr;
  for (auto& item : note->data.items) {
    if (item.handle == block.pool) {
      if (owner) *owner = note;
      return &item;
    }
  }
  return nullptr;
}

void reportItem(Runtime& rt, NOTEHANDLE handle, Item& item, BLOCKID* retItem, WORD* retType,
                BLOCKID* retValue, DWORD* retValueLength) {
  // A value handle is made only for a caller that takes one: most ask for
  // the type alone.
  if (retItem != nullptr || retValue != nullptr) {
    const DHANDLE h = rt.itemHandle(handle, item);
    if (retItem) *retItem = BLOCKID{h, 0};
    // Item and value get the same handle with offset 0; they differ only in how callers use them.
    if (retValue) *retValue = BLOCKID{h, 0};
  }
  if (retType) *retType = item.type();
  // The length reported is the size of the stored value bytes.
  if (retValueLength) *retValueLength = static_cast<DWORD>(item.value.size());
}

std::string formatTime(const TIMEDATE& t) {
  // The wildcard time (ALLDAY with ANYDAY) prints as empty text.
  if (t.Innards[0] == ALLDAY && t.Innards[1] == ANYDAY) return "";
  TIME time;
  time.GM = t;
  OSCurrentTimeZone(&time.zone, &time.dst);
  char text[64];
  // A date-only value passes the low 22 bits of Innards[1] to julianToDate and prints mm/dd/yyyy;
  // no time zone applies.
  if (t.Innards[0] == ALLDAY) {
    int y, m, d;
    julianToDate(t.Innards[1] & 0x3FFFFF, &y, &m, &d);
    (void)std::snprintf(text, sizeof text, "%02d/%02d/%04d", m, d, y);
  } else if (TimeGMToLocal(&time)) {
    return "";
  } else {
    (void)std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", time.month, time.day, time.year,
                        time.hour, time.minute, time.second);
  }
  return text;
}

std::string formatNumber(double d) {
  char text[64];
  (void)std::snprintf(text, sizeof text, "%.15g", d);
  return text;
}

std::string itemAsText(const Item& item, char separator) {
  std::string sep(1, separator);
  auto join = [&](const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
  };
  // Unreadable or unknown values yield empty text.
  switch (item.type()) {
    case TYPE_TEXT:
    case TYPE_TEXT_LIST:
      // List entries are joined with the separator, and a list that fails to read joins as empty.
      return join(textEntries(item.value).value_or(std::vector<std::string>{}));
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE: {
      std::vector<std::string> parts;
      for (double d : numberEntries(item.value).value_or(std::vector<double>{}))
        parts.push_back(formatNumber(d));
      return join(parts);
    }
    case TYPE_TIME:
    case TYPE_TIME_RANGE: {
      std::vector<TIMEDATE> singles;
      std::vector<TIMEDATE_PAIR> pairs;
      timeEntries(item.value, &singles, &pairs);
      std::vector<std::string> parts;
      parts.reserve(singles.size() + pairs.size());
      for (const auto& t : singles) parts.push_back(formatTime(t));
      // Single times come first, then ranges as "lower - upper", so a value that mixes both loses
      // its original order.
      for (const auto& p : pairs) parts.push_back(formatTime(p.Lower) + " - " + formatTime(p.Upper));
      return join(parts);
    }
    case TYPE_COMPOSITE:
      // Composite text always uses "\r\n" between lines, whatever separator the caller gave.
      return textFromComposite(item.value.data(), item.value.size(), "\r\n").value_or("");
    case TYPE_NOTEREF_LIST: {
      std::vector<std::string> parts;
      // The entry count is the word at offset 2, and the UNIDs start at offset 4.
      WORD count = item.value.size() >= 4 ? readWord(item.value.data() + 2) : 0;
      // The loop stops at the count or when the next UNID would run past the value. A count of 3
      // with room for only 2 gives 2 entries.
      for (WORD i = 0; i < count && 4 + (i + 1) * sizeof(UNID) <= item.value.size(); ++i) {
        DWORD w[4];
        std::memcpy(w, item.value.data() + 4 + i * sizeof(UNID), sizeof w);
        char text[40];
        (void)std::snprintf(text, sizeof text, "%08X%08X%08X%08X", w[1], w[0], w[3], w[2]);
        parts.push_back(text);
      }
      return join(parts);
    }
    default:
      return "";
  }
}

// Shared prologue: the call gate and the open note.
#define NOTE_CALL(callName, handle, failure)        \
  Call call(callName);                              \
  if (call.failed()) return failure(call.status()); \
  auto* note = call.rt.find<OpenNote>(handle);      \
  if (note == nullptr) return failure(ERR_INVALID_HANDLE)

// Adapters for NOTE_CALL's failure path: status-returning calls pass the status on, BOOL calls
// return FALSE, and WORD getters return 0.
constexpr STATUS asStatus(STATUS s) { return s; }
constexpr BOOL asFalse(STATUS) { return FALSE; }
constexpr WORD asZero(STATUS) { return 0; }

}  // namespace

BOOL NSFItemIsPresent(NOTEHANDLE handle, const char* name, WORD nameLength) {
  NOTE_CALL("NSFItemIsPresent", handle, asFalse);
  // A gate failure or a bad handle reads as "not present".
  return findItem(note->data.items, lmbcsName(name, nameLength)) != note->data.items.end();
}

STATUS NSFItemInfo(NOTEHANDLE handle, const char* name, WORD nameLength, BLOCKID* retItem, WORD* retType,
                   BLOCKID* retValue, DWORD* retValueLength) {
  NOTE_CALL("NSFItemInfo", handle, asStatus);
  auto it = findItem(note->data.items, lmbcsName(name, nameLength));
  // Reports only the first item of the name; NSFItemInfoNext walks to the later ones.
  if (it == note->data.items.end()) return ERR_ITEM_NOT_FOUND;
  reportItem(call.rt, handle, *it, retItem, retType, retValue, retValueLength);
  return NOERROR;
}

STATUS NSFItemInfoNext(NOTEHANDLE handle, BLOCKID previous, const char* name, WORD nameLength,
                       BLOCKID* retItem, WORD* retType, BLOCKID* retValue, DWORD* retValueLength) {
  NOTE_CALL("NSFItemInfoNext", handle, asStatus);
  auto& items = note->data.items;
  auto prev =
      std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.handle == previous.pool; });
  if (prev == items.end()) return ERR_INVALID_HANDLE;
  const std::string_view wanted = lmbcsName(name, nameLength);
  auto it = std::find_if(prev + 1, items.end(), [&](const Item& i) { return sameName(i.name, wanted); });
  if (it == items.end()) return ERR_ITEM_NOT_FOUND;
  reportItem(call.rt, handle, *it, retItem, retType, retValue, retValueLength);
  return NOERROR;
}

// Looks up the item through the block alone; no note handle is needed.
STATUS NSFItemQueryFlags(BLOCKID block, WORD* retFlags) {
  Call call("NSFItemQueryFlags");
  if (call.failed()) return call.status();
  Item* item = itemOfBlock(call.rt, block);
  if (item == nullptr) return ERR_INVALID_HANDLE;
  if (retFlags) *retFlags = item->flags;
  return NOERROR;
}

STATUS NSFItemAppend(NOTEHANDLE handle, WORD itemFlags, const char* name, WORD nameLength, WORD type,
                     const void* value, DWORD valueLength) {
  NOTE_CALL("NSFItemAppend", handle, asStatus);
  std::string itemName(lmbcsName(name, nameLength));
  // The name must be 1 to 255 bytes long. A null value is allowed only with zero length.
  if (itemName.empty() || itemName.size() > 255 || (value == nullptr && valueLength > 0)) {
    return ERR_INVALID_ARGUMENT;
  }
  // Made whole before it joins the note: the value may be a block of one of
  // its items, which move when the note's items grow.
  Item item;
  item.name = std::move(itemName);
  item.flags = itemFlags;
  item.value.assign(type, value, valueLength);
  // Appending never replaces an item: a name may appear several times, and the new item goes last.
  note->data.items.push_back(std::move(item));
  return NOERROR;
}

STATUS NSFItemDelete(NOTEHANDLE handle, const char* name, WORD nameLength) {
  NOTE_CALL("NSFItemDelete", handle, asStatus);
  std::string itemName(lmbcsName(name, nameLength));
  auto& items = note->data.items;
  bool found = false;
  // Every item of the name has its value handle dropped before any of them is erased.
  for (auto& i : items) {
    if (sameName(i.name, itemName)) {
      call.rt.dropItemHandle(i);
      found = true;
    }
  }
  if (!found) return ERR_ITEM_NOT_FOUND;
  items.erase(
      std::remove_if(items.begin(), items.end(), [&](const Item& i) { return sameName(i.name, itemName); }),
      items.end());
  return NOERROR;
}

STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE handle, BLOCKID block) {
  NOTE_CALL("NSFItemDeleteByBLOCKID", handle, asStatus);
  auto& items = note->data.items;
  auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.handle == block.pool; });
  // A pool of zero is refused, since zero is the handle of an item that has none (NSFItemCopy
  // gives its copies zero).
  if (block.pool == 0 || it == items.end()) return ERR_ITEM_NOT_FOUND;
  call.rt.dropItemHandle(*it);
  items.erase(it);
  return NOERROR;
}

STATUS NSFItemCopy(NOTEHANDLE handle, BLOCKID block) {
  NOTE_CALL("NSFItemCopy", handle, asStatus);
  Item* source = itemOfBlock(call.rt, block);
  if (source == nullptr) return ERR_INVALID_HANDLE;
  // Copied into a local first, because the source may be an item of this same note and push_back
  // could move it. The copy's handle is zeroed so it shares no handle with its source.
  Item copy = *source;
  copy.handle = 0;
  note->data.items.push_back(std::move(copy));
  return NOERROR;
}

WORD NSFItemGetText(NOTEHANDLE handle, const char* name, char* buffer, WORD bufferLength) {
  // Cleared before the gate, so every failure leaves the caller an empty string.
  if (buffer && bufferLength) buffer[0] = '\0';
  NOTE_CALL("NSFItemGetText", handle, asZero);
  auto it = findItem(note->data.items, lmbcsName(name, 0));
  if (it == note->data.items.end()) return 0;
  TextEntryView entries;
  // A missing item, a value that is not text, or an empty list all return 0.
  if (!entries.read(it->value) || entries.empty()) return 0;
  WORD n = 0;
  copyOut(entries[0], buffer, bufferLength, &n);
  // Returns the length that copyOut wrote for the first entry.
  return n;
}

STATUS NSFItemSetText(NOTEHANDLE handle, const char* name, const char* text, WORD textLength) {
  // Always marks the item as summary.
  return NSFItemSetTextSummary(handle, name, text, textLength, TRUE);
}

STATUS NSFItemSetTextSummary(NOTEHANDLE handle, const char* name, const char* text, WORD textLength,
                             BOOL summary) {
  NOTE_CALL("NSFItemSetTextSummary", handle, asStatus);
  const std::string_view itemName = lmbcsName(name, 0);
  if (itemName.empty() || (text == nullptr && textLength > 0)) return ERR_INVALID_ARGUMENT;
  // Every item of the name is replaced by one text item; its flags become ITEM_SUMMARY or none.
  setItem(call.rt, *note, itemName, TYPE_TEXT, text, textLength, summary ? ITEM_SUMMARY : 0);
  return NOERROR;
}

WORD NSFItemGetTextListEntries(NOTEHANDLE handle, const char* name) {
  NOTE_CALL("NSFItemGetTextListEntries", handle, asZero);
  auto it = findItem(note->data.items, lmbcsName(name, 0));
  if (it == note->data.items.end()) return 0;
  TextEntryView entries;
  // A value that does not read as text counts as zero entries, the same as a missing item.
  return entries.read(it->value) ? static_cast<WORD>(entries.size()) : 0;
}

WORD NSFItemGetTextListEntry(NOTEHANDLE handle, const char* name, WORD index, char* buffer,
                             WORD bufferLength) {
  if (buffer && bufferLength) buffer[0] = '\0';
  NOTE_CALL("NSFItemGetTextListEntry", handle, asZero);
  auto it = findItem(note->data.items, lmbcsName(name, 0));
  if (it == note->data.items.end()) return 0;
  TextEntryView entries;
  // An index past the last entry gives 0 and leaves the buffer empty.
  if (!entries.read(it->value) || index >= entries.size()) return 0;
  WORD n = 0;
  copyOut(entries[index], buffer, bufferLength, &n);
  return n;
}

STATUS NSFItemAppendTextList(NOTEHANDLE handle, const char* name, const char* text, WORD textLength,
                             BOOL allowDuplicates) {
  NOTE_CALL("NSFItemAppendTextList", handle, asStatus);
  std::string itemName(lmbcsName(name, 0));
  if (itemName.empty() || (text == nullptr && textLength > 0)) return ERR_INVALID_ARGUMENT;
  // A null text with zero length makes an empty entry.
  std::string entry(text ? text : "", textLength);
  auto it = findItem(note->data.items, itemName);
  if (it == note->data.items.end()) {
    // A new item starts as a one-entry summary list.
    setItem(call.rt, *note, itemName, textListValue({entry}), ITEM_SUMMARY);
    return NOERROR;
  }
  auto entries = textEntries(it->value);
  if (!entries) return ERR_ITEM_DATATYPE;
  // A duplicate entry is refused quietly when duplicates are not allowed: the call succeeds and
  // the item is unchanged.
  if (!allowDuplicates && std::find(entries->begin(), entries->end(), entry) != entries->end()) {
    return NOERROR;
  }
  // Keeps the list at 65535 entries or fewer after the push.
  if (entries->size() >= 0xFFFF) return ERR_INVALID_ARGUMENT;
  entries->push_back(entry);
  // The entries were copied out of the old value, so setItem may overwrite that item. The item
  // keeps its flags.
  setItem(call.rt, *note, itemName, textListValue(*entries), it->flags);
  return NOERROR;
}

STATUS NSFItemCreateTextList(NOTEHANDLE handle, const char* name, const char* text, WORD textLength) {
  NOTE_CALL("NSFItemCreateTextList", handle, asStatus);
  std::string itemName(lmbcsName(name, 0));
  if (itemName.empty() || (text == nullptr && textLength > 0)) return ERR_INVALID_ARGUMENT;
  // Replaces any item of the name with a one-entry summary list.
  setItem(call.rt, *note, itemName, textListValue({std::string(text ? text : "", textLength)}), ITEM_SUMMARY);
  return NOERROR;
}

BOOL NSFItemGetNumber(NOTEHANDLE handle, const char* name, NUMBER* retNumber) {
  NOTE_CALL("NSFItemGetNumber", handle, asFalse);
  auto it = findItem(note->data.items, lmbcsName(name, 0));
  if (it == note->data.items.end()) return FALSE;
  // firstNumber gives nothing for a value it cannot read as a number, and that case returns FALSE
  // like a missing item.
  const auto number = firstNumber(it->value);
  if (!number) return FALSE;
  if (retNumber) *retNumber = *number;
  return TRUE;
}

STATUS NSFItemSetNumber(NOTEHANDLE handle, const char* name, const NUMBER* number) {
  NOTE_CALL("NSFItemSetNumber", handle, asStatus);
  const std::string_view itemName = lmbcsName(name, 0);
  if (itemName.empty() || number == nullptr) return ERR_INVALID_ARGUMENT;
  // Stores the NUMBER's bytes as a one-value number item, replacing any items of the name.
  setItem(call.rt, *note, itemName, TYPE_NUMBER, number, sizeof *number, ITEM_SUMMARY);
  return NOERROR;
}

BOOL NSFItemGetTime(NOTEHANDLE handle, const char* name, TIMEDATE* retTime) {
  NOTE_CALL("NSFItemGetTime", handle, asFalse);
  auto it = findItem(note->data.items, lmbcsName(name, 0));
  if (it == note->data.items.end()) return FALSE;
  // A value with no first time reads as FALSE, and *retTime is left unchanged.
  auto time = firstTime(it->value);
  if (!time) return FALSE;
  if (retTime) *retTime = *time;
  return TRUE;
}

STATUS NSFItemSetTime(NOTEHANDLE handle, const char* name, const TIMEDATE* time) {
  NOTE_CALL("NSFItemSetTime", handle, asStatus);
  const std::string_view itemName = lmbcsName(name, 0);
  if (itemName.empty() || time == nullptr) return ERR_INVALID_ARGUMENT;
  // Stores the TIMEDATE's bytes as a one-value time item, replacing any items of the name.
  setItem(call.rt, *note, itemName, TYPE_TIME, time, sizeof *time, ITEM_SUMMARY);
  return NOERROR;
}

STATUS NSFItemTimeCompare(NOTEHANDLE handle, const char* name, const TIMEDATE* time, int* retResult) {
  NOTE_CALL("NSFItemTimeCompare", handle, asStatus);
  if (time == nullptr || retResult == nullptr) return ERR_INVALID_ARGUMENT;
  auto it = findItem(note->data.items, lmbcsName(name, 0));
  if (it == note->data.items.end()) return ERR_ITEM_NOT_FOUND;
  auto value = firstTime(it->value);
  if (!value) return ERR_ITEM_DATATYPE;
  *retResult = TimeDateCompare(&*value, time);
  return NOERROR;
}

STATUS NSFItemLongCompare(NOTEHANDLE handle, const char* name, long value, int* retResult) {
  NOTE_CALL("NSFItemLongCompare", handle, asStatus);
  if (retResult == nullptr) return ERR_INVALID_ARGUMENT;
  auto it = findItem(note->data.items, lmbcsName(name, 0));
  if (it == note->data.items.end()) return ERR_ITEM_NOT_FOUND;
  const auto number = firstNumber(it->value);
  if (!number) return ERR_ITEM_DATATYPE;
  const double d = *number;
  *retResult = d < static_cast<double>(value) ? -1 : (d > static_cast<double>(value) ? 1 : 0);
  return NOERROR;
}

WORD NSFItemConvertToText(NOTEHANDLE handle, const char* name, char* buffer, WORD bufferLength,
                          char separator) {
  // Cleared before the gate, so every failure leaves an empty string and returns 0.
  if (buffer && bufferLength) buffer[0] = '\0';
  NOTE_CALL("NSFItemConvertToText", handle, asZero);
  auto it = findItem(note->data.items, lmbcsName(name, 0));
  if (it == note->data.items.end()) return 0;
  WORD n = 0;
  // Returns the length that copyOut wrote for the whole item as text.
  copyOut(itemAsText(*it, separator), buffer, bufferLength, &n);
  return n;
}

STATUS NSFItemScan(NOTEHANDLE handle, ITEMSCANROUTINE action, void* context) {
  NOTE_CALL("NSFItemScan", handle, asStatus);
  if (action == nullptr) return ERR_INVALID_ARGUMENT;
  // A copy: the routine may change the note while it is being scanned.
  std::vector<Item> items = note->data.items;
  for (auto& item : items) {
    std::string name = item.name;
    // The first argument is always 0. The name is passed from a copy, so the routine cannot write
    // into the note's own name.
    STATUS s = action(0, item.flags, name.data(), static_cast<WORD>(name.size()), item.value.data(),
                      static_cast<DWORD>(item.value.size()), context);
    // The first status other than NOERROR stops the scan and is returned as is.
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

namespace {

// The bytes of a block: a memory object or an item value, from its offset.
bool blockBytes(Runtime& rt, BLOCKID block, DWORD length, const BYTE** out) {
  std::span<const BYTE> bytes;
  // A memory handle is checked before an item block. block.block is the offset into those bytes.
  if (auto* memory = rt.find<Memory>(block.pool)) {
    bytes = memory->bytes;
  } else if (Item* item = itemOfBlock(rt, block)) {
    bytes = item->value;
  } else {
    return false;
  }
  // The size_t cast keeps offset plus length from wrapping. For a 10-byte value, offset 4 with
  // length 6 fits, while length 7 fails.
  if (static_cast<size_t>(block.block) + length > bytes.size()) return false;
  *out = bytes.data() + block.block;
  return true;
}

DHANDLE newMemory(Runtime& rt, const std::vector<BYTE>& bytes) {
  auto memory = std::make_unique<Memory>();
  // The bytes are copied into a Memory owned by the runtime; the caller gets its handle.
  memory->bytes = bytes;
  return rt.add(std::move(memory));
}

}  // namespace

STATUS ConvertItemToText(BLOCKID value, DWORD valueLength, const char* lineDelimiter, WORD /*charsPerLine*/,
                         DHANDLE* retBuffer, DWORD* retLength, BOOL /*stripTabs*/) {
  Call call("ConvertItemToText");
  if (retBuffer) *retBuffer = NULLHANDLE;
  if (call.failed()) return call.status();
  // Both outputs are required; *retBuffer was already cleared, so failures leave it NULLHANDLE.
  if (retBuffer == nullptr || retLength == nullptr) return ERR_INVALID_ARGUMENT;
  const BYTE* bytes = nullptr;
  if (!blockBytes(call.rt, value, valueLength, &bytes)) return ERR_INVALID_HANDLE;
  // Lines are joined with the caller's delimiter, or "\r\n" if none is given. Bytes that are not
  // composite give ERR_ITEM_DATATYPE.
  auto text = textFromComposite(bytes, valueLength, lineDelimiter ? lineDelimiter : "\r\n");
  if (!text) return ERR_ITEM_DATATYPE;
  *retBuffer = newMemory(call.rt, std::vector<BYTE>(text->begin(), text->end()));
  *retLength = static_cast<DWORD>(text->size());
  return NOERROR;
}

STATUS ConvertTextToItem(BLOCKID value, DWORD valueLength, const char* lineDelimiter, FONTID font,
                         DWORD /*options*/, DHANDLE* retBuffer, DWORD* retLength) {
  Call call("ConvertTextToItem");
  if (retBuffer) *retBuffer = NULLHANDLE;
  if (call.failed()) return call.status();
  if (retBuffer == nullptr || retLength == nullptr) return ERR_INVALID_ARGUMENT;
  const BYTE* bytes = nullptr;
  if (!blockBytes(call.rt, value, valueLength, &bytes)) return ERR_INVALID_HANDLE;
  // The block must start with the TYPE_TEXT word; the text is the bytes after it.
  if (valueLength < 2 || readWord(bytes) != TYPE_TEXT) return ERR_ITEM_DATATYPE;
  std::string_view text(reinterpret_cast<const char*>(bytes) + 2, valueLength - 2);
  // Lines are split at the caller's delimiter, or "\r\n" if none is given, and each is written
  // with the given font.
  auto composite = compositeFromText(text, lineDelimiter ? lineDelimiter : "\r\n", font);
  *retBuffer = newMemory(call.rt, composite);
  *retLength = static_cast<DWORD>(composite.size());
  return NOERROR;
}

}  // namespace notes
