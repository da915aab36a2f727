/*
 * Reads the Location documents of the address book named by getAddressBookFileName and offers
 * their names, the current one and its note to callers and to a combo box, along with two
 * user-name helpers. walkLocations opens the book and reads the Locations view one entry at a time
 * by position. It opens each note to read its Name, and both lookups go through it. When handles
 * are handed over, the caller owns the database and note and closes them with
 * closeNoteAndDatabase; otherwise the walk closes everything itself.
 */
#include "qvnotes/location_documents.h"

#include <cstring>
#include <functional>
#include <vector>

#include "kvn/text_convert.h"
#include "notes/memory.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/security.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/notes_ini.h"
#include "ui/controls.h"

namespace qvnotes {

namespace {

// Visits the Name of each Location document; a visitor that answers true
// stops the walk and, when `keepDb` / `keepNote` are given, receives the
// open address book and that document.
void walkLocations(const std::function<bool(const std::string&)>& visit, notes::DBHANDLE* keepDb,
                   notes::NOTEHANDLE* keepNote) {
  // If building the LMBCS network path (empty server) or opening the book fails, the walk returns
  // without calling the visitor.
  std::string book;
  getAddressBookFileName(&book);
  LmbcsText lmbcsBook(book);
  char path[notes::MAXPATH + 1] = {};
  if (notes::OSPathNetConstruct(nullptr, "", lmbcsBook.text(), path) != notes::NOERROR) return;
  notes::DBHANDLE db = 0;
  if (openNotesDatabase(path, notes::DBOPEN_CLUSTER_FAILOVER, &db) != notes::NOERROR) return;

  // handedOver keeps db and the accepted note from being closed below and ends the loop.
  bool handedOver = false;
  notes::NOTEID viewId = 0;
  notes::HCOLLECTION collection = 0;
  if (notes::NIFFindDesignNote(db, "Locations", notes::NOTE_CLASS_VIEW, &viewId) == notes::NOERROR &&
      notes::NIFOpenCollection(db, db, viewId, 0, notes::NULLHANDLE, &collection, nullptr, nullptr, nullptr,
                               nullptr) == notes::NOERROR) {
    // count stays 0 when the collection data cannot be read, so the loop reads nothing.
    notes::DWORD count = 0;
    notes::DHANDLE data = 0;
    if (notes::NIFGetCollectionData(collection, &data) == notes::NOERROR) {
      if (const auto* info = static_cast<const notes::COLLECTIONDATA*>(notes::OSLockObject(data))) {
        count = info->DocCount;
        notes::OSUnlockObject(data);
      }
      notes::OSMemFree(data);
    }
    // Positions are 1-based tumblers: position 3 asks for one entry starting at the third
    // top-level entry, with only its note ID.
    for (notes::DWORD position = 1; position <= count && !handedOver; ++position) {
      notes::COLLECTIONPOSITION at;
      at.Tumbler[0] = position;
      notes::DHANDLE buffer = 0;
      notes::DWORD returned = 0;
      if (notes::NIFReadEntries(collection, &at, notes::NAVIGATE_CURRENT, 0, notes::NAVIGATE_NEXT, 1,
                                notes::READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned,
                                nullptr) != notes::NOERROR) {
        // A read failure, an empty buffer or a zero ID ends the walk rather than skipping the
        // entry.
        break;
      }
      notes::NOTEID noteId = 0;
      if (buffer != 0) {
        if (const auto* ids = static_cast<const notes::NOTEID*>(notes::OSLockObject(buffer));
            ids && returned > 0) {
          noteId = ids[0];
        }
        notes::OSUnlockObject(buffer);
        notes::OSMemFree(buffer);
      }
      if (noteId == 0) break;
      notes::NOTEHANDLE note = 0;
      if (notes::NSFNoteOpen(db, noteId, 0, &note) != notes::NOERROR) break;
      // The walk stops only when the visitor answers true and both keep pointers are given; a true
      // answer without them closes the note and moves to the next entry.
      std::string name;
      // Response documents are never Locations of their own.
      if (!notes::NSFItemIsPresent(note, "$REF", 4) && getNoteItemText(note, "Name", &name) &&
          !name.empty() && visit(name) && keepNote != nullptr && keepDb != nullptr) {
        *keepDb = db;
        *keepNote = note;
        handedOver = true;
        break;
      }
      notes::NSFNoteClose(note);
    }
    notes::NIFCloseCollection(collection);
  }
  // Without a handover the database is closed here, also after a failed view lookup.
  if (!handedOver) closeNotesDatabase(db);
}

std::u16string locationWide(const std::string& text) {
  std::u16string wide;
  kvn::multiByteToWide(text.data(), static_cast<int>(text.size()), wide, 0);
  return wide;
}

}  // namespace

// The visitor always answers false, so every entry is visited, no handles are kept and duplicate
// names repeat.
std::vector<std::string> listLocationNames() {
  std::vector<std::string> names;
  walkLocations(
      [&names](const std::string& name) {
        names.push_back(name);
        return false;
      },
      nullptr, nullptr);
  return names;
}

// If no name matches the current Location nothing is selected; if several match, the last stays
// selected.
void fillLocationCombo(ui::ComboBox& combo) {
  combo.resetContent();
  std::string current;
  getCurrentLocationName(&current);
  for (const auto& name : listLocationNames()) {
    int index = combo.addString(locationWide(name));
    if (name == current) combo.setCurSel(index);
  }
}

// Both handles are zeroed first, so on false nothing needs closing; on true the caller owns both.
bool openCurrentLocationNote(notes::DBHANDLE* db, notes::NOTEHANDLE* note) {
  if (db == nullptr || note == nullptr) return false;
  *db = 0;
  *note = 0;
  std::string current;
  getCurrentLocationName(&current);
  walkLocations([&current](const std::string& name) { return name == current; }, db, note);
  return *note != 0;
}

// out is cleared before any check, so false (null argument or item not found) leaves it empty.
bool getNoteItemText(notes::NOTEHANDLE note, const char* itemName, std::string* out) {
  if (out != nullptr) out->clear();
  if (itemName == nullptr || out == nullptr) return false;
  LmbcsText name(itemName);
  notes::DWORD length = 0;
  if (notes::NSFItemInfo(note, name.text(), name.length(), nullptr, nullptr, nullptr, &length) !=
      notes::NOERROR) {
    return false;
  }
  // Sized from the item, so a long text is read whole.
  std::vector<char> text(std::min<notes::DWORD>(length + 1, 0xFFFF));
  // The buffer is length + 1 bytes, capped at 0xFFFF to fit the WORD size: a 10-byte item gets 11,
  // a 70000-byte one 65535.
  notes::WORD written =
      notes::NSFItemGetText(note, name.text(), text.data(), static_cast<notes::WORD>(text.size()));
  TranslateLMBCSToNative(text.data(), written, out);
  return true;
}

bool isLocationTypeThree() {
  notes::DBHANDLE db = 0;
  notes::NOTEHANDLE note = 0;
  if (!openCurrentLocationNote(&db, &note)) return false;
  std::string type;
  // Only the exact text "3" counts; no current Location or no such item gives false.
  const bool three = getNoteItemText(note, "LocationType", &type) && type == "3";
  closeNoteAndDatabase(db, note);
  return three;
}

bool getCurrentUserName(std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  char name[notes::MAXUSERNAME + 1] = {};
  if (notes::SECKFMGetUserName(name) != notes::NOERROR) return false;
  TranslateLMBCSToNative(name, static_cast<int>(std::strlen(name)), out);
  return true;
}

bool abbreviateName(const std::string& name, std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  LmbcsText lmbcs(name);
  char abbreviated[notes::MAXUSERNAME + 1] = {};
  notes::WORD length = 0;
  if (notes::DNAbbreviate(0, nullptr, lmbcs.text(), abbreviated, notes::MAXUSERNAME, &length) !=
      notes::NOERROR) {
    return false;
  }
  TranslateLMBCSToNative(abbreviated, static_cast<int>(std::strlen(abbreviated)), out);
  return true;
}

}  // namespace qvnotes
