// The connection manager: watches for the handheld emulator and tells the
// advised sinks when it appears and when it goes away.
#include "rapi/dccman.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "rapi/socket.h"
#include "rapi/wire.h"

namespace rapi {
namespace {

// How often a missing handheld is looked for again.
constexpr int kRetryMs = 50;

// A reference-counted connection manager. Advise and Unadvise edit the cookie-to-sink map. One
// watch thread, started by an Advise and joined once no sinks remain, owns the presence socket and
// calls notify.
class DccMan final : public IDccMan {
 public:
  // Non-blocking, so drainWake stops once the counter is empty. If eventfd fails, _wake is invalid
  // and every Advise answers E_FAIL.
  DccMan() : _wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~DccMan() { stopWatching(); }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDccMan) {
      AddRef();
      *object = static_cast<IDccMan*>(this);
      return win::S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++_references; }
  ULONG Release() override {
    ULONG left = --_references;
    // The destructor joins any running watch thread before the members go.
    if (left == 0) delete this;
    return left;
  }

  HRESULT Advise(IDccManSink* sink, DWORD* cookie) override {
    if (!sink || !cookie) return E_POINTER;
    if (!_wake.valid()) return win::E_FAIL;
    {
      std::lock_guard guard(_sinksMutex);
      *cookie = _nextCookie++;
      _sinks.emplace(*cookie, sink);
      // A fresh cookie has no announced mark, so the new sink counts as not yet told and the next
      // notify(true) reaches it.
      _announced.erase(*cookie);
    }
    sink->AddRef();
    startWatching();
    // While connected the watch thread polls with no timeout, so without this wake a new sink
    // would not hear OnLogActive until the handheld went away.
    poke();
    return win::S_OK;
  }

  HRESULT Unadvise(DWORD cookie) override {
    IDccManSink* sink = nullptr;
    {
      // Taking the dispatch lock waits for a notification in progress.
      std::lock_guard dispatch(_dispatchMutex);
      // Lock order is dispatch, then sinks, the same as in notify.
      std::lock_guard guard(_sinksMutex);
      auto it = _sinks.find(cookie);
      if (it == _sinks.end()) return win::E_INVALIDARG;
      sink = it->second;
      _sinks.erase(it);
      _announced.erase(cookie);
    }
    // The sink's reference is released outside both locks.
    sink->Release();
    bool none;
    {
      std::lock_guard guard(_sinksMutex);
      none = _sinks.empty();
    }
    // A later Advise starts a new thread, which attaches again and announces afresh.
    if (none) stopWatching();
    return win::S_OK;
  }

 private:
  void startWatching() {
    std::lock_guard guard(_threadMutex);
    if (_thread.joinable()) return;
    // Cleared before starting, so a thread started after an earlier stop does not exit at once.
    _stopping = false;
    _thread = std::thread([this] { watch(); });
  }

  void stopWatching() {
    std::lock_guard guard(_threadMutex);
    if (!_thread.joinable()) return;
    _stopping = true;
    poke();
    // _stopping is set before the poke so that the woken poll loop sees it and ends; only then is
    // the join safe.
    _thread.join();
  }

  void poke() {
    std::uint64_t one = 1;
    // Each poke adds one to the eventfd counter; a failed write is ignored.
    if (_wake.valid()) (void)!::write(_wake.fd(), &one, sizeof one);
  }

  void drainWake() {
    std::uint64_t value;
    // The first read empties the counter; the next fails with EAGAIN, which ends the loop.
    while (::read(_wake.fd(), &value, sizeof value) > 0) {
    }
  }

  // Tells every sink that has not heard it yet that the handheld is there,
  // or every sink that was told so that it has gone.
  void notify(bool connected) {
    std::lock_guard dispatch(_dispatchMutex);
    // The sinks are copied so that the callbacks run without _sinksMutex held.
    std::map<DWORD, IDccManSink*> targets;
    {
      std::lock_guard guard(_sinksMutex);
      for (auto& [cookie, sink] : _sinks) {
        bool told = _announced.count(cookie) != 0;
        // For example, when connected and not yet told, the sink is a target; when disconnected
        // and told, it is a target. The marks are updated for every sink either way.
        if (connected != told) targets.emplace(cookie, sink);
        if (connected)
          _announced.insert(cookie);
        else
          _announced.erase(cookie);
      }
    }
    for (auto& [cookie, sink] : targets) {
      if (connected)
        sink->OnLogActive();
      else
        sink->OnLogDisconnection();
    }
  }

  // Connects and greets on the connection-manager channel. The socket is kept only after a
  // HelloReply with a non-failing HRESULT; at any other step it is dropped and closed.
  std::optional<Socket> attach() {
    auto socket = connectUnix(handheldSocketPath());
    if (!socket) return std::nullopt;
    auto hello = wire::Writer(wire::MessageType::Hello)
                     .u8(static_cast<std::uint8_t>(wire::Channel::ConnectionManager))
                     .take();
    if (!sendFrame(socket->fd(), hello)) return std::nullopt;
    auto reply = receiveFrame(socket->fd());
    if (!reply) return std::nullopt;
    wire::Reader reader(*reply);
    if (reader.type() != wire::MessageType::HelloReply) return std::nullopt;
    auto result = reader.i32();
    if (!result || win::FAILED(*result)) return std::nullopt;
    return socket;
  }

  void watch() {
    Socket presence;
    while (!_stopping) {
      if (!presence.valid()) {
        if (std::optional<Socket> attached = attach()) presence = std::move(*attached);
      }
      if (presence.valid()) notify(true);  // also reaches sinks advised since
      // Without a presence connection its fd is -1. Poll ignores negative entries and leaves their
      // revents at zero.
      pollfd fds[2] = {{_wake.fd(), POLLIN, 0}, {presence.fd(), POLLIN, 0}};
      // Waits indefinitely while attached; otherwise it returns after kRetryMs to try attach
      // again.
      int rc = ::poll(fds, 2, presence.valid() ? -1 : kRetryMs);
      if (rc > 0 && (fds[0].revents & POLLIN)) drainWake();
      if (presence.valid() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        // The handheld sends nothing on this channel: any input is its end.
        presence.reset();
        notify(false);
      }
    }
  }

  std::atomic<ULONG> _references{1};
  Socket _wake;
  std::mutex _threadMutex;
  std::thread _thread;
  std::atomic<bool> _stopping{false};
  std::mutex _dispatchMutex;
  std::mutex _sinksMutex;
  std::map<DWORD, IDccManSink*> _sinks;
  std::set<DWORD> _announced;
  DWORD _nextCookie = 1;
};

}  // namespace

IUnknown* createDccMan() { return new (std::nothrow) DccMan(); }

}  // namespace rapi
