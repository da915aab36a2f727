/*
 * Wraps the MAPI steps the settings code needs: opening the profile's default store, finding or
 * creating a top-level folder and a message of a given class, reading the profile name and
 * formatting the last system error. Every MAPI failure these routines return goes through
 * mapiFailure, which records it in process-wide atomics. Callers can then ask, through
 * lastStoreFailure and lastFailurePasses, whether the store itself failed and whether the failure
 * passes by itself. clearStoreFailure resets all three records together. Found objects are opened
 * by entry id from table rows, and created ones are saved and reopened by entry id.
 */
#include "qvexch/mapi_routines.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "kvn/text_convert.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/results.h"
#include "win/codepage.h"
#include "win/error.h"
#include "win/format_message.h"

namespace qvexch {

using namespace mapi;

namespace {

// Slots run one at a time, the calendar's from another thread.
std::atomic<HRESULT> gStoreFailure{S_OK};
// The most recent failure of any kind handed to mapiFailure, read by lastFailurePasses.
std::atomic<HRESULT> gLastFailure{S_OK};
// A store failure that does not pass by itself (damage, access refused)
// was noted since the last clear.
std::atomic<bool> gLastingFailure{false};

// Another program's lock, and the disk's failures (a failed read or write,
// a full disk, a store file no longer at its path), end with their cause.
bool passesByItself(HRESULT hr) {
  return hr == MAPI_E_BUSY || hr == MAPI_E_DISK_ERROR || hr == MAPI_E_NOT_ENOUGH_DISK;
}

bool hasEntryId(const SPropValue& value) {
  // An entry id usable with OpenEntry is a binary value with a non-null, non-empty buffer; an
  // error value or an empty id fails this check.
  return PROP_TYPE(value.ulPropTag) == PT_BINARY && value.Value.bin.cb > 0 && value.Value.bin.lpb != nullptr;
}

bool textEquals(const SPropValue& value, ULONG tag, const char* text) {
  // Compares case-insensitively, and only when the column came back with its real tag rather than
  // an error tag.
  return value.ulPropTag == tag && value.Value.lpszA != nullptr && strcasecmp(value.Value.lpszA, text) == 0;
}

// Creates a folder that did not exist yet; its first save may find that a
// concurrent writer touched it, in which case it is saved by force and
// opened again by its entry id.
int createNewFolder(IMAPIFolder* parent, const char* name, IMAPIFolder** out) {
  MapiRef<IMAPIFolder> folder;
  // Flags are 0 here: unlike the OPEN_IF_EXISTS call in findOrCreateFolder, this call asks for a
  // new folder.
  HRESULT hr = parent->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, 0, folder.out());
  if (FAILED(hr)) return mapiFailure(hr);
  hr = folder->SaveChanges(KEEP_OPEN_READWRITE);
  if (SUCCEEDED(hr)) {
    *out = folder.release();
    return kOk;
  }
  if (hr != MAPI_E_OBJECT_CHANGED) return mapiFailure(hr);
  MapiBuffer<SPropValue> id;
  // The entry id is read before the forced save so that the folder can be found again afterwards.
  hr = HrGetOneProp(folder.get(), PR_ENTRYID, id.out());
  if (FAILED(hr)) return mapiFailure(hr);
  if (!id || !hasEntryId(*id.get())) return kMapiFailure;
  if (hr = folder->SaveChanges(FORCE_SAVE); FAILED(hr)) return mapiFailure(hr);
  // The first handle is released before the reopen, so only the reopened handle is returned.
  folder.reset();
  MapiRef<IMAPIFolder> reopened;
  hr = parent->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr,
                         reopened.unknown());
  if (FAILED(hr)) return mapiFailure(hr);
  *out = reopened.release();
  return kOk;
}

}  // namespace

// These are the store-level failures recorded as the store failure; MAPI_E_BUSY is not one of
// them.
bool isStoreFailure(HRESULT hr) {
  return hr == MAPI_E_CORRUPT_STORE || hr == MAPI_E_NO_ACCESS || hr == MAPI_E_DISK_ERROR ||
         hr == MAPI_E_NOT_ENOUGH_DISK;
}

// Always returns kMapiFailure, so callers can write return mapiFailure(hr). For example,
// MAPI_E_NO_ACCESS sets all three records. A later MAPI_E_BUSY then changes only gLastFailure, and
// lastFailurePasses still answers false because the lasting flag stays set until
// clearStoreFailure.
int mapiFailure(HRESULT hr) {
  if (isStoreFailure(hr)) gStoreFailure = hr;
  if (isStoreFailure(hr) && !passesByItself(hr)) gLastingFailure = true;
  gLastFailure = hr;
  return kMapiFailure;
}

HRESULT lastStoreFailure() { return gStoreFailure; }

// True only when the latest failure is a passing kind and no lasting store failure was noted since
// the last clear.
bool lastFailurePasses() { return passesByItself(gLastFailure) && !gLastingFailure; }

