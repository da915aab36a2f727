// Orphaned instance repair: finding or rebuilding the repeat parent of an
// instance whose parent is missing.
#include "qvnotes/calendar_document.h"

namespace qvnotes {

bool CalendarDocument::FindUnconnectedParent(CalendarDocument& /*parent*/) { return false; }
bool CalendarDocument::RebuildRepeatParent(CalendarDocument& /*parent*/) { return false; }
bool CalendarDocument::FindUnconnectedHoliday(CalendarDocument& /*parent*/) { return false; }

}  // namespace qvnotes
