// The user sync database named by the Account document, its user-info note,
// and the move of the folder-redirection list into it.
#include <cstring>
#include <string>
#include <vector>

#include "notes/directory.h"
#include "notes/memory.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/security.h"
#include "notes_text.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/notes_session.h"

namespace qvnotes {

namespace {

// Longest server or file name networkPath accepts. netPath is sized for two such parts plus
// separators.
constexpr std::size_t kMaxPathPart = 255;
// Byte limit passed to every item-text read in this file, and the size of the buffers those reads
// fill.
constexpr notes::WORD kSyncTextBuffer = 0x8800;

// The LMBCS network path of file on server; an empty text on failure.
int networkPath(const std::string& server, const std::string& file, std::string* lmbcs) {
  // Over-long parts are refused with kValueTooLong before OSPathNetConstruct writes into the fixed
  // netPath buffer.
  if (server.size() > kMaxPathPart || file.size() > kMaxPathPart) return kValueTooLong;
  char netPath[2 * kMaxPathPart + 8] = {};
  if (notes::OSPathNetConstruct(nullptr, server.c_str(), file.c_str(), netPath) != notes::NOERROR) {
    return kNotesFailure;
  }
  *lmbcs = detail::toLmbcs(netPath);
  return kSettingsOk;
}

// Owns one collection handle and closes it in its destructor, so every early return in the callers
// below releases the opened view. A value of 0 means nothing was opened.
class Collection {
 public:
  ~Collection() {
    if (_handle != 0) notes::NIFCloseCollection(_handle);
  }
  // Exposes the handle slot for NIFOpenCollection to fill.
  notes::HCOLLECTION* out() { return &_handle; }
  [[nodiscard]] notes::HCOLLECTION get() const { return _handle; }