void clearStoreFailure() {
  gStoreFailure = S_OK;
  gLastFailure = S_OK;
  gLastingFailure = false;
}

int openDefaultStore(IMAPISession* session, IMsgStore** store) {
  if (session == nullptr || store == nullptr) return kMissingArgument;
  *store = nullptr;
  MapiRows rows;
  {
    MapiRef<IMAPITable> table;
    // Scoped so the table is released once its rows are copied into rows.
    if (HRESULT hr = session->GetMsgStoresTable(0, table.out()); FAILED(hr)) return mapiFailure(hr);
    SizedPropTagArray<2> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    columns.aulPropTag[1] = PR_DEFAULT_STORE;
    if (HRESULT hr = HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()); FAILED(hr))
      return mapiFailure(hr);
  }
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SRow& row = rows[i];
    if (row.cValues < 2 || !hasEntryId(row.lpProps[0])) continue;
    // Skips rows whose default-store column is missing (an error tag) or false.
    if (row.lpProps[1].ulPropTag != PR_DEFAULT_STORE || row.lpProps[1].Value.b == 0) continue;
    const SBinary& id = row.lpProps[0].Value.bin;
    HRESULT hr =
        session->OpenMsgStore(0, id.cb, id.lpb, nullptr, MDB_ONLINE | MDB_NO_MAIL | MDB_WRITE, store);
    // A provider that rejects MDB_ONLINE is tried again with the same flags minus that one.
    if (hr == MAPI_E_UNKNOWN_FLAGS)
      hr = session->OpenMsgStore(0, id.cb, id.lpb, nullptr, MDB_NO_MAIL | MDB_WRITE, store);
    if (FAILED(hr)) {
      *store = nullptr;
      return mapiFailure(hr);
    }
    return kOk;
  }
  // If the table has no default store, the result is a failure that mapiFailure does not record.
  return kMapiFailure;
}

int findOrCreateFolder(IMAPIFolder* parent, const char* name, IMAPIFolder** folder) {
  if (parent == nullptr || name == nullptr || folder == nullptr) return kMissingArgument;
  *folder = nullptr;
  MapiRef<IMAPIFolder> found;
  MapiRef<IMAPITable> table;
  HRESULT hr = parent->GetHierarchyTable(0, table.out());
  // A parent without a hierarchy table skips the search and goes straight to creation.
  if (FAILED(hr) && hr != MAPI_E_NO_SUPPORT) return mapiFailure(hr);
  if (SUCCEEDED(hr)) {
    SizedPropTagArray<4> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    columns.aulPropTag[1] = PR_DISPLAY_NAME_A;
    columns.aulPropTag[2] = PR_OBJECT_TYPE;
    columns.aulPropTag[3] = PR_DEPTH;
    if (hr = table->SetColumns(columns.get(), TBL_BATCH); FAILED(hr)) return mapiFailure(hr);
    // Rows are read one at a time until a match is opened or the table runs out.
    while (!found) {
      MapiRows rows;
      if (hr = table->QueryRows(1, 0, rows.out()); FAILED(hr)) return mapiFailure(hr);
      if (rows.count() == 0) break;
      const SRow& row = rows[0];
      // Only a direct child (depth 1) that is a folder with the given name, compared
      // case-insensitively, matches. Any column returned with an error tag disqualifies the row.
      if (row.cValues < 4 || !hasEntryId(row.lpProps[0]) ||
          !textEquals(row.lpProps[1], PR_DISPLAY_NAME_A, name) ||
          row.lpProps[2].ulPropTag != PR_OBJECT_TYPE ||
          row.lpProps[2].Value.l != static_cast<LONG>(MAPI_FOLDER) || row.lpProps[3].ulPropTag != PR_DEPTH ||
          row.lpProps[3].Value.l != 1) {
        continue;
      }
      const SBinary& id = row.lpProps[0].Value.bin;
      hr = parent->OpenEntry(id.cb, id.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, found.unknown());
      if (FAILED(hr)) return mapiFailure(hr);
    }
    // The table is released before a folder is created under the same parent.
    table.reset();
  }
  if (found) {
    *folder = found.release();
    return kOk;
  }
  // OPEN_IF_EXISTS also opens a folder with this name that the search did not find.
  hr = parent->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, OPEN_IF_EXISTS, found.out());
  if (SUCCEEDED(hr)) {
    *folder = found.release();
    return kOk;
  }
  // A store that cannot be read will not take a new folder either, nor one
  // another program holds (a second try would wait as long again).
  if (isStoreFailure(hr) || hr == MAPI_E_BUSY) return mapiFailure(hr);
  // Any other failure falls back to creating the folder without OPEN_IF_EXISTS.
  return createNewFolder(parent, name, folder);
}

