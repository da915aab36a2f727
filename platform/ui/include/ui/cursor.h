// Cursor sources for the key generator's entropy collector, which samples the
// cursor position from its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "ui/dialog.h"
#include "ui/services.h"

namespace ui {

// Positions given in advance. Each read takes the next one; when they run
// out the cursor stays where it was (a mouse that is not moved). A queued
// failure makes one read fail. Nothing has been given yet: reads fail.
class ScriptedCursor final : public CursorSource {
 public:
  void push(win::POINT position);
  // `count` positions that all differ from each other and from the last one.
  void pushDistinct(int count);
  void failNextRead();
  // Drops the positions still queued: the cursor stays where it is, so a
  // collection now waits until it is cancelled.
  void keepStill();
  [[nodiscard]] std::optional<win::POINT> cursorPos() override;
  [[nodiscard]] int reads() const;

 private:
  mutable std::mutex _lock;
  std::deque<std::optional<win::POINT>> _queue;
  std::optional<win::POINT> _current;
  int _reads = 0;
  std::int32_t _nextDistinct = 0;
};

// A virtual cursor moved by typing: each key moves it by an amount taken from
// the key's code and from the time since the previous key, wrapping around
// the screen. The moves wait in a queue and each read of the position takes
// one, so keys typed faster than the collector samples still count one by
// one. Any thread may feed it and read it.
class KeyboardCursor final : public CursorSource {
 public:
  explicit KeyboardCursor(ScreenSize screen = ScreenSize{});
  // `sinceLast` is the time since the previous key (measured by the caller).
  void keyPressed(char32_t key, std::chrono::microseconds sinceLast);
  // Measures the time since the previous key itself.
  void keyPressed(char32_t key);
  [[nodiscard]] std::optional<win::POINT> cursorPos() override;
  [[nodiscard]] int keys() const;
  [[nodiscard]] int pendingMoves() const;
  // Forgets the moves nobody read (keys typed for a collection that ended).
  void discardPending();

 private:
  static constexpr std::size_t kMaxPending = 4096;
  mutable std::mutex _lock;
  std::deque<win::POINT> _moves;
  ScreenSize _screen;
  win::POINT _position;
  int _keys = 0;
  std::optional<std::chrono::steady_clock::time_point> _last;
};

}  // namespace ui
