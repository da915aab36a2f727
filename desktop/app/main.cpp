// QVConfig: the desktop configuration program, shown through the console
// front end. `--script FILE` runs the commands of FILE (see `help` inside
// the program) instead of reading them from the terminal.
#include <cstring>
#include <fstream>
#include <iostream>

#include "startup/desktop_app.h"
#include "ui/console.h"

namespace {

void usage(std::ostream& out) {
  out << "Usage: QVConfig [--script FILE]\n"
         "Runs the Quorvel Relay Desktop configuration program in the terminal.\n"
         "  --script FILE  run the commands in FILE, then quit; a command that waits for the program\n"
         "                 (a message box, `wait <dialog>`, a disabled control) waits until it can\n"
         "                 run, any other step that cannot run stops the script with exit status 1\n"
         "  --help         show this text\n"
         "Interactive: type `help` for the commands.\n";
}

}  // namespace

int main(int argc, char** argv) {
  const char* script = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(std::cout);
      return 0;
    }
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else {
      std::cerr << "QVConfig: unknown argument \"" << argv[i] << "\"\n";
      usage(std::cerr);
      return 2;
    }
  }

  ui::ConsoleOptions options;
  options.echoCommands = script != nullptr;
  ui::ConsoleFrontEnd console(std::cout, options);
  if (script != nullptr) {
    std::ifstream in(script);
    if (!in) {
      std::cerr << "QVConfig: cannot read the script \"" << script << "\"\n";
      return 2;
    }
    console.addScript(in);
  } else {
    std::cout << "Type `help` for the commands.\n";
    console.startReading(0);
  }
  qvconfig::DesktopApp app;
  const int exitCode = app.run();
  console.stopReading();
  // A script step that could not run fails the run, whatever the program's own result.
  if (console.exitCode() != 0) {
    std::cerr << "QVConfig: script stopped at " << console.failure() << "\n";
    return console.exitCode();
  }
  return exitCode;
}
