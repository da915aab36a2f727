// Opens a topic of the help file that sits next to a module.
#pragma once

#include "win/types.h"

namespace kvn {

// Looks for helpFile in the folder of module's file and shows topic in the
// help viewer owned by parent. Tells the user with an error box when the
// path cannot be made ("... is not installed properly") or no help window
// results ("Failed to load help file!").
void showHelp(win::HWND parent, win::HMODULE module, const char* helpFile, const char* topic);

}  // namespace kvn
