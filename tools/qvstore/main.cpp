// qvstore: create a Notes or MAPI data folder from a readable fixture file,
// or dump a data folder as the same JSON, so that a person can see what the
// system read and wrote.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mapi_changes.h"
#include "mapi_store.h"
#include "notes/fixture.h"
#include "notes_changes.h"
#include "win/fd.h"

namespace {

void usage(std::ostream& out) {
  out << "usage: qvstore load <fixture.json> <data-folder>\n"
         "       qvstore dump <data-folder> [<output.json>]\n"
         "       qvstore changes <before.json> <data-folder>\n"
         "       qvstore --help\n"
         "\n"
         "  load  creates a Notes data folder (the folder QV_NOTES_DATA names) from a\n"
         "        fixture; the folder must be new or empty\n"
         "  dump  writes a data folder as the same JSON, to the file or standard output;\n"
         "        what it writes loads back as it was\n"
         "  changes  tells in words what changed in a data folder since an earlier dump\n"
         "        of it (Notes: documents added, removed, changed, item by item; MAPI:\n"
         "        messages, property by property; keys are never shown)\n"
         "A fixture of kind \"mapi\" (and a folder with MAPI data) is an Exchange data folder.\n";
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
std::string summary(const std::string& fixtureText) {
  auto fixture = nlohmann::json::parse(fixtureText, nullptr, false);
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

int load(const std::string& fixturePath, const std::string& folder) {
  std::ifstream in(fixturePath, std::ios::binary);
  if (!in) {
    std::cerr << "qvstore: cannot read " << fixturePath << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) {
    if (!std::filesystem::is_directory(folder, ec)) {
      std::cerr << "qvstore: " << folder << ": not a folder\n";
      return 1;
    }
    if (!std::filesystem::is_empty(folder, ec)) {
      std::cerr << "qvstore: " << folder << ": folder not empty (load needs a new or empty folder)\n";
      return 1;
    }
  }
  if (qvstore::isMapiFixture(text.str())) return qvstore::loadMapi(fixturePath, text.str(), folder);
  std::string error;
  if (!notes::fixture::loadFixture(text.str(), folder, &error)) {
    std::cerr << "qvstore: " << fixturePath << ": " << error << "\n";
    return 1;
  }
  std::cout << "qvstore: loaded " << summary(text.str()) << " into " << folder << "\n";
  return 0;
}

int dump(const std::string& folder, const std::string& outputPath) {
  std::string json;
  std::string error;
  if (qvstore::isMapiDataFolder(folder)) {
    if (int code = qvstore::dumpMapi(folder, &json)) return code;
  } else if (!notes::fixture::dumpDataFolder(folder, &json, &error)) {
    std::cerr << "qvstore: " << error << "\n";
    return 1;
  }
  if (outputPath.empty()) {
    std::cout << json;
    return std::cout.good() ? 0 : 1;
  }
  // A dump carries what the stores hold (the ID file's password hash, keys):
  // the owner's alone, like the stores, an earlier dump it replaces included.
  win::UniqueFd out(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  struct stat info {};
  const bool ok = out && ::fstat(out.get(), &info) == 0 &&
                  (!S_ISREG(info.st_mode) || ::fchmod(out.get(), 0600) == 0) &&
                  win::WriteAll(out.get(), json) && out.close() == 0;
  if (!ok) {
    std::cerr << "qvstore: cannot write " << outputPath << "\n";
    return 1;
  }
  return 0;
}

int changes(const std::string& beforePath, const std::string& folder) {
  std::ifstream in(beforePath, std::ios::binary);
  if (!in) {
    std::cerr << "qvstore: cannot read " << beforePath << "\n";
    return 1;
  }
  auto before = nlohmann::json::parse(in, nullptr, false);
  if (before.is_discarded() || !before.is_object()) {
    std::cerr << "qvstore: " << beforePath << ": not a dump (JSON object expected)\n";
    return 1;
  }
  const bool mapi = qvstore::isMapiDataFolder(folder);
  // A dump of the other kind would read as everything new and everything removed.
  const auto kind = before.find("kind");
  const bool mapiDump = kind != before.end() && *kind == "mapi";
  if (mapiDump != mapi) {
    const char* const names[] = {"a Notes data folder", "a MAPI data folder"};
    std::cerr << "qvstore: " << beforePath << " is a dump of " << names[mapiDump ? 1 : 0] << ", and "
              << folder << " is " << names[mapi ? 1 : 0] << "\n";
    return 1;
  }
  std::string json;
  std::string error;
  if (mapi) {
    if (int code = qvstore::dumpMapi(folder, &json)) return code;
  } else if (!notes::fixture::dumpDataFolder(folder, &json, &error)) {
    std::cerr << "qvstore: " << error << "\n";
    return 1;
  }
  const auto after = nlohmann::json::parse(json, nullptr, false);
  try {
    std::cout << (mapi ? qvstore::describeMapiChanges(before, after)
                       : qvstore::describeNotesChanges(before, after));
  } catch (const nlohmann::json::exception& e) {
    // An earlier dump edited by hand can hold a value of the wrong kind.
    std::cerr << "qvstore: " << beforePath << " does not compare: " << e.what() << "\n";
    return 1;
  }
  return std::cout.good() ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') return usageError("unknown option " + arg);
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
    return changes(args[1], args[2]);
  }
  return usageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    (void)std::fputs("qvstore: ", stderr);
    (void)std::fputs(e.what(), stderr);
    (void)std::fputs("\n", stderr);
  } catch (...) {
    (void)std::fputs("qvstore: unexpected failure\n", stderr);
  }
  return 1;
}
