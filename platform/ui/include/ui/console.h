// The console front end: draws the active dialog as text, control by control
// with its id and state, and takes commands from a person at the terminal or
// from a script (`help` lists the commands). Message boxes, file dialogs and
// menus print themselves and wait for their answer. A progress bar that is
// the only thing changing is redrawn in place on one line.
//
// Script mode (commands given up front): a command that cannot run yet (its
// control is not on screen, no message box is up yet) waits until it can, up
// to the command time-out, so a script can follow long work. At the end of
// the script the front end quits. Interactive mode: such a command is
// refused with the reason at once.
//
// A terminal is read on a thread of its own that hands complete lines to the
// UI thread (the thread that created the front end) through its message
// queue. On a real terminal each key pressed also moves the keyboard cursor
// (the key generator's entropy source); `keys <text>` does the same from a script.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/cursor.h"
#include "ui/dialog.h"
#include "ui/front_end.h"
#include "ui/services.h"

namespace ui {

struct ConsoleOptions {
  bool echoCommands = false;            // print each command as it runs (script transcripts)
  win::DWORD commandTimeoutMs = 30000;  // script mode: longest wait for a command to become possible
  ScreenSize screen{};
};

class ConsoleFrontEnd final : public FrontEnd,
                              public MessageBoxService,
                              public FileDialogService,
                              public HelpService,
                              public ScreenService,
                              public WindowService,
                              public MenuService {
 public:
  explicit ConsoleFrontEnd(std::ostream& out, ConsoleOptions options = {});
  ConsoleFrontEnd(const ConsoleFrontEnd&) = delete;
  ConsoleFrontEnd& operator=(const ConsoleFrontEnd&) = delete;
  ~ConsoleFrontEnd() override;

  // Script mode: every line of `in` is a command.
  void addScript(std::istream& in);
  void addScriptLine(const std::string& line);
  // Interactive mode: reads commands from a file descriptor (a terminal or a pipe).
  void startReading(int fd = 0);
  void stopReading();

  [[nodiscard]] KeyboardCursor& cursor() { return _cursor; }
  [[nodiscard]] bool quitRequested() const { return _quit; }
  // Draws the active dialog now.
  void render();
  // Draws what changed since the last drawing: the whole dialog, or only a
  // progress bar in place when nothing else changed.
  void refresh() { renderIfNeeded(); }

  // FrontEnd
  void dialogShown(Dialog& dialog) override;
  void dialogClosed(Dialog& dialog) override;
  void dialogChanged(Dialog& dialog, const Control* control) override;
  void waitForInput(Dialog& modal) override;
  // Services
  int show(const MessageBoxRequest& request) override;
  std::optional<std::u16string> choose(const FileDialogRequest& request,
                                       const std::u16string& problem) override;
  bool showTopic(win::HWND owner, const std::u16string& path, const std::u16string& topic) override;
  ScreenSize screenSize() override { return _options.screen; }
  bool bringToFront(win::HWND window) override;
  std::optional<win::UINT> track(const Menu& menu, win::HWND owner, win::POINT at) override;

 private:
  enum class Outcome { Done, Failed, NotYet };
  struct Prompt;  // the message box, file dialog or menu waiting for its answer

  // One step of waiting: draws, runs a command if one can run, else waits for a message.
  void step();
  bool runNextCommand();
  Outcome execute(const std::string& line, std::string& error, bool perform);
  Outcome executeOnDialog(const std::string& verb, const std::vector<std::string>& args,
                          const std::string& rest, std::string& error, bool perform);
  void requestQuit();
  void pumpUntil(const std::function<bool()>& done);
  void takeTerminalLines();
  void readerLoop(int fd);
  void renderIfNeeded();
  void renderDialog(Dialog& dialog, int indent);
  void renderControl(Control& control, int indent);
  void renderPrompt();
  void printHelp();
  void finishInPlaceLine();
  bool scriptMode() const { return !_reading; }

  std::ostream& _out;
  ConsoleOptions _options;
  FrontEnd* _previousFrontEnd = nullptr;
  Services _previousServices;
  KeyboardCursor _cursor;
  win::HWND _hwnd = nullptr;

  std::deque<std::string> _commands;
  std::optional<std::uint64_t> _waitingSinceMs;  // script mode: when the head command first could not run
  std::atomic<bool> _quit{false};
  bool _inputEnded = false;

  // Terminal reader.
  std::mutex _linesLock;
  std::deque<std::string> _lines;
  bool _linesEnded = false;
  std::thread _reader;
  int _stopPipe[2] = {-1, -1};
  bool _reading = false;

  // Drawing.
  bool _dirty = true;
  const ProgressBar* _progressDirty = nullptr;
  bool _inPlace = false;
  Prompt* _prompt = nullptr;
  bool _promptPrinted = false;
};

}  // namespace ui
