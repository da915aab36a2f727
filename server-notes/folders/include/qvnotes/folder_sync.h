// Brings the folder documents of the user sync database in line with the
// folders of the mail file: new folders get a document with a fresh id,
// renamed folders keep theirs, and documents of vanished folders go.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "notes/global.h"
#include "qvnotes/folder_model.h"
#include "qvnotes/notes_db.h"
#include "qvnotes/user_sync_db.h"

namespace qvnotes {

// A number item of a summary buffer, its low 32 bits (4294967294 reads back
// as 0xFFFFFFFE). False and 0 when absent or not a number.
bool readSummaryNumber(const void* summary, const char* item, std::uint32_t* out);
// A text (or text-list) item of a summary buffer as wide text.
bool readSummaryText(const void* summary, const char* item, std::u16string* out);

// Reads every entry of an open collection in batches, with each entry's UNID
// and summary; the masked status of a failed read.
notes::STATUS forEachViewEntry(notes::HCOLLECTION collection,
                               const std::function<notes::STATUS(const notes::UNID&, const void*)>& visit);

// 0 or a Notes status (masked where a read or a counter failed).
notes::STATUS SyncMailFolders(NotesDB& mailFile, UserSyncDB& syncDb, FolderList& folders);

// The reconciled folders as the flat list the tree is built from; false on
// any failure. Neither database is closed.
bool collectSyncedFolders(notes::DBHANDLE mailFile, notes::DBHANDLE syncDb, FolderEntryList* out);

}  // namespace qvnotes
