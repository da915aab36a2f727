/*
 * Stores the calendar sync state as messages in a state folder of the store: one root message with
 * a load stamp, creation stamp, sequence, revision and version, and one record per appointment or
 * occurrence carrying reference id, parent reference id, source key, change key, revision,
 * sequence and two flags. OpenStateDB must succeed first; it finds or creates the folders and root
 * and keeps the state folder. Every record call opens a fresh contents table of the 14 record
 * columns and finds rows by restriction. UpdateRecord writes by reference id, the queries read
 * records back, and a record whose parent id equals its own is a series record.
 */
#include "qvexch/calendar_sync_state.h"

#include <cstring>
#include <ctime>

#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/results.h"
#include "qvexch/time_convert.h"

namespace qvexch {

using namespace mapi;

namespace {

// User names are cut to their first 39 characters; a 50-character name keeps 39.
constexpr std::size_t kMaxUserName = 39;
// Written as the root's version when the root lacks one.
constexpr LONG kVersionMarker = 2;

// Every hr out-parameter here may be null.
void setHr(HRESULT* out, HRESULT hr) {
  if (out != nullptr) *out = hr;
}

// A property the row or message lacks comes back under a different tag, so matching the tag is the
// test that it is present.
bool carries(const SPropValue& v, ULONG tag) { return v.ulPropTag == tag; }

// Null data gives an empty byte list.
Bytes bytesOf(const SPropValue& v) {
  if (v.Value.bin.lpb == nullptr) return {};
  return {v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb};
}

// The SBinary points into bytes, so it is usable only while bytes lives unchanged.
SBinary binaryOf(const Bytes& bytes) {
  SBinary b;
  b.cb = static_cast<ULONG>(bytes.size());
  b.lpb = const_cast<BYTE*>(bytes.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast): MAPI reads only
  return b;
}

// The current time, taken as 32-bit seconds, as a FILETIME.
FILETIME nowFileTime() {
  FILETIME ft;
  timeToFileTime(static_cast<std::int32_t>(std::time(nullptr)), &ft);
  return ft;
}

SPropValue longValue(ULONG tag, LONG value) {
  SPropValue v;
  v.ulPropTag = tag;
  v.Value.l = value;
  return v;
}

// The 14 columns of the record table, in this order.
enum Column : ULONG {
  // Each value is both the column's position in a row and its index into kColumnTags, so the enum
  // and that array keep the same order.
  kColClass,
  kColEntryId,
  kColModified,
  kColSourceKey,
  kColOriginalStart,
  kColRefId,
  kColParentRefId,
  kColChangeKey,
  kColRevision,
  kColSequence,
  kColFlagA,
  kColFlagB,
  kColItemEntryId,
  kColRecordStamp,
  kColumnCount
};

constexpr ULONG kColumnTags[kColumnCount] = {PR_MESSAGE_CLASS, PR_ENTRYID,         PR_LAST_MODIFICATION_TIME,
                                             kSyncSourceKey,   kSyncOriginalStart, kSyncRefId,
                                             kSyncParentRefId, kSyncChangeKey,     kSyncRevision,
                                             kSyncSequence,    kSyncFlagA,         kSyncFlagB,
                                             kSyncEntryId,     kSyncRecordStamp};

// True only when the row has enough values and the value at the column's position carries the
// column's tag.
bool rowCarries(const SRow& row, Column c) {
  return row.cValues > c && carries(row.lpProps[c], kColumnTags[c]);
}

// Restriction: message class is the record class AND the reference id is refId.
struct RefIdRestriction {
  SPropValue classValue;
  SPropValue idValue;
  SRestriction parts[2];
  SRestriction all;

