/*
 * Keeps a selection of folders as a list of byte keys and moves it between the mailbox and memory.
 * loadFromSynchFolder fills the list from the selection messages of the folder that
 * openSynchFolder finds or makes. saveToSynchFolder merges the list into those messages and then
 * empties it, so the list must hold the complete selection before that call. loadExcludedFolderIds
 * fills the same list with entry ids of default folders instead, which containsEntry compares
 * through the store rather than byte for byte. namedPropertyTag resolves the named properties that
 * both the load and the save need.
 */
#include "qvexch/synch_entry_id_list.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "qvexch/folder_tree.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/results.h"
#include "qvexch/server_properties.h"
#include "win/systime.h"

namespace qvexch {

using namespace mapi;

namespace {

// The lengths must match first. With count 0 memcmp is skipped, so a null `bytes` is never read;
// since add stores no empty entry, a zero count matches nothing.
bool sameBytes(const std::vector<std::uint8_t>& a, const std::uint8_t* bytes, std::uint32_t count) {
  return a.size() == count && (count == 0 || std::memcmp(a.data(), bytes, count) == 0);
}

// A property that came back as an error carries a PT_ERROR tag, so the tag check also rejects
// missing values; an empty or null binary is rejected too, as add would refuse it.
bool isBinary(const SPropValue& v, ULONG tag) {
  return v.ulPropTag == tag && v.Value.bin.cb > 0 && v.Value.bin.lpb != nullptr;
}

// The class is compared without regard to case, and both tags must match exactly, so a class or
// object type that came back as an error makes the row not count.
bool isSynchMessageRow(const SPropValue& cls, const SPropValue& type) {
  return cls.ulPropTag == PR_MESSAGE_CLASS_A && cls.Value.lpszA != nullptr &&
         strcasecmp(cls.Value.lpszA, kSynchMessageClass) == 0 && type.ulPropTag == PR_OBJECT_TYPE &&
         type.Value.l == static_cast<LONG>(MAPI_MESSAGE);
}

// Appends the values of `tags` read from `object` that came back as asked;
// 3 when the read fails or brings fewer values than asked.
template <ULONG N>
int appendEntryIds(IMAPIProp* object, const ULONG (&tags)[N], SynchEntryIdList& list) {
  SizedPropTagArray<N> columns;
  std::copy(std::begin(tags), std::end(tags), columns.aulPropTag);
  ULONG count = 0;
  MapiBuffer<SPropValue> values;
  if (HRESULT hr = object->GetProps(columns.get(), 0, &count, values.out()); FAILED(hr))
    return mapiFailure(hr);
  // A short answer is a failure rather than a partial list, so an id that could not be read never
  // passes for an absent one; a single value that came back as an error is only skipped, by the
  // isBinary check below.
  if (count != N || !values) return kMapiFailure;
  for (ULONG i = 0; i < N; ++i) {
    const SPropValue& v = values.get()[i];
    // add's result is ignored because isBinary has already refused the empty values it would
    // reject.
    if (isBinary(v, tags[i])) (void)list.add(v.Value.bin.lpb, v.Value.bin.cb, 0);
  }
  return kOk;
}

}  // namespace

// Each call appends a fresh copy even when an equal entry exists, so duplicates are possible and
// remove takes out only one of them.
int SynchEntryIdList::add(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t kind) {
  if (bytes == nullptr || count == 0) return kMissingArgument;
  _entries.push_back(Entry{std::vector<std::uint8_t>(bytes, bytes + count), kind});
  return kOk;
}

bool SynchEntryIdList::contains(const std::uint8_t* bytes, std::uint32_t count) const {
  return std::any_of(_entries.begin(), _entries.end(),
                     [&](const Entry& e) { return sameBytes(e.bytes, bytes, count); });
}

// saveToSynchFolder relies on this removing one entry per matching message: a key still in the
// list after its scan has no message yet and gets a new one.
bool SynchEntryIdList::remove(const std::uint8_t* bytes, std::uint32_t count) {
  auto it = std::find_if(_entries.begin(), _entries.end(),
                         [&](const Entry& e) { return sameBytes(e.bytes, bytes, count); });
  if (it == _entries.end()) return false;
  _entries.erase(it);
  return true;
}

// found is cleared before anything else, so it is false on every failing return. Each entry costs
// one CompareEntryIDs call, and the first failure ends the scan, so callers must check the result
// before found.
int SynchEntryIdList::containsEntry(IMsgStore* store, const std::uint8_t* entryId, std::uint32_t count,
                                    bool* found) const {
  *found = false;
  if (store == nullptr) return kMissingArgument;
  for (const Entry& e : _entries) {
    ULONG same = 0;
    if (HRESULT hr = store->CompareEntryIDs(static_cast<ULONG>(e.bytes.size()), e.bytes.data(), count,
                                            entryId, 0, &same);
        FAILED(hr)) {
      return mapiFailure(hr);
    }
    if (same != 0) {
      *found = true;
      return kOk;
    }
  }
  return kOk;
}

int SynchEntryIdList::loadExcludedFolderIds(IMsgStore* store) {
  // The list is cleared only after the null check, so a null store leaves earlier entries in
  // place.
  if (store == nullptr) return kMissingArgument;
  clear();
  static constexpr ULONG kStoreTags[] = {PR_IPM_WASTEBASKET_ENTRYID, PR_IPM_OUTBOX_ENTRYID};
  if (int r = appendEntryIds(store, kStoreTags, *this); r != kOk) return r;
  MapiRef<IMAPIFolder> root;
  // An entry id of size 0 opens the store's root folder, which holds the ids of the default
  // calendar, contacts, journal, notes, tasks and drafts folders.
  if (HRESULT hr = store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown());
      FAILED(hr)) {
    return mapiFailure(hr);
  }
  static constexpr ULONG kRootTags[] = {PR_IPM_APPOINTMENT_ENTRYID, PR_IPM_CONTACT_ENTRYID,
                                        PR_IPM_JOURNAL_ENTRYID,     PR_IPM_NOTE_ENTRYID,
                                        PR_IPM_TASK_ENTRYID,        PR_IPM_DRAFTS_ENTRYID};
  return appendEntryIds(root.get(), kRootTags, *this);
}

