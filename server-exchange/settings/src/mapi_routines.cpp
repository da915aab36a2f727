#include "qvexch/mapi_routines.h"

#include <strings.h>

#include <cstring>

#include "qvexch/mapi_holders.h"
#include "qvexch/results.h"
#include "win/error.h"
#include "win/format_message.h"

namespace qvexch {

using namespace mapi;

namespace {

bool hasEntryId(const SPropValue& value) {
  return PROP_TYPE(value.ulPropTag) == PT_BINARY && value.Value.bin.cb > 0 && value.Value.bin.lpb != nullptr;
}

bool textEquals(const SPropValue& value, ULONG tag, const char* text) {
  return value.ulPropTag == tag && value.Value.lpszA != nullptr && strcasecmp(value.Value.lpszA, text) == 0;
}

// Creates a folder that did not exist yet; its first save may find that a
// concurrent writer touched it, in which case it is saved by force and
// opened again by its entry id.
int createNewFolder(IMAPIFolder* parent, const char* name, IMAPIFolder** out) {
  MapiRef<IMAPIFolder> folder;
  if (FAILED(parent->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, 0, folder.out())))
    return kMapiFailure;
  HRESULT hr = folder->SaveChanges(KEEP_OPEN_READWRITE);
  if (SUCCEEDED(hr)) {
    *out = folder.release();
    return kOk;
  }
  if (hr != MAPI_E_OBJECT_CHANGED) return kMapiFailure;
  MapiBuffer<SPropValue> id;
  if (FAILED(HrGetOneProp(folder.get(), PR_ENTRYID, id.out())) || !id || !hasEntryId(*id.get())) {
    return kMapiFailure;
  }
  if (FAILED(folder->SaveChanges(FORCE_SAVE))) return kMapiFailure;
  folder.reset();
  MapiRef<IMAPIFolder> reopened;
  if (FAILED(parent->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS,
                               nullptr, reopened.unknown()))) {
    return kMapiFailure;
  }
  *out = reopened.release();
  return kOk;
}

}  // namespace

int openDefaultStore(IMAPISession* session, IMsgStore** store) {
  if (session == nullptr || store == nullptr) return kMissingArgument;
  *store = nullptr;
  MapiRows rows;
  {
    MapiRef<IMAPITable> table;
    if (FAILED(session->GetMsgStoresTable(0, table.out()))) return kMapiFailure;
    SizedPropTagArray<2> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    columns.aulPropTag[1] = PR_DEFAULT_STORE;
    if (FAILED(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out())))
      return kMapiFailure;
  }
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SRow& row = rows[i];
    if (row.cValues < 2 || !hasEntryId(row.lpProps[0])) continue;
    if (row.lpProps[1].ulPropTag != PR_DEFAULT_STORE || row.lpProps[1].Value.b == 0) continue;
    const SBinary& id = row.lpProps[0].Value.bin;
    HRESULT hr =
        session->OpenMsgStore(0, id.cb, id.lpb, nullptr, MDB_ONLINE | MDB_NO_MAIL | MDB_WRITE, store);
    if (hr == MAPI_E_UNKNOWN_FLAGS)
      hr = session->OpenMsgStore(0, id.cb, id.lpb, nullptr, MDB_NO_MAIL | MDB_WRITE, store);
    if (FAILED(hr)) {
      *store = nullptr;
      return kMapiFailure;
    }
    return kOk;
  }
  return kMapiFailure;
}

