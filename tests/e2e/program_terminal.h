// QVConfig run as a person runs it: a process on a pseudo-terminal that is
// its controlling terminal, started in a folder of the test's choosing,
// typed at and read from as a terminal would be.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "program_world.h"
#include "qvtest/event_limit.h"

namespace qve2e {

// Waits until `condition` holds; false once it is taken as lost.
bool eventually(const std::function<bool()>& condition);

class ProgramAtTerminal {
 public:
  ProgramAtTerminal(const ProgramWorld& world, const std::filesystem::path& startFolder);
  ProgramAtTerminal(const ProgramAtTerminal&) = delete;
  ProgramAtTerminal& operator=(const ProgramAtTerminal&) = delete;
  // A program still running is killed.
  ~ProgramAtTerminal();

  void type(const std::string& keys) const;
  // Sends the program a signal, as `kill` from another terminal does.
  void signal(int number) const;
  // Everything drawn so far.
  [[nodiscard]] std::string screen() const;
  // Waits until the program waits for a command again after the last `text` on the screen.
  [[nodiscard]] bool promptAfter(const std::string& text,
                                 std::chrono::seconds limit = qvtest::kLostEventLimit) const;
  // Waits until `text` shows on the screen.
  [[nodiscard]] bool shows(const std::string& text,
                           std::chrono::seconds limit = qvtest::kLostEventLimit) const;
  // Waits for the program's end: its exit code, or -1 when it had to be killed.
  int finish(std::chrono::seconds limit = qvtest::kLostEventLimit);

 private:
  int _master = -1;
  pid_t _pid = -1;
  mutable std::mutex _lock;
  std::string _screen;
  std::atomic<bool> _stop{false};
  // Set by the reader once the program has ended and all it wrote is read.
  std::atomic<bool> _ended{false};
  std::atomic<bool> _allRead{false};
  std::thread _drain;
};

}  // namespace qve2e
