// The data folder a load writes into, put back as it was when the load is
// refused: a fixture's mistake may show only once writing has begun (a value
// the stores refuse, an ID file's password record that is not one), and a
// half-made data folder would pass for a whole one.
//
// The folder is checked and then held open, so that whatever its name comes
// to lead to meanwhile (another folder, a link to one), the load writes into
// the folder it checked. The load writes into a private folder of its own
// made inside it (marked as a load's, so that one left by a load that was
// stopped is told from a user's file of that name); only once the load is
// whole is each of its files and folders moved into place, where nothing of that name is: another program's
// file (a second load into the same folder) is never written over, and never
// removed when the load is refused. A load holds a lock on the folder from
// its check to its end, so that a second load is refused as one that would
// meet a running load, never told that the running one was stopped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "win/fd.h"

namespace qvstore {

class LoadTarget {
 public:
  // The folder as the system opens it: the part that is there with its
  // links and ".." followed, then the missing rest. Nullopt, with the reason,
  // when it is there and not an empty folder, when another load holds it, or
  // when a ".." follows a folder that is not there (nothing can be opened
  // through it). `folder` names it in the reason as the user gave it. The
  // folder that is there (the target, or the last one on the way to it) is
  // held open from this check on, the target locked.
  static std::optional<LoadTarget> resolve(const std::string& folder, std::string* why);

  // Absolute, with no link, "." or ".." in it, as it was resolved: the name
  // messages give the load's files.
  [[nodiscard]] const std::filesystem::path& path() const { return _path; }

  // Makes the missing folders on the way, the target included, then the
  // private folder the load writes into; each folder made here private to
  // the user (0700). One that appeared meanwhile (a second load made it) is
  // taken as it is and never removed; a target found missing is then
  // checked and locked as resolve() checks one that is there. Empty, or why
  // not.
  [[nodiscard]] std::string create();

  // The folder the load writes into, inside its private folder, as a path
  // that leads to it through the folder held open ("/proc/self/fd/N"),
  // never through the target's name.
  [[nodiscard]] std::string workFolder() const;

  // Moves what the load wrote into the target: each file and folder only
  // where nothing of that name is, and only while the target's name still
  // leads to the folder that was checked. Empty, or why not (then undo()).
  [[nodiscard]] std::string place();

  // Removes the load's private folder, once what it wrote is in place and
  // the load is whole. Empty, or what could not be removed (the load stands).
  [[nodiscard]] std::string removeWorkFolder();

  // Removes what this load made and nothing else: its files and folders
  // (each only while it is still the one the load made; a folder only once
  // it is empty: what another program put there stays), its private folder
  // and the folders create() made. Empty, or what could not be removed.
  [[nodiscard]] std::string undo();

  // A file or folder the load made, and what it holds.
  struct Made {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    bool folder = false;
    std::vector<Made> inside;
  };

 private:
  // A folder held open: the one named `name` in the folder before it in
  // `_held`, with the identity it had when it was opened.
  struct Held {
    win::UniqueFd fd;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    bool madeHere = false;  // by this load: undo() removes it
  };

  [[nodiscard]] std::string sameFolderStill() const;

  std::string _given;
  std::filesystem::path _path;
  // Folders the load needs that are not there yet, outermost first.
  std::vector<std::string> _missing;
  // The folder that was there, then each folder create() made; the last is
  // the target once create() has run.
  std::vector<Held> _held;
  Held _work;                 // the load's private folder inside the target
  Held _data;                 // the folder in it that the load writes into
  std::vector<Made> _placed;  // moved into the target
};

}  // namespace qvstore
