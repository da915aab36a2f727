#include "Server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <list>
#include <optional>
#include <vector>

#include "rapi/wire.h"
#include "win/codepage.h"

namespace qvhandheld {

namespace wire = rapi::wire;
using Clock = std::chrono::steady_clock;

struct Server::Client {
  rapi::Socket socket;
  Bytes inbox;
  std::optional<wire::Channel> channel;
  // A reply held back by the configured delay; later frames wait for it.
  std::optional<Bytes> pendingReply;
  Clock::time_point due{};
  bool closed = false;
};

namespace {

std::string narrow(const std::u16string& text) { return win::ToNarrow(text, win::CP_UTF8).value_or(""); }

// One line on standard output per request served, from the request log the
// device keeps: command, data length and outcome (never the data).
void reportRequest(const json& state) {
  const json& requests = state["requests"];
  if (!requests.is_array() || requests.empty()) return;
  const json& last = requests.back();
  std::string command = last.contains("command") ? std::to_string(last["command"].get<int>()) : "?";
  std::size_t length = last.value("length", last.value("packetLength", std::size_t{0}));
  std::printf("qvhandheld: request command %s, %zu data byte(s): %s\n", command.c_str(), length,
              last.value("outcome", std::string("?")).c_str());
  (void)std::fflush(stdout);
}

// The next whole frame in `inbox`, removed from it. nullopt when incomplete;
// `bad` is set for a frame over the size limit.
std::optional<Bytes> takeFrame(Bytes& inbox, bool& bad) {
  if (inbox.size() < 4) return std::nullopt;
  std::uint32_t size =
      inbox[0] | (inbox[1] << 8) | (inbox[2] << 16) | (static_cast<std::uint32_t>(inbox[3]) << 24);
  if (size > rapi::kMaxFrameBody) {
    bad = true;
    return std::nullopt;
  }
  if (inbox.size() < 4 + static_cast<std::size_t>(size)) return std::nullopt;
  Bytes body(inbox.begin() + 4, inbox.begin() + 4 + size);
  inbox.erase(inbox.begin(), inbox.begin() + 4 + size);
  return body;
}

}  // namespace

void Server::save() {
  if (_statePath.empty()) return;
  std::string error;
  if (!saveState(_statePath, _device.state(), error)) {
    (void)std::fprintf(stderr, "qvhandheld: %s\n", error.c_str());
    _saveFailed = true;
  }
}

bool Server::run(int controlFd) {
  std::list<Client> clients;
  save();

  // Handles one frame; false drops the client.
  auto handle = [&](Client& client, const Bytes& body) -> bool {
    wire::Reader reader(body);
    auto type = reader.type();
    if (!type) return false;
    if (!client.channel) {
      auto channel = reader.u8();
      if (*type != wire::MessageType::Hello || !channel || *channel > 1 || !reader.atEnd()) return false;
      client.channel = static_cast<wire::Channel>(*channel);
      client.pendingReply = wire::Writer(wire::MessageType::HelloReply).i32(0).take();
      client.due = Clock::now();
      return true;
    }
    if (*client.channel != wire::Channel::Session) return false;  // presence says nothing
    if (*type == wire::MessageType::Invoke) {
      auto dll = reader.text();
      auto function = reader.text();
      auto input = reader.bytes();
      if (!dll || !function || !input || !reader.atEnd()) return false;
      InvokeOutcome outcome = _device.invoke(narrow(*dll), narrow(*function), *input);
      reportRequest(_device.state());
      save();
      if (outcome.dropConnection) return false;
      client.pendingReply =
          wire::Writer(wire::MessageType::InvokeReply).i32(outcome.hresult).bytes(outcome.output).take();
      client.due = Clock::now() + std::chrono::milliseconds(_device.profile().replyDelayMs);
      return true;
    }
    if (*type == wire::MessageType::CreateProcess) {
      auto program = reader.text();
      auto commandLine = reader.text();
      if (!program || !commandLine || !reader.atEnd()) return false;
      std::int32_t result = _device.launch(narrow(*program), narrow(*commandLine));
      std::printf("qvhandheld: launch %s: %s\n", narrow(*program).c_str(),
                  result == 0 ? "started" : "refused");
      (void)std::fflush(stdout);
      save();
      client.pendingReply = wire::Writer(wire::MessageType::CreateProcessReply).i32(result).take();
      client.due = Clock::now();
      return true;
    }
    return false;
  };

  // Sends replies that are due and handles whatever frames are waiting.
  auto advance = [&](Client& client) {
    while (!client.closed) {
      if (client.pendingReply) {
        if (Clock::now() < client.due) return;
        if (!rapi::sendFrame(client.socket.fd(), *client.pendingReply)) client.closed = true;
        client.pendingReply.reset();
        continue;
      }
      bool bad = false;
      auto frame = takeFrame(client.inbox, bad);
      if (bad) client.closed = true;
      if (!frame) return;
      if (!handle(client, *frame)) client.closed = true;
    }
  };

  for (;;) {
    std::vector<pollfd> fds{{controlFd, POLLIN, 0}, {_listener.fd(), POLLIN, 0}};
    int timeoutMs = -1;
    auto now = Clock::now();
    for (auto& client : clients) {
      // A client with a reply held back is not read until the reply is out.
      fds.push_back({client.socket.fd(), static_cast<short>(client.pendingReply ? 0 : POLLIN), 0});
      if (client.pendingReply) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(client.due - now).count() + 1;
        if (wait < 0) wait = 0;
        if (timeoutMs < 0 || wait < timeoutMs) timeoutMs = static_cast<int>(std::min<long long>(wait, 60000));
      }
    }
    int rc = ::poll(fds.data(), fds.size(), timeoutMs);
    if (rc < 0 && errno != EINTR) break;
    if (rc > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      char command = 0;
      if (::read(controlFd, &command, 1) != 1 || command != kUnplug) break;
      for (auto& client : clients)
        if (client.channel == wire::Channel::ConnectionManager) client.closed = true;
      clients.remove_if([](const Client& c) { return c.closed; });
      continue;
    }
    if (rc > 0 && (fds[1].revents & POLLIN)) {
      int fd = ::accept4(_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        rapi::Socket socket(fd);
        if (rapi::peerIsSameUser(fd)) clients.push_back(Client{std::move(socket), {}, {}, {}, {}, false});
      }
    }
    std::size_t index = 2;
    for (auto& client : clients) {
      if (index >= fds.size()) break;
      short events = fds[index++].revents;
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        std::uint8_t buffer[65536];
        ssize_t n = ::recv(client.socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
          client.inbox.insert(client.inbox.end(), buffer, buffer + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
          client.closed = true;
      }
    }
    for (auto& client : clients) advance(client);
    clients.remove_if([](const Client& c) { return c.closed; });
  }
  clients.clear();
  save();
  return !_saveFailed;
}

}  // namespace qvhandheld
