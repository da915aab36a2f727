// The per-thread Notes bracket: code that may run on a thread other than the
// one that started the Notes runtime brackets its Notes calls with these.
#pragma once

namespace qvnotes {

// Logs LM_6000, calls NotesInitThread and logs LM_6500 when it fails; goes
// on in either case.
void initNotesThread();
// Logs LM_6001 and calls NotesTermThread.
void termNotesThread();

// initNotesThread for the life of a scope.
class NotesThreadScope {
 public:
  NotesThreadScope() { initNotesThread(); }
  ~NotesThreadScope() { termNotesThread(); }
  NotesThreadScope(const NotesThreadScope&) = delete;
  NotesThreadScope& operator=(const NotesThreadScope&) = delete;
};

}  // namespace qvnotes
