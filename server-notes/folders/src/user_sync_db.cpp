// Folder documents and the user information document of the user sync
// database, and the small view reader they share.
#include "qvnotes/user_sync_db.h"

#include <cmath>
#include <cstring>

#include "kvn/diag_log.h"
#include "notes/errors.h"
#include "notes/memory.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/security.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_keys.h"
#include "qvnotes/status_codes.h"

namespace qvnotes {

namespace {

// Reads and writes the folder documents and the one user information document of a user sync
// database through Notes C API calls. NotesView opens a view by its design-note name, and
// NotesViewEntry reads one entry's note ID and UNID, taking either the first entry or the single
// exact match for a numeric key. UserSyncDB keeps one keyed view open between lookups and
// refreshes it before each reuse. A folder document is found by folder id and then opened by UNID,
// so updateFolderById runs findDocumentByKey and then updateFolderDocument. UserInfoNote keeps the
// user information note open, gives out folder ids by counting LastFolderID down until the folder
// view has no document with that id, and writes pending changes in save() or in its destructor.
constexpr const char* kFolderView = "vMailFolders";
constexpr const char* kUserInfoView = "vUserInfo";
// readAt relies on each entry buffer holding the note ID first and then the UNID, and copies them
// from those offsets.
constexpr notes::DWORD kIdAndUnid = notes::READ_MASK_NOTEID | notes::READ_MASK_NOTEUNID;
// Every id of the 16-bit range has been tried once the counter has moved
// this far; stop rather than loop for ever over a full database.
constexpr int kMaxIdAttempts = 0x10000;

// UserInfoNote results pass through this before they are returned; UserSyncDB methods return
// statuses unmasked.
notes::STATUS maskedStatus(notes::STATUS status) { return status & kStatusMask; }

// A note opened for one operation, closed with the object.
class OpenNote {
 public:
  // Closing does not update the note, so item writes are kept only if NSFNoteUpdate ran first. An
  // early error return therefore drops every change made so far.
  ~OpenNote() {
    if (_note != 0) notes::NSFNoteClose(_note);
  }
  // The open and create calls fill this slot, and the object closes whatever handle ends up in it.
  notes::NOTEHANDLE* out() { return &_note; }
  [[nodiscard]] notes::NOTEHANDLE get() const { return _note; }

