// qvhandheld: the emulated handheld.
//   qvhandheld run [--socket PATH] [--state FILE] [--profile FILE]
//     serves until SIGINT or SIGTERM; SIGUSR1 pulls the handheld out and puts it back
//   qvhandheld show [--state FILE] [--socket PATH]
//   qvhandheld --help | --version
// Exit status: 0 done, 1 a failure (named on stderr), 2 a wrong command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "Device.h"
#include "Profile.h"
#include "Server.h"
#include "ShowState.h"
#include "StateFile.h"
#include "StateStore.h"
#include "rapi/socket.h"
#include "win/version.h"
#include "win/visible_text.h"

namespace {

// Self-pipe between the signal handlers and the server. Each handler writes one byte to the write
// end, and Server::run watches the read end. Both ends stay -1 until run() fills them with pipe2,
// which happens before any handler is installed, so a handler never writes to -1.
int g_stopPipe[2] = {-1, -1};

// Writing one byte is all this handler does, since write is among the few calls allowed inside a
// signal handler. The serving loop reading g_stopPipe[0] does the actual stopping. The (void)!
// discards a result that the compiler would otherwise warn about.
void onStopSignal(int) {
  char byte = 1;
  (void)!::write(g_stopPipe[1], &byte, 1);
}

// SIGUSR1: the handheld is pulled out and put back.
void onUnplugSignal(int) {
  // The byte the server reads for SIGUSR1 is Server::kUnplug, where a stop signal writes 1.
  char byte = qvhandheld::Server::kUnplug;
  (void)!::write(g_stopPipe[1], &byte, 1);
}

// The state file kept next to the socket unless one is named.
std::string defaultStatePath(const std::string& socketPath) { return socketPath + ".state.json"; }

// The "now:" lines show the paths this user would get by default. The socket comes from
// handheldSocketPath, and when that gives no path, an explanatory text stands in its place.
void usage(std::FILE* out) {
  std::string socket = rapi::handheldSocketPath();
  if (socket.empty()) socket = "none: no folder of your own";
  (void)std::fprintf(out,
                     "usage: qvhandheld run [--socket PATH] [--state FILE] [--profile FILE]\n"
                     "       qvhandheld show [--state FILE] [--socket PATH]\n"
                     "       qvhandheld --help | --version\n"
                     "\n"
                     "  run    serve the emulated handheld until SIGINT or SIGTERM; SIGUSR1 pulls the\n"
                     "         handheld out and puts it back (the desktop sees it leave and return).\n"
                     "         Prints one line per request served.\n"
                     "  show   print a state file decoded, with the requests its journal holds\n"
                     "\n"
                     "  --socket PATH   the socket; default $QV_HANDHELD_SOCKET, else\n"
                     "                  $XDG_RUNTIME_DIR/quorvel-handheld.sock, else\n"
                     "                  handheld.sock in /tmp/quorvel-<uid> (another user's\n"
                     "                  folder there, or a read-only or full one: in\n"
                     "                  ~/.cache/quorvel/run-<host>) (now: %s)\n"
                     "  --state FILE    the handheld's state, resumed when it exists; each request's\n"
                     "                  changes go to FILE.journal beside it, folded into FILE when\n"
                     "                  the journal outgrows it and at exit; default\n"
                     "                  <socket>.state.json (now: %s)\n"
                     "  --profile FILE  the handheld's profile (JSON fixture); default: a built-in one\n"
                     "\n"
                     "Exit status: 0 done, 1 a failure (named on stderr), 2 a wrong command line.\n",
                     socket.c_str(), defaultStatePath(socket).c_str());
}

// Returns 2, the exit status for a wrong command line, so callers can write `return
// usageError(...)`.
int usageError(const std::string& problem) {
  (void)std::fprintf(stderr, "qvhandheld: %s (--help shows the usage)\n", problem.c_str());
  return 2;
}

// A state file must be a regular file of this user: the default path may sit
// in a shared folder.
bool ownStateFile(const std::string& path, bool& exists, std::string& error) {
  // Value-initialised, so the fields hold zeros when lstat fails.
  struct stat info {};
  // lstat does not follow a symbolic link, so a link at the path fails the regular-file test below
  // and is refused. Any lstat failure counts as no file.
  exists = ::lstat(path.c_str(), &info) == 0;
  // A missing file is allowed and reported through `exists`, so the caller can start a fresh
  // state.
  if (!exists) return true;
  // The path must be both a regular file and owned by the real user id. A file that is either
  // another user's or not regular is refused.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    error = path + " is not a regular file of this user";
    // The caller prints `error` and exits with 1.
    return false;
  }
  return true;
}

