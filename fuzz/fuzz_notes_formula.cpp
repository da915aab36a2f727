// Selection formulas are built from outside text (subjects, names): the
// compiler must refuse anything outside its subset without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formula.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  notes::detail::FormulaError error;
  auto formula =
      notes::detail::Formula::compile(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (formula) {
    notes::detail::NoteData note;
    (void)formula->matches(note);
  }
  return 0;
}