int SynchEntryIdList::loadFromSynchFolder(IMAPIFolder* folder) {
  // Unlike loadExcludedFolderIds, this clears before the null check, so a null folder leaves the
  // list empty.
  clear();
  if (folder == nullptr) return kMissingArgument;
  ULONG keyTag = 0;
  // The tag is resolved with MAPI_CREATE, so a folder never written to still gets a tag, and the
  // rows then simply carry no value for it.
  if (int r = namedPropertyTag(folder, kSynchEntryIdName, PT_BINARY, &keyTag); r != kOk) return r;
  MapiRef<IMAPITable> table;
  HRESULT hr = folder->GetContentsTable(0, table.out());
  // A folder without a contents table holds no selection messages; that is reported as an empty
  // selection, not as a failure.
  if (hr == MAPI_E_NO_SUPPORT) return kOk;
  if (FAILED(hr)) return mapiFailure(hr);
  SizedPropTagArray<3> columns;
  columns.aulPropTag[0] = PR_MESSAGE_CLASS_A;
  columns.aulPropTag[1] = keyTag;
  columns.aulPropTag[2] = PR_OBJECT_TYPE;
  MapiRows rows;
  if (hr = HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()); FAILED(hr))
    return mapiFailure(hr);
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SRow& row = rows[i];
    // Rows that are short, of another class or object type, or without a usable key are skipped
    // rather than failing the load.
    if (row.cValues < 3 || !isSynchMessageRow(row.lpProps[0], row.lpProps[2]) ||
        !isBinary(row.lpProps[1], keyTag)) {
      continue;
    }
    (void)add(row.lpProps[1].Value.bin.lpb, row.lpProps[1].Value.bin.cb, 0);
  }
  return kOk;
}

