// The callbacks the program hands to the link plug-in. They run on the
// link's worker thread: they parse the device's reply into the data books
// and post a window message to the main dialog, whose handler goes on on the
// main thread. The context is always the LinkCallbackController; a null
// context gives -1.
#pragma once

#include "win/types.h"

namespace qvconfig {

// Posts WM_LINK_SIGNAL with wParam = connected; 0.
int linkSignalCallback(void* context, unsigned char connected);
// Command 1: the device capabilities. The posted wParam; 0 after a password
// request; -2 for a reply pointer that does not go with its length.
int getDevCapsCallback(void* context, int status, const unsigned char* reply, int length);
// Command 2: posts WM_LINK_SET_DESKTOP_DATA_COMPLETED with the status; the status.
int setDesktopDataCallback(void* context, int status, const unsigned char* reply, int length);
// Commands 4, 3 and 5 of the calendar bulk load: 0 when the reply parsed and
// the next step was posted, else the link error posted (1001 failed or
// disconnected, 1002 unreadable reply, 1003 no reply).
int bulkLoadStartCallback(void* context, int status, const unsigned char* reply, int length);
int bulkLoadLoadCallback(void* context, int status, const unsigned char* reply, int length);
int bulkLoadEndCallback(void* context, int status, const unsigned char* reply, int length);

// wParam values the capabilities handler tells apart.
inline constexpr int kDevCapsFlagBit0 = 747;
inline constexpr int kDevCapsNoPin = 748;
inline constexpr int kDevCapsNoPasswordCheck = 750;
inline constexpr int kDevCapsPasswordEncoding = 751;
// Link errors of the bulk load.
inline constexpr int kLinkErrorFailed = 1001;
inline constexpr int kLinkErrorBadReply = 1002;
inline constexpr int kLinkErrorNoReply = 1003;

}  // namespace qvconfig
