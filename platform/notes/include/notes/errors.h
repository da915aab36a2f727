// Status codes of the stand-in. Each is the code proper (already within
// 0x3FFF); a call may add STS_REMOTE when the failure happened on a server.
// OSLoadString gives the text of each.
#pragma once

#include "notes/global.h"

namespace notes {

// Runtime and calls.
inline constexpr STATUS ERR_NOT_INITIALIZED = 0x0101;         // NotesInit* was not called
inline constexpr STATUS ERR_THREAD_NOT_INITIALIZED = 0x0102;  // NotesInitThread missing on this thread
inline constexpr STATUS ERR_ALREADY_INITIALIZED = 0x0103;
inline constexpr STATUS ERR_MEMORY = 0x0107;  // 263: insufficient memory
inline constexpr STATUS ERR_INVALID_ARGUMENT = 0x0108;
inline constexpr STATUS ERR_INJECTED_FAULT = 0x0109;  // default status of an injected fault
inline constexpr STATUS ERR_NOT_IMPLEMENTED = 0x010A;
inline constexpr STATUS ERR_INVALID_HANDLE = 0x0136;  // 310: unknown or wrong kind of handle
inline constexpr STATUS ERR_BUFFER_TOO_SMALL = 0x0137;

// Notes, items and databases.
inline constexpr STATUS ERR_NOTE_DELETED = 0x019D;        // 413: the note was deleted
inline constexpr STATUS ERR_ITEM_NOT_FOUND = 0x0222;      // 546: no (further) item of that name
inline constexpr STATUS ERR_NOTE_NOT_FOUND = 0x0225;      // 549: no note with that id or UNID
inline constexpr STATUS ERR_NOTE_NOT_IN_FOLDER = 0x0227;  // 551
inline constexpr STATUS ERR_CONFLICT = 0x0228;            // changed by someone else since it was read
inline constexpr STATUS ERR_NO_MODIFIED_NOTES = 0x023C;   // nothing changed since the given time
inline constexpr STATUS ERR_ITEM_DATATYPE = 0x023F;       // 575: the item has another type
inline constexpr STATUS ERR_NOTE_NOT_SAVED = 0x0240;      // a new note has no note id yet
inline constexpr STATUS ERR_NAME_NOT_FOUND = 0x0318;      // 792: no single directory entry
inline constexpr STATUS ERR_NOT_FOUND = 0x0404;           // key or name not in a collection
inline constexpr STATUS ERR_FORMULA_COMPILATION = 0x0501;
// What NSFFormulaCompile reports as the compile error.
inline constexpr STATUS ERR_FORMULA_SYNTAX = 0x0502;         // unexpected character or token
inline constexpr STATUS ERR_FORMULA_UNKNOWN = 0x0503;        // a function or operator outside the subset
inline constexpr STATUS ERR_FORMULA_STRING = 0x0504;         // unterminated string or bad escape
inline constexpr STATUS ERR_FORMULA_TYPE = 0x0505;           // text compared with a date, or similar
inline constexpr STATUS ERR_EM_CONTINUE = 0x02D5;            // 725: hook lets Notes go on
inline constexpr STATUS ERR_SERVER_NOT_RESPONDING = 0x0803;  // unknown or unreachable server
inline constexpr STATUS ERR_INVALID_PATH = 0x0804;           // a path that leaves the data folder
inline constexpr STATUS ERR_NOACCESS = 0x1728;               // not authorised to use the database
inline constexpr STATUS ERR_DB_NOT_FOUND = 0x1908;           // no database at that path
inline constexpr STATUS ERR_DB_EXISTS = 0x1909;
inline constexpr STATUS ERR_DB_CORRUPT = 0x190A;               // damaged, or not a database of ours
inline constexpr STATUS ERR_DB_IO = 0x190B;                    // the file could not be read or written
inline constexpr STATUS ERR_DB_READ_ONLY = 0x190C;             // the file or its folder cannot be written
inline constexpr STATUS ERR_TRANSACTION_ACTIVE = 0x190D;       // the database is in a transaction already
inline constexpr STATUS ERR_NO_TRANSACTION = 0x190E;           // this handle began no transaction to end
inline constexpr STATUS ERR_BSAFE_EXTERNAL_PASSWORD = 0x1761;  // 5985: a hook supplied the password
inline constexpr STATUS ERR_WRONG_PASSWORD = 0x1762;
inline constexpr STATUS ERR_NO_PASSWORD = 0x1763;  // the ID is protected and none was given
inline constexpr STATUS ERR_NO_ID_FILE = 0x1764;
inline constexpr STATUS ERR_ID_FILE_CORRUPT = 0x1765;
inline constexpr STATUS ERR_INI_WRITE = 0x1766;

}  // namespace notes
