// The Notes wrappers read time/range values, UNID texts and LMBCS pieces
// that come from notes: every reader must stay inside what it is given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lmbcs_pieces.h"
#include "qvnotes/notes_keys.h"
#include "qvnotes/time_range_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvnotes::TimeRangeList list;
  if (list.parse(data, size) && list.itemSize() > size) __builtin_trap();
  const std::string text(reinterpret_cast<const char*>(data), size);
  notes::UNID unid;
  qvnotes::parseUNID(text.c_str(), &unid);
  const std::size_t end = qvnotes::detail::lmbcsPieceEnd(text.data(), 0, text.size());
  if (end > text.size()) __builtin_trap();
  return 0;
}
