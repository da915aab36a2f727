// The Notes calendar's side of the session's calendar seam: what the
// plug-in's calendar slots call. The record writer is in place; the
// bulk-load context that selects and reads the mail file's entries is not
// yet, so no context is made and a bulk load finds nothing to send.
#pragma once

#include "qvnotes/calendar_services.h"

namespace qvnotes {

// The process's one instance, for installCalendarServices.
[[nodiscard]] CalendarServices& notesCalendarServices();

}  // namespace qvnotes
