// The source keys of selected folders: read from the hidden "QuorvelSynch"
// folder, or collected from the tree to be written back there. Each stored
// selection is one "KVN.Quorvel.Synch" message carrying the key in the named
// property "PR_KVN_SYNCH_ENTRYID" and the time it was written in
// "PR_KVN_SELECT_TIME"; a selected Sent Items is the setting 0x60700003
// instead.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "mapi/mapi.h"

namespace qvexch {

class ServerProperties;

inline constexpr const char* kSynchFolderName = "QuorvelSynch";
inline constexpr const char* kSynchMessageClass = "KVN.Quorvel.Synch";
inline constexpr char16_t kSynchEntryIdName[] = u"PR_KVN_SYNCH_ENTRYID";
inline constexpr char16_t kSelectTimeName[] = u"PR_KVN_SELECT_TIME";

class SynchEntryIdList {
 public:
  struct Entry {
    std::vector<std::uint8_t> bytes;
    std::uint32_t kind = 0;
  };

  // Copies the bytes to the tail. 1 for null or empty bytes; else 0.
  int add(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t kind);
  [[nodiscard]] bool contains(const std::uint8_t* bytes, std::uint32_t count) const;
  // Removes the first equal entry; false when there is none.
  bool remove(const std::uint8_t* bytes, std::uint32_t count);
  // Whether an entry names the same object as entryId by the store's
  // comparison. 3 when a comparison fails; else 0.
  int containsEntry(mapi::IMsgStore* store, const std::uint8_t* entryId, std::uint32_t count,
                    bool* found) const;
  void clear() { _entries.clear(); }
  [[nodiscard]] const std::list<Entry>& entries() const { return _entries; }

  // The folders never offered: Deleted Items and Outbox from the store, the
  // calendar, contacts, journal, notes, tasks and drafts folders from its
  // root folder. 1 for a null store; 3 when a read fails or comes back short.
  int loadExcludedFolderIds(mapi::IMsgStore* store);
  // The keys of the selection messages in the folder (an empty list when
  // it has no contents table). 1 for a null folder; 3 on a MAPI failure.
  int loadFromSynchFolder(mapi::IMAPIFolder* folder);
  // Makes the folder's selection messages exactly the entries (other than
  // Sent Items), keeping those already there, and records in the settings
  // whether Sent Items is selected. The list is emptied on success.
  // 1 for a null folder; 3 on a MAPI failure.
  int saveToSynchFolder(ServerProperties& settings, mapi::IMAPIFolder* folder);

 private:
  std::list<Entry> _entries;
};

// The tag of a string-named property of PS_PUBLIC_STRINGS with the given
// type (the name is created when missing). 3 on a MAPI failure.
int namedPropertyTag(mapi::IMAPIProp* object, const char16_t* name, mapi::ULONG type, mapi::ULONG* tag);
// "QuorvelHandheldInfo\QuorvelSynch" below the store's root folder, made
// when missing. 1 for a null argument; 3 on a MAPI failure.
int openSynchFolder(mapi::IMsgStore* store, mapi::IMAPIFolder** folder);

}  // namespace qvexch