  // parts and all hold pointers to this object's own members, so the restriction is usable only
  // while this object stays where it was built.
  explicit RefIdRestriction(std::uint32_t refId) {
    classValue.ulPropTag = PR_MESSAGE_CLASS;
    classValue.Value.lpszA =
        const_cast<char*>(kSyncRecordClass);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    idValue = longValue(kSyncRefId, static_cast<LONG>(refId));
    parts[0].rt = RES_PROPERTY;
    parts[0].res.resProperty = {RELOP_EQ, PR_MESSAGE_CLASS, &classValue};
    parts[1].rt = RES_PROPERTY;
    parts[1].res.resProperty = {RELOP_EQ, kSyncRefId, &idValue};
    all.rt = RES_AND;
    all.res.resAnd = {2, parts};
  }
};

}  // namespace

// A null userName gives an empty name; the store and calendar folder are kept as given and nothing
// is opened until OpenStateDB.
CalendarSyncState::CalendarSyncState(const char* userName, IMsgStore* store, IMAPIFolder* calendarFolder)
    : _userName(userName != nullptr ? std::string(userName).substr(0, kMaxUserName) : std::string()),
      _store(store),
      _calendarFolder(calendarFolder) {}

CalendarSyncState::~CalendarSyncState() { CloseStateDB(); }

// Releases the state folder and forgets the root entry id; always true, and harmless when nothing
// is open.
bool CalendarSyncState::CloseStateDB() {
  if (_stateFolder != nullptr) _stateFolder->Release();
  _stateFolder = nullptr;
  _rootEntryId.clear();
  return true;
}

// Finds or creates the state folders under the store's root, finds the root message (creating it
// if absent), fills any missing root counters and maps two calendar named properties; forceSave
// adds FORCE_SAVE to each save made here.
bool CalendarSyncState::OpenStateDB(bool forceSave, HRESULT* hr) {
  setHr(hr, S_OK);
  // Closing first means a repeated call never holds two folders and never keeps a stale root id.
  CloseStateDB();
  if (_store == nullptr || _calendarFolder == nullptr) {
    setHr(hr, MAPI_E_INVALID_PARAMETER);
    return false;
  }
  MapiRef<IMAPIFolder> root;
  ULONG type = 0;
  if (HRESULT r = _store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, root.unknown());
      FAILED(r)) {
    setHr(hr, r);
    return false;
  }
  MapiRef<IMAPIFolder> info;
  MapiRef<IMAPIFolder> state;
  if (findOrCreateFolder(root.get(), kSyncFolderParent, info.out()) != kOk ||
      findOrCreateFolder(info.get(), kSyncFolder, state.out()) != kOk) {
    setHr(hr, MAPI_E_CALL_FAILED);
    return false;
  }

  const ULONG saveFlags = forceSave ? FORCE_SAVE : 0;
  SizedPropTagArray<6> columns;
  columns.aulPropTag[0] = PR_ENTRYID;
  columns.aulPropTag[1] = kRootLoadStamp;
  columns.aulPropTag[2] = kRootCreationStamp;
  columns.aulPropTag[3] = kRootSequence;
  columns.aulPropTag[4] = kRootRevision;
  columns.aulPropTag[5] = kRootVersion;
  SPropValue classValue;
  classValue.ulPropTag = PR_MESSAGE_CLASS;
  classValue.Value.lpszA =
      const_cast<char*>(kSyncRootClass);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  SRestriction isRoot;
  isRoot.rt = RES_PROPERTY;
  isRoot.res.resProperty = {RELOP_EQ, PR_MESSAGE_CLASS, &classValue};

  MapiRows rows;
  // At most two passes: a first pass without a root empties the folder, creates the root and tries
  // again; if the second pass still finds none, its MAPI_E_NOT_FOUND is returned.
  for (int attempt = 0; attempt < 2; ++attempt) {
    MapiRef<IMAPITable> table;
    HRESULT r = state->GetContentsTable(0, table.out());
    if (SUCCEEDED(r)) r = table->SetColumns(columns.get(), TBL_BATCH);
    if (SUCCEEDED(r)) r = table->FindRow(&isRoot, BOOKMARK_BEGINNING, 0);
    if (r == MAPI_E_NOT_FOUND && attempt == 0) {
      // No root: the records left have lost their counters; start afresh.
      if (HRESULT e = state->EmptyFolder(0, nullptr, 0); FAILED(e)) {
        setHr(hr, e);
        return false;
      }
      MapiRef<IMessage> message;
      SPropValue cls = classValue;
      HRESULT c = state->CreateMessage(nullptr, 0, message.out());
      if (SUCCEEDED(c)) c = HrSetOneProp(message.get(), &cls);
      if (SUCCEEDED(c)) c = message->SaveChanges(saveFlags);
      if (FAILED(c)) {
        setHr(hr, c);
        return false;
      }
      continue;
    }
    if (SUCCEEDED(r)) r = table->QueryRows(1, 0, rows.out());
    if (FAILED(r)) {
      setHr(hr, r);
      return false;
    }
    break;
  }
  // No row, or a row without an entry id, fails with MAPI_E_NOT_FOUND.
  if (rows.count() == 0 || !carries(rows[0].lpProps[0], PR_ENTRYID)) {
    setHr(hr, MAPI_E_NOT_FOUND);
    return false;
  }
  const SRow& row = rows[0];
  _rootEntryId = bytesOf(row.lpProps[0]);

