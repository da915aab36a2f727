// NotesDB: a thin object over one open Notes database handle. It never opens
// a database itself: callers open one with openNotesDatabase and hand the
// handle over (constructor) or lend it (Attach). Derived databases are
// destroyed through a base pointer.
#pragma once

#include <list>
#include <string>

#include "notes/global.h"

namespace qvnotes {

class LmbcsText;

class NotesDB {
 public:
  NotesDB() = default;
  // Keeps the handle as owned and builds the network path; opens nothing.
  NotesDB(const char* path, const char* server, notes::DBHANDLE handle);
  virtual ~NotesDB();
  NotesDB(const NotesDB&) = delete;
  NotesDB& operator=(const NotesDB&) = delete;

  // Closes an owned handle (closeNotesDatabase) or lets go of a borrowed one.
  void Close();
  // Close, then borrow `handle` (never closed by this object).
  void Attach(notes::DBHANDLE handle);
  [[nodiscard]] bool IsOpen() const { return _handle != 0; }

  // NSFNoteDelete; 0xFFFD without a handle. Returns the status masked.
  notes::STATUS DeleteNote(notes::NOTEID noteId, notes::WORD updateFlags);
  // Compiles `formula` and appends the note id of every match to *noteIds
  // (not cleared first), in the order the search delivers them. A compile
  // failure is logged and its status returned unmasked; without a handle
  // the result is 4996 (after compiling).
  notes::STATUS SearchByFormula(const LmbcsText& formula, std::list<notes::NOTEID>* noteIds,
                                notes::WORD noteClassMask);

  [[nodiscard]] notes::DBHANDLE handle() const { return _handle; }
  [[nodiscard]] const std::string& serverName() const { return _serverName; }
  [[nodiscard]] const std::string& databasePath() const { return _databasePath; }
  [[nodiscard]] const std::string& networkPath() const { return _networkPath; }
  [[nodiscard]] int lastStatus() const { return _lastStatus; }
  [[nodiscard]] bool ownsHandle() const { return _ownsHandle; }

 protected:
  notes::DBHANDLE _handle = 0;
  std::string _serverName;
  std::string _databasePath;
  std::string _networkPath;  // LMBCS
  int _lastStatus = 0;
  bool _ownsHandle = false;
};

}  // namespace qvnotes
