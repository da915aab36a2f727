// The calendar sync state kept in the user's mailbox: one hidden record per
// series or changed occurrence sent to the handheld (folder
// "QuorvelHandheldInfo/QuorvelCalSyncState", class "KVN.Quorvel.CalSync"),
// and one root ("KVN.Quorvel.SyncRoot") with the load counters. A record
// keeps the item's reference id, its parent's, its source key (the lookup
// key), and the sequence raised on every load that sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapi/mapi.h"

namespace qvexch {

using Bytes = std::vector<std::uint8_t>;

// Record property tags.
inline constexpr mapi::ULONG kSyncEntryId = 0x62000102;
inline constexpr mapi::ULONG kSyncSourceKey = 0x62010102;
inline constexpr mapi::ULONG kSyncOriginalStart = 0x62020040;
inline constexpr mapi::ULONG kSyncRefId = 0x62030003;
inline constexpr mapi::ULONG kSyncParentRefId = 0x62040003;
inline constexpr mapi::ULONG kSyncChangeKey = 0x62050102;
inline constexpr mapi::ULONG kSyncRevision = 0x62060003;
inline constexpr mapi::ULONG kSyncSequence = 0x62070003;
inline constexpr mapi::ULONG kSyncFlagA = 0x6208000B;
inline constexpr mapi::ULONG kSyncFlagB = 0x6209000B;
inline constexpr mapi::ULONG kSyncRecordStamp = 0x620D0040;
// Root property tags (the creation stamp shares the reference id's tag).
inline constexpr mapi::ULONG kRootLoadStamp = 0x620C0040;
inline constexpr mapi::ULONG kRootCreationStamp = 0x62030003;
inline constexpr mapi::ULONG kRootRevision = 0x62060003;
inline constexpr mapi::ULONG kRootSequence = 0x62070003;
inline constexpr mapi::ULONG kRootVersion = 0x620B0003;

inline constexpr const char* kSyncFolderParent = "QuorvelHandheldInfo";
inline constexpr const char* kSyncFolder = "QuorvelCalSyncState";
inline constexpr const char* kSyncRootClass = "KVN.Quorvel.SyncRoot";
inline constexpr const char* kSyncRecordClass = "KVN.Quorvel.CalSync";

// What UpdateRecord writes; an absent value leaves the stored one alone.
struct SyncRecord {
  std::uint32_t refId = 0;
  std::optional<Bytes> sourceKey;
  std::optional<Bytes> entryId;
  std::optional<mapi::FILETIME> originalStart;
  std::uint32_t parentRefId = 0;  // 0: none
  std::optional<Bytes> changeKey;
  std::int32_t revision = -1;  // -1: none
  std::int32_t sequence = -1;  // -1: none
  bool flagA = false;
  bool flagB = false;
  std::optional<mapi::FILETIME> recordStamp;
};

// What QueryByRefId reads (numbers 0 and flags false when missing).
struct StoredRecord {
  Bytes sourceKey;
  Bytes entryId;
  std::uint32_t parentRefId = 0;
  Bytes changeKey;
  std::uint32_t revision = 0;
  std::uint32_t sequence = 0;
  bool flagA = false;
  bool flagB = false;
};

class CalendarSyncState {
 public:
  // Copies the name (at most 39 characters, for log lines); opens nothing.
  CalendarSyncState(const char* userName, mapi::IMsgStore* store, mapi::IMAPIFolder* calendarFolder);
  CalendarSyncState(const CalendarSyncState&) = delete;
  CalendarSyncState& operator=(const CalendarSyncState&) = delete;
  ~CalendarSyncState();

  // Opens or creates the folders and the root. A state folder without a
  // root is emptied before a new root is made. hr (optional) gets the
  // failing call's result.
  bool OpenStateDB(bool forceSave, mapi::HRESULT* hr = nullptr);
  bool CloseStateDB();
  // Raises revision and sequence to the stored values when those are
  // larger, stores them and the window start.
  bool UpdateRoot(std::int32_t* revision, std::int32_t* sequence, std::uint32_t windowStart, bool forceSave,
                  mapi::HRESULT* hr = nullptr);

  // The record table's 14 columns, sorted when an order is given.
  bool OpenRecordTable(mapi::HRESULT* hr, mapi::IMAPITable** table, const mapi::SSortOrderSet* order);
  // The first row from origin matching the restriction; none found is an
  // empty row set and success.
  bool FindRecord(mapi::HRESULT* hr, mapi::IMAPITable* table, const mapi::SRestriction* restriction,
                  mapi::SRowSet** rows, mapi::BOOKMARK origin);

  // Refuses reference id 0; makes a record only when a source key is given.
  bool UpdateRecord(mapi::HRESULT* hr, const SyncRecord& record, bool forceSave);
  // Exactly one record of that id carrying a source key.
  bool QueryByRefId(mapi::HRESULT* hr, std::uint32_t refId, StoredRecord* out);
  // The reference id of the changed occurrence of a series (by the series'
  // source key and the replaced start). False when none.
  bool QueryBySourceKeyAndTime(mapi::HRESULT* hr, const Bytes& sourceKey, const mapi::FILETIME& originalStart,
                               std::uint32_t* refId);
  // The series record of a source key (occurrence records are skipped).
  bool QueryMasterBySourceKey(mapi::HRESULT* hr, const Bytes& sourceKey, std::uint32_t* refId,
                              mapi::FILETIME* recordStamp = nullptr);
  // Whether a record holds this reference id.
  bool isRefIdInUse(std::uint32_t refId);

  [[nodiscard]] bool isOpen() const { return _stateFolder != nullptr; }

 private:
  bool openRoot(mapi::HRESULT* hr, mapi::IMessage** root);

  std::string _userName;
  mapi::IMsgStore* _store;
  mapi::IMAPIFolder* _calendarFolder;
  mapi::IMAPIFolder* _stateFolder = nullptr;
  Bytes _rootEntryId;
};

}  // namespace qvexch
