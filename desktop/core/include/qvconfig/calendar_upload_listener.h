// The calendar bulk load's progress receiver, as the program and the
// Exchange plug-in name it. One interface (kvn::CalendarUploadListener) has
// every operation either side calls: status text, status with a count,
// fill, range, reset and step. The Exchange plug-in's names map onto it
// through the helpers below; the order of the slots does not matter.
#pragma once

#include "kvn/calendar_upload_listener.h"

namespace qvconfig {

using CalendarUploadListener = kvn::CalendarUploadListener;

// Shows the calendar-preparation status text.
inline void showPreparing(CalendarUploadListener* listener) {
  if (listener != nullptr) listener->showUploadStatus();
}
// The status text with a count ("%s ( %d )"); the second number is unused.
inline void showCount(CalendarUploadListener* listener, int count, int /*ignored*/) {
  if (listener != nullptr) listener->showUploadCount(count);
}

}  // namespace qvconfig
