// Notes in memory and their storage.
#include "notes/nsfnote.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "internal.h"
#include "notes/nsfitem.h"
#include "notes/runtime.h"
#include "state.h"

namespace notes {

using namespace detail;

namespace {

// Returns null when the note's database handle no longer names an open database, for instance
// after that database was closed while the note stayed open.
OpenDatabase* databaseOf(Runtime& rt, const OpenNote& note) { return rt.find<OpenDatabase>(note.db); }

UNID unidOf(const ORIGINATORID& oid) { return UNID{oid.File, oid.Note}; }

// A new originator id takes a random TIMEDATE for File and the current time for Note, so two notes
// made in the same instant still get different UNIDs.
ORIGINATORID freshOid() {
  ORIGINATORID oid;
  oid.File = randomTimeDate();
  oid.Note = nowTimeDate();
  return oid;
}

// The entry's mapped object is always an OpenNote, because takeNoteEntry makes only OpenNote
// entries and keepNoteEntry only takes back OpenNote entries.
OpenNote& noteOf(Runtime::Objects::node_type& entry) { return static_cast<OpenNote&>(*entry.mapped()); }

// Reuses a spare entry when one is kept, moves the data in over it, and then gives it a fresh
// handle.
NOTEHANDLE addNote(Runtime& rt, DBHANDLE db, NoteData data) {
  auto entry = rt.takeNoteEntry();
  noteOf(entry).db = db;
  noteOf(entry).data = std::move(data);
  return rt.placeNote(std::move(entry));
}

// The note is loaded and its response ids are gathered before any handle is given out, so a failed
// load or lookup hands back no handle and returns the entry to the spare pool through
// keepNoteEntry.
STATUS openLoaded(Call& call, DBHANDLE db, OpenDatabase& open, NOTEID id, WORD flags, NOTEHANDLE* retNote) {
  // Read into a closed note's entry, whose item vector has room already.
  auto entry = call.rt.takeNoteEntry();
  OpenNote& note = noteOf(entry);
  bool deleted = false;
  STATUS status = open.store->load(id, &note.data, &deleted);
  // A tombstone loads without error, but it is reported as deleted rather than opened.
  if (status == NOERROR && deleted) status = ERR_NOTE_DELETED;
  std::vector<NOTEID> children;
  if (status == NOERROR && (flags & OPEN_RESPONSE_ID_TABLE)) {
    status = open.store->responses(unidOf(note.data.oid), &children);
  }
  if (status != NOERROR) {
    call.rt.keepNoteEntry(std::move(entry));
    return status;
  }
  note.db = db;
  const NOTEHANDLE handle = call.rt.placeNote(std::move(entry));  // the object stays where it is
  // The response table gets its own handle only after the note is placed; note still refers to the
  // same object, so the table handle is stored on the open note.
  if (flags & OPEN_RESPONSE_ID_TABLE) {
    auto table = std::make_unique<IdTable>();
    table->ids.insert(children.begin(), children.end());
    note.responseTable = call.rt.add(std::move(table));
  }
  *retNote = handle;
  return NOERROR;
}

// Item value handles and the response table are dropped before the note is retired, so none of
// them outlives the note's handle.
void closeNote(Runtime& rt, NOTEHANDLE handle, OpenNote& note) {
  rt.dropItemHandles(note.data);
  if (note.responseTable) rt.remove(note.responseTable);
  rt.retireNote(handle);
}

}  // namespace

STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE* retNote) {
  Call call("NSFNoteCreate");
  if (retNote) *retNote = NULLHANDLE;
  if (call.failed()) return call.status();
  if (call.rt.find<OpenDatabase>(db) == nullptr) return ERR_INVALID_HANDLE;
  if (retNote == nullptr) return ERR_INVALID_ARGUMENT;
  auto entry = call.rt.takeNoteEntry();
  OpenNote& note = noteOf(entry);
  note.db = db;
  note.data.oid = freshOid();
  // The note has id 0 until a save gives it one.
  note.data.items.reserve(kItemsReserved);  // filled one item at a time (a closed note's room kept)
  *retNote = call.rt.placeNote(std::move(entry));
  return NOERROR;
}

STATUS NSFNoteOpen(DBHANDLE db, NOTEID noteId, WORD openFlags, NOTEHANDLE* retNote) {
  Call call("NSFNoteOpen");
  if (retNote) *retNote = NULLHANDLE;
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  if (retNote == nullptr) return ERR_INVALID_ARGUMENT;
  return openLoaded(call, db, *open, noteId, openFlags, retNote);
}

STATUS NSFNoteOpenExt(DBHANDLE db, NOTEID noteId, DWORD openFlags, NOTEHANDLE* retNote) {
  {
    Call call("NSFNoteOpenExt");
    if (call.failed()) return call.status();
    // The Call, and the lock it holds, ends here, before NSFNoteOpen makes its own. Only the low
    // 16 bits of openFlags reach NSFNoteOpen.
    if (!call.rt.noteOpenExtExported) return ERR_NOT_IMPLEMENTED;
  }
  return NSFNoteOpen(db, noteId, static_cast<WORD>(openFlags), retNote);
}

