// Folder synchronisation between the mail file and the user sync database.
#include "qvnotes/folder_sync.h"

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "notes/memory.h"
#include "notes/nif.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/security.h"
#include "qvnotes/lmbcs_text.h"

namespace qvnotes {

namespace {

// Entries requested per NIFReadEntries call. A batch shorter than this marks the end of the view.
constexpr notes::DWORD kBatch = 255;
constexpr notes::NOTEID kDesignCollection = notes::NOTE_ID_SPECIAL | notes::NOTE_CLASS_DESIGN;
constexpr notes::WORD kNumberType = 0x0300;
constexpr notes::WORD kTextType = 0x0500;
constexpr notes::WORD kTextListType = 0x0501;

// Keeps only the bits selected by kStatusMask.
notes::STATUS masked(notes::STATUS status) { return status & kStatusMask; }

using UnidSet = std::set<notes::UNID, UnidLess>;

// The folder's name from a design note title: the part before any alias,
// with leading bars passed over.
std::u16string folderNameFromTitle(const std::u16string& title) {
  // Leading bars are skipped and an alias is cut off: "|Work|W" gives "Work". A title made only of
  // bars gives an empty name.
  std::size_t start = title.find_first_not_of(u'|');
  if (start == std::u16string::npos) return {};
  std::size_t bar = title.find(u'|', start);
  return title.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start);
}

// The native text of a summary item, or nothing.
bool readSummaryNative(const void* summary, const char* item, std::string* out) {
  const void* value = nullptr;
  notes::WORD length = 0;
  notes::WORD type = 0;
  if (!notes::NSFLocateSummaryValue(summary, item, &value, &length, &type)) return false;
  if (type != kTextType && type != kTextListType) return false;
  out->clear();
  if (length > 0) TranslateToNative(static_cast<const char*>(value), length, out);
  // An empty value counts as absent, the same as a missing or non-text item.
  return !out->empty();
}

}  // namespace

// Zeroes *out first, so every failure leaves 0. Only an 8-byte number that is finite and below
// 9.2e18 in magnitude is accepted, which keeps the cast to int64 defined. The value is then
// truncated toward zero and cut to 32 bits, so 3.9 gives 3.
bool readSummaryNumber(const void* summary, const char* item, std::uint32_t* out) {
  *out = 0;
  const void* value = nullptr;
  notes::WORD length = 0;
  notes::WORD type = 0;
  if (summary == nullptr || !notes::NSFLocateSummaryValue(summary, item, &value, &length, &type))
    return false;
  if (type != kNumberType || length != sizeof(double)) return false;
  double number = 0;
  std::memcpy(&number, value, sizeof number);
  if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return false;
  *out = static_cast<std::uint32_t>(static_cast<std::int64_t>(number));
  return true;
}

// Converts an LMBCS text item to UTF-16. For a text list only the first entry is taken. An empty
// plain text still returns true, with *out empty.
bool readSummaryText(const void* summary, const char* item, std::u16string* out) {
  out->clear();
  const void* value = nullptr;
  notes::WORD length = 0;
  notes::WORD type = 0;
  if (summary == nullptr || !notes::NSFLocateSummaryValue(summary, item, &value, &length, &type))
    return false;
  if (type != kTextType && type != kTextListType) return false;
  const char* bytes = static_cast<const char*>(value);
  if (type == kTextListType && length >= 2) {
    // A list: its count and lengths come first; take the first entry.
    notes::WORD count = 0;
    std::memcpy(&count, bytes, 2);
    // The layout is a WORD count, then count WORD lengths, then the texts. With count 2 and
    // lengths 4 and 3, the first text is the 4 bytes at offset 6. A count or first length that
    // runs past the value fails.
    if (count == 0 || length < 2 + 2 * count) return false;
    notes::WORD first = 0;
    std::memcpy(&first, bytes + 2, 2);
    const std::size_t offset = 2 + 2 * static_cast<std::size_t>(count);
    if (offset + first > length) return false;
    lmbcsToWide(bytes + offset, first, out);
    return true;
  }
  if (length > 0) lmbcsToWide(bytes, length, out);
  return true;
}

