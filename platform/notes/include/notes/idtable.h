// ID tables: sets of note ids in ascending order.
#pragma once

#include "notes/global.h"

namespace notes {

STATUS IDCreateTable(DWORD alignment, DHANDLE* retTable);
STATUS IDDestroyTable(DHANDLE table);
STATUS IDInsert(DHANDLE table, DWORD id, BOOL* retInserted);
STATUS IDDelete(DHANDLE table, DWORD id, BOOL* retDeleted);
BOOL IDIsPresent(DHANDLE table, DWORD id);
DWORD IDEntries(DHANDLE table);
// first TRUE starts at the lowest id; FALSE when no further id is left.
BOOL IDScan(DHANDLE table, BOOL first, DWORD* retId);

}  // namespace notes
