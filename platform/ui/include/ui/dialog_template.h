// A dialog template built in code: the dialog's id, caption, size and its
// controls (id, kind, text, style) in tab order. The same template can be run
// any number of times; each run creates fresh controls from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace ui {

enum class ControlKind {
  Static,
  Picture,  // an icon or (animated) picture resource
  GroupBox,
  Line,  // a horizontal rule
  Button,
  BitmapButton,  // a push button that shows bitmaps instead of text
  CheckBox,
  RadioButton,
  Edit,
  ComboBox,  // a drop list; with Style::Editable a combo box with an edit
  ListView,
  TreeView,
  ProgressBar,
};

[[nodiscard]] const char* kindName(ControlKind kind);

// Style flags of a control; combine with |.
namespace Style {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t Group = 1u << 0;          // starts a group (radio buttons)
inline constexpr std::uint32_t DefaultButton = 1u << 1;  // Enter presses it
inline constexpr std::uint32_t MultiLine = 1u << 2;
inline constexpr std::uint32_t Password = 1u << 3;  // edit shows its text masked
inline constexpr std::uint32_t ReadOnly = 1u << 4;
inline constexpr std::uint32_t Disabled = 1u << 5;
inline constexpr std::uint32_t Hidden = 1u << 6;
inline constexpr std::uint32_t Editable = 1u << 7;   // combo box with an edit field
inline constexpr std::uint32_t OwnerData = 1u << 8;  // list view whose rows are virtual
inline constexpr std::uint32_t SingleSelection = 1u << 9;
inline constexpr std::uint32_t NoHeader = 1u << 10;
inline constexpr std::uint32_t NoTypeAhead = 1u << 11;  // list view ignores typed characters
}  // namespace Style

struct ControlTemplate {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  std::u16string text;
  std::uint32_t style = Style::None;
  win::RECT rect{};
};

struct DialogTemplate {
  int id = 0;
  std::u16string caption;
  win::RECT rect{0, 0, 320, 200};  // pixels; only the size matters until the dialog is placed
  std::vector<ControlTemplate> controls;

  DialogTemplate() = default;
  DialogTemplate(int templateId, std::u16string captionText, win::LONG width = 320, win::LONG height = 200)
      : id(templateId), caption(std::move(captionText)), rect{0, 0, width, height} {}

  // Appends a control; returns the template so that calls can be chained.
  DialogTemplate& add(ControlKind kind, int controlId, std::u16string text = {},
                      std::uint32_t style = Style::None, win::RECT rect = {}) {
    controls.push_back(ControlTemplate{controlId, kind, std::move(text), style, rect});
    return *this;
  }
};

}  // namespace ui
