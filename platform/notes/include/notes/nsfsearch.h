// Selection formulas and database searches, and the summary buffers they
// (and collections) hand out. The formula language is a small subset, see
// src/formula.h; anything outside it fails to compile.
#pragma once

#include "notes/global.h"

namespace notes {

// Search flags.
inline constexpr WORD SEARCH_ALL_VERSIONS = 0x0001;
inline constexpr WORD SEARCH_SUMMARY = 0x0002;
// SEARCH_MATCH.SERetFlags.
inline constexpr BYTE SE_FNOMATCH = 0x00;
inline constexpr BYTE SE_FMATCH = 0x01;

// A summary buffer: the header, Items ITEM entries, then each item's name
// and value (the value with its type word) back to back.
struct ITEM_TABLE {
  WORD Length = 0;  // of the whole buffer
  WORD Items = 0;
};
struct ITEM {
  WORD NameLength = 0;
  WORD ValueLength = 0;
};

struct GLOBALINSTANCEID {
  TIMEDATE File;
  TIMEDATE Note;
  NOTEID NoteID = 0;
};
struct SEARCH_MATCH {
  GLOBALINSTANCEID ID;
  ORIGINATORID OriginatorID;
  WORD NoteClass = 0;
  BYTE SERetFlags = 0;
  BYTE Privileges = 0;
  WORD SummaryLength = 0;
};

using NSFSEARCHPROC = STATUS (*)(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);

// Compiles a formula into a memory object the caller frees (OSMemFree). On a
// compile error returns ERR_FORMULA_COMPILATION with the error's code, line
// and column (from 1), offset (from 0) and length.
STATUS NSFFormulaCompile(const char* formulaName, WORD formulaNameLength, const char* formulaText,
                         WORD formulaTextLength, DHANDLE* rethFormula, WORD* retFormulaLength,
                         STATUS* retCompileError, WORD* retCompileErrorLine, WORD* retCompileErrorColumn,
                         WORD* retCompileErrorOffset, WORD* retCompileErrorLength);

// Calls `action` for every live, non-profile note of the classes in
// noteClassMask that the formula selects (no formula: all), in ascending
// note id order, with SE_FMATCH set. With SEARCH_SUMMARY the summary buffer
// holds the note's summary items. A since time limits the search to notes
// changed after it. A non-zero result of `action` ends the search and is
// returned.
STATUS NSFSearch(DBHANDLE db, DHANDLE formula, const char* viewTitle, WORD searchFlags, WORD noteClassMask,
                 const TIMEDATE* since, NSFSEARCHPROC action, void* context, TIMEDATE* retUntil);

// The value of an item in a summary buffer: a pointer to its data after the
// type word, the data's length and its type. FALSE when absent.
BOOL NSFLocateSummaryValue(const void* summaryBuffer, const char* itemName, const void** retValue,
                           WORD* retValueLength, WORD* retDataType);
// The item as text (text, first entry of a list, or a number): the length.
BOOL NSFGetSummaryValue(const void* summaryBuffer, const char* itemName, char* buffer, WORD bufferLength);

}  // namespace notes
