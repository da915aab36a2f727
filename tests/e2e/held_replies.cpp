/*
 * Relays each connection accepted on the test's own socket to a new connection to the handheld's
 * socket. The program's bytes pass straight on, while the handheld's stream is cut into
 * length-prefixed frames that wait in order on their link until they are allowed through. One
 * relay thread, started by the constructor, polls the listener, a wake pipe and both ends of every
 * link. It shares the link list and the pass-all flag with the test thread under one mutex.
 * release and passAll mark frames and flush them, then write to the wake pipe so the relay
 * rebuilds its poll set. The destructor joins the thread before it closes any socket.
 */
#include "held_replies.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qve2e {

namespace {

// An invoke's reply opens with this type byte (platform/rapi's wire.h).
constexpr std::uint8_t kInvokeReply = 0x82;

// Close-on-exec keeps these sockets out of any program the test later execs.
int unixSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool addressOf(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating null, so a path as long as sun_path is refused; with a
  // 108-byte sun_path, 107 characters fit and 108 do not.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a peer that has closed into a failed send rather than a SIGPIPE that
    // would end the whole test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    // Only an interrupted send is retried; any other error, or a send of zero bytes, reports
    // failure, and the callers then close the link.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A partial send advances past what went out, so true means every byte was written.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// One program connection paired with its own handheld connection. accept builds it completely
// before publishing it, and from then on it is touched only under _lock.
struct HeldReplies::Link {
  struct Frame {
    std::vector<std::uint8_t> bytes;  // the length and the body
    // Frames go only from the front while this is set, so one held frame also keeps back every
    // frame behind it.
    bool mayGo = false;
  };
  int program = -1;
  int handheld = -1;
  std::vector<std::uint8_t> inbox;  // bytes from the handheld short of a whole frame
  std::deque<Frame> waiting;        // whole frames not yet sent to the program, in order
  // Set once a read from the handheld gives end-of-file or an error; the handheld is no longer
  // polled, and flush closes the link once the waiting frames are gone.
  bool handheldEnded = false;
  bool closed = false;

  // The fds are reset to -1 so that a second call closes nothing twice; closed makes run drop the
  // link on its next pass.
  void close() {
    if (program >= 0) ::close(program);
    if (handheld >= 0) ::close(handheld);
    program = handheld = -1;
    closed = true;
  }
};

HeldReplies::HeldReplies(std::string handheldSocket, const std::filesystem::path& ownSocket)
    : _handheldSocket(std::move(handheldSocket)), _socketPath(ownSocket.string()) {
  sockaddr_un address{};
  _listener = unixSocket();
  // If any setup step fails, the test is marked failed and no thread starts; the destructor then
  // closes only what was opened.
  if (_listener < 0 || !addressOf(_socketPath, address) ||
      ::bind(_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(_listener, 8) != 0 || ::pipe2(_wake, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot listen on " << _socketPath << ": " << std::strerror(errno);
    return;
  }
  // The thread starts last because run polls both the listener and the wake pipe from its first
  // pass.
  _thread = std::thread([this] { run(); });
}

HeldReplies::~HeldReplies() {
  // _stop is set before the wake byte, so the thread, woken from its endless poll, sees the flag
  // at the top of its loop and exits.
  _stop = true;
  if (_wake[1] >= 0) (void)::write(_wake[1], "x", 1);
  if (_thread.joinable()) _thread.join();
  // Links are closed only after the join, so no relay pass can still be using them.
  for (auto& link : _links) link->close();
  for (int fd : {_listener, _wake[0], _wake[1]})
    if (fd >= 0) ::close(fd);
  (void)::unlink(_socketPath.c_str());
}

// Frames already allowed but not yet sent do not count as held.
bool HeldReplies::holding() const {
  std::lock_guard guard(_lock);
  for (const auto& link : _links)
    for (const Link::Frame& frame : link->waiting)
      if (!frame.mayGo) return true;
  return false;
}

void HeldReplies::release() {
  {
    std::lock_guard guard(_lock);
    for (auto& link : _links) {
      // Only the frames waiting now are marked; frames that arrive later are judged as they
      // arrive, so a later reply is held again unless passAll was called.
      for (Link::Frame& frame : link->waiting) frame.mayGo = true;
      flush(*link);
    }
  }
  // A link closed here leaves the relay's wait, which polls it no longer.
  if (_wake[1] >= 0) (void)::write(_wake[1], "x", 1);
}

void HeldReplies::passAll() {
  {
    std::lock_guard guard(_lock);
    // Set under the lock so that the relay's next decision about a frame sees it.
    _passAll = true;
  }
  release();
}

void HeldReplies::flush(Link& link) {
  // A failed send closes the link; the frame is still dropped, and the closed check ends the loop.
  while (!link.closed && !link.waiting.empty() && link.waiting.front().mayGo) {
    const auto& bytes = link.waiting.front().bytes;
    if (!sendAll(link.program, bytes.data(), bytes.size())) link.close();
    if (!link.waiting.empty()) link.waiting.pop_front();
  }
  // The handheld's end reaches the program after everything it sent before it.
  if (!link.closed && link.waiting.empty() && link.handheldEnded) link.close();
}

// Runs only on the relay thread. The lock is taken only to publish a link whose two ends are both
// open.
void HeldReplies::accept() {
  const int program = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (program < 0) return;
  auto link = std::make_unique<Link>();
  link->program = program;
  link->handheld = unixSocket();
  sockaddr_un address{};
  if (link->handheld < 0 || !addressOf(_handheldSocket, address) ||
      ::connect(link->handheld, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    link->close();  // the program sees a handheld that is not there
    return;
  }
  std::lock_guard guard(_lock);
  _links.push_back(std::move(link));
}

void HeldReplies::run() {
  // One buffer serves both directions; bytes from the handheld are copied into the inbox before
  // the next read overwrites it.
  std::uint8_t buffer[65536];
  while (!_stop) {
    // The poll set is rebuilt on every pass, with the listener always at index 0 and the wake pipe
    // at index 1.
    std::vector<pollfd> fds{{_listener, POLLIN, 0}, {_wake[0], POLLIN, 0}};
    std::vector<Link*> polled;
    {
      std::lock_guard guard(_lock);
      // Closed links are erased only here, on this thread, so the pointers in polled stay valid
      // through the pass that follows.
      std::erase_if(_links, [](const auto& link) { return link->closed; });
      for (auto& link : _links) {
        fds.push_back({link->program, POLLIN, 0});
        // poll ignores a negative fd, so an ended handheld stops waking the loop while its link
        // still drains its waiting frames.
        fds.push_back({link->handheldEnded ? -1 : link->handheld, POLLIN, 0});
        polled.push_back(link.get());
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Draining the wake bytes keeps the pipe from staying readable and making poll spin.
    if ((fds[1].revents & POLLIN) != 0) (void)::read(_wake[0], buffer, sizeof buffer);
    if ((fds[0].revents & POLLIN) != 0) accept();
    // The lock stays held through all link work, so release cannot mark frames halfway through a
    // frame decision.
    std::lock_guard guard(_lock);
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Link& link = *polled[i];
      if (link.closed) continue;
      // Link i uses entries 2+2i for the program and 3+2i for the handheld; the second link (i =
      // 1) uses entries 4 and 5. Any event, including a hang-up, leads to a read, and the read
      // reports the end.
      if (fds[2 + 2 * i].revents != 0) {
        // The program's bytes go on as they come; its end ends the link.
        const ssize_t n = ::read(link.program, buffer, sizeof buffer);
        if (n <= 0 || !sendAll(link.handheld, buffer, static_cast<std::size_t>(n))) {
          link.close();
          continue;
        }
      }
      if (fds[3 + 2 * i].revents != 0) {
        const ssize_t n = ::read(link.handheld, buffer, sizeof buffer);
        if (n <= 0) {
          link.handheldEnded = true;
        } else {
          link.inbox.insert(link.inbox.end(), buffer, buffer + n);
          for (;;) {
            if (link.inbox.size() < 4) break;
            // Little-endian body length: the bytes 05 00 00 00 announce a five-byte body, so the
            // whole frame is 9 bytes.
            const std::size_t body = link.inbox[0] | (link.inbox[1] << 8) | (link.inbox[2] << 16) |
                                     (static_cast<std::size_t>(link.inbox[3]) << 24);
            // A partial frame stays in the inbox until more bytes arrive.
            if (link.inbox.size() < 4 + body) break;
            Link::Frame frame;
            frame.bytes.assign(link.inbox.begin(),
                               link.inbox.begin() + static_cast<std::ptrdiff_t>(4 + body));
            link.inbox.erase(link.inbox.begin(), link.inbox.begin() + static_cast<std::ptrdiff_t>(4 + body));
            // An empty body has no type byte to test and is never held; only a reply to an invoke
            // waits, unless passAll was called.
            frame.mayGo = _passAll || body == 0 || frame.bytes[4] != kInvokeReply;
            link.waiting.push_back(std::move(frame));
          }
        }
      }
      // Flushing on every pass also closes a link whose handheld ended with nothing left waiting.
      flush(link);
    }
  }
}

}  // namespace qve2e