 private:
  notes::NOTEHANDLE _note = 0;
};

// True when the number item is absent or holds another value.
bool numberDiffers(notes::NOTEHANDLE note, const char* item, std::uint32_t value) {
  notes::NUMBER current = 0;
  // A missing item counts as different, so the caller writes it.
  if (!notes::NSFItemGetNumber(note, item, &current)) return true;
  return current != static_cast<notes::NUMBER>(value);
}

notes::STATUS writeNumber(notes::NOTEHANDLE note, const char* item, std::uint32_t value) {
  const notes::NUMBER number = value;  // ids from 2^31 up stay positive
  return notes::NSFItemSetNumber(note, item, &number);
}

notes::STATUS writeText(notes::NOTEHANDLE note, const char* item, const char16_t* text) {
  LmbcsText lmbcs(text);
  // Text that is too long returns kTextTooLong before the note is touched, so the item keeps its
  // old value. The item is stored with the summary flag set.
  if (!lmbcs.fitsNotesText()) return kTextTooLong;
  return notes::NSFItemSetTextSummary(note, item, lmbcs.text(), lmbcs.length(), notes::TRUE);
}

}  // namespace

// --- views ---------------------------------------------------------------------

notes::STATUS NotesView::open(notes::DBHANDLE db, const char* viewName) {
  // Closing first means a reopen never keeps the old collection, and a failed lookup leaves the
  // view closed.
  close();
  notes::NOTEID viewId = 0;
  if (notes::STATUS status = notes::NIFFindDesignNote(db, viewName, notes::NOTE_CLASS_VIEW, &viewId)) {
    return status;
  }
  return openById(db, viewId);
}

notes::STATUS NotesView::openById(notes::DBHANDLE db, notes::NOTEID viewNoteId) {
  close();
  // The same handle serves as both the view database and the data database, and no unread list is
  // passed.
  notes::STATUS status = notes::NIFOpenCollection(db, db, viewNoteId, 0, notes::NULLHANDLE, &_collection,
                                                  nullptr, nullptr, nullptr, nullptr);
  // Clearing the handle on failure makes handle() report 0, which findDocumentByKey's cache check
  // and close() treat as not open.
  if (status != notes::NOERROR) _collection = 0;
  return status;
}

notes::STATUS NotesView::close() {
  if (_collection == 0) return notes::NOERROR;
  // The handle is cleared even when the close fails, so a second close returns NOERROR without
  // calling Notes.
  notes::STATUS status = notes::NIFCloseCollection(_collection);
  _collection = 0;
  return status;
}

// Reads at most one entry. With NAVIGATE_NEXT the skip count is 1, so the read moves one entry
// past the position first. With any other navigator the skip count is 0 and the entry at the
// position itself is read. The result is also kept in _found.
bool NotesViewEntry::readAt(NotesView& view, notes::COLLECTIONPOSITION* position, notes::WORD skip) {
  _found = false;
  notes::DHANDLE buffer = notes::NULLHANDLE;
  notes::DWORD returned = 0;
  notes::STATUS status = notes::NIFReadEntries(view.handle(), position, skip,
                                               skip == notes::NAVIGATE_NEXT ? 1 : 0, notes::NAVIGATE_NEXT, 1,
                                               kIdAndUnid, &buffer, nullptr, nullptr, &returned, nullptr);
  // Only exactly one returned entry counts as found. An empty result or a failed read leaves the
  // note ID and UNID as they were.
  if (status == notes::NOERROR && buffer != notes::NULLHANDLE && returned == 1) {
    const auto* bytes = static_cast<const unsigned char*>(notes::OSLockObject(buffer));
    std::memcpy(&_noteId, bytes, sizeof _noteId);
    std::memcpy(&_unid, bytes + sizeof _noteId, sizeof _unid);
    notes::OSUnlockObject(buffer);
    _found = true;
  }
  // The buffer is freed on every path that got one, including a read that failed.
  if (buffer != notes::NULLHANDLE) notes::OSMemFree(buffer);
  return _found;
}

bool NotesViewEntry::readFirst(NotesView& view) {
  notes::COLLECTIONPOSITION position;
  return readAt(view, &position, notes::NAVIGATE_NEXT);
}

// Key flags of 0 ask for an exact match. A key that matches no entry and a key that matches more
// than one entry both return false, so duplicate folder ids are never resolved to one document.
bool NotesViewEntry::findByKey(NotesView& view, std::uint32_t number) {
  _found = false;
  NumberKey key;
  makeNumberKey(&key, number);
  notes::COLLECTIONPOSITION position;
  notes::DWORD matches = 0;
  if (notes::NIFFindByKey(view.handle(), key.data(), 0, &position, &matches) != notes::NOERROR ||
      matches != 1) {
    return false;
  }
  return readAt(view, &position, notes::NAVIGATE_CURRENT);
}

// --- folder documents ------------------------------------------------------------

notes::STATUS UserSyncDB::findDocumentByKey(const char* viewName, std::uint32_t key, notes::UNID* unid) {
  // The cached view is reused only when it is open, belongs to the same database handle and was
  // opened for the same view name. If the refresh fails, the view is closed so the next call opens
  // it again.
  if (_keyView.handle() != 0 && _keyViewDb == _handle && viewName != nullptr && _keyViewName == viewName) {
    // Documents written since the last lookup must be found too.
    if (notes::STATUS status = notes::NIFUpdateCollection(_keyView.handle())) {
      _keyView.close();
      return status;
    }
  } else {
    // The database and the name are recorded only after a successful open, so a failed open leaves
    // no cache.
    _keyView.close();
    if (notes::STATUS status = _keyView.open(_handle, viewName)) return status;
    _keyViewDb = _handle;
    _keyViewName = viewName;
  }
  NotesViewEntry entry;
  // kSyncNotFound covers both a missing id and an id shared by several documents.
  if (!entry.findByKey(_keyView, key)) return kSyncNotFound;
  if (unid != nullptr) *unid = entry.unid();
  return notes::NOERROR;
}

// Opens the user information view anew on each call and takes its first entry. With several such
// documents, the one that sorts first is used.
notes::STATUS UserSyncDB::findUserInfoNote(notes::NOTEID* noteId) {
  if (_handle == 0) return kSyncNoDatabase;
  NotesView view;
  if (notes::STATUS status = view.open(_handle, kUserInfoView)) return status;
  NotesViewEntry entry;
  if (!entry.readFirst(view)) return kSyncNotFound;
  if (noteId != nullptr) *noteId = entry.noteId();
  return notes::NOERROR;
}

// A UNID not present in the database returns the status of the lookup, and no delete is attempted.
notes::STATUS UserSyncDB::deleteDocument(const notes::UNID& unid) {
  if (_handle == 0) return kSyncNoDatabase;
  notes::NOTEID noteId = 0;
  if (notes::STATUS status =
          notes::NSFDbGetNoteInfoByUNID(_handle, &unid, &noteId, nullptr, nullptr, nullptr)) {
    return status;
  }
  return DeleteNote(noteId, 0);
}

// kKeepValue leaves an item untouched. Items are written only when they differ, and the note is
// updated only if something changed. Example: stored FolderType 5 with type 5 is skipped,
// attributes of kKeepValue are skipped, and redirect 1 over a stored 0 is written, so changed
// becomes true and NSFNoteUpdate runs.
notes::STATUS UserSyncDB::updateFolderDocument(const notes::UNID& unid, std::uint32_t type,
                                               std::uint32_t attributes, std::uint32_t redirect,
                                               const notes::TIMEDATE* sequence) {
  if (_handle == 0) return kSyncNoDatabase;
  OpenNote note;
  if (notes::STATUS status = notes::NSFNoteOpenByUNID(_handle, &unid, 0, note.out())) return status;
  bool changed = false;
  const struct {
    const char* item;
    std::uint32_t value;
  } numbers[] = {{"FolderType", type}, {"FolderAttributes", attributes}, {"FolderRedirect", redirect}};
  for (const auto& n : numbers) {
    if (n.value == kKeepValue || !numberDiffers(note.get(), n.item, n.value)) continue;
    // A failing write returns at once. The writes made before it are dropped when OpenNote closes
    // without an update.
    if (notes::STATUS status = writeNumber(note.get(), n.item, n.value)) return status;
    changed = true;
  }
  if (sequence != nullptr) {
    notes::TIMEDATE current{};
    // A missing FolderSequence, or any byte that differs across the whole TIMEDATE, causes it to
    // be rewritten.
    if (!notes::NSFItemGetTime(note.get(), "FolderSequence", &current) ||
        std::memcmp(&current, sequence, sizeof current) != 0) {
      if (notes::STATUS status = notes::NSFItemSetTime(note.get(), "FolderSequence", sequence)) return status;
      changed = true;
    }
  }
  return changed ? notes::NSFNoteUpdate(note.get(), 0) : notes::NOERROR;
}

// The folder id is resolved through the cached folder view, so an id held by no document or by
// several returns kSyncNotFound before any note is opened.
notes::STATUS UserSyncDB::updateFolderById(std::uint32_t id, std::uint32_t type, std::uint32_t attributes,
                                           std::uint32_t redirect, const notes::TIMEDATE* sequence) {
  if (_handle == 0) return kSyncNoDatabase;
  notes::UNID unid{};
  if (notes::STATUS status = findDocumentByKey(kFolderView, id, &unid)) return status;
  return updateFolderDocument(unid, type, attributes, redirect, sequence);
}

// When unid names a document that opens, its items are overwritten in place. Otherwise a new note
// with the fMailFolder form is created. FolderID, FolderName, FolderType and FolderAttributes are
// always written. FolderRedirect is skipped for kKeepValue, so a new document then has no such
// item.
notes::STATUS UserSyncDB::createFolderDocument(const notes::UNID* unid, std::uint32_t id,
                                               const char16_t* name, std::uint32_t type,
                                               std::uint32_t attributes, std::uint32_t redirect) {
  if (_handle == 0) return kSyncNoDatabase;
  OpenNote note;
  bool existing = unid != nullptr && notes::NSFNoteOpenByUNID(_handle, unid, 0, note.out()) == notes::NOERROR;
  if (!existing) {
    *note.out() = 0;
    if (notes::STATUS status = notes::NSFNoteCreate(_handle, note.out())) return status;
    if (note.get() == 0) return notes::ERR_INVALID_ARGUMENT;
    if (unid != nullptr) {
      // The document takes the UNID of the folder's design note.
      notes::ORIGINATORID oid{};
      // The note's own OID is read and only its File and Note parts are replaced with the given
      // UNID. The other OID fields keep the values the new note was given.
      notes::NSFNoteGetInfo(note.get(), notes::_NOTE_OID, &oid);
      oid.File = unid->File;
      oid.Note = unid->Note;
      notes::NSFNoteSetInfo(note.get(), notes::_NOTE_OID, &oid);
    }
    if (notes::STATUS status =
            notes::NSFItemSetTextSummary(note.get(), "Form", "fMailFolder", 11, notes::TRUE)) {
      return status;
    }
  }
  // The writes stop at the first failure, and the note is then closed without an update, so a
  // partly written document is never saved.
  notes::STATUS status = writeNumber(note.get(), "FolderID", id);
  if (status == notes::NOERROR) status = writeText(note.get(), "FolderName", name);
  if (status == notes::NOERROR) status = writeNumber(note.get(), "FolderType", type);
  if (status == notes::NOERROR) status = writeNumber(note.get(), "FolderAttributes", attributes);
  if (status == notes::NOERROR && redirect != kKeepValue)
    status = writeNumber(note.get(), "FolderRedirect", redirect);
  if (status != notes::NOERROR) return status;
  return notes::NSFNoteUpdate(note.get(), 0);
}

// --- user information document -----------------------------------------------------

UserInfoNote::~UserInfoNote() {
  // A failed save can only be logged here, because a destructor cannot return a status. The note
  // is closed either way.
  if (_note == 0) return;
  if (notes::STATUS status = save()) {
    kvn::diagLog(1, "UserInfoNote - the folder counters could not be saved (status %u)",
                 static_cast<unsigned>(status));
  }
  notes::NSFNoteClose(_note);
}

notes::STATUS UserInfoNote::save() {
  if (_note == 0 || !_modified) return notes::NOERROR;
  if (notes::STATUS status = notes::NSFNoteUpdate(_note, 0)) return maskedStatus(status);
  // _modified is cleared only after a successful update, so a save that failed is tried again by
  // the destructor.
  _modified = false;
  return notes::NOERROR;
}

notes::STATUS UserInfoNote::open(UserSyncDB& db) {
  // _db is recorded even when the open fails. AllocateFolderId uses it to open the folder view.
  _db = db.handle();
  notes::NOTEID noteId = 0;
  notes::STATUS status = db.findUserInfoNote(&noteId);
  if (status == notes::NOERROR) status = notes::NSFNoteOpen(_db, noteId, 0, &_note);
  // Resetting the handle on failure makes the other methods return -1 or do nothing.
  if (status != notes::NOERROR) _note = 0;
  return maskedStatus(status);
}

// Returns -1 when no note is open or UserName is empty or missing, and a masked status when
// abbreviation fails. Otherwise it returns 0 and writes the abbreviated name, converted from
// LMBCS, when out is given.
int UserInfoNote::getUserName(std::u16string* out) {
  if (_note == 0) return -1;
  char name[notes::MAXUSERNAME] = {};
  notes::WORD length = notes::NSFItemGetText(_note, "UserName", name, sizeof name);
  if (length == 0) return -1;
  char abbreviated[notes::MAXUSERNAME] = {};
  notes::WORD abbreviatedLength = 0;
  if (notes::STATUS status =
          notes::DNAbbreviate(0, nullptr, name, abbreviated, sizeof abbreviated, &abbreviatedLength)) {
    return static_cast<int>(maskedStatus(status));
  }
  if (out != nullptr) lmbcsToWide(abbreviated, abbreviatedLength, out);
  return 0;
}

// The counter is truncated toward zero, then its low 16 bits are sign-extended to 32 bits.
// Example: 65534 gives 0xFFFE, which is -2 as int16, so the id is 0xFFFFFFFE. 65533 gives
// 0xFFFFFFFD. 32768 gives 0xFFFF8000. 100 stays 100.
std::uint32_t folderIdFromCounter(double counter) {
  const auto whole = static_cast<std::int64_t>(std::trunc(counter));
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(whole & 0xFFFF)));
}