  bool missing = false;
  // Columns 1 to 5 are the root counters and stamps; any one absent leads to the repair below.
  for (ULONG i = 1; i < 6; ++i) missing = missing || !carries(row.lpProps[i], columns.aulPropTag[i]);
  if (missing) {
    MapiRef<IMessage> rootMessage;
    if (!openRoot(hr, rootMessage.out())) return false;
    SPropValue stamp;
    stamp.ulPropTag = kRootLoadStamp;
    stamp.Value.ft = nowFileTime();
    // Defaults in column order 1 to 5: load stamp now, creation stamp the negated current time,
    // sequence 0, revision 0, version 2; only the absent ones are set, then saved once.
    const SPropValue defaults[5] = {
        stamp, longValue(kRootCreationStamp, -static_cast<LONG>(std::time(nullptr))),
        longValue(kRootSequence, 0), longValue(kRootRevision, 0), longValue(kRootVersion, kVersionMarker)};
    for (ULONG i = 0; i < 5; ++i) {
      if (carries(row.lpProps[i + 1], columns.aulPropTag[i + 1])) continue;
      if (HRESULT r = HrSetOneProp(rootMessage.get(), &defaults[i]); FAILED(r)) {
        setHr(hr, r);
        return false;
      }
    }
    if (HRESULT r = rootMessage->SaveChanges(saveFlags); FAILED(r)) {
      setHr(hr, r);
      return false;
    }
  }

  // The calendar's own named properties that the records refer to.
  MAPINAMEID ids[2];
  ids[0].lpguid = &PSETID_Appointment;
  ids[0].Kind.lID = PidLidExceptionReplaceTime;
  ids[1].lpguid = &PSETID_Appointment;
  ids[1].Kind.lID = PidLidRecurring;
  MAPINAMEID* names[2] = {&ids[0], &ids[1]};
  MapiBuffer<SPropTagArray> tags;
  // The names are mapped with MAPI_CREATE; a failure here fails the open and keeps no folder.
  if (HRESULT r = _calendarFolder->GetIDsFromNames(2, names, MAPI_CREATE, tags.out()); FAILED(r)) {
    setHr(hr, r);
    return false;
  }
  // Only now is the folder kept, so after any failure the record calls answer
  // MAPI_E_NOT_INITIALIZED.
  _stateFolder = state.release();
  return true;
}

// Needs the root entry id found by OpenStateDB; the caller gets the opened root and the result in
// *hr.
bool CalendarSyncState::openRoot(HRESULT* hr, IMessage** root) {
  if (_rootEntryId.empty() || _store == nullptr) {
    setHr(hr, MAPI_E_NOT_INITIALIZED);
    return false;
  }
  ULONG type = 0;
  HRESULT r = _store->OpenEntry(static_cast<ULONG>(_rootEntryId.size()), _rootEntryId.data(), nullptr,
                                MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown**>(root));
  setHr(hr, r);
  return SUCCEEDED(r);
}

// Merges the counters with the root's: each of *revision and *sequence becomes the larger of the
// given and the stored value (given 5, stored 7: 7), and both are written back with windowStart as
// the load stamp. Stored values are taken only when GetProps returns two.
bool CalendarSyncState::UpdateRoot(std::int32_t* revision, std::int32_t* sequence, std::uint32_t windowStart,
                                   bool forceSave, HRESULT* hr) {
  setHr(hr, S_OK);
  if (revision == nullptr || sequence == nullptr) {
    setHr(hr, MAPI_E_INVALID_PARAMETER);
    return false;
  }
  MapiRef<IMessage> root;
  if (!openRoot(hr, root.out())) return false;
  SizedPropTagArray<2> tags;
  tags.aulPropTag[0] = kRootRevision;
  tags.aulPropTag[1] = kRootSequence;
  ULONG count = 0;
  MapiBuffer<SPropValue> values;
  if (HRESULT r = root->GetProps(tags.get(), 0, &count, values.out()); FAILED(r)) {
    setHr(hr, r);
    return false;
  }
  if (count == 2) {
    if (carries(values.get()[0], kRootRevision) && values.get()[0].Value.l > *revision)
      *revision = values.get()[0].Value.l;
    if (carries(values.get()[1], kRootSequence) && values.get()[1].Value.l > *sequence)
      *sequence = values.get()[1].Value.l;
  }
  SPropValue update[3] = {longValue(kRootRevision, *revision), longValue(kRootSequence, *sequence), {}};
  update[2].ulPropTag = kRootLoadStamp;
  timeToFileTime(static_cast<std::int32_t>(windowStart), &update[2].Value.ft);
  HRESULT r = root->SetProps(3, update, nullptr);
  if (SUCCEEDED(r)) r = root->SaveChanges(forceSave ? FORCE_SAVE : 0);
  setHr(hr, r);
  return SUCCEEDED(r);
}