// Walks a collection in batches of kBatch and hands the visitor each entry's UNID and a pointer to
// a copy of its summary; that pointer is valid only during the call. A nonzero visitor status
// stops the walk and is returned unmasked. A read error is returned masked.
notes::STATUS forEachViewEntry(notes::HCOLLECTION collection,
                               const std::function<notes::STATUS(const notes::UNID&, const void*)>& visit) {
  notes::COLLECTIONPOSITION position;
  for (;;) {
    notes::DHANDLE buffer = notes::NULLHANDLE;
    notes::DWORD returned = 0;
    notes::STATUS status = notes::NIFReadEntries(
        collection, &position, notes::NAVIGATE_NEXT, 1, notes::NAVIGATE_NEXT, kBatch,
        notes::READ_MASK_NOTEUNID | notes::READ_MASK_SUMMARY, &buffer, nullptr, nullptr, &returned, nullptr);
    // The buffer is freed on the error path as well.
    if (status != notes::NOERROR) {
      if (buffer != notes::NULLHANDLE) notes::OSMemFree(buffer);
      return masked(status);
    }
    // No buffer means there was nothing left to read.
    if (buffer == notes::NULLHANDLE) return notes::NOERROR;
    // Copy the batch out so the visitor may call Notes freely.
    std::vector<std::pair<notes::UNID, std::vector<unsigned char>>> entries;
    const auto* bytes = static_cast<const unsigned char*>(notes::OSLockObject(buffer));
    std::size_t offset = 0;
    for (notes::DWORD i = 0; i < returned; ++i) {
      notes::UNID unid;
      std::memcpy(&unid, bytes + offset, sizeof unid);
      offset += sizeof unid;
      notes::ITEM_TABLE table;
      std::memcpy(&table, bytes + offset, sizeof table);
      // Each entry is a UNID followed by an item table whose Length covers the whole summary,
      // table included. So Length bytes are copied from the table's start, and the offset moves
      // past them.
      entries.emplace_back(unid, std::vector<unsigned char>(bytes + offset, bytes + offset + table.Length));
      offset += table.Length;
    }
    notes::OSUnlockObject(buffer);
    notes::OSMemFree(buffer);
    for (const auto& [unid, summary] : entries) {
      if (notes::STATUS visited = visit(unid, summary.data())) return visited;
    }
    // A short batch is the last one. After a full batch the loop reads again from where position
    // now stands.
    if (returned < kBatch) return notes::NOERROR;
  }
}

// The list is cleared first, so a failed load leaves it empty or only partly filled.
notes::STATUS FolderList::load(UserSyncDB& db) {
  clear();
  NotesView view;
  if (notes::STATUS status = view.open(db.handle(), "vMailFolders")) return masked(status);
  return forEachViewEntry(view.handle(), [this](const notes::UNID& unid, const void* summary) {
    std::uint32_t id = 0;
    std::u16string name;
    // A document without FolderID or FolderName is skipped, not treated as an error. The other
    // three numbers default to 0.
    if (!readSummaryNumber(summary, "FolderID", &id) || !readSummaryText(summary, "FolderName", &name)) {
      return notes::STATUS{notes::NOERROR};
    }
    std::uint32_t type = 0, attributes = 0, redirect = 0;
    readSummaryNumber(summary, "FolderType", &type);
    readSummaryNumber(summary, "FolderAttributes", &attributes);
    readSummaryNumber(summary, "FolderRedirect", &redirect);
    add(std::make_unique<Folder>(&unid, id, name.c_str(), type, attributes, redirect));
    return notes::STATUS{notes::NOERROR};
  });
}

namespace {

// One run of SyncMailFolders, a step at a time: the root, the system
// folders, the user's folders, then pruning. It keeps the documents not yet
// accounted for, and the user info note that hands out folder ids.
class FolderSyncRun {
 public:
  FolderSyncRun(NotesDB& mailFile, UserSyncDB& syncDb, FolderList& folders)
      : _mailFile(mailFile), _syncDb(syncDb), _folders(folders) {}

  // Loads the list from the sync database and reads the user's name.
  notes::STATUS start(std::u16string* userName) {
    if (notes::STATUS status = _folders.load(_syncDb)) return status;
    // Every known folder starts out unseen. Each later step erases the ones it confirms.
    for (const auto& [name, folder] : _folders) _unseen.insert(folder->unid);
    if (notes::STATUS status = _info.open(_syncDb)) return status;
    if (int result = _info.getUserName(userName)) return static_cast<notes::STATUS>(result) & kStatusMask;
    (void)_info.upgradeRevision();
    return notes::NOERROR;
  }

  // The root folder, named after the user.
  notes::STATUS syncRoot(const std::u16string& userName) {
    // The root is found by name, because its key is the user's name.
    if (auto root = _folders.find(userName); root != _folders.end()) {
      _unseen.erase(root->second->unid);
      return notes::NOERROR;
    }
    return createFolder(nullptr, userName, kFolderRoot, FolderEntry::notSelectable, kKeepValue);
  }

