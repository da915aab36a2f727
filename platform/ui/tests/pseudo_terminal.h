// A pseudo-terminal that stands in for the user's terminal in the console
// tests: keys are typed on its master side, and what the program draws is
// read all along, as a terminal would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "qvtest/event_limit.h"

namespace ui {

class Terminal {
 public:
  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    _drain = std::thread([this] {
      char buffer[4096];
      for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (_stop || ::poll(&fd, 1, 10) < 0) return;
        if ((fd.revents & POLLIN) == 0) continue;
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        std::lock_guard guard(_lock);
        _screen.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    _stop = true;
    if (_drain.joinable()) _drain.join();
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  void type(const std::string& keys) const {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Waits until everything written to the terminal so far is on the screen:
  // a mark written after it comes through (and is taken off again). False
  // when it is taken as lost.
  bool drained() {
    static constexpr char kMark[] = "\x1b]qv-drained\x07";  // a terminal shows nothing for it
    const std::string mark = kMark;
    if (::write(slave, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) return false;
    const auto deadline = std::chrono::steady_clock::now() + qvtest::kLostEventLimit;
    for (;;) {
      {
        std::lock_guard guard(_lock);
        if (const auto at = _screen.find(mark); at != std::string::npos) {
          _screen.erase(at, mark.size());
          return true;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Everything drawn so far.
  [[nodiscard]] std::string screen() {
    std::lock_guard guard(_lock);
    return _screen;
  }
  int master = -1;
  int slave = -1;

 private:
  std::mutex _lock;
  std::string _screen;
  std::atomic<bool> _stop{false};
  std::thread _drain;
};

// Waits until `condition` holds; false once it is taken as lost.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + qvtest::kLostEventLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// How often `text` appears in `screen`.
inline int occurrences(const std::string& screen, const std::string& text) {
  int count = 0;
  for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++count;
  return count;
}

}  // namespace ui