int findOrCreateMessageByClass(IMAPIFolder* folder, const char* messageClass, IMessage** message) {
  if (folder == nullptr || messageClass == nullptr || message == nullptr) return kMissingArgument;
  *message = nullptr;
  MapiRows rows;
  {
    MapiRef<IMAPITable> table;
    if (HRESULT hr = folder->GetContentsTable(0, table.out()); FAILED(hr)) return mapiFailure(hr);
    SizedPropTagArray<2> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    columns.aulPropTag[1] = PR_MESSAGE_CLASS_A;
    if (HRESULT hr = HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()); FAILED(hr))
      return mapiFailure(hr);
  }
  // The first row whose class matches case-insensitively is opened, and later matches are ignored.
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SRow& row = rows[i];
    if (row.cValues < 2 || !hasEntryId(row.lpProps[0]) ||
        !textEquals(row.lpProps[1], PR_MESSAGE_CLASS_A, messageClass)) {
      continue;
    }
    const SBinary& id = row.lpProps[0].Value.bin;
    MapiRef<IMessage> found;
    if (HRESULT hr =
            folder->OpenEntry(id.cb, id.lpb, &IID_IMessage, MAPI_BEST_ACCESS, nullptr, found.unknown());
        FAILED(hr)) {
      return mapiFailure(hr);
    }
    *message = found.release();
    return kOk;
  }
  // When nothing matches, a new message gets the class, is saved by force and is reopened by its
  // entry id, as createNewFolder does for folders.
  MapiRef<IMessage> created;
  if (HRESULT hr = folder->CreateMessage(nullptr, 0, created.out()); FAILED(hr)) return mapiFailure(hr);
  SPropValue cls;
  cls.ulPropTag = PR_MESSAGE_CLASS_A;
  cls.Value.lpszA = const_cast<char*>(messageClass);
  if (HRESULT hr = HrSetOneProp(created.get(), &cls); FAILED(hr)) return mapiFailure(hr);
  if (HRESULT hr = created->SaveChanges(FORCE_SAVE); FAILED(hr)) return mapiFailure(hr);
  MapiBuffer<SPropValue> id;
  if (HRESULT hr = HrGetOneProp(created.get(), PR_ENTRYID, id.out()); FAILED(hr)) return mapiFailure(hr);
  if (!id || !hasEntryId(*id.get())) return kMapiFailure;
  created.reset();
  MapiRef<IMessage> reopened;
  if (HRESULT hr = folder->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMessage, MAPI_BEST_ACCESS,
                                     nullptr, reopened.unknown());
      FAILED(hr)) {
    return mapiFailure(hr);
  }
  *message = reopened.release();
  return kOk;
}

int getCurrentProfileName(IMAPISession* session, char* out, int size) {
  // Argument errors return -1 and session or table errors return -3, without touching the failure
  // records.
  if (out == nullptr || size <= 0) return -1;
  if (session == nullptr) return -3;
  MapiRows rows;
  {
    MapiRef<IMAPITable> table;
    if (FAILED(session->GetStatusTable(0, table.out()))) return -3;
    SizedPropTagArray<2> columns;
    columns.aulPropTag[0] = PR_RESOURCE_TYPE;
    // Whole, to see whether the ANSI code page holds it.
    columns.aulPropTag[1] = PR_DISPLAY_NAME_W;
    if (FAILED(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()))) return -3;
  }
  // out is emptied first, so it stays empty when no subsystem row has a name.
  out[0] = '\0';
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SRow& row = rows[i];
    // Only the MAPI_SUBSYSTEM row carries the name read here, and the first such row with a wide
    // name decides.
    if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_RESOURCE_TYPE ||
        row.lpProps[0].Value.l != static_cast<LONG>(MAPI_SUBSYSTEM) ||
        row.lpProps[1].ulPropTag != PR_DISPLAY_NAME_W || row.lpProps[1].Value.lpszW == nullptr) {
      continue;
    }
    const char16_t* name = row.lpProps[1].Value.lpszW;
    // A name whose wide length is size or more stops the search and still returns 0, with out left
    // empty.
    if (kvn::wideLength(name) >= static_cast<std::size_t>(size)) break;
    std::string narrow;
    // The conversion must be exact: a name the ANSI code page cannot represent returns
    // kProfileNameNotHeld instead of a lossy copy.
    if (!kvn::wideToMultiByteExactly(name, -1, narrow, win::CP_ACP)) return kProfileNameNotHeld;
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
    break;
  }
  return 0;
}

std::string lastErrorText() {
  char* text = nullptr;
  const win::DWORD flags = win::FORMAT_MESSAGE_ALLOCATE_BUFFER | win::FORMAT_MESSAGE_FROM_SYSTEM |
                           win::FORMAT_MESSAGE_IGNORE_INSERTS;
  const win::DWORD n = win::FormatMessageA(flags, nullptr, win::GetLastError(),
                                           win::MAKELANGID(win::LANG_NEUTRAL, win::SUBLANG_DEFAULT),
                                           reinterpret_cast<char*>(&text), 0, nullptr);
  // n counts the characters FormatMessageA wrote; zero or no buffer gives an empty result.
  std::string result = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  // The system buffer is freed with LocalFree, then trailing CR and LF are stripped, so text\r\n
  // comes back as text.
  if (text != nullptr) win::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace qvexch
