// The data folder a load writes into, put back as it was when the load is
// refused: a fixture's mistake may show only once writing has begun (a value
// the stores refuse, an ID file's password record that is not one), and a
// half-made data folder would pass for a whole one.
//
// The folder is checked and then held open, with the folder it is in, so
// that whatever its name comes to lead to meanwhile (another folder, a link
// to one), the load never writes into anything else. The load builds the
// whole store in a private folder of its own beside the target (marked as a
// load's and as meant for that target, so that one left by a load that was
// stopped is told from a user's file of such a name), then makes it appear
// in one step: the store's folder and the empty target swap places, so at
// any stop (a signal, a power loss) the target holds no store or a whole
// one. What a load that was stopped left beside its target is removed by
// the next load into it. A load holds a lock on the target from its check
// to its end, and one on its private folder, so that a second load is
// refused as one that would meet a running load, never told that the
// running one was stopped, and never removes a running load's folder.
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

  // Makes the missing folders on the way, the target included, removes
  // what loads into the target that were stopped left beside it (and empty
  // folders of a load's naming that no load holds), then makes the private
  // folder the load writes into, made again should a load beside this one
  // remove it before it is held; each folder made here private to the user
  // (0700). One that appeared meanwhile (a second load made it)
  // is taken as it is and never removed; a target found missing is then
  // checked and locked as resolve() checks one that is there. Empty, or why
  // not.
  [[nodiscard]] std::string create();

  // The folder the load writes into, inside its private folder, as a path
  // that leads to it through the folder held open ("/proc/self/fd/N"),
  // never through the target's name; where no /proc is mounted, its path
  // beside the target.
  [[nodiscard]] std::string workFolder() const;

  // Puts what the load wrote in place of the empty target in one step, only
  // while its path (as resolved) still leads to the folder that was checked
  // and that folder is still empty (else the two are swapped back). Empty,
  // or why not (then undo(): the target is as it was).
  [[nodiscard]] std::string place();

  // Removes the load's private folder, which holds the emptied folder the
  // store took the place of, once the load is in place. Empty, or what could
  // not be removed (the load stands; the next load into the target removes
  // it).
  [[nodiscard]] std::string removeWorkFolder();

  // Before place(), removes what this load made and nothing else: its
  // private folder with what it wrote, and the folders create() made (each
  // only while it is still the one the load made, and only once it is
  // empty: what another program put there stays). Empty, or what could not
  // be removed.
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
  [[nodiscard]] std::string removeLeftovers() const;
  [[nodiscard]] const Held& target() const { return _held.back(); }
  [[nodiscard]] const Held& targetParent() const { return _held[_held.size() - 2]; }
  [[nodiscard]] std::filesystem::path workPath() const { return _path.parent_path() / _work.name; }

  std::string _given;
  std::filesystem::path _path;
  // Folders the load needs that are not there yet, outermost first.
  std::vector<std::string> _missing;
  // The folders that were there (the target and the folder it is in, or the
  // last folder on the way to a new target), then each folder create() made;
  // the last is the target, the one before it its parent, once create() has run.
  std::vector<Held> _held;
  Held _work;                 // the load's private folder, beside the target
  Held _data;                 // the folder in it that the load writes into and puts in place
  mode_t _targetMode = 0700;  // the permissions the store's folder takes over
  bool _placed = false;
};

}  // namespace qvstore
