// The command line of the console front end on a terminal: keys come in one
// byte at a time and are edited into a line (cursor movement, deletion,
// history), while escape sequences (arrow keys, Home, Delete, ...) act as
// keys and never become text. The editor only keeps state and says how to
// draw it; the terminal reader writes what it returns.
//
// Text is UTF-8; the cursor always sits on a character boundary. The text of
// `type <id> ...` for an id given to setMaskedIds (a password edit) is drawn
// as stars and never kept in the history.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// `line` with the text of `type <id> <text>` replaced by one star per
// character when <id> is one of `maskedIds`; other lines come back as they are.
[[nodiscard]] std::string maskTypedText(std::string_view line, const std::set<int>& maskedIds);

class LineEditor {
 public:
  enum class Result {
    Editing,     // the line changed or the key did nothing: draw again
    Pending,     // inside an escape sequence: nothing to draw yet
    Line,        // Enter: takeLine() gives the line
    EndOfInput,  // Ctrl-D on an empty line
    Cleared,     // Ctrl-C: the line being typed was dropped
    Interrupt,   // Ctrl-C on an empty line: the user wants to stop
    TooLong,     // Enter on a line that grew past kMaxLine: clear() drops it unrun
  };
  static constexpr std::size_t kHistorySize = 200;
  // Bytes a line may hold. A longer one (a paste) is refused whole at Enter:
  // running it cut short would store a shortened value.
  static constexpr std::size_t kMaxLine = 65536;

  // Feeds one byte from the terminal.
  Result feed(unsigned char byte);
  // True after a lone ESC: when no byte follows soon, the user pressed Escape.
  [[nodiscard]] bool escapePending() const { return _escape == Escape::Started; }
  // No byte followed the ESC: forgets the sequence; true when it was the Escape key.
  bool escapeTimedOut();

  // The finished line; it joins the history unless it is empty, repeats the
  // previous entry or carries a masked text.
  [[nodiscard]] std::string takeLine();
  // Drops the line being typed (the history stays).
  void clear();

  [[nodiscard]] const std::string& text() const { return _text; }
  [[nodiscard]] std::size_t cursor() const { return _cursor; }
  [[nodiscard]] const std::vector<std::string>& history() const { return _history; }
  void setMaskedIds(std::set<int> ids) { _maskedIds = std::move(ids); }

  // Terminal bytes that draw `prompt` and the line on the current row and put
  // the terminal's cursor where the editor's is.
  [[nodiscard]] std::string redraw(std::string_view prompt);
  // Terminal bytes that bring the line drawn by the last redraw or update up
  // to date: only what changed from the first differing character on, so
  // that each key of a long paste writes one character, not the whole line.
  // Without a drawing to start from (after clear) it is a redraw.
  [[nodiscard]] std::string update(std::string_view prompt);
  // The line as it may be shown: a masked text is replaced by stars, a
  // control character by its escape ("\x1b").
  [[nodiscard]] std::string shown() const;

 private:
  enum class Escape { None, Started, Csi, Ss3 };
  void insert(unsigned char byte);
  void erase(std::size_t at);
  void moveLeft();
  void moveRight();
  void recall(int step);
  void key(char final, const std::string& parameters);
  [[nodiscard]] std::string shownOf(std::string_view text) const;
  // The column of the cursor in the line as shown.
  [[nodiscard]] std::size_t shownCursor() const;

  std::string _text;
  std::size_t _cursor = 0;
  Escape _escape = Escape::None;
  std::string _parameters;
  std::vector<std::string> _history;
  std::size_t _recalled = 0;  // index into _history; == size(): the line being typed
  std::string _typed;         // the line being typed while the history is browsed
  std::set<int> _maskedIds;
  bool _tooLong = false;  // a key was dropped because the line was full
  // What the terminal shows: the line as shown and the cursor's character index.
  bool _drawnValid = false;
  std::string _drawn;
  std::size_t _drawnCursor = 0;
};

}  // namespace ui
