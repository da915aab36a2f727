// Databases: each one a SQLite file under the data folder, addressed by
// (server, path). The local machine is the empty server; a server's
// databases live in the folder servers/<abbreviated server name> and local
// ones in local/. Paths compare case-insensitively ('\' and '/' alike) and
// may not leave their folder.
#pragma once

#include "notes/global.h"

namespace notes {

// Open options.
inline constexpr WORD DBOPEN_WITH_SCAN_LOCK = 0x0001;
inline constexpr WORD DBOPEN_PURGE = 0x0002;
inline constexpr WORD DBOPEN_NO_USER_INFO = 0x0004;
inline constexpr WORD DBOPEN_FORCE_FIXUP = 0x0008;
inline constexpr WORD DBOPEN_FIXUP_FULL_NOTE_SCAN = 0x0010;
inline constexpr WORD DBOPEN_FIXUP_NO_NOTE_DELETE = 0x0020;
inline constexpr WORD DBOPEN_CLUSTER_FAILOVER = 0x0080;
inline constexpr WORD DBOPEN_CLOSE_SESSION = 0x0100;

// Database classes for NSFDbCreate: the current format, or the older one
// whose build version is 147 or lower.
inline constexpr WORD DBCLASS_NOTEFILE = 0xFF00;
inline constexpr WORD DBCLASS_V4NOTEFILE = 0xFF04;
inline constexpr WORD BUILD_VERSION_CURRENT = 450;
inline constexpr WORD BUILD_VERSION_V4 = 147;

// NSFDbInfoParse fields: the information buffer is title, categories, class
// and design class separated by newlines.
inline constexpr WORD INFOPARSE_TITLE = 0;
inline constexpr WORD INFOPARSE_CATEGORIES = 1;
inline constexpr WORD INFOPARSE_CLASS = 2;
inline constexpr WORD INFOPARSE_DESIGN_CLASS = 3;

STATUS NSFDbCreate(const char* path, WORD dbClass, BOOL force);
STATUS NSFDbOpen(const char* path, DBHANDLE* retDb);
STATUS NSFDbOpenExtended(const char* path, WORD options, DHANDLE namesList, TIMEDATE* modifiedSince,
                         DBHANDLE* retDb, TIMEDATE* retDataModified, TIMEDATE* retNonDataModified);
STATUS NSFDbClose(DBHANDLE db);

// Transactions: the updates made to the database between NSFTransactionBegin
// and NSFTransactionCommit (through any handle of this process) are stored
// together or not at all; each update stays whole on its own. One
// transaction per database at a time (ERR_TRANSACTION_ACTIVE); only the
// handle that began it ends it (ERR_NO_TRANSACTION). Closing that handle
// first rolls the transaction back. Until the commit, other processes see
// none of its updates and wait to write the database. `flags` must be 0.
STATUS NSFTransactionBegin(DBHANDLE db, DWORD flags);
STATUS NSFTransactionCommit(DBHANDLE db, DWORD flags);
STATUS NSFTransactionRollback(DBHANDLE db);
// Reads held together (this library's own addition): between NSFDbHoldReads
// and NSFDbReleaseReads, the database's reads (through any handle of this
// process) see one snapshot of the file, taken at the first read after the
// hold, and do not lock the file each. An update of the database through
// this process ends the snapshot; the next read takes a new one that has
// it. Other processes' updates are seen once every hold is released, so a
// hold is for a walk over many notes, not for long. Holds nest; closing the
// handle releases the holds it took (ERR_INVALID_ARGUMENT: a release without
// a hold of this handle).
STATUS NSFDbHoldReads(DBHANDLE db);
STATUS NSFDbReleaseReads(DBHANDLE db);
STATUS NSFDbDelete(const char* path);
// canonical: "server!!path" for a server database, the path for a local one.
STATUS NSFDbPathGet(DBHANDLE db, char* retCanonicalPath, char* retExpandedPath);

STATUS OSPathNetConstruct(const char* port, const char* server, const char* file, char* retPath);
STATUS OSPathNetParse(const char* path, char* retPort, char* retServer, char* retFile);

STATUS NSFDbInfoGet(DBHANDLE db, char* retInfo);
STATUS NSFDbInfoSet(DBHANDLE db, const char* info);
void NSFDbInfoParse(char* info, WORD what, char* buffer, WORD length);
void NSFDbInfoModify(char* info, WORD what, const char* buffer);

STATUS NSFDbGetBuildVersion(DBHANDLE db, WORD* retVersion);
STATUS NSFDbIDGet(DBHANDLE db, DBID* retId);
STATUS NSFDbReplicaInfoGet(DBHANDLE db, DBREPLICAINFO* retInfo);
STATUS NSFDbModifiedTime(DBHANDLE db, TIMEDATE* retDataModified, TIMEDATE* retNonDataModified);
// A fresh originator id (new UNID, sequence 0) for a note of this database.
STATUS NSFDbGenerateOID(DBHANDLE db, ORIGINATORID* retOid);
// The notes of the classes in `noteClassMask` changed after `since` (the
// wildcard or minimum time: all notes), deleted ones flagged RRV_DELETED.
// retUntil receives the database's modification time for the next call.
// ERR_NO_MODIFIED_NOTES when none changed.
STATUS NSFDbGetModifiedNoteTable(DBHANDLE db, WORD noteClassMask, TIMEDATE since, TIMEDATE* retUntil,
                                 DHANDLE* retTable);

}  // namespace notes
