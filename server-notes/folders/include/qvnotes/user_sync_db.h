// The user sync database as the folder code uses it: the folder documents
// (form fMailFolder, view "vMailFolders" sorted by FolderID) and the user
// information document (form fUserInfo, view "vUserInfo") with the
// folder-management counters.
#pragma once

#include <cstdint>
#include <string>

#include "notes/global.h"
#include "notes/nif.h"
#include "qvnotes/notes_db.h"
#include "qvnotes/status_codes.h"

namespace qvnotes {

// Returned by the wrapper operations when it holds no database (the 16-bit
// form of -3).
inline constexpr notes::STATUS kSyncNoDatabase = kNoDatabaseToDelete;
// The wanted document does not exist.
inline constexpr notes::STATUS kSyncNotFound = 0x404;
// Leave this item unchanged.
inline constexpr std::uint32_t kKeepValue = 0xFFFFFFFFu;
inline constexpr notes::STATUS kStatusMask = 0x3FFF;
inline constexpr std::uint32_t kFolderManagementRevision = 0x02020001u;
inline constexpr double kDefaultLastFolderId = 65535;

// An open view collection, closed with the object.
class NotesView {
 public:
  NotesView() = default;
  ~NotesView() { close(); }
  NotesView(const NotesView&) = delete;
  NotesView& operator=(const NotesView&) = delete;

  notes::STATUS open(notes::DBHANDLE db, const char* viewName);
  notes::STATUS openById(notes::DBHANDLE db, notes::NOTEID viewNoteId);
  notes::STATUS close();
  [[nodiscard]] notes::HCOLLECTION handle() const { return _collection; }

 private:
  notes::HCOLLECTION _collection = 0;
};

// One position read from a view; found() tells whether the read succeeded.
class NotesViewEntry {
 public:
  bool readFirst(NotesView& view);
  // Found only when exactly one entry carries the number in the sorted column.
  bool findByKey(NotesView& view, std::uint32_t number);
  [[nodiscard]] bool found() const { return _found; }
  [[nodiscard]] notes::NOTEID noteId() const { return _noteId; }
  [[nodiscard]] const notes::UNID& unid() const { return _unid; }

 private:
  bool readAt(NotesView& view, notes::COLLECTIONPOSITION* position, notes::WORD skip);

  notes::NOTEID _noteId = 0;
  notes::UNID _unid{};
  bool _found = false;
};

// Borrows a database handle that someone else opened (never closes it).
class UserSyncDB : public NotesDB {
 public:
  UserSyncDB() = default;
  explicit UserSyncDB(notes::DBHANDLE handle) { Attach(handle); }

  // The view of a lookup stays open for the next lookup in the same view,
  // brought up to date before each.
  notes::STATUS findDocumentByKey(const char* viewName, std::uint32_t key, notes::UNID* unid);
  notes::STATUS findUserInfoNote(notes::NOTEID* noteId);
  notes::STATUS deleteDocument(const notes::UNID& unid);
  // kKeepValue (or a null sequence) leaves that item as it is.
  notes::STATUS updateFolderDocument(const notes::UNID& unid, std::uint32_t type, std::uint32_t attributes,
                                     std::uint32_t redirect, const notes::TIMEDATE* sequence);
  notes::STATUS updateFolderById(std::uint32_t id, std::uint32_t type, std::uint32_t attributes,
                                 std::uint32_t redirect, const notes::TIMEDATE* sequence);
  // A given UNID names the document to rewrite, or the UNID the new one
  // takes. redirect kKeepValue: FolderRedirect is not written.
  notes::STATUS createFolderDocument(const notes::UNID* unid, std::uint32_t id, const char16_t* name,
                                     std::uint32_t type, std::uint32_t attributes, std::uint32_t redirect);

 private:
  NotesView _keyView;  // the last lookup's view, on _keyViewDb
  std::string _keyViewName;
  notes::DBHANDLE _keyViewDb = 0;
};

// The open user information document. Counter changes are saved together
// by save(); changes still unsaved when the object goes are saved then, and
// a failure there is only logged.
class UserInfoNote {
 public:
  UserInfoNote() = default;
  virtual ~UserInfoNote();
  UserInfoNote(const UserInfoNote&) = delete;
  UserInfoNote& operator=(const UserInfoNote&) = delete;

  // Masked Notes status; no document kept on failure.
  notes::STATUS open(UserSyncDB& db);
  // The abbreviated UserName. 0; -1 when no document is open or the item is
  // absent or empty; else a masked status.
  int getUserName(std::u16string* out);
  // The next free folder id: counts LastFolderID down and skips every id a
  // folder document already carries. 0, -1 or a masked status.
  int AllocateFolderId(std::uint32_t* id);
  // Raises FolderManagementRevision to 0x02020001. 0, -1 or a masked status.
  int upgradeRevision();
  // Saves the changes made since the last save (NOERROR when there are
  // none); a masked status on failure, the changes then still pending.
  notes::STATUS save();

  [[nodiscard]] notes::NOTEHANDLE note() const { return _note; }
  [[nodiscard]] bool isModified() const { return _modified; }

 private:
  notes::DBHANDLE _db = 0;
  notes::NOTEHANDLE _note = 0;
  bool _modified = false;
};

// The id carried by a counter value: truncated to 16 bits, sign-extended.
[[nodiscard]] std::uint32_t folderIdFromCounter(double counter);

}  // namespace qvnotes