int findOrCreateFolder(IMAPIFolder* parent, const char* name, IMAPIFolder** folder) {
  if (parent == nullptr || name == nullptr || folder == nullptr) return kMissingArgument;
  *folder = nullptr;
  MapiRef<IMAPIFolder> found;
  MapiRef<IMAPITable> table;
  HRESULT hr = parent->GetHierarchyTable(0, table.out());
  if (FAILED(hr) && hr != MAPI_E_NO_SUPPORT) return kMapiFailure;
  if (SUCCEEDED(hr)) {
    SizedPropTagArray<4> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    columns.aulPropTag[1] = PR_DISPLAY_NAME_A;
    columns.aulPropTag[2] = PR_OBJECT_TYPE;
    columns.aulPropTag[3] = PR_DEPTH;
    if (FAILED(table->SetColumns(columns.get(), TBL_BATCH))) return kMapiFailure;
    while (!found) {
      MapiRows rows;
      if (FAILED(table->QueryRows(1, 0, rows.out()))) return kMapiFailure;
      if (rows.count() == 0) break;
      const SRow& row = rows[0];
      if (row.cValues < 4 || !hasEntryId(row.lpProps[0]) ||
          !textEquals(row.lpProps[1], PR_DISPLAY_NAME_A, name) ||
          row.lpProps[2].ulPropTag != PR_OBJECT_TYPE ||
          row.lpProps[2].Value.l != static_cast<LONG>(MAPI_FOLDER) || row.lpProps[3].ulPropTag != PR_DEPTH ||
          row.lpProps[3].Value.l != 1) {
        continue;
      }
      const SBinary& id = row.lpProps[0].Value.bin;
      if (FAILED(parent->OpenEntry(id.cb, id.lpb, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr,
                                   found.unknown()))) {
        return kMapiFailure;
      }
    }
    table.reset();
  }
  if (found) {
    *folder = found.release();
    return kOk;
  }
  if (SUCCEEDED(parent->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, OPEN_IF_EXISTS, found.out()))) {
    *folder = found.release();
    return kOk;
  }
  return createNewFolder(parent, name, folder);
}

int findOrCreateMessageByClass(IMAPIFolder* folder, const char* messageClass, IMessage** message) {
  if (folder == nullptr || messageClass == nullptr || message == nullptr) return kMissingArgument;
  *message = nullptr;
  MapiRows rows;
  {
    MapiRef<IMAPITable> table;
    if (FAILED(folder->GetContentsTable(0, table.out()))) return kMapiFailure;
    SizedPropTagArray<2> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    columns.aulPropTag[1] = PR_MESSAGE_CLASS_A;
    if (FAILED(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out())))
      return kMapiFailure;
  }
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SRow& row = rows[i];
    if (row.cValues < 2 || !hasEntryId(row.lpProps[0]) ||
        !textEquals(row.lpProps[1], PR_MESSAGE_CLASS_A, messageClass)) {
      continue;
    }
    const SBinary& id = row.lpProps[0].Value.bin;
    MapiRef<IMessage> found;
    if (FAILED(folder->OpenEntry(id.cb, id.lpb, &IID_IMessage, MAPI_BEST_ACCESS, nullptr, found.unknown()))) {
      return kMapiFailure;
    }
    *message = found.release();
    return kOk;
  }
  MapiRef<IMessage> created;
  if (FAILED(folder->CreateMessage(nullptr, 0, created.out()))) return kMapiFailure;
  SPropValue cls;
  cls.ulPropTag = PR_MESSAGE_CLASS_A;
  cls.Value.lpszA = const_cast<char*>(messageClass);
  if (FAILED(HrSetOneProp(created.get(), &cls)) || FAILED(created->SaveChanges(FORCE_SAVE)))
    return kMapiFailure;
  MapiBuffer<SPropValue> id;
  if (FAILED(HrGetOneProp(created.get(), PR_ENTRYID, id.out())) || !id || !hasEntryId(*id.get()))
    return kMapiFailure;
  created.reset();
  MapiRef<IMessage> reopened;
  if (FAILED(folder->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMessage, MAPI_BEST_ACCESS, nullptr,
                               reopened.unknown()))) {
    return kMapiFailure;
  }
  *message = reopened.release();
  return kOk;
}

int getCurrentProfileName(IMAPISession* session, char* out, int size) {
  if (out == nullptr || size <= 0) return -1;
  if (session == nullptr) return -3;
  MapiRows rows;
  {
    MapiRef<IMAPITable> table;
    if (FAILED(session->GetStatusTable(0, table.out()))) return -3;
    SizedPropTagArray<2> columns;
    columns.aulPropTag[0] = PR_RESOURCE_TYPE;
    columns.aulPropTag[1] = PR_DISPLAY_NAME_A;
    if (FAILED(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()))) return -3;
  }
  out[0] = '\0';
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SRow& row = rows[i];
    if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_RESOURCE_TYPE ||
        row.lpProps[0].Value.l != static_cast<LONG>(MAPI_SUBSYSTEM) ||
        row.lpProps[1].ulPropTag != PR_DISPLAY_NAME_A || row.lpProps[1].Value.lpszA == nullptr) {
      continue;
    }
    const char* name = row.lpProps[1].Value.lpszA;
    if (std::strlen(name) < static_cast<std::size_t>(size)) std::strcpy(out, name);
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
  std::string result = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) win::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace qvexch