// Opens the record table with the 14 columns in Column order, sorted when order is given; on
// success the caller holds the table.
bool CalendarSyncState::OpenRecordTable(HRESULT* hr, IMAPITable** table, const SSortOrderSet* order) {
  setHr(hr, S_OK);
  if (table == nullptr || _stateFolder == nullptr) {
    setHr(hr, MAPI_E_NOT_INITIALIZED);
    return false;
  }
  *table = nullptr;
  MapiRef<IMAPITable> t;
  HRESULT r = _stateFolder->GetContentsTable(0, t.out());
  if (SUCCEEDED(r)) {
    SizedPropTagArray<kColumnCount> columns;
    for (ULONG i = 0; i < kColumnCount; ++i) columns.aulPropTag[i] = kColumnTags[i];
    r = t->SetColumns(columns.get(), 0);
  }
  if (SUCCEEDED(r) && order != nullptr) r = t->SortTable(order, 0);
  setHr(hr, r);
  if (FAILED(r)) return false;
  *table = t.release();
  return true;
}

// Finds the next row matching restriction from origin and reads it. No match is no failure: *rows
// is then a freshly allocated set with cRows 0, so callers test the count.
bool CalendarSyncState::FindRecord(HRESULT* hr, IMAPITable* table, const SRestriction* restriction,
                                   SRowSet** rows, BOOKMARK origin) {
  setHr(hr, S_OK);
  *rows = nullptr;
  HRESULT r = table->FindRow(restriction, origin, 0);
  if (r == MAPI_E_NOT_FOUND) {
    // An empty row set: found nothing, which is no failure.
    r = MAPIAllocateBuffer(sizeof(SRowSet), reinterpret_cast<void**>(rows));
    if (SUCCEEDED(r)) (*rows)->cRows = 0;
    setHr(hr, r);
    return SUCCEEDED(r);
  }
  if (SUCCEEDED(r)) r = table->QueryRows(1, 0, rows);
  setHr(hr, r);
  return SUCCEEDED(r);
}

