// The logged open and close of Notes databases that every part of the
// plug-in uses: each open and close leaves a line with the handle and the
// thread, failures the Notes error text.
#pragma once

#include <string>

#include "notes/global.h"

namespace qvnotes {

// NSFDbOpenExtended with the given arguments; logs LM_6002 or LM_6501.
// Returns the status unchanged.
notes::STATUS openNotesDatabase(const char* lmbcsPath, notes::WORD options, notes::DHANDLE namesList,
                                notes::TIMEDATE* modifiedSince, notes::DBHANDLE* retDb,
                                notes::TIMEDATE* retDataModified, notes::TIMEDATE* retNonDataModified);
// Shorthand: no names list and no times.
notes::STATUS openNotesDatabase(const char* lmbcsPath, notes::WORD options, notes::DBHANDLE* retDb);

// Logs LM_6003, NSFDbClose, LM_6502 on failure. Returns the status.
notes::STATUS closeNotesDatabase(notes::DBHANDLE db);

// Closes the note and then the database when open; both become 0.
void closeNoteAndDatabase(notes::DBHANDLE& db, notes::NOTEHANDLE& note);

// The Notes text of a status (masked with 0x3FFF) in the native code page.
[[nodiscard]] std::string notesErrorText(notes::STATUS status);

}  // namespace qvnotes
