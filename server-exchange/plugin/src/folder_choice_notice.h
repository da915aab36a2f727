// Telling the user that the folders they chose were not stored: a failed
// commit drops the choice (the program does not send it again), so that no
// later commit writes it over what the mailbox holds by then.
#pragma once

#include "win/types.h"

namespace qvexch::plugin {

// Logs the dropped choice and shows the plug-in's box for it over `parent`.
void reportDroppedFolderChoice(win::HWND parent);

}  // namespace qvexch::plugin
