// The client runtime: process and thread initialisation, status texts,
// the capability probe, and fault injection for tests.
//
// Every API call checks that the runtime was started (NotesInitIni or
// NotesInitExtended) and that the calling thread is inside the runtime: the
// thread that started it is, any other thread only between NotesInitThread
// and NotesTermThread. A call from outside fails with
// ERR_NOT_INITIALIZED / ERR_THREAD_NOT_INITIALIZED, so a missing bracket shows
// up in tests instead of working by luck.
#pragma once

#include <string>

#include "notes/errors.h"
#include "notes/global.h"

struct stat;

namespace notes {

// Starts the runtime with the given notes.ini (a file path).
STATUS NotesInitIni(const char* iniPath);
// Starts the runtime; an argument "=path" names the notes.ini, otherwise the
// data folder's notes.ini is used.
STATUS NotesInitExtended(int argc, char** argv);
// Ends the runtime: every open database, note and memory object is released.
void NotesTerm();
STATUS NotesInitThread();
void NotesTermThread();

// The text of a status (its code masked with 0x3FFF) in LMBCS; returns the
// length written (at most bufferLength - 1, NUL-terminated).
WORD OSLoadString(void* module, STATUS status, char* buffer, WORD bufferLength);

// Whether the library offers NSFNoteOpenExt (a client setting; on by
// default). Callers probe this to pick the Unicode or the native text path.
bool isNoteOpenExtExported();
void setNoteOpenExtExported(bool exported);

// The data folder: QV_NOTES_DATA, else $XDG_DATA_HOME/quorvel/notes, else
// ~/.local/share/quorvel/notes.
std::string dataDirectory();

namespace testing {
// The next `count` calls of `callName` (e.g. "NSFNoteUpdate") fail with
// `status` after `skip` further calls went through. A fault set for "*"
// applies to every call.
void failCall(const std::string& callName, STATUS status = ERR_INJECTED_FAULT, int count = 1, int skip = 0);
void clearFaults();
// Called inside a note update between writing the note and committing it;
// tests install a hook that ends the process there.
void setUpdateInterruptHook(void (*hook)());
// Applied to what stat says of notes.ini before it is compared with the
// file's state at the last read: a test stands in for a file system that
// keeps times more coarsely than the one it runs on. Null: none.
void setIniStatHook(void (*hook)(struct stat*));
// Number of handles (databases, notes, memory, tables) still open.
int openHandleCount();
}  // namespace testing

}  // namespace notes
