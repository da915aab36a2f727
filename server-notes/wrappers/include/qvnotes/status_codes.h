// The plug-in's own result codes next to the Notes statuses its wrappers
// pass on.
#pragma once

#include <cstddef>

#include "notes/errors.h"
#include "notes/global.h"

namespace qvnotes {

// An operation that needs an open note (or a note id / UNID to open) was
// called without one.
inline constexpr notes::STATUS kNoNote = 690;
// An operation that needs a database handle was called without one.
inline constexpr notes::STATUS kNoDatabase = 4996;
// NotesDB::DeleteNote without a database handle.
inline constexpr notes::STATUS kNoDatabaseToDelete = 0xFFFD;
// A text whose LMBCS form does not fit the 16-bit length of a Notes text
// call: refused rather than cut.
inline constexpr notes::STATUS kTextTooLong = notes::ERR_INVALID_ARGUMENT;
// Largest LMBCS text a Notes text call takes.
inline constexpr std::size_t kMaxNotesTextBytes = 0xFFFF;

}  // namespace qvnotes
