// The note-level operations of NotesDocument and its error trace. The item
// accessors are in notes_items.cpp.
#include "qvnotes/notes_document.h"

#include <cstring>

#include "notes/memory.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "qvnotes/lmbcs_text.h"

namespace qvnotes {

using notes::NOERROR;
using notes::STATUS;

// --- error trace ----------------------------------------------------------

void NotesDocument::ErrorStack::enter() {
  // The owning document's status, which _status points to, is reset with the trace.
  _pieces.clear();
  _traceStale = true;
  _reported = false;
  *_status = 0;
}

NotesDocument::ErrorStack::Piece& NotesDocument::ErrorStack::push() {
  // A failure's trace is a status and a method or two: room for them at
  // once rather than as each comes.
  if (_pieces.capacity() == 0) _pieces.reserve(4);
  return _pieces.emplace_back();
}

void NotesDocument::ErrorStack::append(std::string piece) {
  push().text = std::move(piece);
  _traceStale = true;
}

void NotesDocument::ErrorStack::reportStatus() {
  // _reported marks that the trace now describes a failure.
  push().status = *_status;
  _traceStale = true;
  _reported = true;
}

const std::string& NotesDocument::ErrorStack::text() const {
  // The trace is rebuilt only when stale. Labels show as "(Open)", status pieces as "Err: " plus
  // the Notes message (dropped when empty), pieces joined by spaces: a status, then labels Open
  // and Save, reads "Err: <message> (Open) (Save)".
  if (!_traceStale) return _trace;
  _trace.clear();
  for (const Piece& piece : _pieces) {
    std::string text = piece.label != nullptr ? std::string("(").append(piece.label).append(")") : piece.text;
    if (piece.status != 0) {
      char lmbcs[512] = {};
      // 511 is passed for the 512-byte zeroed buffer so the text stays terminated.
      notes::WORD length = notes::OSLoadString(nullptr, notes::ERR(piece.status), lmbcs, 511);
      std::string native;
      TranslateLMBCSToNative(lmbcs, length, &native);
      if (native.empty()) continue;
      text = "Err: " + native;
    }
    if (!_trace.empty()) _trace += ' ';
    _trace += text;
  }
  _traceStale = false;
  return _trace;
}

// A pending nonzero status is pushed; a reported trace whose status is back to 0 is dropped as
// recovered; while a failure stands, each call appends its label after earlier ones.
void NotesDocument::ErrorStack::leaveReporting(const char* label) {
  if (!_reported && *_status != 0) reportStatus();
  if (_reported && *_status == 0) {
    _reported = false;
    _pieces.clear();
    _traceStale = true;
  }
  if (_reported) {
    push().label = label;
    _traceStale = true;
  }
}

// Any pending status is reported first; status 1 makes a later leaveReporting keep the trace.
void NotesDocument::ErrorStack::AddMessage(const std::string& message) {
  if (!_reported && *_status != 0) reportStatus();
  _reported = true;
  *_status = 1;
  append("\"" + message + "\"");
}

// --- the note ---------------------------------------------------------------

NotesDocument::NotesDocument(notes::DBHANDLE db) : _db(db), _errorStack(&_status) {}

NotesDocument::~NotesDocument() { closeNote(); }

// A borrowed note is only forgotten; ownership resets to true for the next handle.
void NotesDocument::closeNote() {
  _noteId = 0;
  if (_note != 0) {
    if (_ownsNote) notes::NSFNoteClose(_note);
    _note = 0;
  }
  _ownsNote = true;
}

STATUS NotesDocument::Create() {
  ErrorStackEntry entry(&_errorStack, "Create");
  if (_db == 0) return _status = kNoDatabase;
  if (_note != 0) Close();
  _noteId = 0;
  // The returned value is masked with ERR while _status keeps the full status.
  _status = notes::NSFNoteCreate(_db, &_note);
  if (_status != NOERROR) _note = 0;
  return notes::ERR(_status);
}

STATUS NotesDocument::Open(const notes::UNID* unid, bool* code549, bool* code413) {
  ErrorStackEntry entry(&_errorStack, "Open");
  return openByUnid(unid, 0, code549, code413);
}

STATUS NotesDocument::OpenWithFlags(const notes::UNID* unid, notes::WORD openFlags, bool* code549,
                                    bool* code413) {
  ErrorStackEntry entry(&_errorStack, "Open");
  return openByUnid(unid, openFlags, code549, code413);
}

STATUS NotesDocument::openByUnid(const notes::UNID* unid, notes::WORD openFlags, bool* code549,
                                 bool* code413) {
  // The flags are cleared first, then set only when the open fails with ERR_NOTE_NOT_FOUND or
  // ERR_NOTE_DELETED.
  _noteId = 0;
  if (code549 != nullptr) *code549 = false;
  if (code413 != nullptr) *code413 = false;
  if (_db == 0) return _status = kNoDatabase;
  static const notes::UNID kZero{};
  // A null UNID, or one equal byte for byte to a value-initialized UNID, is refused before the
  // current note is closed.
  if (unid == nullptr || std::memcmp(unid, &kZero, sizeof kZero) == 0) return _status = kNoNote;
  Close();
  _status = notes::NSFNoteOpenByUNID(_db, unid, openFlags, &_note);
  if (_status == NOERROR) {
    notes::NSFNoteGetInfo(_note, notes::_NOTE_ID, &_noteId);
  } else {
    _note = 0;
    if (code549 != nullptr) *code549 = notes::ERR(_status) == notes::ERR_NOTE_NOT_FOUND;
    if (code413 != nullptr) *code413 = notes::ERR(_status) == notes::ERR_NOTE_DELETED;
  }
  return _status;
}

STATUS NotesDocument::Open(notes::NOTEID noteId) {
  ErrorStackEntry entry(&_errorStack, "Open");
  if (_db == 0) return _status = kNoDatabase;
  if (noteId == 0) return _status = kNoNote;
  Close();
  // The ID stays set even if the open fails, while the handle goes back to 0.
  _noteId = noteId;
  _status = notes::NSFNoteOpen(_db, noteId, 0, &_note);
  if (_status != NOERROR) _note = 0;
  return _status;
}

void NotesDocument::Close() {
  ErrorStackEntry entry(&_errorStack, "Close");
  closeNote();
}

STATUS NotesDocument::Save() {
  ErrorStackEntry entry(&_errorStack, "Save");
  if (_note == 0) return _status = kNoNote;
  _status = notes::NSFNoteUpdate(_note, 0);
  // A note from Create or Copy carries ID 0 until this save, so the ID is read back.
  if (_status == NOERROR) notes::NSFNoteGetInfo(_note, notes::_NOTE_ID, &_noteId);
  return _status;
}

void NotesDocument::Use(const NotesDocument& other) {
  ErrorStackEntry entry(&_errorStack, "Use");
  if (&other == this) return;
  Close();
  // The handle is borrowed: this document never closes it, so the other must keep it open while
  // this one uses it.
  _note = other._note;
  _noteId = other._noteId;
  _ownsNote = false;
}

void NotesDocument::Use(notes::NOTEHANDLE note, notes::NOTEID noteId) {
  ErrorStackEntry entry(&_errorStack, "Use");
  if (note != 0 && note == _note) {
    // Our own note: closing it first would leave a dead handle.
    if (noteId != 0) _noteId = noteId;
    return;
  }
  Close();
  _note = note;
  _noteId = noteId;
  // A nonzero handle passed in is borrowed; a zero ID is then read from the note.
  _ownsNote = note == 0;
  if (noteId == 0 && note != 0) notes::NSFNoteGetInfo(note, notes::_NOTE_ID, &_noteId);
}

STATUS NotesDocument::Copy(const NotesDocument& source) {
  ErrorStackEntry entry(&_errorStack, "Copy");
  if (&source == this) return _status = kNoNote;
  Close();
  // The copy belongs to the source's database, and this document owns the new handle.
  _db = source._db;
  _ownsNote = true;
  _status = notes::NSFNoteCopy(source._note, &_note);
  if (_status != NOERROR) {
    _note = 0;
    return _status;
  }
  notes::ORIGINATORID oid;
  const STATUS made = notes::NSFDbGenerateOID(_db, &oid);
  if (made != NOERROR) {
    // The copy still carries the source's identity: a save would write it
    // over the source. Without an identity of its own there is no copy.
    closeNote();
    return _status = made;
  }
  // A fresh OID gives the copy its own UNID; clearing the note ID makes Save add a note instead of
  // updating the source.
  notes::NSFNoteSetInfo(_note, notes::_NOTE_OID, &oid);
  notes::NSFNoteSetInfo(_note, notes::_NOTE_ID, nullptr);
  _noteId = 0;
  return _status = NOERROR;
}

STATUS NotesDocument::Delete() {
  ErrorStackEntry entry(&_errorStack, "Delete");
  // Close zeroes _noteId, so the ID is kept first; with no ID nothing is deleted and _status
  // returns as it stands.
  const notes::NOTEID noteId = _noteId;
  Close();
  if (noteId != 0) _status = notes::NSFNoteDelete(_db, noteId, notes::UPDATE_FORCE);
  return _status;
}

bool NotesDocument::ResetUNID() {
  ErrorStackEntry entry(&_errorStack, "ResetUNID");
  // With no note there is nothing to reset, which counts as success.
  if (_note == 0) return true;
  if (_db == 0) return false;
  notes::ORIGINATORID oid;
  _status = notes::NSFDbGenerateOID(_db, &oid);
  if (_status != NOERROR) return false;
  notes::NSFNoteSetInfo(_note, notes::_NOTE_OID, &oid);
  notes::NSFNoteSetInfo(_note, notes::_NOTE_ID, nullptr);
  _noteId = 0;
  return true;
}

STATUS NotesDocument::ProfileOpen(const char* profileName, const char* userName) {
  ErrorStackEntry entry(&_errorStack, "ProfileOpen");
  if (_db == 0) return _status = kNoDatabase;
  LmbcsText profile(profileName);
  LmbcsText user(userName);
  // Both texts are checked before the current note is closed; a null userName is passed as null
  // with length 0.
  if (!profile.fitsNotesText() || !user.fitsNotesText()) return _status = kTextTooLong;
  Close();
  _status = notes::NSFProfileOpen(_db, profile.text(), profile.length(),
                                  userName == nullptr ? nullptr : user.text(),
                                  userName == nullptr ? 0 : user.length(), notes::FALSE, &_note);
  if (_status != NOERROR) _note = 0;
  return _status;
}

notes::NOTEID NotesDocument::GetNoteID() {
  ErrorStackEntry entry(&_errorStack, "GetNoteID");
  if (_note == 0) return 0;
  if (_noteId == 0) notes::NSFNoteGetInfo(_note, notes::_NOTE_ID, &_noteId);
  return _noteId;
}

bool NotesDocument::GetUNID(notes::UNID* out) {
  ErrorStackEntry entry(&_errorStack, "GetUNID");
  if (_note == 0) return false;
  notes::ORIGINATORID oid;
  notes::NSFNoteGetInfo(_note, notes::_NOTE_OID, &oid);
  if (out != nullptr) {
    // The UNID is the File and Note parts of the originator ID; with a null out the call only
    // reports whether a note is open.
    out->File = oid.File;
    out->Note = oid.Note;
  }
  return true;
}

bool NotesDocument::GetOID(notes::ORIGINATORID* out) {
  ErrorStackEntry entry(&_errorStack, "GetOID");
  if (_note == 0) return false;
  notes::ORIGINATORID oid;
  notes::NSFNoteGetInfo(_note, notes::_NOTE_OID, &oid);
  if (out != nullptr) *out = oid;
  return true;
}

bool NotesDocument::IsDb46() {
  ErrorStackEntry entry(&_errorStack, "IsDb46");
  notes::WORD version = 0;
  // A version that cannot be read is taken as the current format.
  if (notes::NSFDbGetBuildVersion(_db, &version) != NOERROR) return false;
  return version <= notes::BUILD_VERSION_V4;
}

STATUS NotesDocument::CopyProperty(notes::NOTEHANDLE target, const char* itemName, bool deleteIfAbsent) {
  ErrorStackEntry entry(&_errorStack, "CopyProperty");
  if (_note == 0 || target == 0 || itemName == nullptr) return _status = kNoNote;
  // Copying an item onto its own note would delete the item being copied.
  if (target == _note) return NOERROR;
  LmbcsText name(itemName);
  notes::BLOCKID item;
  _status = notes::NSFItemInfo(_note, name.text(), name.length(), &item, nullptr, nullptr, nullptr);
  if (_status == NOERROR) {
    // The target's item is deleted first so the copy replaces it rather than sitting beside it.
    notes::NSFItemDelete(target, name.text(), name.length());
    return _status = notes::NSFItemCopy(target, item);
  }
  // A missing source item is not an error; with deleteIfAbsent the target loses it too.
  if (deleteIfAbsent) notes::NSFItemDelete(target, name.text(), name.length());
  return NOERROR;
}

STATUS NotesDocument::CopyProperties(notes::NOTEHANDLE target, const char* const* names, int count,
                                     bool deleteIfAbsent) {
  ErrorStackEntry entry(&_errorStack, "CopyProperties");
  if (_note == 0 || target == 0) return _status = kNoNote;
  // A negative count runs to the first null entry: {"A", "B", nullptr} with -1 copies A and B. The
  // first failure ends the loop.
  for (int i = 0; names != nullptr && (count < 0 || i < count) && names[i] != nullptr; ++i) {
    STATUS status = CopyProperty(target, names[i], deleteIfAbsent);
    if (status != NOERROR) return _status = status;
  }
  return _status = NOERROR;
}

// Returns 0 when both lack the item or match in type, length and bytes; 1 when only one has it,
// type or length differ, or a block won't lock; else 1 or -1 by memcmp's sign.
int NotesDocument::CmpProperty(notes::NOTEHANDLE other, const char* itemName) {
  ErrorStackEntry entry(&_errorStack, "CmpProperty");
  if (_note == 0 || other == 0 || itemName == nullptr) {
    _status = kNoNote;
    return 1;
  }
  LmbcsText name(itemName);
  notes::WORD type[2] = {};
  notes::BLOCKID value[2];
  notes::DWORD length[2] = {};
  const notes::NOTEHANDLE note[2] = {_note, other};
  STATUS status[2];
  for (int i = 0; i < 2; ++i) {
    status[i] =
        notes::NSFItemInfo(note[i], name.text(), name.length(), nullptr, &type[i], &value[i], &length[i]);
  }
  if (status[0] != status[1]) return 1;
  if (status[0] != NOERROR) return 0;
  if (type[0] != type[1] || length[0] != length[1]) return 1;
  const auto* mine = notes::OSLockBlock<const unsigned char>(value[0]);
  const auto* theirs = notes::OSLockBlock<const unsigned char>(value[1]);
  int result = 1;
  if (mine != nullptr && theirs != nullptr) {
    int c = std::memcmp(mine, theirs, length[0]);
    result = c == 0 ? 0 : (c > 0 ? 1 : -1);
  }
  notes::OSUnlockBlock(value[0]);
  notes::OSUnlockBlock(value[1]);
  return result;
}

}  // namespace qvnotes
