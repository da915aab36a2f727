// QVConfig: the desktop configuration program, shown through the console
// front end. `--script FILE` runs the commands of FILE (see `help` inside
// the program) instead of reading them from the terminal.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "startup/desktop_app.h"
#include "ui/console.h"
#include "win/fd.h"
#include "win/version.h"

namespace {

constexpr const char* kUsage =
    "Usage: QVConfig [--script FILE [--timeout SECONDS]] | --help | --version\n"
    "Runs the Quorvel Relay Desktop configuration program in the terminal.\n"
    "  --script FILE  run the commands in FILE, then quit; a command that waits for the program\n"
    "                 (a message box, `wait <dialog>`, a disabled control) waits until it can\n"
    "                 run, any other step that cannot run stops the script with exit status 1\n"
    "  --timeout SECONDS  longest wait of a script command (default 30)\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "Interactive: type `help` for the commands.\n"
    "\n"
    "Environment (each has a default under the home folder, so none is needed):\n"
    "  QV_REGISTRY_DIR     the registry's folder (HKCU.reg, HKLM.reg); default\n"
    "                      $XDG_CONFIG_HOME/quorvel, else ~/.config/quorvel\n"
    "  QV_NOTES_DATA       the Notes data folder; default $XDG_DATA_HOME/quorvel/notes,\n"
    "                      else ~/.local/share/quorvel/notes\n"
    "  QV_MAPI_DATA        the MAPI data folder; default $XDG_DATA_HOME/quorvel/mapi,\n"
    "                      else ~/.local/share/quorvel/mapi\n"
    "  QV_HANDHELD_SOCKET  the handheld's socket; default\n"
    "                      $XDG_RUNTIME_DIR/quorvel-handheld.sock, else\n"
    "                      handheld.sock in the folder of the lock below\n"
    "  XDG_RUNTIME_DIR     also holds the single-instance lock (else /tmp/quorvel-<uid>;\n"
    "                      when that is another user's, read-only or full:\n"
    "                      ~/.cache/quorvel/run-<host>)\n"
    "  TZ                  the desktop's time zone\n"
    "  LC_ALL, LC_CTYPE, LANG  the locale (the first set decides): in a UTF-8 one the ANSI\n"
    "                      code page is 65001 (UTF-8), in any other (C, POSIX) 1252;\n"
    "                      text the code page cannot hold is refused, never stored as '?'\n"
    "  QV_ANSI_CODEPAGE    the ANSI code page over the locale: 1252 or 65001\n"
    "  QV_DEBUG_OUTPUT     \"stderr\": debug output to standard error\n"
    "\n"
    "Exit status: 0 done; 1 a failure (named on stderr: a module that does not load, no\n"
    "folder of your own for the lock, a cancelled logon, a device transaction or calendar\n"
    "load cut short by the program's end) or a script step that could not run; 2 a wrong\n"
    "command line; 3 the program already runs (it was asked to come to the front; this one\n"
    "made no window).\n";

struct CommandLine {
  const char* script = nullptr;
  unsigned timeoutMs = 30000;
};

// The answer to a command line that runs no program: the usage, the version,
// or why the command line is wrong.
struct Answer {
  std::string out;
  std::string err;
  int status = 0;
};

// Nullopt when the command line runs the program, as `line` says. Runs
// before any library has started (below): it needs no iostream and no
// library's state.
std::optional<Answer> answerFor(int argc, char** argv, CommandLine* line) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return Answer{kUsage, {}, 0};
    if (argument == "--version")
      return Answer{"QVConfig " + win::ProjectFileVersion().dottedText() + "\n", {}, 0};
    const bool last = i + 1 == argc;
    if ((argument == "--script" || argument == "--timeout") && last) {
      return Answer{{},
                    "QVConfig: " + std::string(argument) +
                        (argument == "--script" ? " needs a file" : " needs a number of seconds") + "\n" +
                        kUsage,
                    2};
    }
    if (argument == "--script") {
      line->script = argv[++i];
    } else if (argument == "--timeout") {
      char* end = nullptr;
      const long seconds = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || seconds < 1 || seconds > 3600)
        return Answer{{},
                      "QVConfig: --timeout needs a number of seconds from 1 to 3600, not \"" +
                          std::string(argv[i]) + "\"\n",
                      2};
      line->timeoutMs = static_cast<unsigned>(seconds) * 1000;
    } else {
      return Answer{{}, "QVConfig: unknown argument \"" + std::string(argument) + "\"\n" + kUsage, 2};
    }
  }
  return std::nullopt;
}

// QVLogger.dll starts the logger as it is loaded, before main: it reads its
// settings from the registry, writes back the missing ones and makes its log
// folder. Asked for the usage or the version, or given a wrong command line,
// the program answers before any library's initialiser runs, and so writes
// nothing. (Were this hook not run, main answers the same.)
void answerBeforeTheLibrariesStart(int argc, char** argv, char** /*environment*/) {
  CommandLine line;
  const std::optional<Answer> answer = answerFor(argc, argv, &line);
  if (!answer) return;
  // Nothing to be done about a terminal that takes no more.
  (void)win::WriteAll(STDOUT_FILENO, answer->out);
  (void)win::WriteAll(STDERR_FILENO, answer->err);
  ::_exit(answer->status);
}

__attribute__((section(".preinit_array"),
               used)) void (*const kAnswerFirst)(int, char**, char**) = &answerBeforeTheLibrariesStart;

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (const std::optional<Answer> answer = answerFor(argc, argv, &line)) {
    std::cout << answer->out;
    std::cerr << answer->err;
    return answer->status;
  }
  const char* const script = line.script;

  ui::ConsoleOptions options;
  options.echoCommands = script != nullptr;
  options.commandTimeoutMs = line.timeoutMs;
  ui::ConsoleFrontEnd console(std::cout, options);
  if (script != nullptr) {
    errno = 0;
    std::ifstream in(script);
    if (!in) {
      std::cerr << "QVConfig: cannot read the script " << script << ": "
                << (errno != 0 ? std::strerror(errno) : "cannot open it") << "\n";
      return 1;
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
  // Every failure is named: what the program gave up on, and a script step
  // that could not run.
  if (exitCode != 0 && !app.failure().empty()) std::cerr << "QVConfig: " << app.failure() << "\n";
  // A script step that could not run fails the run, whatever the program's own result.
  if (console.exitCode() != 0) {
    std::cerr << "QVConfig: script stopped at " << console.failure() << "\n";
    return console.exitCode();
  }
  // The program's own failure codes (a module that does not load is -1) end as
  // the one exit status of a failure.
  if (exitCode != 0 && app.failure().empty()) std::cerr << "QVConfig: the program ended on a failure\n";
  return exitCode == 0 ? 0 : 1;
}
