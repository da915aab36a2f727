// A folder's contents as its tables show them, kept by the mailbox: read
// whole once, then brought up to date from the objects its own writes
// touched, or read whole again when another connection changed the file.
// Rows stay in the folder's order (position, then id), each packed in its
// stored form (PackedRow) and decoded as tables ask. Indexes by property
// value, made for a property the first time a restriction asks for it,
// name the rows a restriction can match without trying every row.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mailbox.h"
#include "objects.h"
#include "packed_row.h"

namespace mapi::detail {

class ContentsCache {
 public:
  ContentsCache(Mailbox& box, std::int64_t folder, bool associated)
      : _box(box), _folder(folder), _associated(associated) {}

  // An object written through this mailbox's connection.
  void touched(std::int64_t id) { _pending.insert(id); }
  // A message of this connection committed with the row it now shows: taken
  // as it is when it waits to be read again.
  void saved(const ObjectRow& object, const PropMap& row);
  // Writes of this connection were rolled back after the rows had them.
  void lost() { _whole = true; }

  // Call with the mailbox locked. *version changes when the rows did.
  HRESULT update(std::uint64_t* version);
  [[nodiscard]] std::size_t size() const { return _rows.size(); }
  // See RowSet::row.
  const PropMap& row(std::size_t i, const std::vector<ULONG>* ids, PropMap* scratch) const;
  // See RowSet::candidates.
  std::optional<std::vector<std::size_t>> candidates(const Condition& condition);

 private:
  using Index = std::unordered_map<std::string, std::set<std::int64_t>>;

  HRESULT readWhole();
  HRESULT reread(std::int64_t id);
  HRESULT rowOf(const ObjectRow& object, PackedRow* row);
  void place(const ObjectRow& object, PackedRow row);
  void drop(std::int64_t id);
  void renumberFrom(std::size_t at);
  void indexRow(std::int64_t id, const PackedRow& row, bool add);
  Index& indexOf(ULONG propId);
  // The ids of the rows the condition's most selective indexed part names.
  const std::set<std::int64_t>* narrowest(const Condition& condition);

  Mailbox& _box;
  std::int64_t _folder;
  bool _associated;
  bool _whole = true;     // read everything at the next update
  bool _changed = false;  // a row came, went or changed while reading again
  std::set<std::int64_t> _pending;
  std::optional<std::int64_t> _seenOtherChanges;
  std::int64_t _other = 0;                     // the last answer of otherChanges
  std::optional<std::uint64_t> _otherAskedIn;  // the held state it was asked in
  std::uint64_t _version = 1;

  std::vector<PackedRow> _rows;
  std::vector<std::pair<std::int64_t, std::int64_t>> _order;  // (position, id) of each row
  std::unordered_map<std::int64_t, std::size_t> _where;       // id -> row
  std::map<ULONG, Index> _indexes;                            // property id -> value key -> ids
};

}  // namespace mapi::detail
