// qvstore: create a Notes or MAPI data folder from a readable fixture file,
// or dump a data folder as the same JSON, so that a person can see what the
// system read and wrote.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "input_file.h"
#include "load_target.h"
#include "mapi_changes.h"
#include "mapi_store.h"
#include "notes/fixture.h"
#include "notes_changes.h"
#include "quoted_text.h"
#include "win/atomic_file.h"
#include "win/fd.h"
#include "win/registry.h"
#include "win/version.h"
#include "win/visible_text.h"

namespace {

void usage(std::ostream& out) {
  out << "usage: qvstore load <fixture.json> <data-folder>\n"
         "       qvstore dump <data-folder> [<output.json>]\n"
         "       qvstore changes [--exit-code] <before.json> <data-folder>\n"
         "       qvstore --help | --version\n"
         "\n"
         "  load  creates a data folder from a JSON fixture (tools/fixtures/ holds the demo's):\n"
         "        a Notes fixture (databases, ID files, servers, notes.ini) makes a Notes data\n"
         "        folder (the folder QV_NOTES_DATA names); a fixture with \"kind\": \"mapi\"\n"
         "        (directory, profiles, mailboxes) makes a MAPI data folder (QV_MAPI_DATA).\n"
         "        The folder must be new or empty; a dump loads back as it was\n"
         "  dump  writes a Notes or MAPI data folder as the same JSON, to the file or\n"
         "        standard output\n"
         "  changes  tells in words what changed in a Notes or MAPI data folder since an\n"
         "        earlier dump of it (Notes: documents added, removed, changed, item by item;\n"
         "        MAPI: messages, property by property; keys are never shown);\n"
         "        --exit-code: exit status 1 when something changed\n"
         "\n"
         "Exit status: 0 done, 1 a failure (named on stderr), 2 a wrong command line.\n";
}

int usageError(const std::string& problem) {
  std::cerr << "qvstore: " << problem << " (--help shows the usage)\n";
  return 2;
}

// "3 databases" / "1 database".
std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One line on what a fixture held, for the person who loaded it.
std::string summary(const nlohmann::json& fixture) {
  auto size = [&](const char* key) { return fixture.contains(key) ? fixture[key].size() : 0; };
  std::size_t notes = 0;
  if (fixture.contains("databases")) {
    for (const auto& database : fixture["databases"]) {
      notes += database.contains("notes") ? database["notes"].size() : 0;
      notes += database.contains("views") ? database["views"].size() : 0;
    }
  }
  return count(size("databases"), "database", "databases") + " (" + count(notes, "note", "notes") + "), " +
         count(size("idFiles"), "ID file", "ID files") + ", " + count(size("servers"), "server", "servers") +
         ", " + count(size("notesIni"), "notes.ini variable", "notes.ini variables");
}

// The file's value when it is readable JSON, its text in *text; else the
// reason on stderr.
std::optional<nlohmann::json> readJsonFile(const std::string& path, std::string* text) {
  std::string error;
  auto value = qvstore::readJsonFile(path, text, &error);
  // The message may quote the file (a key given twice), shown visibly.
  if (!value) std::cerr << "qvstore: " << win::VisibleText(error) << "\n";
  return value;
}

enum class DataFolder { kNotes, kMapi };

// What a folder to dump or compare holds; nullopt, with the reason on stderr,
// when it is no data folder: dumping one would read as an empty store.
std::optional<DataFolder> dataFolderKind(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path path(folder);
  if (!std::filesystem::exists(path, ec)) {
    std::cerr << "qvstore: " << folder << ": no such folder\n";
    return std::nullopt;
  }
  if (!std::filesystem::is_directory(path, ec)) {
    std::cerr << "qvstore: " << folder << ": not a folder\n";
    return std::nullopt;
  }
  if (qvstore::isMapiDataFolder(folder)) return DataFolder::kMapi;
  // A Notes load always writes notes.ini and local/; servers/ holds the server databases.
  if (std::filesystem::is_regular_file(path / "notes.ini", ec) ||
      std::filesystem::is_directory(path / "local", ec) ||
      std::filesystem::is_directory(path / "servers", ec)) {
    return DataFolder::kNotes;
  }
  std::cerr << "qvstore: " << folder
            << ": not a data folder (neither Notes data: notes.ini, local/, servers/; nor MAPI data: "
               "directory.db, profiles.db, mailboxes/)\n";
  return std::nullopt;
}

// The folder as the JSON of a dump; nullopt with the reason on stderr.
std::optional<std::string> dumpText(const std::string& folder, DataFolder kind) {
  std::string json;
  std::string error;
  if (kind == DataFolder::kMapi) {
    if (qvstore::dumpMapi(folder, &json) != 0) return std::nullopt;
  } else if (!notes::fixture::dumpDataFolder(folder, &json, &error)) {
    std::cerr << "qvstore: " << win::VisibleText(error) << "\n";
    return std::nullopt;
  }
  return qvstore::jsonForTerminal(json);
}

// What an exception that ended a command says, as a sentence: "std::bad_alloc"
// tells the user nothing.
std::string failureSentence(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
    return "out of memory (the system could not give qvstore the memory it needed)";
  return qvstore::withoutLibraryTag(e.what());
}

// `text` with the load's private folder named as where its files end up.
std::string asPlaced(std::string text, const qvstore::LoadTarget& target) {
  const std::string work = target.workFolder();
  const std::string placed = target.path().string();
  for (std::size_t at = text.find(work); at != std::string::npos; at = text.find(work, at + placed.size()))
    text.replace(at, work.size(), placed);
  return text;
}

int load(const std::string& fixturePath, const std::string& folder) {
  std::string text;
  const auto fixture = readJsonFile(fixturePath, &text);
  if (!fixture) return 1;
  const bool mapi = qvstore::isMapiFixture(*fixture);
  std::string why;
  auto target = qvstore::LoadTarget::resolve(folder, &why);
  if (!target) {
    std::cerr << "qvstore: " << win::VisibleText(why) << "\n";
    return 1;
  }
  // A refused load leaves the folder as it was: what it made goes, nothing else.
  auto refused = [&](const std::string& reason) {
    // The reason may quote the fixture (a key, a name): shown, never obeyed.
    std::cerr << "qvstore: " << win::VisibleText(reason) << "\n";
    if (const std::string left = target->undo(); !left.empty())
      std::cerr << "qvstore: what the refused load wrote could not all be removed: " << win::VisibleText(left)
                << "\n";
    return 1;
  };
  try {
    if (why = target->create(); !why.empty()) return refused(why);
    // Written into the load's own folder, then put in place whole.
    std::string error;
    const bool loaded = mapi ? qvstore::loadMapi(text, *fixture, target->workFolder(), &error)
                             : notes::fixture::loadFixture(text, target->workFolder(), &error);
    if (!loaded) return refused(fixturePath + ": " + asPlaced(qvstore::withoutLibraryTag(error), *target));
    // Before the store appears: a load stopped or refused while it writes
    // the keys has put nothing in the folder.
    if (mapi && !qvstore::seedMapiTimeZones(*fixture, &error))
      return refused(error + " (the Windows time-zone keys: " + folder +
                     " is left as it was; the registry in " + win::registryFolder() +
                     " may hold some of the keys, which the next load writes again)");
    if (why = target->place(); !why.empty()) return refused(why);
  } catch (const std::exception& e) {
    // Nothing is in place before place() has succeeded.
    return refused("the load failed: " + failureSentence(e) + "; " + folder + " is left as it was");
  }
  // The load is in place: its own folder goes, so that the data folder holds
  // the data alone (a folder left here, the next load removes).
  try {
    if (const std::string left = target->removeWorkFolder(); !left.empty())
      std::cerr << "qvstore: the load is in place, but its own folder could not be removed: "
                << win::VisibleText(left) << "\n";
    if (!mapi) std::cout << "qvstore: loaded " << summary(*fixture) << " into " << folder << "\n";
  } catch (const std::exception& e) {
    std::cerr << "qvstore: the load is in place in " << win::VisibleText(folder)
              << ", but its own folder beside it could not be removed (the next load into it removes it): "
              << win::VisibleText(failureSentence(e)) << "\n";
  }
  return 0;
}

// Writes a dump to `path`: 0, or the errno of what failed. A file is
// replaced whole, so an earlier dump (the baseline of `changes`, a backup)
// stays as it was when the disk is full; a link stays a link. A dump carries
// what the stores hold (the ID file's password hash, keys): the owner's
// alone, like the stores, an earlier dump it replaces included.
int writeDumpFile(const std::string& path, const std::string& text) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      // A FIFO or a device (/dev/stdout) holds no earlier dump: written into
      // as it is. A folder is refused by the open.
      win::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
      if (!out || !win::WriteAll(out.get(), text) || out.close() != 0) return errno;
      return 0;
    }
    // A file the user may not write stays, as when it was opened in place.
    if (::access(path.c_str(), W_OK) != 0) return errno;
  }
  win::AtomicWriteOptions options;
  options.mode = 0600;
  options.followLink = true;
  // Every dump holds the lock of the folder its file is replaced in while
  // it replaces it: a temporary file of the file's naming seen then is one a
  // dump killed before its rename left behind.
  std::string replaced = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    replaced = real;
    std::free(real);
  }
  const std::filesystem::path around = std::filesystem::path(replaced).parent_path();
  const win::UniqueFd lock(::open(around.empty() ? "." : around.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int locked = -1;
  while (lock && (locked = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked == 0) win::RemoveLeftTemporaries(replaced);
  return win::WriteFileAtomically(path, text, options);
}

int dump(const std::string& folder, const std::string& outputPath) {
  const auto kind = dataFolderKind(folder);
  if (!kind) return 1;
  const auto json = dumpText(folder, *kind);
  if (!json) return 1;
  if (outputPath.empty()) {
    std::cout << *json;
    return std::cout.good() ? 0 : 1;
  }
  if (const int error = writeDumpFile(outputPath, *json); error != 0) {
    std::cerr << "qvstore: cannot write " << outputPath << ": " << std::strerror(error) << "\n";
    return 1;
  }
  return 0;
}

int changes(const std::string& beforePath, const std::string& folder, bool exitCode) {
  std::string beforeText;
  const auto beforeValue = readJsonFile(beforePath, &beforeText);
  if (!beforeValue) return 1;
  const nlohmann::json& before = *beforeValue;
  if (!before.is_object()) {
    std::cerr << "qvstore: " << beforePath << ": not a dump (a JSON object expected)\n";
    return 1;
  }
  const auto folderKind = dataFolderKind(folder);
  if (!folderKind) return 1;
  const bool mapi = *folderKind == DataFolder::kMapi;
  // A dump of the other kind would read as everything new and everything removed.
  const auto kind = before.find("kind");
  const bool mapiDump = kind != before.end() && *kind == "mapi";
  if (mapiDump != mapi) {
    const char* const names[] = {"a Notes data folder", "a MAPI data folder"};
    std::cerr << "qvstore: " << beforePath << " is a dump of " << names[mapiDump ? 1 : 0] << ", and "
              << folder << " is " << names[mapi ? 1 : 0] << "\n";
    return 1;
  }
  const auto json = dumpText(folder, *folderKind);
  if (!json) return 1;
  const auto after = nlohmann::json::parse(*json);
  std::string report;
  try {
    report =
        mapi ? qvstore::describeMapiChanges(before, after) : qvstore::describeNotesChanges(before, after);
  } catch (const nlohmann::json::exception& e) {
    // An earlier dump edited by hand can hold a value of the wrong kind.
    std::cerr << "qvstore: " << beforePath
              << " does not compare: " << win::VisibleText(qvstore::withoutLibraryTag(e.what())) << "\n";
    return 1;
  } catch (const std::invalid_argument& e) {
    std::cerr << "qvstore: " << beforePath << " does not compare: " << win::VisibleText(e.what()) << "\n";
    return 1;
  }
  std::cout << report;
  if (!std::cout.good()) return 1;
  return exitCode && report != qvstore::kNothingChanged ? 1 : 0;
}

int run(std::vector<std::string> args) {
  bool exitCode = false;
  for (auto arg = args.begin(); arg != args.end();) {
    if (*arg == "--help" || *arg == "-h") {
      usage(std::cout);
      return 0;
    }
    if (*arg == "--version") {
      std::cout << "qvstore " << win::ProjectFileVersion().dottedText() << "\n";
      return 0;
    }
    if (*arg == "--exit-code" && !args.empty() && args[0] == "changes") {
      exitCode = true;
      arg = args.erase(arg);
      continue;
    }
    if (arg->size() > 1 && (*arg)[0] == '-') return usageError("unknown option " + *arg);
    ++arg;
  }
  if (args.empty()) {
    usage(std::cerr);
    return 2;
  }
  const std::string& command = args[0];
  if (command == "load") {
    if (args.size() != 3) return usageError("load needs a fixture file and a data folder");
    return load(args[1], args[2]);
  }
  if (command == "dump") {
    if (args.size() != 2 && args.size() != 3)
      return usageError("dump needs a data folder (and may take an output file)");
    return dump(args[1], args.size() == 3 ? args[2] : std::string());
  }
  if (command == "changes") {
    if (args.size() != 3) return usageError("changes needs an earlier dump and a data folder");
    return changes(args[1], args[2], exitCode);
  }
  return usageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    (void)std::fputs("qvstore: ", stderr);
    (void)std::fputs(win::VisibleText(failureSentence(e)).c_str(), stderr);
    (void)std::fputs("\n", stderr);
  } catch (...) {
    (void)std::fputs("qvstore: unexpected failure\n", stderr);
  }
  return 1;
}