  // Inbox, Sent and Trash, where the mail file has their design notes.
  notes::STATUS syncSystemFolders() {
    const struct {
      const char16_t* name;
      std::uint32_t type;
      std::uint32_t redirect;
    } systemFolders[] = {
        {kInboxName, kFolderInbox, 1}, {kSentName, kFolderSent, 0}, {kTrashName, kFolderTrash, 0}};
    for (const auto& system : systemFolders) {
      LmbcsText title(system.name);
      notes::NOTEID designId = 0;
      const notes::STATUS found =
          notes::NIFFindDesignNote(_mailFile.handle(), title.text(), notes::NOTE_CLASS_VIEW, &designId);
      // Only a not-found status means the folder is absent. Any other error ends the run.
      if (notes::ERR(found) == notes::ERR_NOT_FOUND) continue;  // this mail file has no such folder
      // A mail file that cannot be read is not one without the folder.
      if (found != notes::NOERROR) return masked(found);
      notes::ORIGINATORID oid{};
      if (notes::STATUS status =
              notes::NSFDbGetNoteInfo(_mailFile.handle(), designId, &oid, nullptr, nullptr)) {
        return masked(status);
      }
      // The design note's originator File and Note parts form the UNID that identifies this folder
      // in the list.
      const notes::UNID unid{oid.File, oid.Note};
      // An existing entry with this UNID is kept as it is, even if its name differs.
      if (_folders.findByUNID(&unid) == _folders.end()) {
        if (notes::STATUS status = createFolder(&unid, system.name, system.type, 0, system.redirect))
          return status;
      }
      _unseen.erase(unid);
    }
    return notes::NOERROR;
  }

  // Every folder design note of the mail file, with the levels of its path.
  notes::STATUS syncUserFolders() {
    NotesView design;
    if (notes::STATUS status = design.openById(_mailFile.handle(), kDesignCollection)) return status;
    return forEachViewEntry(design.handle(), [this](const notes::UNID& unid, const void* summary) {
      return syncUserFolder(unid, summary);
    });
  }

  // Drops vanished folders, and path levels a real folder of that name now
  // stands for, with their documents.
  void prune() {
    for (auto it = _folders.begin(); it != _folders.end();) {
      const Folder& folder = *it->second;
      // A folder whose UNID no step confirmed is dropped.
      bool drop = _unseen.count(folder.unid) != 0;
      // A path level (not selectable and not the root) that shares its name with another entry is
      // also dropped. Its UNID is queued so its document is deleted below.
      if (!drop && (folder.attributes & FolderEntry::notSelectable) != 0 && folder.type != kFolderRoot &&
          _folders.count(it->first) > 1) {
        drop = true;
        _unseen.insert(folder.unid);
      }
      it = drop ? _folders.erase(it) : std::next(it);
    }
    // Deletion failures are ignored. These entries are already gone from the list.
    for (const notes::UNID& unid : _unseen) (void)_syncDb.deleteDocument(unid);
  }

  // Saves the folder counters the run moved.
  notes::STATUS finish() { return _info.save(); }

 private:
  // A new document: a fresh id, written, then mirrored in the list.
  notes::STATUS createFolder(const notes::UNID* unid, const std::u16string& name, std::uint32_t type,
                             std::uint32_t attributes, std::uint32_t redirect) {
    std::uint32_t id = 0;
    // An id is allocated before the document is written. The in-memory copy stores kKeepValue as
    // redirect 0.
    if (int result = _info.AllocateFolderId(&id)) return static_cast<notes::STATUS>(result) & kStatusMask;
    if (notes::STATUS status =
            _syncDb.createFolderDocument(unid, id, name.c_str(), type, attributes, redirect)) {
      return masked(status);
    }
    _folders.add(std::make_unique<Folder>(unid, id, name.c_str(), type, attributes,
                                          redirect == kKeepValue ? 0 : redirect));
    return notes::NOERROR;
  }

