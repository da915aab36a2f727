// The selection-formula language the system uses, and nothing more:
//   Item = "text"   (\" and \\ escape inside the literal)
//   @Text(Item) = "text"   (a note-reference list gives its UNID texts)
//   @IsAvailable(Item)
//   @Date(Item) <= @Date(y;m;d)   and   >=, =
//   @Date(@Select(@Elements(Item);Item))   (the item's last value)
//   a & b   and   ( ... )
// Text comparisons ignore ASCII case; a comparison of lists is true when
// any pair of values satisfies it (a missing item is the empty text, and
// has no date). Anything else is a compile error with its position.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/global.h"
#include "store.h"

namespace notes::detail {

struct FormulaError {
  STATUS code = 0;
  WORD line = 1;
  WORD column = 1;
  WORD offset = 0;
  WORD length = 0;
};

class Formula {
 public:
  ~Formula();
  Formula(Formula&&) noexcept;
  Formula& operator=(Formula&&) noexcept;
  static std::optional<Formula> compile(std::string_view text, FormulaError* error);
  [[nodiscard]] bool matches(const NoteData& note) const;
  // The names of the items the formula reads (each once, as first written):
  // a note holding only those items matches as the whole note does.
  [[nodiscard]] const std::vector<std::string>& itemNames() const { return _itemNames; }

  struct Node;

 private:
  explicit Formula(std::unique_ptr<Node> root);
  std::unique_ptr<Node> _root;
  std::vector<std::string> _itemNames;
};

}  // namespace notes::detail
