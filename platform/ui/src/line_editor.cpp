/*
 * Turns terminal input bytes, one at a time, into an edited line of UTF-8 text with cursor keys,
 * kill commands, history recall and masking of the text of `type` commands for chosen ids. feed
 * runs a small escape-sequence state machine and reports whether the line is still being edited,
 * ended, too long, cleared or at end of input. takeLine then hands over the text and stores it in
 * history. redraw and update build the terminal output for prompt and shown text; update sends
 * only what changed since the last draw, which is kept in _drawn and _drawnCursor. Cursor steps
 * and erasing always cover whole characters by skipping continuation bytes.
 */
#include "ui/line_editor.h"

#include <algorithm>
#include <cctype>

#include "win/visible_text.h"

namespace ui {

namespace {

constexpr unsigned char kEditorEsc = 0x1B;

// True for a UTF-8 continuation byte, which never starts a character: 0xA9 & 0xC0 is 0x80.
bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Counts characters, not bytes, by counting each byte that is not a continuation byte, so a
// two-byte character counts once.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

// Keeps the low five bits of the letter: 'D' (0x44) gives 4, 'U' (0x55) gives 21.
constexpr unsigned char ctrl(char letter) { return static_cast<unsigned char>(letter & 0x1F); }

// Where the text of `type <id> <text>` starts when <id> is masked, else npos.
// The text starts right after the one blank that follows the id, as the
// `type` command reads it.
std::size_t maskedFrom(std::string_view line, const std::set<int>& maskedIds) {
  // With no masked ids nothing is ever masked.
  if (maskedIds.empty()) return std::string::npos;
  auto blank = [&](std::size_t at) { return at < line.size() && (line[at] == ' ' || line[at] == '\t'); };
  std::size_t pos = line.find_first_not_of(" \t");
  // The verb's four letters and at least one byte after them must be present.
  if (pos == std::string::npos || line.size() < pos + 5) return std::string::npos;
  std::string verb(line.substr(pos, 4));
  // The verb matches in any case, so `TYPE` counts too.
  for (char& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (verb != "type" || !blank(pos + 4)) return std::string::npos;
  pos = line.find_first_not_of(" \t", pos + 4);
  if (pos == std::string::npos) return std::string::npos;
  std::size_t end = pos;
  int id = 0;
  // At most nine digits are read, so id stays within int; a longer number stops on a digit that is
  // not a blank and so is not masked.
  while (end < line.size() && end - pos < 9 && std::isdigit(static_cast<unsigned char>(line[end])) != 0) {
    id = id * 10 + (line[end] - '0');
    ++end;
  }
  // No digits, or digits running into other text as in `type 12x`, mean no mask.
  if (end == pos || !blank(end)) return std::string::npos;
  // Returns the index just past the one blank, so further blanks belong to the masked text: for
  // `type 7 abc` with 7 masked it is 7.
  return maskedIds.count(id) != 0 ? end + 1 : std::string::npos;
}

}  // namespace

std::string maskTypedText(std::string_view line, const std::set<int>& maskedIds) {
  std::size_t from = maskedFrom(line, maskedIds);
  if (from == std::string::npos) return std::string(line);
  // One star per character, not per byte; a line that is not masked comes back unchanged.
  return std::string(line.substr(0, from)) + std::string(characters(line.substr(from)), '*');
}

LineEditor::Result LineEditor::feed(unsigned char byte) {
  // A sequence in progress takes the byte before any editing.
  switch (_escape) {
    case Escape::Started:
      _escape = byte == '[' ? Escape::Csi : byte == 'O' ? Escape::Ss3 : Escape::None;
      _parameters.clear();
      // ESC followed by anything else is an Alt chord: ignored, and the byte
      // goes with it so that no part of a sequence becomes text.
      return _escape == Escape::None ? Result::Editing : Result::Pending;
    // An SS3 sequence is always one final byte, as in ESC O A for Up, passed on with no
    // parameters.
    case Escape::Ss3:
      _escape = Escape::None;
      key(static_cast<char>(byte), {});
      return Result::Editing;
    case Escape::Csi:
      // A CSI sequence ends at its first byte in 0x40..0x7E; the bytes before it are its
      // parameters.
      if (byte >= 0x40 && byte <= 0x7E) {
        _escape = Escape::None;
        key(static_cast<char>(byte), _parameters);
        return Result::Editing;
      }
      // At most 16 parameter bytes are kept, so the buffer stays bounded; later ones are still
      // swallowed until the final byte.
      if (_parameters.size() < 16) _parameters.push_back(static_cast<char>(byte));
      return Result::Pending;
    case Escape::None:
      break;
  }
  if (byte == kEditorEsc) {
    _escape = Escape::Started;
    return Result::Pending;
  }
  // Enter leaves the text for takeLine; it reports TooLong when an insert was refused since the
  // last clear.
  if (byte == '\r' || byte == '\n') return _tooLong ? Result::TooLong : Result::Line;
  // Backspace steps back over a whole character and erases it; at the start it does nothing.
  if (byte == 127 || byte == '\b') {
    if (_cursor > 0) {
      moveLeft();
      erase(_cursor);
    }
  } else if (byte == ctrl('D')) {
    // Ctrl-D on an empty line ends input; otherwise it deletes the character under the cursor.
    if (_text.empty()) return Result::EndOfInput;
    erase(_cursor);
  } else if (byte == ctrl('C')) {
    // Interrupt only when there was nothing to clear, so a first Ctrl-C empties the line and a
    // second one interrupts.
    const bool empty = _text.empty();
    clear();
    return empty ? Result::Interrupt : Result::Cleared;
  } else if (byte == ctrl('U')) {
    _text.erase(0, _cursor);
    _cursor = 0;
  } else if (byte == ctrl('K')) {
    _text.erase(_cursor);
  } else if (byte == ctrl('A')) {
    _cursor = 0;
  } else if (byte == ctrl('E')) {
    _cursor = _text.size();
  } else if (byte == ctrl('B')) {
    moveLeft();
  } else if (byte == ctrl('F')) {
    moveRight();
  } else if (byte == ctrl('P')) {
    recall(-1);
  } else if (byte == ctrl('N')) {
    recall(+1);
  } else if (byte >= 0x20) {
    insert(byte);
  }
  // Other control characters (Tab, Ctrl-L, ...) do nothing.
  return Result::Editing;
}

// For when the wait for a byte after ESC runs out: true only for a lone ESC; a half-read sequence
// is dropped either way.
bool LineEditor::escapeTimedOut() {
  bool lone = _escape == Escape::Started;
  _escape = Escape::None;
  _parameters.clear();
  return lone;
}

// Acts on the final byte of a CSI or SS3 sequence; unknown finals are ignored.
void LineEditor::key(char final, const std::string& parameters) {
  switch (final) {
    case 'A':
      recall(-1);
      break;
    case 'B':
      recall(+1);
      break;
    case 'C':
      moveRight();
      break;
    case 'D':
      moveLeft();
      break;
    case 'H':
      _cursor = 0;
      break;
    case 'F':
      _cursor = _text.size();
      break;
    case '~':
      // ESC [ n ~: 1 and 7 Home, 4 and 8 End, 3 Delete; the rest (Insert,
      // Page Up, function keys) do nothing.
      if (parameters == "1" || parameters == "7") _cursor = 0;
      if (parameters == "4" || parameters == "8") _cursor = _text.size();
      if (parameters == "3") erase(_cursor);
      break;
    default:
      break;
  }
}

void LineEditor::insert(unsigned char byte) {
  // Past kMaxLine bytes the byte is dropped and _tooLong set, so Enter then reports TooLong.
  if (_text.size() >= kMaxLine) {
    _tooLong = true;
    return;
  }
  _text.insert(_cursor, 1, static_cast<char>(byte));
  ++_cursor;
}

void LineEditor::erase(std::size_t at) {
  // At or past the end nothing is erased; otherwise the character's continuation bytes go with it.
  if (at >= _text.size()) return;
  std::size_t end = at + 1;
  while (end < _text.size() && continuation(static_cast<unsigned char>(_text[end]))) ++end;
  _text.erase(at, end - at);
}

void LineEditor::moveLeft() {
  // Stops on the first byte that starts a character; at 0 the cursor stays.
  while (_cursor > 0) {
    --_cursor;
    if (!continuation(static_cast<unsigned char>(_text[_cursor]))) break;
  }
}

void LineEditor::moveRight() {
  if (_cursor >= _text.size()) return;
  ++_cursor;
  while (_cursor < _text.size() && continuation(static_cast<unsigned char>(_text[_cursor]))) ++_cursor;
}

// _recalled indexes _history, and _history.size() stands for the line being typed, whose text is
// saved in _typed on leaving it. With two entries, Up goes 2 to 1 to 0 and Down back to 2,
// restoring the typed text; the cursor always ends at the end.
void LineEditor::recall(int step) {
  if (step < 0 && _recalled == 0) return;
  if (step > 0 && _recalled >= _history.size()) return;
  if (_recalled == _history.size()) _typed = _text;
  _recalled = step < 0 ? _recalled - 1 : _recalled + 1;
  _text = _recalled == _history.size() ? _typed : _history[_recalled];
  _cursor = _text.size();
}

std::string LineEditor::takeLine() {
  // The mask check must run before _text is moved from.
  bool secret = maskedFrom(_text, _maskedIds) != std::string::npos;
  std::string line = std::move(_text);
  bool blank = line.find_first_not_of(" \t") == std::string::npos;
  // Blank lines, masked lines and a repeat of the newest entry are not stored.
  if (!blank && !secret && (_history.empty() || _history.back() != line)) {
    _history.push_back(line);
    // Dropping the oldest keeps at most kHistorySize entries.
    if (_history.size() > kHistorySize) _history.erase(_history.begin());
  }
  clear();
  return line;
}

void LineEditor::clear() {
  _text.clear();
  _typed.clear();
  _cursor = 0;
  // The recall position goes back to the line being typed.
  _recalled = _history.size();
  _escape = Escape::None;
  _parameters.clear();
  _tooLong = false;
  // Forces the next update to redraw in full instead of diffing against old output.
  _drawnValid = false;
}

// What the terminal shows of a typed text: a masked text as stars, and any
// control pasted in as its escape, so that it shows rather than acts.
std::string LineEditor::shownOf(std::string_view text) const {
  return win::VisibleText(maskTypedText(text, _maskedIds));
}

std::string LineEditor::shown() const { return shownOf(_text); }

// The text before the cursor is masked and escaped like the whole and then counted, so escapes
// that widen a character move the shown cursor with them.
std::size_t LineEditor::shownCursor() const {
  return characters(shownOf(std::string_view(_text).substr(0, _cursor)));
}

// Returns to column 0, writes prompt and shown text, clears the rest of the row and steps back
// over the characters after the cursor: `abcd` with the cursor after `b` ends with ESC [2D.
std::string LineEditor::redraw(std::string_view prompt) {
  std::string out = "\r";
  out += prompt;
  _drawn = shown();
  out += _drawn;
  out += "\x1b[K";
  _drawnCursor = shownCursor();
  std::size_t after = characters(_drawn) - _drawnCursor;
  if (after > 0) out += "\x1b[" + std::to_string(after) + "D";
  _drawnValid = true;
  return out;
}

// Moves the terminal cursor to the first changed character, rewrites from there, clears the row if
// old text remains beyond, and places the cursor; moves are counted in characters and the prompt
// is not rewritten.
std::string LineEditor::update(std::string_view prompt) {
  if (!_drawnValid) return redraw(prompt);
  const std::string now = shown();
  const std::size_t cursor = shownCursor();
  auto move = [](std::size_t from, std::size_t to) -> std::string {
    if (from > to) return "\x1b[" + std::to_string(from - to) + "D";
    if (to > from) return "\x1b[" + std::to_string(to - from) + "C";
    return {};
  };
  // The first byte that differs, backed up to the start of its character.
  std::size_t same = 0;
  if (now.size() >= _drawn.size() && now.compare(0, _drawn.size(), _drawn) == 0) {
    same = _drawn.size();  // typed at the end, as a paste is
  } else {
    same = static_cast<std::size_t>(
        std::mismatch(now.begin(), now.end(), _drawn.begin(), _drawn.end()).first - now.begin());
  }
  auto inside = [&](const std::string& text) {
    return same < text.size() && continuation(static_cast<unsigned char>(text[same]));
  };
  while (same > 0 && (inside(now) || inside(_drawn))) --same;
  std::string out;
  // Nothing changed: only the cursor moves.
  if (same == now.size() && same == _drawn.size()) {
    out = move(_drawnCursor, cursor);
  } else {
    const std::size_t from = characters(std::string_view(now).substr(0, same));
    out = move(_drawnCursor, from);
    out.append(now, same, std::string::npos);
    if (_drawn.size() > same) out += "\x1b[K";
    // After the rewrite the terminal cursor stands at the end of the new text.
    out += move(characters(now), cursor);
  }
  _drawn = now;
  _drawnCursor = cursor;
  return out;
}

}  // namespace ui
