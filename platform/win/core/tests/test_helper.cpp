// A second process for the cross-process tests.
//   test_helper probe <mutex name>  exit 0: sole owner, 3: already exists, 1: failure
//   test_helper hold <mutex name>   prints "held" or "exists", keeps the mutex
//                                   until its standard input closes
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "win/sync.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string command = argv[1];
  win::UniqueHandle mutex(win::CreateMutexA(nullptr, win::FALSE, argv[2]));
  if (!mutex) return 1;
  const bool exists = win::GetLastError() == win::ERROR_ALREADY_EXISTS;
  if (command == "probe") return exists ? 3 : 0;
  if (command != "hold") return 2;
  std::printf("%s\n", exists ? "exists" : "held");
  (void)std::fflush(stdout);
  char buffer[16];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