// Writes one record found by reference id: an existing record is opened by its entry id, a missing
// one is created only when the record has a source key, otherwise MAPI_E_NOT_FOUND. A reference id
// of 0 is refused.
bool CalendarSyncState::UpdateRecord(HRESULT* hr, const SyncRecord& record, bool forceSave) {
  setHr(hr, S_OK);
  if (record.refId == 0) {
    setHr(hr, MAPI_E_INVALID_PARAMETER);
    return false;
  }
  MapiRef<IMessage> message;
  {
    MapiRef<IMAPITable> table;
    if (!OpenRecordTable(hr, table.out(), nullptr)) return false;
    RefIdRestriction match(record.refId);
    MapiRows rows;
    if (!FindRecord(hr, table.get(), &match.all, rows.out(), BOOKMARK_BEGINNING)) return false;
    if (rows.count() > 0 && rowCarries(rows[0], kColEntryId)) {
      const SBinary& id = rows[0].lpProps[kColEntryId].Value.bin;
      ULONG type = 0;
      if (HRESULT r = _store->OpenEntry(id.cb, id.lpb, nullptr, MAPI_BEST_ACCESS, &type, message.unknown());
          FAILED(r)) {
        setHr(hr, r);
        return false;
      }
    } else if (record.sourceKey) {
      if (HRESULT r = _stateFolder->CreateMessage(nullptr, 0, message.out()); FAILED(r)) {
        setHr(hr, r);
        return false;
      }
    } else {
      setHr(hr, MAPI_E_NOT_FOUND);
      return false;
    }
  }

  auto nullValue = [] { return SPropValue{}; };  // PR_NULL leaves the stored value alone
  auto binary = [&](ULONG tag, const std::optional<Bytes>& b) {
    SPropValue v = nullValue();
    if (b) {
      v.ulPropTag = tag;
      v.Value.bin = binaryOf(*b);
    }
    return v;
  };
  auto time = [&](ULONG tag, const std::optional<FILETIME>& t) {
    SPropValue v = nullValue();
    if (t) {
      v.ulPropTag = tag;
      v.Value.ft = *t;
    }
    return v;
  };
  auto flag = [](ULONG tag, bool b) {
    SPropValue v;
    v.ulPropTag = tag;
    v.Value.b = b ? 1 : 0;
    return v;
  };
  // Flags A and B are written set only on a series record (parent id equal to its own id);
  // occurrence records always get them cleared.
  const bool isSeries = record.parentRefId == record.refId;
  // All 12 values go in one SetProps; absent optionals, a parent id of 0 and a revision or
  // sequence of -1 become PR_NULL and leave what is stored.
  SPropValue values[12];
  values[0].ulPropTag = PR_MESSAGE_CLASS;
  values[0].Value.lpszA =
      const_cast<char*>(kSyncRecordClass);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  values[1] = binary(kSyncSourceKey, record.sourceKey);
  values[2] = time(kSyncOriginalStart, record.originalStart);
  values[3] = longValue(kSyncRefId, static_cast<LONG>(record.refId));
  values[4] = record.parentRefId != 0 ? longValue(kSyncParentRefId, static_cast<LONG>(record.parentRefId))
                                      : nullValue();
  values[5] = binary(kSyncChangeKey, record.changeKey);
  values[6] = record.revision != -1 ? longValue(kSyncRevision, record.revision) : nullValue();
  values[7] = record.sequence != -1 ? longValue(kSyncSequence, record.sequence) : nullValue();
  values[8] = flag(kSyncFlagA, isSeries && record.flagA);
  values[9] = flag(kSyncFlagB, isSeries && record.flagB);
  values[10] = binary(kSyncEntryId, record.entryId);
  values[11] = time(kSyncRecordStamp, record.recordStamp);
  HRESULT r = message->SetProps(12, values, nullptr);
  if (SUCCEEDED(r)) r = message->SaveChanges(forceSave ? FORCE_SAVE : 0);
  setHr(hr, r);
  return SUCCEEDED(r);
}

// Reads the record with this reference id. Asking for two rows lets a duplicate id show: anything
// but exactly one row carrying a source key is MAPI_E_NOT_FOUND. With a null out it only reports
// that the record exists.
bool CalendarSyncState::QueryByRefId(HRESULT* hr, std::uint32_t refId, StoredRecord* out) {
  MapiRef<IMAPITable> table;
  if (!OpenRecordTable(hr, table.out(), nullptr)) return false;
  RefIdRestriction match(refId);
  if (HRESULT r = table->Restrict(&match.all, 0); FAILED(r)) {
    setHr(hr, r);
    return false;
  }
  MapiRows rows;
  if (HRESULT r = table->QueryRows(2, 0, rows.out()); FAILED(r)) {
    setHr(hr, r);
    return false;
  }
  if (rows.count() != 1 || !rowCarries(rows[0], kColSourceKey)) {
    setHr(hr, MAPI_E_NOT_FOUND);
    return false;
  }
  if (out == nullptr) return true;
  const SRow& row = rows[0];
  // Columns the row lacks read as empty bytes, 0 or false.
  auto bytes = [&](Column c) { return rowCarries(row, c) ? bytesOf(row.lpProps[c]) : Bytes(); };
  auto number = [&](Column c) {
    return rowCarries(row, c) ? static_cast<std::uint32_t>(row.lpProps[c].Value.l) : 0u;
  };
  auto flag = [&](Column c) { return rowCarries(row, c) && row.lpProps[c].Value.b != 0; };
  out->sourceKey = bytes(kColSourceKey);
  // entryId comes from the item entry id column, not from the record message's own entry id.
  out->entryId = bytes(kColItemEntryId);
  out->parentRefId = number(kColParentRefId);
  out->changeKey = bytes(kColChangeKey);
  out->revision = number(kColRevision);
  out->sequence = number(kColSequence);
  out->flagA = flag(kColFlagA);
  out->flagB = flag(kColFlagB);
  return true;
}

