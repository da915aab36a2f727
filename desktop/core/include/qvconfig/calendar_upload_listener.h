// The calendar bulk load's progress receiver, as the program and the
// Exchange plug-in name it. One interface with every operation either side
// calls: status text, status with a count, fill, range, reset and step.
#pragma once

#include "kvn/calendar_upload_listener.h"

namespace qvconfig {

using CalendarUploadListener = kvn::CalendarUploadListener;

}  // namespace qvconfig
