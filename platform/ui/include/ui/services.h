// What the dialogs ask of the desktop besides their own windows: message
// boxes, file dialogs, the help viewer, the screen, bringing a window to the
// front, popup menus and the cursor position. Each is an interface; a front
// end installs its implementations (the test driver scripts them, the console
// asks the person at the terminal). Without a front end the defaults answer
// without asking anyone: message boxes take their default button (and are
// written to stderr), file dialogs are cancelled, help is not shown, the
// screen is 1024 x 768, menus choose nothing and the cursor cannot be read.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/constants.h"
#include "ui/dialog.h"
#include "ui/menu.h"
#include "win/types.h"

namespace ui {

struct MessageBoxRequest {
  win::HWND owner = nullptr;
  std::u16string text;
  std::u16string caption;
  UINT type = MB_OK;  // buttons | icon | default button
};

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // Returns the id of the chosen button (IDOK, IDYES, ...). A box that no one
  // answered (the front end quits while it waits) returns the safe button:
  // Cancel, else No, else the default.
  virtual int show(const MessageBoxRequest& request) = 0;
  // The same, but nothing for a box that no one answered. A service whose
  // boxes are always answered keeps this one.
  virtual std::optional<int> ask(const MessageBoxRequest& request) { return show(request); }
};

struct FileDialogRequest {
  enum class Mode { Open, Save };
  Mode mode = Mode::Open;
  win::HWND owner = nullptr;
  std::u16string title;
  // Pairs of description and pattern, separated by '|' or NUL
  // ("Filter files (*.kfi)|*.kfi|All files|*.*").
  std::u16string filter;
  // Without the dot; added to a name that has none (to open, only when no file has the name as typed).
  std::u16string defaultExtension;
  std::u16string initialName;
  win::DWORD flags = 0;         // OFN_*
  std::size_t maxLength = 259;  // longest path the caller's buffer takes
};

class FileDialogService {
 public:
  virtual ~FileDialogService() = default;
  // The name the user chose, as entered, or nothing for Cancel. `problem` is
  // set when the previous answer to this request was refused (for instance
  // a missing file with OFN_FILEMUSTEXIST), so the front end can ask again.
  virtual std::optional<std::u16string> choose(const FileDialogRequest& request,
                                               const std::u16string& problem) = 0;
};

class HelpService {
 public:
  virtual ~HelpService() = default;
  // Shows `topic` of the help file at `path`; false when no help window results.
  virtual bool showTopic(win::HWND owner, const std::u16string& path, const std::u16string& topic) = 0;
};

class ScreenService {
 public:
  virtual ~ScreenService() = default;
  [[nodiscard]] virtual ScreenSize screenSize() = 0;
};

class WindowService {
 public:
  virtual ~WindowService() = default;
  // Brings a window to the foreground, restoring it when minimised.
  virtual bool bringToFront(win::HWND window) = 0;
};

class MenuService {
 public:
  virtual ~MenuService() = default;
  virtual std::optional<win::UINT> track(const Menu& menu, win::HWND owner, win::POINT at) = 0;
};

// The cursor position sampled by the key generator's entropy thread: must be
// safe to call from any thread.
class CursorSource {
 public:
  virtual ~CursorSource() = default;
  [[nodiscard]] virtual std::optional<win::POINT> cursorPos() = 0;
};

// Installed services; a null member keeps the default.
struct Services {
  MessageBoxService* messageBox = nullptr;
  FileDialogService* fileDialogs = nullptr;
  HelpService* help = nullptr;
  ScreenService* screen = nullptr;
  WindowService* windows = nullptr;
  MenuService* menus = nullptr;
  CursorSource* cursor = nullptr;
};

// Installs services for the process; returns the previous set.
Services installServices(const Services& services);
[[nodiscard]] Services installedServices();

class ScopedServices {
 public:
  explicit ScopedServices(const Services& services) : _previous(installServices(services)) {}
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;
  ~ScopedServices() { installServices(_previous); }

 private:
  Services _previous;
};

// The calls the dialogs make.
int messageBox(win::HWND owner, const std::u16string& text, const std::u16string& caption, UINT type);
// A question whose answer the caller acts on and must never guess: nothing
// when no one answered it (a stopped script, input that ended), where
// messageBox returns the safe button as if it had been chosen.
[[nodiscard]] std::optional<int> askMessageBox(win::HWND owner, const std::u16string& text,
                                               const std::u16string& caption, UINT type);
// Asks until the answer passes the request's rules (must-exist flags, length;
// a name to save under is no folder and does not end in a slash) and returns
// the full name with the default extension added, or nothing for Cancel.
std::optional<std::u16string> chooseFile(const FileDialogRequest& request);
bool showHelp(win::HWND owner, const std::u16string& path, const std::u16string& topic);
[[nodiscard]] ScreenSize screenSize();
bool bringToFront(win::HWND window);
[[nodiscard]] std::optional<win::POINT> cursorPos();

// The button ids a message-box type offers, in order, and its default.
[[nodiscard]] std::vector<int> messageBoxButtons(UINT type);
[[nodiscard]] int messageBoxDefault(UINT type);
[[nodiscard]] const char* buttonName(int id);
[[nodiscard]] const char* iconName(UINT type);

}  // namespace ui
