// What the parts of the console front end share: the prompt that waits for
// an answer, the wake-up message of the terminal reader, and small text helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "text.h"
#include "ui/console.h"

namespace ui {

struct ConsoleFrontEnd::Prompt {
  enum class Kind { Box, File, Menu };
  Kind kind = Kind::Box;
  std::uint64_t serial = 0;  // tells prompts apart for drawing
  MessageBoxRequest box;
  FileDialogRequest file;
  std::u16string problem;
  Menu menu;
  bool answered = false;
  int boxAnswer = IDOK;
  std::optional<std::u16string> fileAnswer;
  std::optional<win::UINT> menuAnswer;

  // What waits, and the command that answers it.
  [[nodiscard]] const char* waiting() const {
    return kind == Kind::Box    ? "a message box is waiting for an answer (answer <button>)"
           : kind == Kind::File ? "a file dialog is waiting for an answer (file <name>)"
                                : "a menu is waiting for a choice (menu <id>)";
  }
};

namespace console {

// Posted to the front end's window to wake the UI thread (terminal lines ready).
inline constexpr win::UINT kWake = win::WM_APP + 0x7A02;

[[nodiscard]] std::uint64_t nowMs();
[[nodiscard]] std::string lower(std::string s);
[[nodiscard]] std::string trim(const std::string& s);

}  // namespace console
}  // namespace ui
