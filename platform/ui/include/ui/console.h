// The console front end: draws the active dialog as text, control by control
// with its id, label and state, and takes commands from a person at the
// terminal or from a script (`help` lists the commands). Message boxes, file
// dialogs and menus print themselves and wait for their answer. A progress
// bar that is the only thing changing is redrawn in place on one line.
//
// Script mode (commands given up front): a command that waits for something
// the program brings up in its own time (a message box, file dialog or menu,
// a dialog named by `wait`, a control that is disabled or hidden while work
// runs) waits until it can run, up to the command time-out, so a script can
// follow long work. Any other step that cannot run (no such control, a bad
// command) stops the script at once with the reason and its line number, and
// the run ends with exitCode() 1. At the end of the script the front end
// quits with 0. Interactive mode: a command that cannot run is refused with
// the reason at once. `quit`, Ctrl-D on the terminal, the end of piped input
// and an interrupt signal close the program the way its user would: the open
// dialogs from the top down through their close box, so the program's own
// close steps (and their questions about unsaved work) run. Ctrl-C typed at
// the prompt clears the line; on an empty line it is that interrupt. While a
// message box, file dialog or menu waits for its answer, these are refused at
// once (answer first), the close's own question included; a dialog that
// stays open says why when it can.
//
// A terminal is read on a thread of its own, key by key, with line editing
// and a history (ui/line_editor.h); complete lines reach the UI thread (the
// thread that created the front end) through its message queue. While a
// dialog samples the cursor (the key generator's randomness), every key typed
// moves the keyboard cursor instead of going into the command line, and Esc
// presses that dialog's Cancel; `keys <text>` does the same from a script.
// A message box, file dialog or menu on top of that dialog takes the keys
// back until it is answered. The text typed into a password edit is never
// shown. After the program was stopped (Ctrl-Z) and continued, the terminal
// is put back into key-by-key mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui/cursor.h"
#include "ui/dialog.h"
#include "ui/front_end.h"
#include "ui/line_editor.h"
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
  // What the program should exit with once its loops ended: 0, or 1 when a
  // script step failed. The quit message carries the same code.
  [[nodiscard]] int exitCode() const { return _exitCode; }
  // Why the script stopped ("line 3: click 4242: there is no control ..."), or empty.
  [[nodiscard]] const std::string& failure() const { return _failure; }
  // True while the keys typed on the terminal feed the cursor (a dialog samples it).
  [[nodiscard]] bool collectingRandomness() const { return _collecting; }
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
  std::optional<int> ask(const MessageBoxRequest& request) override;
  std::optional<std::u16string> choose(const FileDialogRequest& request,
                                       const std::u16string& problem) override;
  bool showTopic(win::HWND owner, const std::u16string& path, const std::u16string& topic) override;
  ScreenSize screenSize() override { return _options.screen; }
  bool bringToFront(win::HWND window) override;
  std::optional<win::UINT> track(const Menu& menu, win::HWND owner, win::POINT at) override;

 private:
  enum class Outcome { Done, Failed, NotYet };
  struct Prompt;  // the message box, file dialog or menu waiting for its answer
  struct Command {
    std::string text;
    int line = 0;  // the script line (0: typed)
  };
  // The cursor service handed to the program: the keyboard cursor, whose
  // reads tell the front end that a dialog is collecting randomness.
  class SampledCursor final : public CursorSource {
   public:
    explicit SampledCursor(ConsoleFrontEnd& owner) : _owner(owner) {}
    [[nodiscard]] std::optional<win::POINT> cursorPos() override;

   private:
    ConsoleFrontEnd& _owner;
  };

  // One step of waiting: draws, runs a command if one can run, else waits for a message.
  void step();
  bool runNextCommand();
  Outcome execute(const std::string& line, std::string& error, bool perform);
  Outcome executeOnDialog(const std::string& verb, const std::vector<std::string>& args,
                          const std::string& rest, std::string& error, bool perform);
  void requestQuit(int exitCode);
  // Closes the open dialogs from the top down through their close box (what
  // `quit`, Ctrl-D and an interrupt do); continueClosing goes on once the
  // previous dialog went, and gives up when a dialog stays open (its user
  // chose to keep it). Both are true when they closed something.
  bool closeProgram(const char* why);
  bool continueClosing();
  // Whether the keys typed now feed the cursor: a dialog samples it and
  // nothing (a prompt, another dialog) is on top of that dialog.
  void updateKeyRouting();
  // Script mode: stops the script with `error` and quits with 1.
  void failScript(const Command& command, const std::string& error);
  // The command as it may be shown (typed password text masked, controls as escapes).
  [[nodiscard]] std::string shownCommand(const std::string& line) const;
  void noticeSampling();
  void pumpUntil(const std::function<bool()>& done);
  // Puts `prompt` on top and runs the loops until it is answered or the program quits.
  void waitForAnswer(Prompt& prompt);
  // Takes what the terminal reader handed over; true when that closed something.
  bool takeTerminalLines();
  void readerLoop(int fd);
  // Deals with one byte typed on a terminal; false at the end of input.
  bool takeKey(unsigned char byte, int echoFd, bool& randomEscape);
  void echoTypedKeys(int echoFd);
  // A byte from the signal handlers: the program was continued, or interrupted.
  void takeSignal(char what, int fd, int echoFd);
  void deliverLine(std::string line, bool ended);
  void renderIfNeeded();
  void renderDialog(Dialog& dialog, int indent);
  // `label`: the static text drawn with the control (empty: none).
  void renderControl(Control& control, int indent, const std::string& label);
  void renderPrompt();
  void printHelp();
  void finishInPlaceLine();
  // Before anything is written: ends an in-place line and takes the prompt
  // (with the line being typed) off the screen; showPrompt puts it back.
  void startOutput();
  void hidePrompt();
  void showPrompt();
  [[nodiscard]] std::set<int> passwordIds() const;
  bool scriptMode() const { return !_reading; }

  std::ostream& _out;
  ConsoleOptions _options;
  FrontEnd* _previousFrontEnd = nullptr;
  Services _previousServices;
  KeyboardCursor _cursor;
  SampledCursor _sampledCursor{*this};
  win::HWND _hwnd = nullptr;

  std::deque<Command> _commands;
  int _scriptLines = 0;
  std::optional<std::uint64_t> _waitingSinceMs;  // script mode: when the head command first could not run
  std::atomic<bool> _quit{false};
  int _exitCode = 0;
  std::string _failure;
  bool _inputEnded = false;

  // Randomness: a read of the cursor marks the active dialog as the one that
  // samples it, until that dialog closes.
  std::atomic<bool> _sampled{false};
  std::atomic<bool> _collecting{false};
  std::atomic<bool> _keysToRandomness{false};
  win::HWND _samplingDialog = nullptr;

  // Closing the program dialog by dialog.
  bool _closing = false;
  win::HWND _closingDialog = nullptr;

  // Terminal reader. The lock guards the lines, the editor and the prompt:
  // the reader draws the line being typed only while the prompt is shown.
  std::mutex _linesLock;
  std::deque<std::string> _lines;
  bool _linesEnded = false;
  bool _closeAsked = false;   // Ctrl-D on the terminal
  bool _interrupted = false;  // an interrupt signal
  bool _lineRefused = false;  // a typed line was too long to run
  bool _endOfInputHandled = false;
  LineEditor _editor;
  bool _promptShown = false;
  // Keys taken since the line was last drawn: it is drawn once for all the
  // bytes of one read, so a long paste costs no more than its length.
  bool _echoPending = false;
  std::atomic<bool> _terminal{false};  // reading a terminal key by key
  std::thread _reader;
  int _stopPipe[2] = {-1, -1};
  int _signalPipe[2] = {-1, -1};
  bool _reading = false;

  // Drawing.
  bool _dirty = true;
  const ProgressBar* _progressDirty = nullptr;
  bool _inPlace = false;
  Prompt* _prompt = nullptr;
  // Each prompt is drawn once when it comes up (and again on `show`), not
  // every time something changes in the dialogs beneath it.
  std::uint64_t _promptSerial = 0;
  std::uint64_t _promptDrawn = 0;
  bool _hintShown = false;
  bool _welcomeShown = false;
  // Dialogs that were on screen: only those are reported as closed.
  std::set<win::HWND> _shownDialogs;
};

}  // namespace ui
