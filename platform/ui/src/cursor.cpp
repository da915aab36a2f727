/*
 * Supplies cursor positions from two sources behind the same cursorPos call: ScriptedCursor
 * replays a queue of positions and injected read failures, and KeyboardCursor turns each key press
 * into a pending step that is applied, with wrap-around at the screen edges, on the next read.
 * Each class guards its state with its own mutex, so positions can be queued on one thread and
 * read on another.
 */
#include "ui/cursor.h"

#include <algorithm>

namespace ui {

void ScriptedCursor::push(win::POINT position) {
  std::lock_guard guard(_lock);
  _queue.emplace_back(position);
}

void ScriptedCursor::pushDistinct(int count) {
  std::lock_guard guard(_lock);
  for (int i = 0; i < count; ++i) {
    ++_nextDistinct;
    // Walks a diagonal far from any position a test pushes by hand.
    _queue.emplace_back(win::POINT{5000 + _nextDistinct, 7000 + 3 * _nextDistinct});
  }
}

void ScriptedCursor::failNextRead() {
  std::lock_guard guard(_lock);
  _queue.emplace_back(std::nullopt);
}

void ScriptedCursor::keepStill() {
  std::lock_guard guard(_lock);
  _queue.clear();
}

// An empty queue keeps returning the last position. A queued failure returns nullopt and leaves
// _current unchanged, so the read after it repeats the previous point. Failed reads are counted
// too.
std::optional<win::POINT> ScriptedCursor::cursorPos() {
  std::lock_guard guard(_lock);
  ++_reads;
  if (_queue.empty()) return _current;
  auto next = _queue.front();
  _queue.pop_front();
  if (!next) return std::nullopt;
  _current = next;
  return _current;
}

int ScriptedCursor::reads() const {
  std::lock_guard guard(_lock);
  return _reads;
}

KeyboardCursor::KeyboardCursor(ScreenSize screen)
    : _screen(screen), _position{screen.width / 2, screen.height / 2} {}

void KeyboardCursor::keyPressed(char32_t key, std::chrono::microseconds sinceLast) {
  std::lock_guard guard(_lock);
  auto micros = static_cast<std::uint64_t>(sinceLast.count() < 0 ? 0 : sinceLast.count());
  auto code = static_cast<std::uint64_t>(key);
  // Both the key and the rhythm of typing steer the cursor; a step is never
  // zero in both directions, so every key gives a new position.
  int dx = static_cast<int>((code * 7 + micros) % 61) - 30;
  int dy = static_cast<int>((code * 13 + micros / 3) % 61) - 30;
  if (dx == 0 && dy == 0) dx = 1;
  // Once kMaxPending steps wait, further keys add no step but are still counted in _keys.
  if (_moves.size() < kMaxPending) _moves.push_back(win::POINT{dx, dy});
  ++_keys;
}

void KeyboardCursor::keyPressed(char32_t key) {
  auto now = std::chrono::steady_clock::now();
  // The first press has no earlier time, so its interval is zero.
  std::chrono::microseconds since{0};
  {
    std::lock_guard guard(_lock);
    if (_last) since = std::chrono::duration_cast<std::chrono::microseconds>(now - *_last);
    _last = now;
  }
  // The lock is released first because the two-argument overload takes it again.
  keyPressed(key, since);
}

std::optional<win::POINT> KeyboardCursor::cursorPos() {
  std::lock_guard guard(_lock);
  if (!_moves.empty()) {
    win::POINT move = _moves.front();
    _moves.pop_front();
    int w = std::max(_screen.width, 1);
    int h = std::max(_screen.height, 1);
    // The double modulo keeps a negative sum on screen: x 3, step -10, width 100 gives (-7 % 100 +
    // 100) % 100 = 93. std::max keeps a zero screen size from dividing by zero.
    _position.x = ((_position.x + move.x) % w + w) % w;
    _position.y = ((_position.y + move.y) % h + h) % h;
  }
  return _position;
}

int KeyboardCursor::pendingMoves() const {
  std::lock_guard guard(_lock);
  return static_cast<int>(_moves.size());
}

void KeyboardCursor::discardPending() {
  std::lock_guard guard(_lock);
  _moves.clear();
}

int KeyboardCursor::keys() const {
  std::lock_guard guard(_lock);
  return _keys;
}

}  // namespace ui
