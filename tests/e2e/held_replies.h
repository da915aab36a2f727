// Between QVConfig and qvhandheld: a socket of the test's own that passes
// every byte on, but holds back each answer to a request (an invoke's reply)
// until the test lets it through. While an answer is held the handheld has
// taken and kept the request and the program still waits for the answer, so
// a test can act at that moment (pull the handheld out, fill its disk, lock a
// store, interrupt the program) however slowly the machine runs any of them:
// the handheld's own reply delay gave a test only so much real time.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qve2e {

class HeldReplies {
 public:
  // Listens on `ownSocket`; each connection to it is joined to a connection
  // of its own to `handheldSocket`.
  HeldReplies(std::string handheldSocket, const std::filesystem::path& ownSocket);
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;
  ~HeldReplies();

  [[nodiscard]] const std::string& socketPath() const { return _socketPath; }
  // Whether an answer waits to be let through.
  [[nodiscard]] bool holding() const;
  // Lets the answers held now through (and what the handheld sent after them).
  void release();
  // From now on every answer passes at once, the held ones first.
  void passAll();

 private:
  struct Link;
  void run();
  void accept();
  // Sends what a link may send to the program now. Called with _lock held.
  void flush(Link& link);

  std::string _handheldSocket;
  std::string _socketPath;
  int _listener = -1;
  int _wake[2] = {-1, -1};
  mutable std::mutex _lock;
  std::vector<std::unique_ptr<Link>> _links;  // guarded by _lock
  bool _passAll = false;                      // guarded by _lock
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

}  // namespace qve2e
