// Summary buffers of notes (ITEM_TABLE layout), for searches and collections.
#pragma once

#include <string>
#include <vector>

#include "store.h"

namespace notes::detail {

// The summary items of a note (first item of each name), or the named
// columns when `columns` is not empty, as an ITEM_TABLE. Items that would
// overflow the 16-bit length are left out.
std::vector<BYTE> summaryTable(const NoteData& note, const std::vector<std::string>& columns = {});
// The same without names (ITEM_VALUE_TABLE: length, count, value lengths, values).
std::vector<BYTE> summaryValues(const NoteData& note, const std::vector<std::string>& columns);

}  // namespace notes::detail