// Steps run in this order: resolve the paths, load the profile, check file ownership, clear stale
// temporaries, resume or create the state, install the signals, listen, then serve. Any failure
// before serving prints one line and returns 1.
int run(std::string socketPath, std::string statePath, const std::string& profilePath) {
  std::string error;
  // When listeningSocketPath returns an empty path, it leaves the reason in `error`.
  if (socketPath.empty()) socketPath = rapi::listeningSocketPath(error);
  if (socketPath.empty()) {
    (void)std::fprintf(stderr, "qvhandheld: %s\n", error.c_str());
    return 1;
  }
  // With --socket /tmp/x.sock and no --state, the state file is /tmp/x.sock.state.json.
  if (statePath.empty()) statePath = defaultStatePath(socketPath);
  qvhandheld::Profile profile;
  // Without --profile, the default-constructed Profile is used.
  if (!profilePath.empty()) {
    auto loaded = qvhandheld::loadProfile(profilePath, error);
    if (!loaded) {
      (void)std::fprintf(stderr, "qvhandheld: %s\n", error.c_str());
      return 1;
    }
    profile = *loaded;
  }
  bool exists = false, journalExists = false;
  // Short-circuit: the journal is checked only when the state file passed. `error` names whichever
  // check failed first.
  if (!ownStateFile(statePath, exists, error) ||
      !ownStateFile(qvhandheld::journalPath(statePath), journalExists, error)) {
    (void)std::fprintf(stderr, "qvhandheld: %s\n", error.c_str());
    return 1;
  }
  // Leftovers from an interrupted save are removed before load, so reading never meets them.
  for (const auto& stale : qvhandheld::removeStaleTemporaries(statePath))
    std::printf("qvhandheld: removed %s, left by a run that ended before it finished saving\n",
                stale.c_str());
  qvhandheld::StateStore store(statePath);
  qvhandheld::json state;
  // Only an existing state file is resumed. Otherwise a fresh state is built from the profile.
  if (exists) {
    std::string note;
    auto loaded = store.load(error, note);
    if (!loaded) {
      (void)std::fprintf(stderr, "qvhandheld: %s\n", error.c_str());
      return 1;
    }
    // The note reports a cut-short journal line that was left out. It goes to stdout as
    // information, not as a failure.
    if (!note.empty()) std::printf("qvhandheld: %s\n", note.c_str());
    state = std::move(*loaded);
    // With an explicit --profile, its pin and model replace those saved in the device. The rest of
    // the resumed state stays as saved.
    if (!profilePath.empty()) {
      state["device"]["pin"] = profile.pin;
      state["device"]["model"] = profile.model;
    }
  } else {
    // A journal holds changes to its state file: without it, it is void.
    const std::string journal = qvhandheld::journalPath(statePath);
    // The journal is removed only when the state file is absent. An unlink failure is silent, and
    // the journal then stays on disk.
    if (journalExists && ::unlink(journal.c_str()) == 0)
      std::printf("qvhandheld: removed %s, a journal without its state file\n", journal.c_str());
    state = qvhandheld::freshState(profile);
  }

  // The pipe must exist before the handlers are installed. A failure here exits with 1 without a
  // message.
  if (::pipe2(g_stopPipe, O_CLOEXEC) != 0) return 1;
  // sa_flags stays zero, as the struct is value-initialised.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // The same action is reused for SIGUSR1, with only the handler swapped.
  action.sa_handler = onUnplugSignal;
  ::sigaction(SIGUSR1, &action, nullptr);
  (void)::signal(SIGPIPE, SIG_IGN);
  // A state file or journal that would pass the file size limit is a failed
  // write, answered as such, not the end of the handheld.
  (void)::signal(SIGXFSZ, SIG_IGN);

  // The socket is created only after the state has loaded, so a bad state file fails before
  // anything listens.
  auto listener = rapi::listenUnix(socketPath, error);
  if (!listener) {
    (void)std::fprintf(stderr, "qvhandheld: %s\n", error.c_str());
    return 1;
  }
  // The state is moved into the Device and not used here again.
  qvhandheld::Device device(profile, std::move(state));
  qvhandheld::Server server(device, std::move(*listener), store);
  std::printf("qvhandheld: state file %s (%s)\n", statePath.c_str(), exists ? "resumed" : "new");
  // HandheldProcess::start waits for this "listening on" line before it returns. The flush that
  // follows matters because stdout to a pipe is fully buffered.
  std::printf("qvhandheld: listening on %s\n", socketPath.c_str());
  (void)std::fflush(stdout);
  // The socket is unlinked whatever the outcome. The exit status is 0 only when run reports the
  // state saved.
  bool saved = server.run(g_stopPipe[0]);
  ::unlink(socketPath.c_str());
  return saved ? 0 : 1;
}

