// QVConfig run as a person runs it: a process on a pseudo-terminal that is
// its controlling terminal, started in a folder of the test's choosing,
// typed at and read from as a terminal would be.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "program_world.h"

namespace qve2e {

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
                                 std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // Waits until `text` shows on the screen.
  [[nodiscard]] bool shows(const std::string& text,
                           std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // Waits for the program's end: its exit code, or -1 when it had to be killed.
  int finish(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  int _master = -1;
  pid_t _pid = -1;
  mutable std::mutex _lock;
  std::string _screen;
  std::atomic<bool> _stop{false};
  std::thread _drain;
};

}  // namespace qve2e
