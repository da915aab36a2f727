// The Notes calendar's side of the session's calendar seam: what the
// plug-in's calendar slots call. Each session gets a NotesCalendarContext,
// which walks the mail file's calendar and writes one record per entry.
#pragma once

#include "qvnotes/calendar_services.h"

namespace qvnotes {

// The process's one instance, for installCalendarServices.
[[nodiscard]] CalendarServices& notesCalendarServices();

}  // namespace qvnotes