int UserInfoNote::AllocateFolderId(std::uint32_t* id) {
  if (_note == 0 || id == nullptr) return -1;
  notes::NUMBER counter = kDefaultLastFolderId;
  // A missing LastFolderID item starts the count from kDefaultLastFolderId.
  if (!notes::NSFItemGetNumber(_note, "LastFolderID", &counter)) counter = kDefaultLastFolderId;
  NotesView view;
  if (notes::STATUS status = view.open(_db, kFolderView)) return static_cast<int>(maskedStatus(status));
  // Any folder document carrying the candidate makes it taken, however many
  // there are: handing out an id two documents already share would make a
  // third.
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMaxIdAttempts) return static_cast<int>(maskedStatus(notes::ERR_NOT_FOUND));
    // The counter steps down before it is used, so LastFolderID always holds the last value given
    // out. Example: a stored 65534 gives 65533 as the first candidate, which is id 0xFFFFFFFD.
    counter -= 1;
    const std::uint32_t candidate = folderIdFromCounter(counter);
    NumberKey key;
    makeNumberKey(&key, candidate);
    notes::COLLECTIONPOSITION position;
    notes::DWORD matches = 0;
    notes::STATUS status = notes::NIFFindByKey(view.handle(), key.data(), 0, &position, &matches);
    // Both a not-found status and a zero match count mean that no folder document has this id.
    if (status == notes::ERR_NOT_FOUND || (status == notes::NOERROR && matches == 0)) {
      *id = candidate;
      break;
    }
    // Any other lookup error returns without storing the counter, so the next call searches the
    // same values again.
    if (status != notes::NOERROR) return static_cast<int>(maskedStatus(status));
  }
  // The counter is stored, not the id, and only in memory. It reaches the database on save() or in
  // the destructor.
  if (notes::STATUS status = notes::NSFItemSetNumber(_note, "LastFolderID", &counter)) {
    return static_cast<int>(maskedStatus(status));
  }
  _modified = true;
  return 0;
}

// Raises FolderManagementRevision to kFolderManagementRevision when the stored value is lower and
// never lowers it. A missing item counts as 0.
int UserInfoNote::upgradeRevision() {
  if (_note == 0) return -1;
  notes::NUMBER revision = 0;
  if (!notes::NSFItemGetNumber(_note, "FolderManagementRevision", &revision)) revision = 0;
  // The double goes through int64 to uint32, so a stored -1 becomes 0xFFFFFFFF, counts as current
  // and is left alone.
  const auto current = static_cast<std::uint32_t>(static_cast<std::int64_t>(revision));
  if (current >= kFolderManagementRevision) return 0;
  const notes::NUMBER upgraded = kFolderManagementRevision;
  if (notes::STATUS status = notes::NSFItemSetNumber(_note, "FolderManagementRevision", &upgraded)) {
    return static_cast<int>(maskedStatus(status));
  }
  _modified = true;
  return 0;
}

}  // namespace qvnotes