// Any failure, including opening the table, reads as not in use; the match is on the reference id
// alone, without the record class.
bool CalendarSyncState::isRefIdInUse(std::uint32_t refId) {
  MapiRef<IMAPITable> table;
  if (!OpenRecordTable(nullptr, table.out(), nullptr)) return false;
  SPropValue id = longValue(kSyncRefId, static_cast<LONG>(refId));
  SRestriction match;
  match.rt = RES_PROPERTY;
  match.res.resProperty = {RELOP_EQ, kSyncRefId, &id};
  MapiRows rows;
  return FindRecord(nullptr, table.get(), &match, rows.out(), BOOKMARK_BEGINNING) && rows.count() > 0;
}

// Finds an occurrence record by source key and original start; the first match must carry both the
// source key and the reference id, else MAPI_E_NOT_FOUND.
bool CalendarSyncState::QueryBySourceKeyAndTime(HRESULT* hr, const Bytes& sourceKey,
                                                const FILETIME& originalStart, std::uint32_t* refId) {
  MapiRef<IMAPITable> table;
  if (!OpenRecordTable(hr, table.out(), nullptr)) return false;
  SPropValue key;
  key.ulPropTag = kSyncSourceKey;
  key.Value.bin = binaryOf(sourceKey);
  SPropValue start;
  start.ulPropTag = kSyncOriginalStart;
  start.Value.ft = originalStart;
  SRestriction parts[2];
  parts[0].rt = RES_CONTENT;
  parts[0].res.resContent = {FL_FULLSTRING, kSyncSourceKey, &key};
  parts[1].rt = RES_PROPERTY;
  parts[1].res.resProperty = {RELOP_EQ, kSyncOriginalStart, &start};
  SRestriction both;
  both.rt = RES_AND;
  both.res.resAnd = {2, parts};
  MapiRows rows;
  if (!FindRecord(hr, table.get(), &both, rows.out(), BOOKMARK_BEGINNING)) return false;
  if (rows.count() == 0 || !rowCarries(rows[0], kColSourceKey) || !rowCarries(rows[0], kColRefId)) {
    setHr(hr, MAPI_E_NOT_FOUND);
    return false;
  }
  if (refId != nullptr) *refId = static_cast<std::uint32_t>(rows[0].lpProps[kColRefId].Value.l);
  return true;
}

// Finds the series record of a source key: matching rows are read one by one, skipping rows
// without a reference id and rows whose parent id differs from their own (occurrences). A row
// without a parent id counts as the series; running out of rows gives MAPI_E_NOT_FOUND.
bool CalendarSyncState::QueryMasterBySourceKey(HRESULT* hr, const Bytes& sourceKey, std::uint32_t* refId,
                                               FILETIME* recordStamp) {
  MapiRef<IMAPITable> table;
  if (!OpenRecordTable(hr, table.out(), nullptr)) return false;
  SPropValue key;
  key.ulPropTag = kSyncSourceKey;
  key.Value.bin = binaryOf(sourceKey);
  SRestriction match;
  match.rt = RES_CONTENT;
  // The key must equal the whole stored source key, not just a part of it.
  match.res.resContent = {FL_FULLSTRING, kSyncSourceKey, &key};
  BOOKMARK origin = BOOKMARK_BEGINNING;
  for (;;) {
    MapiRows rows;
    if (!FindRecord(hr, table.get(), &match, rows.out(), origin)) return false;
    if (rows.count() == 0) {
      setHr(hr, MAPI_E_NOT_FOUND);
      return false;
    }
    // Later searches start from the current position, past the row just read, so each pass moves
    // on.
    origin = BOOKMARK_CURRENT;
    const SRow& row = rows[0];
    if (!rowCarries(row, kColRefId)) continue;
    const LONG own = row.lpProps[kColRefId].Value.l;
    if (rowCarries(row, kColParentRefId) && row.lpProps[kColParentRefId].Value.l != own)
      continue;  // occurrence
    if (refId != nullptr) *refId = static_cast<std::uint32_t>(own);
    if (recordStamp != nullptr && rowCarries(row, kColRecordStamp))
      *recordStamp = row.lpProps[kColRecordStamp].Value.ft;
    return true;
  }
}

}  // namespace qvexch
