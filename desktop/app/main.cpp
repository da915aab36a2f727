// QVConfig: the desktop configuration program, shown through the console
// front end. `--script FILE` runs the commands of FILE (see `help` inside
// the program) instead of reading them from the terminal.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "startup/desktop_app.h"
#include "ui/console.h"

namespace {

void usage(std::ostream& out) {
  out << "Usage: QVConfig [--script FILE [--timeout SECONDS]]\n"
         "Runs the Quorvel Relay Desktop configuration program in the terminal.\n"
         "  --script FILE  run the commands in FILE, then quit; a command that waits for the program\n"
         "                 (a message box, `wait <dialog>`, a disabled control) waits until it can\n"
         "                 run, any other step that cannot run stops the script with exit status 1\n"
         "  --timeout SECONDS  longest wait of a script command (default 30)\n"
         "  --help         show this text\n"
         "Interactive: type `help` for the commands.\n";
}

}  // namespace

int main(int argc, char** argv) {
  const char* script = nullptr;
  unsigned timeoutMs = 30000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(std::cout);
      return 0;
    }
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long seconds = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || seconds < 1 || seconds > 3600) {
        std::cerr << "QVConfig: --timeout needs a number of seconds from 1 to 3600, not \"" << argv[i]
                  << "\"\n";
        return 2;
      }
      timeoutMs = static_cast<unsigned>(seconds) * 1000;
    } else {
      std::cerr << "QVConfig: unknown argument \"" << argv[i] << "\"\n";
      usage(std::cerr);
      return 2;
    }
  }

  ui::ConsoleOptions options;
  options.echoCommands = script != nullptr;
  options.commandTimeoutMs = timeoutMs;
  ui::ConsoleFrontEnd console(std::cout, options);
  if (script != nullptr) {
    std::ifstream in(script);
    if (!in) {
      std::cerr << "QVConfig: cannot read the script \"" << script << "\"\n";
      return 2;
    }
    console.addScript(in);
  } else {
    console.startReading(0);
  }
  qvconfig::DesktopApp app;
  const int exitCode = app.run();
  console.stopReading();
  if (exitCode == qvconfig::DesktopApp::kAnotherInstanceRuns) {
    std::cerr << "QVConfig: the program is already running; it was asked to come to the front\n";
    return exitCode;
  }
  // A script step that could not run fails the run, whatever the program's own result.
  if (console.exitCode() != 0) {
    std::cerr << "QVConfig: script stopped at " << console.failure() << "\n";
    return console.exitCode();
  }
  return exitCode;
}