STATUS NSFNoteOpenByUNID(DBHANDLE db, const UNID* unid, WORD openFlags, NOTEHANDLE* retNote) {
  Call call("NSFNoteOpenByUNID");
  if (retNote) *retNote = NULLHANDLE;
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  if (retNote == nullptr || unid == nullptr) return ERR_INVALID_ARGUMENT;
  std::optional<std::pair<NOTEID, bool>> found;
  // A failed lookup returns the store's status; found then holds the note id and whether the note
  // is a tombstone.
  if (STATUS s = open->store->findUnid(*unid, &found)) return s;
  if (!found) return ERR_NOTE_NOT_FOUND;
  if (found->second) return ERR_NOTE_DELETED;
  return openLoaded(call, db, *open, found->first, openFlags, retNote);
}

STATUS NSFNoteClose(NOTEHANDLE handle) {
  Call call("NSFNoteClose");
  if (call.failed()) return call.status();
  auto* note = call.rt.find<OpenNote>(handle);
  if (note == nullptr) return ERR_INVALID_HANDLE;
  closeNote(call.rt, handle, *note);
  return NOERROR;
}

STATUS NSFNoteUpdate(NOTEHANDLE handle, WORD updateFlags) {
  Call call("NSFNoteUpdate");
  if (call.failed()) return call.status();
  auto* note = call.rt.find<OpenNote>(handle);
  if (note == nullptr) return ERR_INVALID_HANDLE;
  auto* open = databaseOf(call.rt, *note);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  // Only UPDATE_FORCE among the update flags reaches the store.
  return open->store->save(note->data, call.rt.updateInterruptHook, (updateFlags & UPDATE_FORCE) != 0);
}

// The update flags are not used; the store removes the note by id alone.
STATUS NSFNoteDelete(DBHANDLE db, NOTEID noteId, WORD /*updateFlags*/) {
  Call call("NSFNoteDelete");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  return open->store->remove(noteId);
}

STATUS NSFNoteCopy(NOTEHANDLE source, NOTEHANDLE* retCopy) {
  Call call("NSFNoteCopy");
  if (retCopy) *retCopy = NULLHANDLE;
  if (call.failed()) return call.status();
  auto* note = call.rt.find<OpenNote>(source);
  if (note == nullptr) return ERR_INVALID_HANDLE;
  if (retCopy == nullptr) return ERR_INVALID_ARGUMENT;
  NoteData data = note->data;
  // The copy starts with no item value handles, so itemHandle gives it its own handles when they
  // are asked for, rather than sharing the source note's.
  for (auto& item : data.items) item.handle = 0;
  *retCopy = addNote(call.rt, note->db, std::move(data));
  return NOERROR;
}

// Any failure, unknown handle or unknown member leaves value untouched, because this call returns
// no status.
void NSFNoteGetInfo(NOTEHANDLE handle, WORD member, void* value) {
  Call call("NSFNoteGetInfo");
  if (call.failed() || value == nullptr) return;
  auto* note = call.rt.find<OpenNote>(handle);
  if (note == nullptr) return;
  auto& data = note->data;
  switch (member) {
    case _NOTE_DB:
      *static_cast<DBHANDLE*>(value) = note->db;
      break;
    case _NOTE_ID:
      *static_cast<NOTEID*>(value) = data.id;
      break;
    case _NOTE_OID:
      std::memcpy(value, &data.oid, sizeof(ORIGINATORID));
      break;
    case _NOTE_CLASS:
      *static_cast<WORD*>(value) = data.noteClass;
      break;
    case _NOTE_MODIFIED:
      *static_cast<TIMEDATE*>(value) = data.modified;
      break;
    case _NOTE_ADDED_TO_FILE:
      *static_cast<TIMEDATE*>(value) = data.addedToFile;
      break;
    case _NOTE_FLAGS:
      *static_cast<WORD*>(value) = 0;
      break;
    case _NOTE_RESPONSES:
      *static_cast<DHANDLE*>(value) = note->responseTable;
      break;
    case _NOTE_RESPONSE_COUNT: {
      // This call has no status to give: a store that cannot be read counts none.
      auto* open = databaseOf(call.rt, *note);
      std::vector<NOTEID> children;
      // An unsaved note, with id 0, counts no responses and does not ask the store.
      if (open && data.id) (void)open->store->responses(unidOf(data.oid), &children);
      *static_cast<DWORD*>(value) = static_cast<DWORD>(children.size());
      break;
    }
    case _NOTE_PARENT_NOTEID: {
      NOTEID parent = 0;
      auto* open = databaseOf(call.rt, *note);
      // Only the first $REF item is looked at; the loop breaks after it whether or not it yields a
      // parent.
      for (const auto& item : data.items) {
        if (!sameName(item.name, "$REF")) continue;
        // The value must be a note reference list with a word at offset 2 above zero and room for
        // a UNID at offset 4. Any other shape, a lookup failure or a deleted parent leaves the
        // parent at 0.
        if (open && item.type() == TYPE_NOTEREF_LIST && item.value.size() >= 4 + sizeof(UNID) &&
            readWord(item.value.data() + 2) > 0) {
          UNID unid;
          std::memcpy(&unid, item.value.data() + 4, sizeof unid);
          std::optional<std::pair<NOTEID, bool>> found;
          if (open->store->findUnid(unid, &found) == NOERROR && found && !found->second)
            parent = found->first;
        }
        break;
      }
      *static_cast<NOTEID*>(value) = parent;
      break;
    }
    default:
      break;
  }
}

