// Programs run by a test as an unprivileged user who sees a folder of the
// test's as /tmp (a mount namespace of the child's own): what other users
// leave in /tmp can be staged without touching the real one. Or, all in one
// namespace, a /tmp of its own that takes no new files (read-only, or out of
// inodes). Needs root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "win/testing/temp_folder.h"

namespace win::testing {

class PrivateTmp {
 public:
  static constexpr uid_t kUser = 65534;      // runs the programs
  static constexpr uid_t kOtherUser = 4242;  // made what is in the way

  // Why the programs cannot run so here (not root, no mount namespaces), or empty.
  static std::string unavailable();

  PrivateTmp();
  // /tmp as a small file system of its own, shared by every program this
  // starts, holding, made before it filled up: `bound` folders of the test's
  // (kUser's own, seen under the same names, on the test's disk: `path()/name`)
  // and `made` folders of kUser's own on it. Then it is made read-only, or it
  // takes `spareInodes` more files (0: none at all).
  struct Full {
    bool readOnly = false;
    unsigned spareInodes = 0;
    std::vector<std::string> bound;
    std::vector<std::string> made;
  };
  explicit PrivateTmp(const Full& full);
  PrivateTmp(const PrivateTmp&) = delete;
  PrivateTmp& operator=(const PrivateTmp&) = delete;
  ~PrivateTmp();
  // The folder the programs see as /tmp (mode 1777, as /tmp is).
  [[nodiscard]] const std::filesystem::path& path() const { return _folder.path(); }
  // Makes `name` in the stand-in: a folder or a symbolic link to `/tmp/<target>`, owned by `owner`.
  void plantFolder(const std::string& name, uid_t owner) const;
  void plantLink(const std::string& name, const std::string& target, uid_t owner) const;
  // A folder of kUser's own in the stand-in (mode 0700); returns its path as the programs see it.
  std::string ownFolder(const std::string& name) const;

  class Child {
   public:
    Child() = default;
    Child(pid_t pid, int input, int output) : _pid(pid), _input(input), _output(output) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) = delete;
    ~Child();
    // Reads its output until `text` shows; false when it ended first, or
    // when `text` is taken as lost (qvtest::kLostEventLimit).
    bool readUntil(const std::string& text);
    // Closes its standard input, reads the rest of its output and waits for it: its exit status (-1 on a
    // signal). A program whose output has not ended within qvtest::kLostEventLimit is killed, and its
    // output says so.
    int finish();
    [[nodiscard]] const std::string& output() const { return _text; }
    [[nodiscard]] pid_t pid() const { return _pid; }

   private:
    // False at the end of its output, or at `deadline` with nothing more.
    bool readMore(std::chrono::steady_clock::time_point deadline);
    pid_t _pid = -1;
    int _input = -1;
    int _output = -1;
    std::string _text;
  };

  // Starts `program` (a path as the programs see it) as kUser in `folder`, with
  // exactly `environment`; standard input and output (with errors) go to the test.
  [[nodiscard]] Child start(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& folder) const;

 private:
  TempFolder _folder{"qv-private-tmp"};
  // With a /tmp of its own: the process that holds its namespace until the
  // test lets go (the end of `_hold`), and that namespace, which programs join.
  pid_t _holder = -1;
  int _hold = -1;
  int _namespace = -1;
};

}  // namespace win::testing