// `named`: the state file was given with --state (else it is the socket's).
int show(const std::string& statePath, bool named) {
  std::string error;
  // The journal's last sequence number is filled in by readState but not used by show.
  std::uint64_t sequence = 0;
  std::string note;
  auto state = qvhandheld::readState(statePath, error, sequence, note);
  // Errors and notes pass through win::VisibleText before printing to stderr.
  if (!state) {
    (void)std::fprintf(stderr, "qvhandheld: %s\n", win::VisibleText(error).c_str());
    // The default is right only for a handheld run without --state; one run
    // with --state (the demo's) is shown by naming that file, and only so.
    if (!named && ::access(statePath.c_str(), F_OK) != 0 && errno == ENOENT)
      (void)std::fprintf(stderr,
                         "qvhandheld: without --state, show reads the state file that a handheld run "
                         "without --state keeps beside its socket; for a handheld run with --state FILE, "
                         "name that file: qvhandheld show --state FILE\n");
    // The hint about --state is printed only when the default path was used and does not exist.
    return 1;
  }
  // The note goes to stderr, so stdout holds only the decoded state.
  if (!note.empty()) (void)std::fprintf(stderr, "qvhandheld: %s\n", win::VisibleText(note).c_str());
  // A failed write or flush, for example a closed reader of the pipe, is reported as a failure
  // with status 1.
  if (std::fputs(qvhandheld::describeState(*state).c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    (void)std::fprintf(stderr, "qvhandheld: cannot write the state to standard output\n");
    return 1;
  }
  return 0;
}

int dispatch(int argc, char** argv) {
  // No command at all is a usage error: the usage goes to stderr with status 2.
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  std::string command = argv[1];
  // Help on the first argument succeeds, with the usage on stdout.
  if (command == "--help" || command == "-h" || command == "help") {
    usage(stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("qvhandheld %s\n", win::ProjectFileVersion().dottedText().c_str());
    return 0;
  }
  // Only run and show take options. Any other word is refused before the options are looked at.
  if (command != "run" && command != "show") return usageError("unknown command " + command);
  std::string socketPath, statePath, profilePath;
  // Each option takes the next argument as its value. A repeated option keeps its last value, and
  // --help anywhere wins at once.
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      usage(stdout);
      return 0;
    }
    // --profile is accepted only for run. For show it is reported as an unknown option.
    std::string* value = option == "--socket"                        ? &socketPath
                         : option == "--state"                       ? &statePath
                         : option == "--profile" && command == "run" ? &profilePath
                                                                     : nullptr;
    if (value == nullptr) {
      std::string problem = "unknown option ";
      problem.append(option).append(" for ").append(command);
      return usageError(problem);
    }
    // A missing or empty value is refused. A value starting with "--" is taken as given, so
    // `--socket --state` makes "--state" the socket path.
    if (i + 1 >= argc || argv[i + 1][0] == '\0') return usageError(option + " needs a value");
    *value = argv[++i];
  }
  // run resolves its own defaults through listeningSocketPath.
  if (command == "run") return run(socketPath, statePath, profilePath);
  const bool named = !statePath.empty();
  if (!named) {
    // show without --state looks beside the socket from --socket or handheldSocketPath. It does
    // not use listeningSocketPath, which run uses.
    if (socketPath.empty()) socketPath = rapi::handheldSocketPath();
    if (socketPath.empty()) {
      (void)std::fprintf(
          stderr, "qvhandheld: no folder of your own holds a handheld's state; name one with --state FILE\n");
      return 1;
    }
    // Same naming as run's default, so show finds the file of a handheld run without --state.
    statePath = defaultStatePath(socketPath);
  }
  return show(statePath, named);
}

}  // namespace

// Any std::exception escaping the commands is printed and ends the process with status 1.
int main(int argc, char** argv) {
  try {
    return dispatch(argc, argv);
  } catch (const std::exception& error) {
    (void)std::fprintf(stderr, "qvhandheld: %s\n", error.what());
    return 1;
  }
}
