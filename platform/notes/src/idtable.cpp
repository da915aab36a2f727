// ID tables.
#include "notes/idtable.h"

#include "state.h"

namespace notes {

using namespace detail;

// Keeps sets of note IDs behind runtime handles: IDCreateTable registers an empty IdTable, the
// insert, delete and lookup calls find it by handle, and IDDestroyTable removes it. Each call
// first opens a Call and returns its status, or FALSE or 0, when that fails. The IDs are held
// sorted, so IDScan walks them in ascending order when each call is given the ID the previous call
// returned.
STATUS IDCreateTable(DWORD /*alignment*/, DHANDLE* retTable) {
  Call call("IDCreateTable");
  if (call.failed()) return call.status();
  if (retTable == nullptr) return ERR_INVALID_ARGUMENT;
  *retTable = call.rt.add(std::make_unique<IdTable>());
  return NOERROR;
}

STATUS IDDestroyTable(DHANDLE table) {
  Call call("IDDestroyTable");
  if (call.failed()) return call.status();
  if (call.rt.find<IdTable>(table) == nullptr) return ERR_INVALID_HANDLE;
  call.rt.remove(table);
  return NOERROR;
}

STATUS IDInsert(DHANDLE table, DWORD id, BOOL* retInserted) {
  Call call("IDInsert");
  if (call.failed()) return call.status();
  auto* t = call.rt.find<IdTable>(table);
  if (t == nullptr) return ERR_INVALID_HANDLE;
  bool inserted = t->ids.insert(id).second;
  if (retInserted) *retInserted = inserted;
  return NOERROR;
}

STATUS IDDelete(DHANDLE table, DWORD id, BOOL* retDeleted) {
  Call call("IDDelete");
  if (call.failed()) return call.status();
  auto* t = call.rt.find<IdTable>(table);
  if (t == nullptr) return ERR_INVALID_HANDLE;
  bool deleted = t->ids.erase(id) > 0;
  if (retDeleted) *retDeleted = deleted;
  return NOERROR;
}

BOOL IDIsPresent(DHANDLE table, DWORD id) {
  Call call("IDIsPresent");
  if (call.failed()) return FALSE;
  auto* t = call.rt.find<IdTable>(table);
  // An unknown handle reads as an empty table, so this gives FALSE rather than an error.
  return t != nullptr && t->ids.count(id) ? TRUE : FALSE;
}

DWORD IDEntries(DHANDLE table) {
  Call call("IDEntries");
  if (call.failed()) return 0;
  auto* t = call.rt.find<IdTable>(table);
  return t == nullptr ? 0 : static_cast<DWORD>(t->ids.size());
}

BOOL IDScan(DHANDLE table, BOOL first, DWORD* retId) {
  Call call("IDScan");
  if (call.failed() || retId == nullptr) return FALSE;
  auto* t = call.rt.find<IdTable>(table);
  if (t == nullptr) return FALSE;
  // With first false, *retId must hold the last ID returned; the next one is the smallest ID above
  // it, e.g. {3, 7, 9} from 7 gives 9, and from 9 gives FALSE.
  auto it = first ? t->ids.begin() : t->ids.upper_bound(*retId);
  if (it == t->ids.end()) return FALSE;
  *retId = *it;
  return TRUE;
}

}  // namespace notes