void NSFNoteSetInfo(NOTEHANDLE handle, WORD member, const void* value) {
  Call call("NSFNoteSetInfo");
  if (call.failed()) return;
  auto* note = call.rt.find<OpenNote>(handle);
  if (note == nullptr) return;
  auto& data = note->data;
  switch (member) {
    case _NOTE_ID:
      // A null value resets the id to 0, while the other members ignore a null value.
      data.id = value ? *static_cast<const NOTEID*>(value) : 0;
      break;
    case _NOTE_OID:
      if (value) std::memcpy(&data.oid, value, sizeof(ORIGINATORID));
      break;
    case _NOTE_CLASS:
      if (value) data.noteClass = *static_cast<const WORD*>(value);
      break;
    case _NOTE_DB:
      // The note is moved only to a handle that names an open database.
      if (value && call.rt.find<OpenDatabase>(*static_cast<const DBHANDLE*>(value))) {
        note->db = *static_cast<const DBHANDLE*>(value);
      }
      break;
    default:
      break;
  }
}

STATUS NSFDbGetNoteInfo(DBHANDLE db, NOTEID noteId, ORIGINATORID* retOid, TIMEDATE* retModified,
                        WORD* retClass) {
  Call call("NSFDbGetNoteInfo");
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  NoteData data;
  bool deleted = false;
  // The whole note is loaded just to report three of its fields.
  if (STATUS s = open->store->load(noteId, &data, &deleted)) return s;
  if (deleted) return ERR_NOTE_DELETED;
  if (retOid) *retOid = data.oid;
  if (retModified) *retModified = data.modified;
  if (retClass) *retClass = data.noteClass;
  return NOERROR;
}

STATUS NSFDbGetNoteInfoByUNID(DBHANDLE db, const UNID* unid, NOTEID* retNoteId, ORIGINATORID* retOid,
                              TIMEDATE* retModified, WORD* retClass) {
  NOTEID id = 0;
  {
    // This Call, with its lock, ends before NSFDbGetNoteInfo makes its own; each Call consults the
    // fault table on its own.
    Call call("NSFDbGetNoteInfoByUNID");
    if (call.failed()) return call.status();
    auto* open = call.rt.find<OpenDatabase>(db);
    if (open == nullptr) return ERR_INVALID_HANDLE;
    if (unid == nullptr) return ERR_INVALID_ARGUMENT;
    std::optional<std::pair<NOTEID, bool>> found;
    if (STATUS s = open->store->findUnid(*unid, &found)) return s;
    if (!found) return ERR_NOTE_NOT_FOUND;
    if (found->second) return ERR_NOTE_DELETED;
    id = found->first;
  }
  // The note id is given out before the second lookup, so the caller has it even if that lookup
  // fails.
  if (retNoteId) *retNoteId = id;
  return NSFDbGetNoteInfo(db, id, retOid, retModified, retClass);
}

STATUS NSFProfileOpen(DBHANDLE db, const char* profileName, WORD profileNameLength, const char* userName,
                      WORD userNameLength, BOOL /*copyProfile*/, NOTEHANDLE* retNote) {
  Call call("NSFProfileOpen");
  if (retNote) *retNote = NULLHANDLE;
  if (call.failed()) return call.status();
  auto* open = call.rt.find<OpenDatabase>(db);
  if (open == nullptr) return ERR_INVALID_HANDLE;
  // Each name is cut at its given length or at its first NUL, whichever comes first.
  std::string name = profileName ? std::string(profileName, strnlen(profileName, profileNameLength)) : "";
  std::string user = userName ? std::string(userName, strnlen(userName, userNameLength)) : "";
  if (retNote == nullptr || name.empty()) return ERR_INVALID_ARGUMENT;
  // A profile that cannot be looked up is not taken for a missing one: a new
  // one saved in its place would replace it.
  std::optional<NOTEID> id;
  if (STATUS s = open->store->findProfile(name, user, &id)) return s;
  // An existing profile is opened with no flags, so it gets no response table.
  if (id) return openLoaded(call, db, *open, *id, 0, retNote);
  // A missing profile becomes a new unsaved note with id 0, tagged with the profile and user
  // names; copyProfile is not used.
  NoteData data;
  data.oid = freshOid();
  data.profileName = name;
  data.profileUser = user;
  *retNote = addNote(call.rt, db, std::move(data));
  return NOERROR;
}

}  // namespace notes
