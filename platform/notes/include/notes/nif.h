// Views, folders and their collections.
//
// A view or folder is a design note of class NOTE_CLASS_VIEW whose items
// define it (the stand-in's own design format):
//   $TITLE             "Title|alias|alias" (any part finds it, without case)
//   $Flags             text; "F" marks a folder
//   $SelectionFormula  a selection formula (views only; absent: all documents)
//   $Columns           text list of item names; the first is the sorted column
//   $ViewFlags         text; "M" lists a document once per value of the
//                      sorted column
// A folder holds the documents put into it (FolderDocAdd). Collections are
// flat: a position is level 0 with Tumbler[0] the entry number from 1
// (0 is before the first entry). Sorting is ascending, text without case.
// The design collection (NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN) lists every
// design note in note id order with all its summary items.
#pragma once

#include "notes/global.h"

namespace notes {

inline constexpr NOTEID NOTE_ID_SPECIAL = 0xFFFF0000u;

struct COLLECTIONPOSITION {
  WORD Level = 0;
  BYTE MinLevel = 0;
  BYTE MaxLevel = 0;
  DWORD Tumbler[32] = {};
};
static_assert(sizeof(COLLECTIONPOSITION) == 132);

struct COLLECTIONDATA {
  DWORD DocCount = 0;
  DWORD DocTotalSize = 0;
  DWORD BTreeLeafNodes = 0;
  WORD BTreeDepth = 0;
  WORD Spare = 0;
  DWORD KeyOffset[8] = {};
};

// Navigators.
inline constexpr WORD NAVIGATE_CURRENT = 0;
inline constexpr WORD NAVIGATE_NEXT = 1;
inline constexpr WORD NAVIGATE_NEXT_PEER = 5;
inline constexpr WORD NAVIGATE_PREV_PEER = 6;
inline constexpr WORD NAVIGATE_FIRST_PEER = 7;
inline constexpr WORD NAVIGATE_LAST_PEER = 8;
inline constexpr WORD NAVIGATE_PREV = 9;
inline constexpr WORD NAVIGATE_NEXT_MAIN = 12;
inline constexpr WORD NAVIGATE_PREV_MAIN = 13;

// What each entry of a read carries, in this order in the buffer: NOTEID,
// UNID, WORD note class, the position (WORD level, two bytes, level + 1
// tumblers), the summary values (ITEM_VALUE_TABLE of the columns), the
// summary (ITEM_TABLE with names).
inline constexpr DWORD READ_MASK_NOTEID = 0x00000001;
inline constexpr DWORD READ_MASK_NOTEUNID = 0x00000002;
inline constexpr DWORD READ_MASK_NOTECLASS = 0x00000004;
inline constexpr DWORD READ_MASK_SUMMARYVALUES = 0x00002000;
inline constexpr DWORD READ_MASK_INDEXPOSITION = 0x00004000;
inline constexpr DWORD READ_MASK_SUMMARY = 0x00008000;

// Signal flags: more entries remain than one read could return.
inline constexpr WORD SIGNAL_MORE_TO_DO = 0x0020;

// Find flags. No comparison flag means FIND_EQUAL.
inline constexpr WORD FIND_PARTIAL = 0x0001;
inline constexpr WORD FIND_CASE_INSENSITIVE = 0x0002;
inline constexpr WORD FIND_FIRST_EQUAL = 0x0010;
inline constexpr WORD FIND_LAST_EQUAL = 0x0020;
inline constexpr WORD FIND_EQUAL = 0x0040;
inline constexpr WORD FIND_GREATER_THAN = 0x0080;
inline constexpr WORD FIND_LESS_THAN = 0x0100;
inline constexpr WORD FIND_NONCATEGORY_ONLY = 0x0800;

// The design note whose title or alias is `name` among the classes of the
// mask noteClass. ERR_NOT_FOUND when none.
STATUS NIFFindDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* retNoteId);

STATUS NIFOpenCollection(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewNoteId, WORD openFlags,
                         DHANDLE unreadList, HCOLLECTION* retCollection, NOTEHANDLE* retViewNote,
                         UNID* retViewUnid, DHANDLE* retCollapsedList, DHANDLE* retSelectedList);
STATUS NIFCloseCollection(HCOLLECTION collection);
// Reads the view again from its database.
STATUS NIFUpdateCollection(HCOLLECTION collection);
// A memory object holding COLLECTIONDATA.
STATUS NIFGetCollectionData(HCOLLECTION collection, DHANDLE* retCollectionData);

// Moves from *position skipCount times by skipNavigator, then returns up to
// returnCount entries moving by returnNavigator; *position ends at the last
// entry returned. No buffer comes back when nothing was read or the mask
// asks for nothing.
STATUS NIFReadEntries(HCOLLECTION collection, COLLECTIONPOSITION* position, WORD skipNavigator,
                      DWORD skipCount, WORD returnNavigator, DWORD returnCount, DWORD returnMask,
                      DHANDLE* retBuffer, WORD* retBufferLength, DWORD* retNumEntriesSkipped,
                      DWORD* retNumEntriesReturned, WORD* retSignalFlags);

// The first entry whose sorted column compares to the text as asked.
STATUS NIFFindByName(HCOLLECTION collection, const char* name, WORD findFlags,
                     COLLECTIONPOSITION* retPosition, DWORD* retNumMatches);
// The same with a key buffer: an ITEM_TABLE of one unnamed item whose value
// (type word first) is a number or a text.
STATUS NIFFindByKey(HCOLLECTION collection, const void* keyBuffer, WORD findFlags,
                    COLLECTIONPOSITION* retPosition, DWORD* retNumMatches);

// Folder contents. Removing a note that is not in the folder gives
// ERR_NOTE_NOT_IN_FOLDER and removes nothing.
STATUS FolderDocAdd(DBHANDLE dataDb, DBHANDLE folderDb, NOTEID folderNoteId, DHANDLE table, DWORD flags);
STATUS FolderDocRemove(DBHANDLE dataDb, DBHANDLE folderDb, NOTEID folderNoteId, DHANDLE table, DWORD flags);
STATUS FolderDocCount(DBHANDLE dataDb, DBHANDLE folderDb, NOTEID folderNoteId, DWORD flags, DWORD* retCount);

}  // namespace notes