  notes::STATUS syncUserFolder(const notes::UNID& unid, const void* summary) {
    std::string flags;
    // Only notes whose $Flags contain 'F' and neither 'o' nor 'p' are taken. Notes left out are
    // never marked seen, so a folder that stops qualifying is pruned.
    if (!readSummaryNative(summary, "$Flags", &flags) || flags.find('F') == std::string::npos ||
        flags.find_first_of("op") != std::string::npos) {
      return notes::NOERROR;
    }
    std::u16string title;
    if (!readSummaryText(summary, "$TITLE", &title)) return notes::NOERROR;
    const std::u16string name = folderNameFromTitle(title);
    // Parenthesised names are skipped as well and stay unseen.
    if (isParenthesisedName(name)) return notes::NOERROR;
    _unseen.erase(unid);

    // Each backslash ends a parent level. For "A\B\C", the levels "A" and "A\B" are made to exist
    // before "A\B\C" itself. A missing level is created as a non-selectable entry without a UNID.
    for (std::size_t slash = name.find(u'\\'); slash != std::u16string::npos;
         slash = name.find(u'\\', slash + 1)) {
      if (slash == 0) continue;  // a leading backslash names no level
      const std::u16string level = name.substr(0, slash);
      if (auto it = _folders.find(level); it != _folders.end()) {
        _unseen.erase(it->second->unid);
      } else if (notes::STATUS created =
                     createFolder(nullptr, level, kFolderOther, FolderEntry::notSelectable, kKeepValue)) {
        return created;
      }
    }

    // The folder itself is matched by UNID, so a renamed design note updates its entry instead of
    // adding a new one.
    auto it = _folders.findByUNID(&unid);
    if (it == _folders.end()) return createFolder(&unid, name, kFolderOther, 0, kKeepValue);
    if (it->second->name != name) {
      const Folder& folder = *it->second;
      // The document is rewritten with the same UNID and id under the new name, keeping its
      // redirect. The list is rekeyed only after that write succeeds.
      if (notes::STATUS rewritten = _syncDb.createFolderDocument(&unid, folder.id, name.c_str(), folder.type,
                                                                 folder.attributes, kKeepValue)) {
        return masked(rewritten);
      }
      _folders.rename(it, name.c_str());
    }
    return notes::NOERROR;
  }

  // The step order matters: start loads the list and opens _info, which createFolder then uses.
  NotesDB& _mailFile;
  UserSyncDB& _syncDb;
  FolderList& _folders;
  // Opened in start, used by createFolder to hand out folder ids, and saved by finish.
  UserInfoNote _info;
  // UNIDs of sync documents not yet matched in this run. Filled in start and emptied by each step;
  // whatever remains is deleted by prune.
  UnidSet _unseen;
};

}  // namespace

// Runs the steps in order and stops at the first failure. Pruning happens only after every folder
// source has been read, and the counters are saved last.
notes::STATUS SyncMailFolders(NotesDB& mailFile, UserSyncDB& syncDb, FolderList& folders) {
  FolderSyncRun run(mailFile, syncDb, folders);
  std::u16string userName;
  if (notes::STATUS status = run.start(&userName)) return status;
  if (notes::STATUS status = run.syncRoot(userName)) return status;
  if (notes::STATUS status = run.syncSystemFolders()) return status;
  if (notes::STATUS status = run.syncUserFolders()) return status;
  run.prune();
  return run.finish();
}

// Syncs, then turns the folder list into entries whose parent is split off the name at the last
// backslash. Any failure returns false and leaves *out empty.
bool collectSyncedFolders(notes::DBHANDLE mailFileHandle, notes::DBHANDLE syncHandle, FolderEntryList* out) {
  out->clear();
  NotesDB mailFile;
  mailFile.Attach(mailFileHandle);
  UserSyncDB syncDb(syncHandle);
  FolderList folders;
  if (SyncMailFolders(mailFile, syncDb, folders) != notes::NOERROR) return false;

  std::u16string userName;
  {
    // The user name is read again through a note of its own, scoped to this block.
    UserInfoNote info;
    if (info.open(syncDb) != notes::NOERROR || info.getUserName(&userName) != 0 || userName.empty())
      return false;
  }
  // The root folder, keyed by the user's name, must be present.
  if (folders.find(userName) == folders.end()) return false;

  FolderEntryList entries;
  for (const auto& [key, folder] : folders) {
    FolderEntry entry;
    entry.id = folder->id;
    entry.kind = folder->type;
    entry.flags = folder->attributes;
    entry.selected = folder->redirect;
    entry.name = folder->name;
    // "Work\Reports" gives parent "Work" and name "Reports". A name without a backslash hangs
    // under the user's root. An entry whose parent is not in the list is left out.
    if (folder->name != userName) {
      if (std::size_t slash = folder->name.rfind(u'\\'); slash != std::u16string::npos) {
        entry.parent = folder->name.substr(0, slash);
        entry.name = folder->name.substr(slash + 1);
        if (folders.find(entry.parent) == folders.end()) continue;
      } else {
        entry.parent = userName;
      }
    }
    // A selectable folder must still exist in the mail file, looked up by UNID. Path levels skip
    // this check.
    if ((folder->attributes & FolderEntry::notSelectable) == 0) {
      notes::NOTEID noteId = 0;
      if (notes::NSFDbGetNoteInfoByUNID(mailFileHandle, &folder->unid, &noteId, nullptr, nullptr, nullptr) !=
          notes::NOERROR) {
        continue;
      }
    }
    entries.push_back(std::move(entry));
  }
  // The entries are built apart and moved in at the end, in the list's name order.
  out->splice(out->end(), entries);
  return true;
}

}  // namespace qvnotes
