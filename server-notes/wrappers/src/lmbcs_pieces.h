// Internal: where a piece of LMBCS text may end without splitting a
// character.
#pragma once

#include <cstddef>

namespace qvnotes::detail {

// The largest end in (start, end] at which [start, end) holds whole LMBCS
// characters, stepping back at most a character's length; `start` when none.
std::size_t lmbcsPieceEnd(const char* text, std::size_t start, std::size_t end);

}  // namespace qvnotes::detail
