// Notes: open, create, update, delete, copy, note information, profiles.
//
// A note lives in memory from create/open to close; NSFNoteUpdate writes it
// in one transaction. A new note gets its note id at its first update; its
// UNID is the one of its originator id, so setting _NOTE_OID before the
// first update fixes the UNID. Updating a new note whose UNID already exists
// in the database replaces that note. Each update bumps the sequence number
// and sets the sequence time to the database's (strictly increasing)
// modification time. An update of a note saved through another handle (or
// process) since this handle read or last saved it fails with ERR_CONFLICT
// and changes nothing, unless UPDATE_FORCE is given.
//
// Responses of a note are the notes whose first $REF entry is its UNID, in
// ascending note id order.
#pragma once

#include "notes/global.h"

namespace notes {

// Open flags.
inline constexpr WORD OPEN_SUMMARY = 0x0001;
inline constexpr WORD OPEN_NOVERIFYDEFAULT = 0x0002;
inline constexpr WORD OPEN_EXPAND = 0x0004;
inline constexpr WORD OPEN_NOOBJECTS = 0x0008;
inline constexpr WORD OPEN_SHARE = 0x0020;
inline constexpr WORD OPEN_CANONICAL = 0x0040;
inline constexpr WORD OPEN_RESPONSE_ID_TABLE = 0x1000;

// Update flags.
inline constexpr WORD UPDATE_FORCE = 0x0001;
inline constexpr WORD UPDATE_NAME_KEY_WARNING = 0x0002;
inline constexpr WORD UPDATE_NOCOMMIT = 0x0004;

// NSFNoteGetInfo / NSFNoteSetInfo members. The names are the API's own, so
// its callers keep their spelling.
// NOLINTBEGIN(bugprone-reserved-identifier)
inline constexpr WORD _NOTE_DB = 0;               // DBHANDLE
inline constexpr WORD _NOTE_ID = 1;               // NOTEID
inline constexpr WORD _NOTE_OID = 2;              // ORIGINATORID
inline constexpr WORD _NOTE_CLASS = 3;            // WORD
inline constexpr WORD _NOTE_MODIFIED = 4;         // TIMEDATE
inline constexpr WORD _NOTE_FLAGS = 7;            // WORD
inline constexpr WORD _NOTE_PARENT_NOTEID = 10;   // NOTEID of the first $REF (0 none)
inline constexpr WORD _NOTE_RESPONSE_COUNT = 11;  // DWORD
inline constexpr WORD _NOTE_RESPONSES = 12;       // DHANDLE ID table (OPEN_RESPONSE_ID_TABLE)
inline constexpr WORD _NOTE_ADDED_TO_FILE = 13;   // TIMEDATE
// NOLINTEND(bugprone-reserved-identifier)

STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE* retNote);
STATUS NSFNoteOpen(DBHANDLE db, NOTEID noteId, WORD openFlags, NOTEHANDLE* retNote);
// As NSFNoteOpen; fails with ERR_NOT_IMPLEMENTED when the runtime says it
// does not export this call (setNoteOpenExtExported).
STATUS NSFNoteOpenExt(DBHANDLE db, NOTEID noteId, DWORD openFlags, NOTEHANDLE* retNote);
STATUS NSFNoteOpenByUNID(DBHANDLE db, const UNID* unid, WORD openFlags, NOTEHANDLE* retNote);
STATUS NSFNoteClose(NOTEHANDLE note);
STATUS NSFNoteUpdate(NOTEHANDLE note, WORD updateFlags);
STATUS NSFNoteDelete(DBHANDLE db, NOTEID noteId, WORD updateFlags);
// An in-memory duplicate with the same identity; callers give it a new one.
STATUS NSFNoteCopy(NOTEHANDLE source, NOTEHANDLE* retCopy);
void NSFNoteGetInfo(NOTEHANDLE note, WORD member, void* value);
// _NOTE_ID with a null value sets the id to 0 (the note becomes new).
void NSFNoteSetInfo(NOTEHANDLE note, WORD member, const void* value);

STATUS NSFDbGetNoteInfoByUNID(DBHANDLE db, const UNID* unid, NOTEID* retNoteId, ORIGINATORID* retOid,
                              TIMEDATE* retModified, WORD* retClass);
STATUS NSFDbGetNoteInfo(DBHANDLE db, NOTEID noteId, ORIGINATORID* retOid, TIMEDATE* retModified,
                        WORD* retClass);

// Profile notes, one per (profile name, user name), names case-insensitive.
// A profile that does not exist yet is created in memory; its first update
// stores it. copyProfile is accepted for compatibility.
STATUS NSFProfileOpen(DBHANDLE db, const char* profileName, WORD profileNameLength, const char* userName,
                      WORD userNameLength, BOOL copyProfile, NOTEHANDLE* retNote);

}  // namespace notes
