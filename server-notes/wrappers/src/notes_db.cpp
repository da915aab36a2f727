/*
 * Holds one Notes database handle with its server, path and joined network path, and runs note
 * deletions and formula searches on it. The handle is either owned, closed by Close and the
 * destructor, or attached and only forgotten. Each operation resets _lastStatus and stores the
 * masked result of its Notes call. SearchByFormula compiles the formula and passes appendMatch to
 * NSFSearch, which fills the caller's list with matching note IDs.
 */
#include "qvnotes/notes_db.h"

#include "notes/memory.h"
#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "qvlog/Log.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/status_codes.h"

namespace qvnotes {

namespace {

// context is the list given to SearchByFormula.
notes::STATUS appendMatch(void* context, notes::SEARCH_MATCH* match, notes::ITEM_TABLE* /*summary*/) {
  // Only matches count; the search always runs to its end.
  if ((match->SERetFlags & notes::SE_FMATCH) != 0) {
    static_cast<std::list<notes::NOTEID>*>(context)->push_back(match->ID.NoteID);
  }
  return notes::NOERROR;
}

}  // namespace

// Without a server the path is only translated to LMBCS; with one, OSPathNetConstruct joins both.
// An empty path or failed join leaves _networkPath at its default.
NotesDB::NotesDB(const char* path, const char* server, notes::DBHANDLE handle)
    : _handle(handle),
      _serverName(server == nullptr ? "" : server),
      _databasePath(path == nullptr ? "" : path),
      _ownsHandle(true) {
  if (_databasePath.empty()) return;
  if (_serverName.empty()) {
    TranslateNativeToLMBCS(_databasePath.c_str(), static_cast<int>(_databasePath.size()), &_networkPath);
    return;
  }
  LmbcsText lmbcsPath(_databasePath);
  LmbcsText lmbcsServer(_serverName);
  char joined[notes::MAXPATH] = {};
  if (notes::OSPathNetConstruct(nullptr, lmbcsServer.text(), lmbcsPath.text(), joined) == notes::NOERROR) {
    _networkPath = joined;
  }
}

NotesDB::~NotesDB() { Close(); }

// Only an owned handle is closed; ownership resets to true, so a later handle counts as owned
// unless Attach says otherwise.
void NotesDB::Close() {
  _lastStatus = 0;
  if (_handle != 0) {
    if (_ownsHandle) _lastStatus = notes::ERR(closeNotesDatabase(_handle));
    _handle = 0;
  }
  _ownsHandle = true;
}

void NotesDB::Attach(notes::DBHANDLE handle) {
  Close();
  _handle = handle;
  // A nonzero attached handle is borrowed: Close drops it without closing it.
  _ownsHandle = handle == 0;
  _lastStatus = 0;
}

notes::STATUS NotesDB::DeleteNote(notes::NOTEID noteId, notes::WORD updateFlags) {
  _lastStatus = 0;
  // Without a handle, _lastStatus stays 0.
  if (_handle == 0) return kNoDatabaseToDelete;
  notes::STATUS status = notes::ERR(notes::NSFNoteDelete(_handle, noteId, updateFlags));
  _lastStatus = status;
  return status;
}

notes::STATUS NotesDB::SearchByFormula(const LmbcsText& formula, std::list<notes::NOTEID>* noteIds,
                                       notes::WORD noteClassMask) {
  _lastStatus = 0;
  if (!formula.fitsNotesText()) return kTextTooLong;
  notes::DHANDLE compiled = 0;
  notes::WORD compiledLength = 0;
  notes::STATUS compileError = 0;
  notes::WORD line = 0, column = 0, offset = 0, length = 0;
  notes::STATUS status =
      notes::NSFFormulaCompile(nullptr, 0, formula.text(), formula.length(), &compiled, &compiledLength,
                               &compileError, &line, &column, &offset, &length);
  if (status != notes::NOERROR) {
    // A GUI host shows no standard output: the message goes to the log.
    if (notes::ERR(status) == notes::ERR_FORMULA_COMPILATION) {
      Log(qvlog::kLogFailure,
          "Error compiling formula %s (error=%d (line=%d) (column=%d) (offset=%d) (length=%d)",
          formula.text(), compileError, line, column, offset, length);
    } else {
      Log(qvlog::kLogFailure, "Error compiling formula %s (%d)", formula.text(), notes::ERR(status));
    }
    // A compile failure returns the raw status and leaves _lastStatus at 0.
    return status;
  }
  // Compiling comes before the handle check, so the compiled buffer is freed on this path too.
  if (_handle == 0) {
    notes::OSMemFree(compiled);
    return kNoDatabase;
  }
  status =
      notes::NSFSearch(_handle, compiled, nullptr, 0, noteClassMask, nullptr, appendMatch, noteIds, nullptr);
  _lastStatus = notes::ERR(status);
  notes::OSMemFree(compiled);
  return status;
}

}  // namespace qvnotes