 private:
  notes::HCOLLECTION _handle = 0;
};

// Reads DocCount from the collection's summary data. The block is unlocked and freed whether or
// not it could be locked. A null lock gives a count of 0 and false.
bool documentCount(notes::HCOLLECTION collection, notes::DWORD* count) {
  notes::DHANDLE data = notes::NULLHANDLE;
  if (notes::NIFGetCollectionData(collection, &data) != notes::NOERROR) return false;
  const auto* info = static_cast<const notes::COLLECTIONDATA*>(notes::OSLockObject(data));
  *count = info == nullptr ? 0 : info->DocCount;
  notes::OSUnlockObject(data);
  notes::OSMemFree(data);
  return info != nullptr;
}

// The note id of the entry at `position` (navigators and counts as given).
bool readNoteId(notes::HCOLLECTION collection, notes::COLLECTIONPOSITION* position, notes::WORD skipNavigator,
                notes::DWORD skipCount, notes::DWORD returnCount, notes::NOTEID* id) {
  notes::DHANDLE buffer = notes::NULLHANDLE;
  notes::DWORD returned = 0;
  // Only note ids are asked for (READ_MASK_NOTEID), so the returned buffer begins with the first
  // entry's NOTEID. That id is all that is copied, however many entries were returned.
  if (notes::NIFReadEntries(collection, position, skipNavigator, skipCount, notes::NAVIGATE_NEXT, returnCount,
                            notes::READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned,
                            nullptr) != notes::NOERROR) {
    return false;
  }
  bool ok = false;
  if (buffer != notes::NULLHANDLE) {
    // A read that succeeds but returns no entries still yields false, and its buffer is still
    // freed.
    if (returned > 0) {
      std::memcpy(id, notes::OSLockObject(buffer), sizeof *id);
      notes::OSUnlockObject(buffer);
      ok = true;
    }
    notes::OSMemFree(buffer);
  }
  return ok;
}

// Appends a summary text item after converting native text to LMBCS. The item name's length comes
// from strlen, so name must be NUL-terminated.
bool appendSummaryText(notes::NOTEHANDLE note, const char* name, const std::string& native) {
  std::string lmbcs = detail::toLmbcs(native);
  return notes::NSFItemAppend(note, notes::ITEM_SUMMARY, name, static_cast<notes::WORD>(std::strlen(name)),
                              notes::TYPE_TEXT, lmbcs.data(), lmbcs.size()) == notes::NOERROR;
}

}  // namespace

// Opens the user's state (sync) database on _serverName. Account settings are refreshed first so
// StateDBName is current. *db is zeroed before any step, so a failed call never leaves a stale
// handle behind.
int NotesSession::openStateDatabase(notes::DBHANDLE* db) {
  if (db == nullptr) return kNotesFailure;
  *db = 0;
  if (int code = refreshAccountSettings(); code != kSettingsOk) return code;
  std::string stateDb;
  getTextSetting("StateDBName", &stateDb);
  std::string path;
  if (int code = networkPath(_serverName, stateDb, &path); code != kSettingsOk) return code;
  // Every open error, whatever its status, is reported as kStateDatabaseFailed.
  if (openNotesDatabase(path.c_str(), kProfilesOpenOptions, db) != notes::NOERROR) {
    *db = 0;
    return kStateDatabaseFailed;
  }
  return kSettingsOk;
}

// Finds the user-info note through the vUserInfo view and opens the first entry. If the view is
// empty, a new note is built with Form fUserInfo and the abbreviated user name. A created note is
// not saved here: the caller's NSFNoteUpdate stores it.
int NotesSession::openUserInfoNote(notes::DBHANDLE syncDb, notes::NOTEHANDLE* note) {
  if (note == nullptr) return kNotesFailure;
  *note = 0;
  notes::NOTEID viewId = 0;
  if (notes::NIFFindDesignNote(syncDb, "vUserInfo", notes::NOTE_CLASS_VIEW, &viewId) != notes::NOERROR) {
    return kNotesFailure;
  }
  Collection collection;
  if (notes::NIFOpenCollection(syncDb, syncDb, viewId, 0, notes::NULLHANDLE, collection.out(), nullptr,
                               nullptr, nullptr, nullptr) != notes::NOERROR) {
    return kNotesFailure;
  }
  notes::DWORD count = 0;
  if (!documentCount(collection.get(), &count)) return kNotesFailure;
  if (count > 0) {
    notes::COLLECTIONPOSITION position;
    notes::NOTEID id = 0;
    // Up to 0xFFFF entries may be read, but readNoteId keeps only the first id.
    if (!readNoteId(collection.get(), &position, notes::NAVIGATE_NEXT, 1, 0xFFFF, &id)) return kNotesFailure;
    if (notes::NSFNoteOpen(syncDb, id, 0, note) != notes::NOERROR) {
      *note = 0;
      return kNotesFailure;
    }
    return kSettingsOk;
  }

  char canonical[notes::MAXUSERNAME + 1] = {};
  char abbreviated[notes::MAXUSERNAME + 1] = {};
  notes::WORD length = 0;
  // The canonical name is abbreviated before storing, and the abbreviated length is passed to
  // toNative.
  if (notes::SECKFMGetUserName(canonical) != notes::NOERROR ||
      notes::DNAbbreviate(0, nullptr, canonical, abbreviated, sizeof abbreviated, &length) !=
          notes::NOERROR) {
    return kNotesFailure;
  }
  if (notes::NSFNoteCreate(syncDb, note) != notes::NOERROR) {
    *note = 0;
    return kNotesFailure;
  }
  // If either item cannot be appended, the unsaved note is closed and *note reset, so no
  // half-built note stays open.
  if (!appendSummaryText(*note, "Form", "fUserInfo") ||
      !appendSummaryText(*note, "Username", detail::toNative(abbreviated, length))) {
    notes::NSFNoteClose(*note);
    *note = 0;
    return kNotesFailure;
  }
  return kSettingsOk;
}

// Moves RedirectFolderNames from the Account note into the user-info note. Each entry is appended,
// then the user-info note is saved. Only then is the item deleted from the Account note and that
// note saved. A failed append or a failed user-info save therefore leaves the list in the Account
// document.
int NotesSession::migrateRedirectFolderNames(notes::NOTEHANDLE accountNote) {
  notes::DBHANDLE syncDb = 0;
  if (int code = openStateDatabase(&syncDb); code != kSettingsOk) return code;
  notes::NOTEHANDLE userInfo = 0;
  int result = openUserInfoNote(syncDb, &userInfo);
  if (result == kSettingsOk) {
    const char* item = "RedirectFolderNames";
    // With zero entries the loop does nothing, yet both notes are still saved and the item
    // deleted.
    notes::WORD entries = notes::NSFItemGetTextListEntries(accountNote, item);
    std::vector<char> buffer(kSyncTextBuffer);
    // The loop stops at the first failed append. Later entries are not copied and nothing is
    // saved.
    for (notes::WORD i = 0; i < entries && result == kSettingsOk; ++i) {
      notes::WORD length =
          notes::NSFItemGetTextListEntry(accountNote, item, i, buffer.data(), kSyncTextBuffer);
      if (notes::NSFItemAppendTextList(userInfo, item, buffer.data(), length, notes::FALSE) !=
          notes::NOERROR) {
        result = kNotesFailure;
      }
    }
    if (result == kSettingsOk &&
        (notes::NSFNoteUpdate(userInfo, 0) != notes::NOERROR ||
         notes::NSFItemDelete(accountNote, item, static_cast<notes::WORD>(std::strlen(item))) !=
             notes::NOERROR ||
         notes::NSFNoteUpdate(accountNote, 0) != notes::NOERROR)) {
      result = kNotesFailure;
    }
  }
  // Runs on every path, including when openUserInfoNote failed and userInfo is still 0.
  closeNoteAndDatabase(syncDb, userInfo);
  return result;
}

// Looks up the current Location document. It takes the Location environment value up to its first
// comma, then scans the Locations view of each address book for a note with that Name. The first
// match's mail server and file are copied out.
int NotesSession::findLocationMailFile(std::string* mailServer, std::string* mailFile) {
  if (mailServer == nullptr || mailFile == nullptr) return kNotesFailure;
  char value[notes::MAXENVVALUE + 1] = {};
  if (!notes::OSGetEnvironmentString("Location", value, notes::MAXENVVALUE)) return kNoLocation;
  std::string location = detail::toNative(value, std::strlen(value));
  // A comma at index 0 is ignored and the whole value is kept. For example, "Office,12" becomes
  // "Office".
  if (std::size_t comma = location.find(','); comma != std::string::npos && comma > 0) location.resize(comma);

  notes::WORD count = 0;
  notes::WORD length = 0;
  notes::DHANDLE books = notes::NULLHANDLE;
  notes::STATUS status = notes::NAMEGetAddressBooks(nullptr, 0, &count, &length, &books);
  // A call that fails or finds no books still frees any list it returned.
  if (status != notes::NOERROR || count == 0) {
    if (books != notes::NULLHANDLE) notes::OSMemFree(books);
    return kNoLocation;
  }
  std::vector<std::string> paths;
  const char* list = static_cast<const char*>(notes::OSLockObject(books));
  // The list is packed NUL-terminated paths. pos steps past each path and its terminator, bounded
  // by both count and the list's byte length.
  for (notes::WORD i = 0, pos = 0; i < count && list != nullptr && pos < length; ++i) {
    paths.emplace_back(list + pos);
    pos = static_cast<notes::WORD>(pos + paths.back().size() + 1);
  }
  notes::OSUnlockObject(books);
  notes::OSMemFree(books);

  // Any book that cannot be parsed, rebuilt, opened, or that lacks a readable Locations view is
  // skipped.
  for (const std::string& bookPath : paths) {
    char port[notes::MAXPATH + 1] = {};
    char server[notes::MAXPATH + 1] = {};
    char file[notes::MAXPATH + 1] = {};
    if (notes::OSPathNetParse(bookPath.c_str(), port, server, file) != notes::NOERROR) continue;
    char netPath[2 * notes::MAXPATH + 8] = {};
    if (notes::OSPathNetConstruct(nullptr, server, file, netPath) != notes::NOERROR) continue;
    notes::DBHANDLE db = 0;
    notes::NOTEHANDLE unused = 0;
    if (openNotesDatabase(detail::toLmbcs(netPath).c_str(), kProfilesOpenOptions, &db) != notes::NOERROR)
      continue;
    notes::NOTEID viewId = 0;
    Collection collection;
    notes::DWORD documents = 0;
    if (notes::NIFFindDesignNote(db, "Locations", notes::NOTE_CLASS_VIEW, &viewId) != notes::NOERROR ||
        notes::NIFOpenCollection(db, db, viewId, 0, notes::NULLHANDLE, collection.out(), nullptr, nullptr,
                                 nullptr, nullptr) != notes::NOERROR ||
        !documentCount(collection.get(), &documents)) {
      closeNoteAndDatabase(db, unused);
      continue;
    }
    bool found = false;
    // Entries are addressed one by one by top-level position 1..documents, reading a single id at
    // NAVIGATE_CURRENT. A failed read ends the scan of this book.
    for (notes::DWORD entry = 1; entry <= documents && !found; ++entry) {
      notes::COLLECTIONPOSITION position;
      position.Tumbler[0] = entry;
      notes::NOTEID id = 0;
      if (!readNoteId(collection.get(), &position, notes::NAVIGATE_CURRENT, 0, 1, &id)) break;
      notes::NOTEHANDLE note = 0;
      if (notes::NSFNoteOpen(db, id, 0, &note) != notes::NOERROR) continue;
      std::vector<char> buffer(kSyncTextBuffer);
      auto text = [&](const char* name) {
        if (!notes::NSFItemIsPresent(note, name, static_cast<notes::WORD>(std::strlen(name))))
          return std::string();
        notes::WORD n = notes::NSFItemGetText(note, name, buffer.data(), kSyncTextBuffer);
        return detail::toNative(buffer.data(), n);
      };
      // Notes carrying $REF (response documents) are never taken as the location.
      if (!notes::NSFItemIsPresent(note, "$REF", 4) && text("Name") == location) {
        found = true;
        mailServer->clear();
        mailFile->clear();
        // When MailType is "1" the mail server stays empty; otherwise it is copied. MailFile is
        // copied in either case.
        if (text("MailType") != "1") *mailServer = text("MailServer");
        *mailFile = text("MailFile");
      }
      notes::NSFNoteClose(note);
    }
    closeNoteAndDatabase(db, unused);
    if (found) break;
  }
  // Returns kSettingsOk even when no book holds the location. The outputs then keep whatever the
  // caller passed in.
  return kSettingsOk;
}

// Compares the Account document's mail database with the Location's by replica id. The Account
// database is closed at once. The Location database is left open in *db on kSettingsOk and
// kOtherMailFile, and closed on any error.
int NotesSession::checkMailFileMatchesLocation(notes::DBHANDLE* db) {
  if (db == nullptr) return kNotesFailure;
  *db = 0;
  if (int code = refreshAccountSettings(); code != kSettingsOk) return code;
  std::string accountServer;
  std::string accountFile;
  getTextSetting("MailServer", &accountServer);
  getTextSetting("MailFile", &accountFile);
  std::string locationServer;
  std::string locationFile;
  if (int code = findLocationMailFile(&locationServer, &locationFile); code != kSettingsOk) return code;

  // The replica id tells whether two paths name the same mail database.
  auto openAndIdentify = [](const std::string& server, const std::string& file, notes::DBHANDLE* handle,
                            notes::TIMEDATE* id) {
    std::string path;
    if (int code = networkPath(server, file, &path); code != kSettingsOk) return code;
    if (openNotesDatabase(path.c_str(), kProfilesOpenOptions, handle) != notes::NOERROR) {
      *handle = 0;
      // A failed open is reported as kServerNotResponding, whatever its status.
      return kServerNotResponding;
    }
    notes::DBREPLICAINFO info;
    if (notes::NSFDbReplicaInfoGet(*handle, &info) != notes::NOERROR) return kNotesFailure;
    *id = info.ID;
    return kSettingsOk;
  };
  notes::DBHANDLE accountDb = 0;
  notes::NOTEHANDLE none = 0;
  notes::TIMEDATE accountId;
  int code = openAndIdentify(accountServer, accountFile, &accountDb, &accountId);
  // Closed before the code is checked, because the handle can be open when only the replica-info
  // read failed.
  closeNoteAndDatabase(accountDb, none);
  if (code != kSettingsOk) return code;
  notes::TIMEDATE locationId;
  code = openAndIdentify(locationServer, locationFile, db, &locationId);
  if (code != kSettingsOk) {
    closeNoteAndDatabase(*db, none);
    return code;
  }
  // Byte comparison of the two replica-id TIMEDATE values.
  return std::memcmp(&accountId, &locationId, sizeof accountId) == 0 ? kSettingsOk : kOtherMailFile;
}

}  // namespace qvnotes
