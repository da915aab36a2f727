// The process-wide memories of the date and time code: each only speeds up
// a repeated question and is forgotten together for tests.
#pragma once

namespace qvnotes::detail {

void resetZoneCaches();
void resetYearCache();

}  // namespace qvnotes::detail
