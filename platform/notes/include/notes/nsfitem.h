// Items of an open note. Names compare case-insensitively; several items may
// share a name (NSFItemInfoNext walks them in order). An item value is its
// 2-byte type word followed by the data; NSFItemInfo's value block points at
// the type word and its length counts it.
#pragma once

#include "notes/global.h"

namespace notes {

// Data types.
inline constexpr WORD TYPE_ERROR = 0x0000;
inline constexpr WORD TYPE_COMPOSITE = 0x0001;
inline constexpr WORD TYPE_NOTEREF_LIST = 0x0004;
inline constexpr WORD TYPE_OBJECT = 0x0003;
inline constexpr WORD TYPE_NUMBER = 0x0300;
inline constexpr WORD TYPE_NUMBER_RANGE = 0x0301;
inline constexpr WORD TYPE_TIME = 0x0400;
inline constexpr WORD TYPE_TIME_RANGE = 0x0401;
inline constexpr WORD TYPE_TEXT = 0x0500;
inline constexpr WORD TYPE_TEXT_LIST = 0x0501;
inline constexpr WORD TYPE_USERDATA = 0x0E00;  // opaque binary (IT-policy values)

// Item flags.
inline constexpr WORD ITEM_SIGN = 0x0001;
inline constexpr WORD ITEM_SEAL = 0x0002;
inline constexpr WORD ITEM_SUMMARY = 0x0004;
inline constexpr WORD ITEM_READWRITERS = 0x0020;
inline constexpr WORD ITEM_NAMES = 0x0040;
inline constexpr WORD ITEM_PLACEHOLDER = 0x0100;
inline constexpr WORD ITEM_PROTECTED = 0x0200;
inline constexpr WORD ITEM_READERS = 0x0400;

// Header of a TYPE_NUMBER_RANGE / TYPE_TIME_RANGE value after the type word:
// list entries, then range entries, then the values.
struct RANGE {
  WORD ListEntries = 0;
  WORD RangeEntries = 0;
};
// Header of a TYPE_TEXT_LIST value: the count, one length per entry, then
// the texts back to back.
struct LIST {
  WORD ListEntries = 0;
};

BOOL NSFItemIsPresent(NOTEHANDLE note, const char* name, WORD nameLength);
// The first item of that name (ERR_ITEM_NOT_FOUND when none). Any output
// pointer may be null.
STATUS NSFItemInfo(NOTEHANDLE note, const char* name, WORD nameLength, BLOCKID* retItem, WORD* retType,
                   BLOCKID* retValue, DWORD* retValueLength);
// The next item of the same name after `previous` (ERR_ITEM_NOT_FOUND when none).
STATUS NSFItemInfoNext(NOTEHANDLE note, BLOCKID previous, const char* name, WORD nameLength, BLOCKID* retItem,
                       WORD* retType, BLOCKID* retValue, DWORD* retValueLength);
// Flags of an item found by NSFItemInfo.
STATUS NSFItemQueryFlags(BLOCKID item, WORD* retFlags);

STATUS NSFItemAppend(NOTEHANDLE note, WORD itemFlags, const char* name, WORD nameLength, WORD type,
                     const void* value, DWORD valueLength);
// Deletes every item of that name (ERR_ITEM_NOT_FOUND when none).
STATUS NSFItemDelete(NOTEHANDLE note, const char* name, WORD nameLength);
STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE note, BLOCKID item);
// Copies an item (found in any open note) into `note`, after its items.
STATUS NSFItemCopy(NOTEHANDLE note, BLOCKID item);

// Text of a TEXT item (NULs are its line separators) or the first entry of
// a TEXT_LIST: at most bufferLength - 1 bytes, NUL-terminated; the length.
// 0 when absent or of another type.
WORD NSFItemGetText(NOTEHANDLE note, const char* name, char* buffer, WORD bufferLength);
// Replaces every item of that name by one summary TEXT item.
STATUS NSFItemSetText(NOTEHANDLE note, const char* name, const char* text, WORD textLength);
STATUS NSFItemSetTextSummary(NOTEHANDLE note, const char* name, const char* text, WORD textLength,
                             BOOL summary);
WORD NSFItemGetTextListEntries(NOTEHANDLE note, const char* name);
WORD NSFItemGetTextListEntry(NOTEHANDLE note, const char* name, WORD index, char* buffer, WORD bufferLength);
// Adds an entry to a TEXT or TEXT_LIST item (created as a summary TEXT_LIST
// when absent); without allowDuplicates an entry already there is not added.
STATUS NSFItemAppendTextList(NOTEHANDLE note, const char* name, const char* text, WORD textLength,
                             BOOL allowDuplicates);
STATUS NSFItemCreateTextList(NOTEHANDLE note, const char* name, const char* text, WORD textLength);

// First value of a NUMBER or NUMBER_RANGE item.
BOOL NSFItemGetNumber(NOTEHANDLE note, const char* name, NUMBER* retNumber);
STATUS NSFItemSetNumber(NOTEHANDLE note, const char* name, const NUMBER* number);
// First value of a TIME or TIME_RANGE item (its first single time, else the
// lower end of its first pair).
BOOL NSFItemGetTime(NOTEHANDLE note, const char* name, TIMEDATE* retTime);
STATUS NSFItemSetTime(NOTEHANDLE note, const char* name, const TIMEDATE* time);
// Compare the item's first value with a value: *retResult -1, 0 or 1.
STATUS NSFItemTimeCompare(NOTEHANDLE note, const char* name, const TIMEDATE* time, int* retResult);
STATUS NSFItemLongCompare(NOTEHANDLE note, const char* name, long value, int* retResult);

// Any item as text: list entries joined by `separator`, numbers and times
// formatted, rich text as plain text. The length written (at most
// bufferLength - 1, NUL-terminated).
WORD NSFItemConvertToText(NOTEHANDLE note, const char* name, char* buffer, WORD bufferLength, char separator);

// Calls `action` for each item in order; a non-zero result stops the scan
// and is returned. The value starts with the type word.
using ITEMSCANROUTINE = STATUS (*)(WORD spare, WORD itemFlags, char* name, WORD nameLength, void* value,
                                   DWORD valueLength, void* context);
STATUS NSFItemScan(NOTEHANDLE note, ITEMSCANROUTINE action, void* context);

// Rich text (TYPE_COMPOSITE) and plain text. ConvertItemToText gives the
// plain text of a value (type word included) with lineDelimiter between
// paragraphs; ConvertTextToItem makes a rich-text value (type word included)
// of a TEXT value, one paragraph per lineDelimiter-separated line (a NUL
// also ends a line). Both return a memory object the caller frees.
STATUS ConvertItemToText(BLOCKID value, DWORD valueLength, const char* lineDelimiter, WORD charsPerLine,
                         DHANDLE* retBuffer, DWORD* retLength, BOOL stripTabs);
STATUS ConvertTextToItem(BLOCKID value, DWORD valueLength, const char* lineDelimiter, FONTID font,
                         DWORD options, DHANDLE* retBuffer, DWORD* retLength);

}  // namespace notes
