// A row of property values in one allocation: for each value its tag, the
// length of its stored form and that form (as the mailbox file keeps it),
// in property id order. A folder's kept rows take a fraction of the memory
// of maps of values, and a value is decoded only when a table asks for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "values.h"

namespace mapi::detail {

class PackedRow {
 public:
  PackedRow() = default;
  explicit PackedRow(const PropMap& row);

  // The values of the property ids given (ascending), or every value when
  // `ids` is null, added to *out.
  void unpack(const std::vector<ULONG>* ids, PropMap* out) const;
  // One value; nullopt when the row has none.
  [[nodiscard]] std::optional<Value> find(ULONG propId) const;

 private:
  std::string _bytes;
};

}  // namespace mapi::detail
