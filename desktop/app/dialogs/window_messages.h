// The main dialog's own window messages. Link callbacks (on the link's worker
// thread) and the program's short-lived threads post them; the dialog hands
// each to the ApplicationController on the main thread.
#pragma once

#include "win/types.h"

namespace qvconfig {

inline constexpr win::UINT WM_LINK_SIGNAL = win::WM_APP + 5001;
inline constexpr win::UINT WM_LINK_GET_DEV_CAPS_COMPLETED = win::WM_APP + 5002;
inline constexpr win::UINT WM_LINK_SET_DESKTOP_DATA_COMPLETED = win::WM_APP + 5003;
inline constexpr win::UINT WM_LINK_BULK_LOAD_START_COMPLETED = win::WM_APP + 5004;
inline constexpr win::UINT WM_LINK_BULK_LOAD_LOAD_COMPLETED = win::WM_APP + 5005;
inline constexpr win::UINT WM_LINK_CICAL_BULK_LOAD_END_COMPLETED = win::WM_APP + 5006;
inline constexpr win::UINT WM_START_CALENDAR_THREAD = win::WM_APP + 5007;
inline constexpr win::UINT WM_DO_BULK_LOAD_START = win::WM_APP + 5008;
inline constexpr win::UINT WM_LINK_DEVICE_PASSWORD = win::WM_APP + 5009;
inline constexpr win::UINT WM_LINK_ERROR = win::WM_APP + 6000;
inline constexpr win::UINT WM_START_PLUGINS = win::WM_APP + 6001;

// The registered message a second instance sends to find the first.
inline constexpr char16_t kInstanceMessageName[] = u"WM_QVR_DESKTOP_APPLICATION_RUNNING_MUTEX";
inline constexpr char kInstanceMutexName[] = "QV-RELAY-DESKTOP-KORVANE-APPLICATION-INSTANCE";

// Control ids of the main dialog.
inline constexpr int kIdRefresh = 1000;
inline constexpr int kIdApply = 1001;
inline constexpr int kIdConnect = 1002;
inline constexpr int kIdClose = 1003;
inline constexpr int kIdAbout = 1004;
inline constexpr int kIdHelp = 9;

inline constexpr int kMainDialogTemplate = 108;
inline constexpr int kProgramIcon = 101;

}  // namespace qvconfig
