#include "Server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
#include <vector>

#include "Framing.h"
#include "StopPoint.h"
#include "rapi/wire.h"
#include "win/visible_text.h"

namespace qvhandheld {

namespace wire = rapi::wire;

namespace {

constexpr std::size_t kReceiveChunk = 64u << 10;
constexpr long long kAcceptPauseMs = 100;
// What a refused remote session start answers (E_FAIL).
constexpr std::int32_t kSessionRefused = static_cast<std::int32_t>(0x80004005u);

long long nowMs() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// A line on standard output; what the desktop sent (a module or program name
// in an outcome) shows with its control characters as escapes.
void logLine(const std::string& text) {
  std::printf("qvhandheld: %s\n", win::VisibleText(text).c_str());
  (void)std::fflush(stdout);
}

// The line on standard output for the request just served, from the request
// log the device keeps: command, data length and outcome (never the data).
std::string requestLine(const json& state) {
  const json& requests = state["requests"];
  if (!requests.is_array() || requests.empty()) return {};
  const json& last = requests.back();
  std::string command = last.contains("command") ? std::to_string(last["command"].get<int>()) : "?";
  std::size_t length = last.value("length", last.value("packetLength", std::size_t{0}));
  return "request command " + command + ", " + std::to_string(length) +
         " data byte(s): " + last.value("outcome", std::string("?"));
}

// Whether the request just served was a calendar block marked last.
bool lastCalendarBlock(const json& state) {
  const json& requests = state["requests"];
  if (!requests.is_array() || requests.empty()) return false;
  const auto bulkLoad = state.find("bulkLoad");
  return requests.back().value("command", 0) == 3 && bulkLoad != state.end() &&
         bulkLoad->value("lastBlockSeen", false);
}

// A message as a frame: its length (32 bits, little-endian), then the message.
Bytes framed(const Bytes& body) {
  Bytes out(4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(body.size() >> (8 * i));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

void Server::failed(const std::string& error) {
  (void)std::fprintf(stderr, "qvhandheld: %s\n", error.c_str());
  _saveFailed = true;
}

bool Server::keep() {
  std::string error;
  const bool kept = _store.record(_device.takeChanges(), _device.state(), error);
  if (!error.empty()) failed(error);
  // What is not on disk did not happen: the device takes it back, so that
  // what it shows and does next agrees with what a restart would find.
  if (!kept) _device.revertTaken();
  return kept;
}

void Server::drop(Client& client, const std::string& reason) {
  if (client.closed) return;
  client.closed = true;
  logLine("connection " + std::to_string(client.number) + " dropped: " + reason);
}

void Server::handle(Client& client, const Bytes& body) {
  ClientMessage message = readClientMessage(body, client.channel.has_value());
  if (auto* reason = std::get_if<std::string>(&message)) return drop(client, *reason);
  if (auto* hello = std::get_if<HelloMessage>(&message)) {
    client.channel = static_cast<wire::Channel>(hello->channel);
    std::int32_t result = 0;
    if (*client.channel == wire::Channel::Session && _sessionsRefused < _device.profile().refuseSessions) {
      ++_sessionsRefused;
      result = kSessionRefused;
      logLine("connection " + std::to_string(client.number) + ": remote session refused (faults)");
    }
    client.pendingReply = wire::Writer(wire::MessageType::HelloReply).i32(result).take();
    client.due = Clock::now();
    return;
  }
  if (*client.channel != wire::Channel::Session)
    return drop(client, "a message on the connection manager's channel");
  if (auto* invoke = std::get_if<InvokeMessage>(&message)) {
    InvokeOutcome outcome = _device.invoke(invoke->dll, invoke->function, invoke->input);
    const std::string line = requestLine(_device.state());
    const bool kept = keep();
    if (!line.empty()) logLine(kept ? line : line + "; not kept, answered as failed");
    if (kept && lastCalendarBlock(_device.state())) stopPoint("last-block-kept");
    if (outcome.dropConnection) return drop(client, "an injected reset");
    // A request the handheld could not keep is failed: the desktop tries it again.
    if (!kept) outcome = refusal(kNotKept, "the handheld could not keep the request on disk");
    client.pendingReply =
        wire::Writer(wire::MessageType::InvokeReply).i32(outcome.hresult).bytes(outcome.output).take();
    client.due = Clock::now() + std::chrono::milliseconds(_device.profile().replyDelayMs);
    return;
  }
  const auto& launch = std::get<CreateProcessMessage>(message);
  std::int32_t result = _device.launch(launch.program, launch.commandLine);
  const bool kept = keep();
  if (!kept) result = kNotKept;
  logLine("launch " + launch.program + ": " +
          (!kept         ? "not kept, answered as failed"
           : result == 0 ? "started"
                         : "refused"));
  client.pendingReply = wire::Writer(wire::MessageType::CreateProcessReply).i32(result).take();
  client.due = Clock::now();
}

void Server::flush(Client& client) {
  while (client.sent < client.outbox.size()) {
    ssize_t n = ::send(client.socket.fd(), client.outbox.data() + client.sent,
                       client.outbox.size() - client.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      client.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the rest when the socket has room
    return drop(client, std::string("its reply could not be sent: ") + std::strerror(errno));
  }
  client.outbox.clear();
  client.sent = 0;
}

// Sends what is due and handles the frames that are waiting, one at a time:
// a client's next request is read only once its last reply is out.
void Server::advance(Client& client) {
  while (!client.closed) {
    if (!client.outbox.empty()) {
      flush(client);
      if (!client.outbox.empty()) return;
      continue;
    }
    if (client.pendingReply) {
      if (Clock::now() < client.due) return;
      client.outbox = framed(*client.pendingReply);
      client.pendingReply.reset();
      continue;
    }
    Bytes body;
    switch (client.frames.next(body)) {
      case FrameReader::Status::NeedMore:
        return;
      case FrameReader::Status::TooLong:
        return drop(client, "a frame of " + std::to_string(client.frames.announced()) +
                                " bytes is over the limit of " + std::to_string(_limits.maxFrame));
      case FrameReader::Status::Frame:
        handle(client, body);
        break;
    }
  }
}

void Server::receive(Client& client, std::size_t bufferedByAll) {
  std::uint8_t buffer[kReceiveChunk];
  ssize_t n = ::recv(client.socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    if (bufferedByAll + static_cast<std::size_t>(n) > _limits.maxBuffered)
      return drop(client,
                  "the unread bytes of all connections would pass " + std::to_string(_limits.maxBuffered));
    client.frames.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0) {
    client.closed = true;  // the client hung up: nothing to say
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    drop(client, std::string("reading failed: ") + std::strerror(errno));
  }
}

void Server::accept() {
  int fd = ::accept4(_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The connection stays queued: try again later rather than spin.
      _acceptPausedUntilMs = nowMs() + kAcceptPauseMs;
      if (!_acceptFailureLogged)
        logLine(std::string("cannot take a connection: ") + std::strerror(errno) + "; trying again shortly");
      _acceptFailureLogged = true;
    }
    return;
  }
  _acceptFailureLogged = false;
  rapi::Socket socket(fd);
  unsigned number = ++_connections;
  if (!rapi::peerIsSameUser(fd)) {
    logLine("connection " + std::to_string(number) + " refused: its peer runs as another user");
    return;
  }
  if (_clients.size() >= _limits.maxClients) {
    logLine("connection " + std::to_string(number) + " refused: " + std::to_string(_clients.size()) +
            " connections are open already");
    return;
  }
  _clients.emplace_back(std::move(socket), _limits.maxFrame, number);
}

bool Server::run(int controlFd) {
  // Whatever changed before serving (the profile's PIN and model) is in the
  // state written whole.
  (void)_device.takeChanges();
  if (std::string error; !_store.start(_device.state(), error)) failed(error);
  for (;;) {
    const long long now = nowMs();
    const bool accepting = now >= _acceptPausedUntilMs;
    std::vector<pollfd> fds{{controlFd, POLLIN, 0}, {accepting ? _listener.fd() : -1, POLLIN, 0}};
    int timeoutMs = accepting ? -1 : static_cast<int>(_acceptPausedUntilMs - now);
    const auto clock = std::chrono::steady_clock::now();
    for (auto& client : _clients) {
      short events = 0;
      if (client.reading()) events = POLLIN;
      if (!client.outbox.empty()) events = POLLOUT;
      fds.push_back({client.socket.fd(), events, 0});
      if (client.pendingReply) {
        long long wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(client.due - clock).count() + 1;
        wait = std::clamp(wait, 0LL, 60000LL);
        if (timeoutMs < 0 || wait < timeoutMs) timeoutMs = static_cast<int>(wait);
      }
    }
    int rc = ::poll(fds.data(), fds.size(), timeoutMs);
    if (rc < 0 && errno != EINTR) break;
    if (rc > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      char command = 0;
      if (::read(controlFd, &command, 1) != 1 || command != kUnplug) break;
      for (auto& client : _clients)
        if (client.channel == wire::Channel::ConnectionManager) client.closed = true;
      _clients.remove_if([](const Client& c) { return c.closed; });
      stopPoint("pulled-out");
      continue;
    }
    // Clients accepted now are polled from the next turn on.
    std::size_t polled = _clients.size();
    if (rc > 0 && (fds[1].revents & POLLIN)) accept();

    std::size_t bufferedByAll = 0;
    for (const auto& client : _clients) bufferedByAll += client.frames.buffered();
    std::size_t index = 2;
    for (auto it = _clients.begin(); index < 2 + polled; ++it, ++index) {
      const short revents = fds[index].revents;
      if ((revents & (POLLIN | POLLHUP | POLLERR)) && it->reading()) {
        std::size_t before = it->frames.buffered();
        receive(*it, bufferedByAll);
        bufferedByAll += it->frames.buffered() - before;
      } else if ((revents & (POLLHUP | POLLERR)) && it->pendingReply) {
        it->closed = true;  // gone while its reply was held back: nothing to wait for
      }
    }
    for (auto& client : _clients) advance(client);
    _clients.remove_if([](const Client& c) { return c.closed; });
  }
  _clients.clear();
  if (std::string error; !_store.compact(_device.state(), error)) failed(error);
  return !_saveFailed;
}

}  // namespace qvhandheld
