// Serves the handheld socket: the connection manager's presence connections
// and RAPI sessions. Bytes on the control descriptor steer it: kUnplug drops
// the presence connections (the desktop sees a disconnection, then finds the
// handheld again), anything else or its end stops the server.
//
// No client can hold up another: sockets are non-blocking, a reply that does
// not fit the socket waits in the client's outbox (and the client's further
// requests wait behind it), frames and the bytes held for all clients are
// capped, and every connection the handheld drops gets a log line saying why.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>

#include "Device.h"
#include "Framing.h"
#include "StateStore.h"
#include "rapi/socket.h"
#include "rapi/wire.h"

namespace qvhandheld {

struct ServerLimits {
  std::size_t maxFrame = 8u << 20;      // one message; far above any request the desktop makes
  std::size_t maxBuffered = 64u << 20;  // the unread bytes of all clients together
  std::size_t maxClients = 64;
};

class Server {
 public:
  // `store` keeps the device's state: written whole at start and at the end,
  // and each request's changes before its reply goes out.
  Server(Device& device, rapi::Socket listener, StateStore& store, ServerLimits limits = {})
      : _device(device), _listener(std::move(listener)), _store(store), _limits(limits) {}

  static constexpr char kUnplug = 'u';

  // Runs until told to stop; false when the state could not be saved.
  bool run(int controlFd);

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    Client(rapi::Socket s, std::size_t maxFrame, unsigned n)
        : socket(std::move(s)), frames(maxFrame), number(n) {}

    rapi::Socket socket;
    FrameReader frames;
    unsigned number;
    std::optional<rapi::wire::Channel> channel;
    // A reply held back by the configured delay; later frames wait for it.
    std::optional<Bytes> pendingReply;
    Clock::time_point due{};
    // A reply being written, and how much of it the socket took.
    Bytes outbox;
    std::size_t sent = 0;
    bool closed = false;

    [[nodiscard]] bool reading() const { return !closed && !pendingReply && outbox.empty(); }
  };

  // Puts the changes of the request just served on disk; false when they
  // could not be kept (the device has then taken them back).
  bool keep();
  void failed(const std::string& error);
  void drop(Client& client, const std::string& reason);
  void handle(Client& client, const Bytes& body);
  void advance(Client& client);
  void flush(Client& client);
  void receive(Client& client, std::size_t bufferedByAll);
  void accept();

  Device& _device;
  rapi::Socket _listener;
  StateStore& _store;
  ServerLimits _limits;
  std::list<Client> _clients;
  bool _saveFailed = false;
  std::uint32_t _sessionsRefused = 0;
  unsigned _connections = 0;
  // Accepting is paused after the descriptors ran out, instead of spinning.
  long long _acceptPausedUntilMs = 0;
  bool _acceptFailureLogged = false;
};

}  // namespace qvhandheld
