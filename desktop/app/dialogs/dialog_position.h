// The main window's saved position ("DialogPosition"): x in the high 16 bits,
// y in the low 16 bits; a negative value or one with bit 15 set centres the
// window.
#pragma once

#include <optional>

#include "ui/dialog.h"
#include "win/types.h"

namespace qvconfig {

// Where a stored value puts a window of the given size on the screen: each
// coordinate limited to the screen size minus the window size, then to at
// least 0. nullopt: centre the window.
[[nodiscard]] std::optional<win::POINT> positionFromValue(win::DWORD value, ui::ScreenSize screen, int width,
                                                          int height);
// The value for a window's top-left corner, each coordinate kept to 0..0x7FFF.
[[nodiscard]] win::DWORD valueFromPosition(win::LONG left, win::LONG top);

// Reads the value and places the dialog (centred when there is none).
void restoreDialogPosition(ui::Dialog& dialog);
void saveDialogPosition(const ui::Dialog& dialog);

}  // namespace qvconfig
