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

inline bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return condition();
}

// How often `text` appears in `screen`.
inline int occurrences(const std::string& screen, const std::string& text) {
  int count = 0;
  for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++count;
  return count;
}

}  // namespace ui
