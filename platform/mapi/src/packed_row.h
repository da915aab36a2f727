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
  // Builds a row from stored values read in property id order (each taken
  // as decode takes it: see decodable) and computed values, which stand in
  // place of stored ones of their ids.
  class Builder {
   public:
    explicit Builder(const PropMap& computed);
    void addStored(ULONG tag, const BYTE* data, std::size_t size);
    PackedRow finish();

   private:
    void addComputedBefore(ULONG id);
    std::size_t header(ULONG tag, std::size_t length);

    const PropMap& _computed;
    PropMap::const_iterator _next;
    Bytes _built;
    ULONG _lastId = 0;
    std::size_t _lastAt = 0;
    bool _any = false;
  };

  // The values of the property ids given (ascending), or every value when
  // `ids` is null, added to *out.
  void unpack(const std::vector<ULONG>* ids, PropMap* out) const;
  // One value; nullopt when the row has none.
  [[nodiscard]] std::optional<Value> find(ULONG propId) const;

 private:
  std::string _bytes;
};

}  // namespace mapi::detail