// A merge: each existing selection message whose key is in the list is kept and that entry
// removed, every other one is deleted, and each entry left gets a new message. A failure midway
// returns with some messages already deleted or created and the list partly consumed.
int SynchEntryIdList::saveToSynchFolder(ServerProperties& settings, IMAPIFolder* folder) {
  if (folder == nullptr) return kMissingArgument;
  ULONG keyTag = 0;
  ULONG timeTag = 0;
  // Both tags are resolved before anything is deleted, so a failure here leaves the folder
  // untouched.
  if (int r = namedPropertyTag(folder, kSynchEntryIdName, PT_BINARY, &keyTag); r != kOk) return r;
  if (int r = namedPropertyTag(folder, kSelectTimeName, PT_SYSTIME, &timeTag); r != kOk) return r;
  // Taken from the whole selection, so a stray message that happens to
  // carry Sent Items' key cannot hide its selection.
  const bool sentSelected = std::any_of(_entries.begin(), _entries.end(),
                                        [](const Entry& e) { return e.kind == kFolderSentItems; });

  // Keep the messages of folders still selected, delete the others.
  MapiRef<IMAPITable> table;
  HRESULT hr = folder->GetContentsTable(0, table.out());
  // Without a contents table the cleanup is skipped, but a new message is still written for every
  // entry.
  if (FAILED(hr) && hr != MAPI_E_NO_SUPPORT) return mapiFailure(hr);
  if (SUCCEEDED(hr)) {
    SizedPropTagArray<4> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    columns.aulPropTag[1] = PR_MESSAGE_CLASS_A;
    columns.aulPropTag[2] = keyTag;
    columns.aulPropTag[3] = PR_OBJECT_TYPE;
    MapiRows rows;
    if (hr = HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()); FAILED(hr))
      return mapiFailure(hr);
    // HrQueryAllRows has already copied the rows out, so the table is released before deletions
    // change the folder's contents.
    table.reset();
    for (ULONG i = 0; i < rows.count(); ++i) {
      const SRow& row = rows[i];
      if (row.cValues < 4 || !isBinary(row.lpProps[0], PR_ENTRYID) ||
          !isSynchMessageRow(row.lpProps[1], row.lpProps[3]) || !isBinary(row.lpProps[2], keyTag)) {
        continue;
      }
      const SBinary& key = row.lpProps[2].Value.bin;
      // Example: the list holds keys A and B and the folder has messages for B and C. B's message
      // stays and B leaves the list, C's message is deleted, and the loop below creates one
      // message for A.
      if (remove(key.lpb, key.cb)) continue;
      SBinary id = row.lpProps[0].Value.bin;
      ENTRYLIST one;
      one.cValues = 1;
      one.lpbin = &id;
      if (hr = folder->DeleteMessages(&one, 0, nullptr, 0); FAILED(hr)) return mapiFailure(hr);
    }
  }

  // One timestamp is shared by every new message and by the Sent Items activation time.
  win::FILETIME now;
  win::GetSystemTimeAsFileTime(&now);
  for (const Entry& e : _entries) {
    // Sent Items gets no message; its selection goes to the setting written below.
    if (e.kind == kFolderSentItems) continue;
    MapiRef<IMessage> message;
    if (hr = folder->CreateMessage(nullptr, 0, message.out()); FAILED(hr)) return mapiFailure(hr);
    SPropValue props[3];
    props[0].ulPropTag = PR_MESSAGE_CLASS_A;
    props[0].Value.lpszA = const_cast<char*>(kSynchMessageClass);
    props[1].ulPropTag = keyTag;
    props[1].Value.bin.cb = static_cast<ULONG>(e.bytes.size());
    props[1].Value.bin.lpb = const_cast<std::uint8_t*>(e.bytes.data());
    props[2].ulPropTag = timeTag;
    props[2].Value.ft = now;
    MapiBuffer<SPropProblemArray> problems;
    if (hr = message->SetProps(3, props, problems.out()); FAILED(hr)) return mapiFailure(hr);
    // Any problem with a single property counts as a failure, even when SetProps itself succeeded.
    if (problems && problems->cProblem > 0) return kMapiFailure;
    if (hr = message->SaveChanges(FORCE_SAVE); FAILED(hr)) return mapiFailure(hr);
  }

  // Through the same setters as the host's setServerStatusRedirectFromSentItems.
  (void)settings._serverStatusRedirectFromSentItems.set(sentSelected ? 1 : 0);
  (void)settings._serverStatusRedirectFromSentItemsActivationTime.set(&now);
  // The list is emptied only on success; each failing return above leaves it holding the entries
  // not yet matched.
  clear();
  return kOk;
}

int namedPropertyTag(IMAPIProp* object, const char16_t* name, ULONG type, ULONG* tag) {
  if (object == nullptr || name == nullptr || tag == nullptr) return kMissingArgument;
  MAPINAMEID id;
  id.lpguid = &PS_PUBLIC_STRINGS;
  id.ulKind = MNID_STRING;
  id.Kind.lpwstrName = const_cast<char16_t*>(name);
  MAPINAMEID* names[] = {&id};
  MapiBuffer<SPropTagArray> tags;
  if (HRESULT hr = object->GetIDsFromNames(1, names, MAPI_CREATE, tags.out()); FAILED(hr))
    return mapiFailure(hr);
  // An unmapped name comes back with a PT_ERROR tag and counts as a failure. Otherwise the wanted
  // type is put into the returned tag by CHANGE_PROP_TYPE.
  if (!tags || tags->cValues != 1 || PROP_TYPE(tags->aulPropTag[0]) == PT_ERROR) return kMapiFailure;
  *tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], type);
  return kOk;
}

// Two levels, each found or made by findOrCreateFolder: the info folder below the root, then the
// synch folder below it. The info folder is released on return, and the caller owns the result.
int openSynchFolder(IMsgStore* store, IMAPIFolder** folder) {
  if (store == nullptr || folder == nullptr) return kMissingArgument;
  *folder = nullptr;
  MapiRef<IMAPIFolder> root;
  if (HRESULT hr = store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown());
      FAILED(hr)) {
    return mapiFailure(hr);
  }
  MapiRef<IMAPIFolder> info;
  if (int r = findOrCreateFolder(root.get(), kInfoFolderName, info.out()); r != kOk) return r;
  return findOrCreateFolder(info.get(), kSynchFolderName, folder);
}

}  // namespace qvexch
