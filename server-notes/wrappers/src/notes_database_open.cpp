/*
 * Wraps opening and closing of Notes databases so each open, close and failure is logged with
 * handle, path and calling thread ID, and turns Notes statuses into native text. Both open
 * overloads end in NSFDbOpenExtended; closeNoteAndDatabase is the cleanup for callers holding a
 * note and its database.
 */
#include "qvnotes/notes_database_open.h"

#include <cstring>

#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "qvlog/Log.h"
#include "qvnotes/lmbcs_text.h"
#include "win/thread.h"

namespace qvnotes {

namespace {
int threadId() { return static_cast<int>(win::GetCurrentThreadId()); }
}  // namespace

std::string notesErrorText(notes::STATUS status) {
  char lmbcs[notes::MAXSPRINTF + 1] = {};
  // ERR reduces the status to its error code; the returned length bounds the translation.
  notes::WORD length = notes::OSLoadString(nullptr, notes::ERR(status), lmbcs, notes::MAXSPRINTF);
  std::string text;
  TranslateLMBCSToNative(lmbcs, length, &text);
  return text;
}

notes::STATUS openNotesDatabase(const char* lmbcsPath, notes::WORD options, notes::DHANDLE namesList,
                                notes::TIMEDATE* modifiedSince, notes::DBHANDLE* retDb,
                                notes::TIMEDATE* retDataModified, notes::TIMEDATE* retNonDataModified) {
  // A null path is opened and logged as the empty string.
  const char* path = lmbcsPath == nullptr ? "" : lmbcsPath;
  notes::STATUS status = notes::NSFDbOpenExtended(path, options, namesList, modifiedSince, retDb,
                                                  retDataModified, retNonDataModified);
  if (status == notes::NOERROR) {
    // Handle 0 is logged when retDb is null; the status is returned unmasked.
    Log(qvlog::kLogInfo, "LM_6002\tOpened Notes database %s with handle %d, in thread %d", path,
        retDb == nullptr ? 0 : static_cast<int>(*retDb), threadId());
  } else {
    Log(qvlog::kLogFailure, "LM_6501\tError opening database %s, in thread %d.  Lotus error message: %s",
        path, threadId(), notesErrorText(status).c_str());
  }
  return status;
}

notes::STATUS openNotesDatabase(const char* lmbcsPath, notes::WORD options, notes::DBHANDLE* retDb) {
  return openNotesDatabase(lmbcsPath, options, notes::NULLHANDLE, nullptr, retDb, nullptr, nullptr);
}

notes::STATUS closeNotesDatabase(notes::DBHANDLE db) {
  // Logging before NSFDbClose keeps the handle in the log even when the close fails.
  Log(qvlog::kLogInfo, "LM_6003\tClosing Notes database with handle %d, in thread %d", static_cast<int>(db),
      threadId());
  notes::STATUS status = notes::NSFDbClose(db);
  if (status != notes::NOERROR) {
    Log(qvlog::kLogFailure,
        "LM_6502\tError closing database handle %d, in thread %d.  Lotus error message: %s",
        static_cast<int>(db), threadId(), notesErrorText(status).c_str());
  }
  return status;
}

// Both handles are zeroed by reference, so a second call finds nothing to close; the note goes
// before its database.
void closeNoteAndDatabase(notes::DBHANDLE& db, notes::NOTEHANDLE& note) {
  if (note != 0) notes::NSFNoteClose(note);
  note = 0;
  if (db != 0) closeNotesDatabase(db);
  db = 0;
}

}  // namespace qvnotes
