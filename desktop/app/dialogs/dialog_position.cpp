/*
 * Stores the main dialog's top-left corner as one DWORD and restores it, kept on the screen.
 */
#include "dialogs/dialog_position.h"

#include <algorithm>
#include <cstdint>

#include "qvlog/RegistryKey.h"
#include "ui/services.h"

namespace qvconfig {
namespace {

constexpr char kPositionProgramKey[] = "Software\\Korvane\\QVConfig";
constexpr char kPositionValue[] = "DialogPosition";

// Pulls a coordinate back so the window fits. A window larger than the screen makes screen -
// window negative, and the coordinate becomes 0.
int placeWithin(int coordinate, int screen, int window) {
  return std::max(0, std::min(coordinate, screen - window));
}

}  // namespace

std::optional<win::POINT> positionFromValue(win::DWORD value, ui::ScreenSize screen, int width, int height) {
  // The default 0xFFFFFFFF, read when the value is missing, also fails this test, so the dialog is
  // centred.
  if (static_cast<std::int32_t>(value) < 0 || (value & 0x8000u) != 0) return std::nullopt;
  const int x = static_cast<int>(value >> 16);
  const int y = static_cast<std::int16_t>(value & 0xFFFFu);
  // E.g. 0x00640032 on a 1024x768 screen with a 480x420 window gives (100, 50); an x of 700 would
  // become 544.
  return win::POINT{placeWithin(x, screen.width, width), placeWithin(y, screen.height, height)};
}

win::DWORD valueFromPosition(win::LONG left, win::LONG top) {
  const auto x = static_cast<win::DWORD>(std::clamp<win::LONG>(left, 0, 0x7FFF));
  // Clamping keeps bits 15 and 31 clear, so every saved value reads back; left = -20 and top =
  // 3000 store 0x00000BB8.
  const auto y = static_cast<win::DWORD>(std::clamp<win::LONG>(top, 0, 0x7FFF));
  return (x << 16) | y;
}

void restoreDialogPosition(ui::Dialog& dialog) {
  const win::DWORD value =
      qvlog::RegistryKey(true, kPositionProgramKey).readDword(kPositionValue, 0xFFFFFFFFu);
  const win::RECT rect = dialog.rect();
  const auto position = positionFromValue(value, ui::screenSize(), static_cast<int>(rect.right - rect.left),
                                          static_cast<int>(rect.bottom - rect.top));
  if (position) {
    dialog.moveTo(position->x, position->y);
  } else {
    dialog.centerOnScreen();
  }
}

void saveDialogPosition(const ui::Dialog& dialog) {
  const win::RECT rect = dialog.rect();
  qvlog::RegistryKey(true, kPositionProgramKey)
      .writeDword(kPositionValue, valueFromPosition(rect.left, rect.top));
}

}  // namespace qvconfig
