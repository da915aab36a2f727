// QVLink.dll loaded with dlopen and driven through its table against a real
// qvhandheld. The link runs on a manual clock: its 5-second wait for the
// handheld program and its 1-second idle period never take real time.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "CapturedLog.h"
#include "HandheldProcess.h"
#include "qvlink/LinkCallTable.h"
#include "qvtest/event_limit.h"
#include "win/clock.h"
#include "win/testing/temp_folder.h"

namespace qvlink {
namespace {

using qvhandheld::testing::HandheldProcess;
using Bytes = std::vector<unsigned char>;

// Base of the status the tests record for a request the link did not queue.
constexpr int kNotQueued = -1000;
using nlohmann::json;

constexpr const char* kOpen = "q5vn2kxm8tzyw0hj4rb";
constexpr const char* kDefault = "x4k2mqzt7hwvn0bp5rjc3y";
using qvtest::kLostEventLimit;

// Everything the link calls back with, in order.
class Recorder {
 public:
  struct Reply {
    int status;
    Bytes bytes;
  };

  static int onSignal(void* context, unsigned char connected) {
    auto* self = static_cast<Recorder*>(context);
    std::lock_guard lock(self->_mutex);
    self->_signals.push_back(connected);
    self->_changed.notify_all();
    return 0;
  }
  static int onReply(void* context, int status, const unsigned char* reply, int length) {
    auto* self = static_cast<Recorder*>(context);
    std::lock_guard lock(self->_mutex);
    self->_replies.push_back({status, Bytes(reply, reply + length)});
    self->_changed.notify_all();
    return 0;
  }

  bool waitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, kLostEventLimit, done);
  }
  // Waits for reply number `index` (from 0).
  std::optional<Reply> reply(std::size_t index) {
    if (!waitUntil([&] { return _replies.size() > index; })) return std::nullopt;
    std::lock_guard lock(_mutex);
    return _replies[index];
  }
  // Waits until the latest report says `connected`.
  bool waitForSignal(unsigned char connected) {
    return waitUntil([&] { return !_signals.empty() && _signals.back() == connected; });
  }
  // Waits until, after the first `seen` reports, a 0 was followed by a 1.
  bool waitForReconnection(std::size_t seen) {
    return waitUntil([&] {
      auto gone = std::find(_signals.begin() + static_cast<long>(seen), _signals.end(), 0);
      return gone != _signals.end() && std::find(gone, _signals.end(), 1) != _signals.end();
    });
  }
  bool waitForSignals(std::size_t count) {
    return waitUntil([&] { return _signals.size() >= count; });
  }
  std::vector<unsigned char> signals() {
    std::lock_guard lock(_mutex);
    return _signals;
  }
  std::size_t signalCount() {
    std::lock_guard lock(_mutex);
    return _signals.size();
  }
  std::size_t replyCount() {
    std::lock_guard lock(_mutex);
    return _replies.size();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<unsigned char> _signals;
  std::vector<Reply> _replies;
};

class LinkE2E : public ::testing::Test {
 protected:
  explicit LinkE2E(const json& profile = json::object()) : _handheld(profile) {}

  static void SetUpTestSuite() {
    // The logging library reads its settings when it is loaded: keep it off
    // and away from the user's own registry.
    static const win::testing::TempFolder registry("qvlink-registry");
    const std::string folder = registry.str();
    std::ofstream(folder + "/HKCU.reg") << "Windows Registry Editor Version 5.00\n\n"
                                           "[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n"
                                           "\"LoggingLevel\"=dword:00000000\n";
    ::setenv("QV_REGISTRY_DIR", folder.c_str(), 1);
  }

  void SetUp() override {
    _clock->setAutoAdvance(true);
    ::setenv("QV_HANDHELD_SOCKET", _handheld.socketPath().c_str(), 1);
    ASSERT_TRUE(_handheld.start()) << _handheld.output();
    std::string path = std::string(std::getenv("QV_BIN_DIR")) + "/QVLink.dll";
    _module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(_module, nullptr) << ::dlerror();
    auto get = reinterpret_cast<QVLGetCallTableFunction>(::dlsym(_module, QVL_GET_CALL_TABLE_NAME));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(nullptr), QVL_INVALID_ARGUMENT);
    ASSERT_EQ(get(&_link), QVL_OK);
    qvlog::testing::clearLog();
  }

  void TearDown() override {
    if (_link.stop) _link.stop();
    if (_module) ::dlclose(_module);
    ::unsetenv("QV_HANDHELD_SOCKET");
  }

  // Starts the link and waits until it reports the handheld.
  void startConnected() {
    int started = 0;
    ASSERT_EQ(_link.start(&Recorder::onSignal, &_recorder, &started), QVL_OK);
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(_recorder.waitForSignal(1));
  }

  // Sends one request and waits for its reply.
  std::optional<Recorder::Reply> request(unsigned char command, const Bytes& data) {
    std::size_t index = _recorder.replyCount();
    int queued = _link.ioctl(command, data.empty() ? nullptr : data.data(), static_cast<int>(data.size()),
                             &Recorder::onReply, &_recorder);
    // A request the link did not queue shows as status -1000 + its result.
    if (queued != QVL_OK) return Recorder::Reply{kNotQueued + queued, {}};
    return _recorder.reply(index);
  }

  std::vector<std::string> launchedTokens() {
    std::vector<std::string> tokens;
    const json state = _handheld.state();
    for (const auto& launch : state["launches"]) tokens.push_back(launch["token"]);
    return tokens;
  }

  std::shared_ptr<win::ManualClock> _clock = std::make_shared<win::ManualClock>();
  win::ScopedClock _scopedClock{_clock};
  HandheldProcess _handheld;
  void* _module = nullptr;
  LinkCallTable _link{};
  Recorder _recorder;
};

Bytes beginBulkLoadData() { return {0x10, 0x01, 0x05, 0x10, 0x03, 'u', '1', 0x00}; }

TEST_F(LinkE2E, EntriesRefuseWhatTheyCannotDo) {
  // Before start.
  EXPECT_EQ(_link.done(1), QVL_WRONG_STATE);
  EXPECT_EQ(_link.cancel(), QVL_WRONG_STATE);
  EXPECT_EQ(_link.ioctl(5, nullptr, 0, &Recorder::onReply, &_recorder), QVL_WRONG_STATE);
  _link.stop();  // nothing to stop

  int started = 0;
  EXPECT_EQ(_link.start(nullptr, &_recorder, &started), QVL_INVALID_ARGUMENT);
  EXPECT_TRUE(
      qvlog::testing::logContains("LM_1033\tEnd of LINK_SERVER::start. Callback function pointer is NULL."));
  EXPECT_EQ(_link.start(&Recorder::onSignal, &_recorder, nullptr), QVL_INVALID_ARGUMENT);
  EXPECT_EQ(started, 0);
  // The refused start left no link object behind.
  startConnected();
  EXPECT_EQ(_link.start(&Recorder::onSignal, &_recorder, &started), QVL_WRONG_STATE);

  const unsigned char data[] = {1, 2, 3};
  EXPECT_EQ(_link.ioctl(3, data, 3, nullptr, nullptr), QVL_INVALID_ARGUMENT);
  EXPECT_EQ(_link.ioctl(3, nullptr, 5, &Recorder::onReply, &_recorder), QVL_INVALID_ARGUMENT);
  EXPECT_EQ(_link.ioctl(3, data, -1, &Recorder::onReply, &_recorder), QVL_INVALID_ARGUMENT);
  EXPECT_EQ(_recorder.replyCount(), 0u);
}

TEST_F(LinkE2E, PacketsReachTheHandheldByteForByte) {
  startConnected();
  auto begin = request(4, beginBulkLoadData());
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->status, QVL_STATUS_OK);
  EXPECT_EQ(begin->bytes, (Bytes{0x10, 0x01, 0x07, 0x10, 0x01, 0x02, 0x20, 0x01, 0x01, 0x00}));
  auto end = request(5, {});
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, QVL_STATUS_OK);

  // Lengths of every size class; the handheld refuses command 9 (status 1)
  // but logs what arrived.
  for (std::size_t length : {127u, 128u, 16384u}) {
    auto refused = request(9, Bytes(length, 0x5A));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, QVL_STATUS_FAILED);
  }
  const json requests = _handheld.state()["requests"];
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1]["packet"], "050000");
  const std::pair<const char*, std::size_t> heads[] = {
      {"097f5a", 127 + 3}, {"0981005a", 128 + 4}, {"098180005a", 16384 + 5}};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string packet = requests[2 + i]["packet"];
    EXPECT_EQ(packet.rfind(heads[i].first, 0), 0u) << packet.substr(0, 12);
    EXPECT_EQ(requests[2 + i]["packetLength"], heads[i].second);
    EXPECT_EQ(packet.substr(packet.size() - 4), "5a00");
  }
}

// A calendar entry crosses the link and the handheld reads back every field.
TEST_F(LinkE2E, ACalendarEntryCrossesTheLinkWhole) {
  // Control book (the last block), then the record: reference id, repeat
  // mark, revision 2, sequence 5, a UTF-8 subject, start 2024-03-05 14:00
  // UTC, a 10-minute alarm, end an hour later, busy, organizer, an accepted
  // and a tentative attendee, an excluded date, and a monthly rule on the
  // last Friday until 2024-06-30.
  const std::string hex =
      "10010410010100"
      "1710010101"
      "020480000124"
      "01012a"
      "1a0400000002"
      "030400000005"
      "8d0d0052c3a9756e696f6e20e29895"
      "0b0465e72560"
      "0f040000000a"
      "0c0465e73370"
      "1c0102"
      "061e6a616e652e646f654061636d652e6578616d706c65004a616e6520446f65"
      "071c6d61782e726f654061636d652e6578616d706c65004d617820526f65"
      "091470617440706172746e65722e6578616d706c6500"
      "170465f99a60"
      "20046680a000"
      "150400000001"
      "100103"
      "16020005"
      "110120"
      "00";
  Bytes block;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    block.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));

  startConnected();
  ASSERT_EQ(request(4, beginBulkLoadData())->status, QVL_STATUS_OK);
  auto sent = request(3, block);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, QVL_STATUS_OK);
  ASSERT_EQ(request(5, {})->status, QVL_STATUS_OK);

  const json calendar = _handheld.state()["calendar"];
  ASSERT_EQ(calendar.size(), 1u);
  const json expected = json::parse(R"({
      "referenceId": 2147483940, "recurring": true, "revision": 2, "sequence": 5,
      "subject": "R\u00e9union \u2615", "location": "", "allDay": false,
      "start": 1709647200, "alarm": 10, "end": 1709650800, "busy": 2,
      "organizer": {"address": "jane.doe@acme.example", "name": "Jane Doe"},
      "attendees": [{"address": "max.roe@acme.example", "name": "Max Roe", "status": "accepted"},
                    {"address": "pat@partner.example", "name": "", "status": "tentative"}],
      "excludedDates": [1710856800], "includedDates": [],
      "rule": {"kind": "monthly", "interval": 1, "until": 1719705600, "weekOfMonth": 5, "weekdays": 32}})");
  EXPECT_EQ(calendar[0], expected) << calendar[0].dump(2);
}

TEST_F(LinkE2E, ProgramTokensFollowTheSession) {
  startConnected();
  ASSERT_EQ(request(1, {0x10})->status, QVL_STATUS_OK);
  ASSERT_EQ(request(1, {0x10})->status, QVL_STATUS_OK);
  EXPECT_EQ(launchedTokens(), (std::vector<std::string>{kOpen}));  // opened once, before the first request

  EXPECT_EQ(_link.done(1), QVL_OK);
  ASSERT_EQ(request(1, {0x10})->status, QVL_STATUS_OK);
  EXPECT_EQ(launchedTokens(), (std::vector<std::string>{kOpen, kDefault, kOpen}));

  // The handheld goes away and comes back: the next request opens the
  // program again.
  _handheld.stop();
  ASSERT_TRUE(_recorder.waitForSignal(0));
  EXPECT_EQ(request(1, {0x10})->status, kNotQueued + QVL_NOT_CONNECTED);
  EXPECT_EQ(_link.done(1), QVL_OK);
  EXPECT_EQ(_link.cancel(), QVL_OK);
  ASSERT_TRUE(_handheld.start());
  ASSERT_TRUE(_recorder.waitForSignal(1));
  ASSERT_EQ(request(1, {0x10})->status, QVL_STATUS_OK);
  EXPECT_EQ(launchedTokens(), (std::vector<std::string>{kOpen, kDefault, kOpen, kOpen}));

  _link.stop();
  EXPECT_EQ(launchedTokens(), (std::vector<std::string>{kOpen, kDefault, kOpen, kOpen, kDefault}));
  EXPECT_EQ(_link.done(1), QVL_WRONG_STATE);
}

TEST_F(LinkE2E, APulledHandheldGetsTheDefaultTokenAndIsOpenedAgain) {
  startConnected();
  ASSERT_EQ(request(1, {0x10})->status, QVL_STATUS_OK);
  std::size_t seen = _recorder.signalCount();
  _handheld.unplug();
  ASSERT_TRUE(_recorder.waitForReconnection(seen));
  ASSERT_EQ(request(1, {0x10})->status, QVL_STATUS_OK);
  EXPECT_EQ(launchedTokens(), (std::vector<std::string>{kOpen, kDefault, kOpen}));
}

class LinkE2ESlowHandheld : public LinkE2E {
 protected:
  LinkE2ESlowHandheld() : LinkE2E(json{{"faults", {{"replyDelayMs", 600000}}}}) {}
};

TEST_F(LinkE2ESlowHandheld, OneRequestInFlightAtATime) {
  startConnected();
  ASSERT_EQ(_link.ioctl(5, nullptr, 0, &Recorder::onReply, &_recorder), QVL_OK);
  // The caller's thread is never held up by the request in flight.
  EXPECT_EQ(_link.ioctl(5, nullptr, 0, &Recorder::onReply, &_recorder), QVL_WRONG_STATE);
  EXPECT_TRUE(qvlog::testing::logContains(
      "2 LM_2064\tEnd of LINK_SERVER::ioctl.\t_protocolState: PS_IOCTL\tReturning: -2"));
  EXPECT_EQ(_link.done(1), QVL_WRONG_STATE);
  EXPECT_EQ(_link.cancel(), QVL_WRONG_STATE);

  // The handheld goes away while it holds the reply.
  _handheld.stop();
  auto reply = _recorder.reply(0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, QVL_STATUS_CONNECTION_RESET);
  EXPECT_TRUE(reply->bytes.empty());
  ASSERT_TRUE(_recorder.waitForSignal(0));
  EXPECT_EQ(_link.done(1), QVL_OK);
}

TEST_F(LinkE2ESlowHandheld, StopReturnsWhileTheHandheldHoldsTheReply) {
  startConnected();
  ASSERT_EQ(_link.ioctl(5, nullptr, 0, &Recorder::onReply, &_recorder), QVL_OK);
  // Wait until the request has reached the handheld, which now sits on the
  // reply for ten minutes.
  auto deadline = std::chrono::steady_clock::now() + kLostEventLimit;
  while (_handheld.state()["requests"].size() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(_handheld.state()["requests"].size(), 1u);

  // Stop on another thread so that a stop stuck behind the reply fails the
  // test; the handheld going away then frees it.
  std::promise<void> stopped;
  std::future<void> done = stopped.get_future();
  std::thread stopper([this, &stopped] {
    _link.stop();
    stopped.set_value();
  });
  bool prompt = done.wait_for(kLostEventLimit) == std::future_status::ready;
  if (!prompt) _handheld.stop();
  stopper.join();
  ASSERT_TRUE(prompt);

  // The request in flight was answered as cut off, and the link is stopped.
  auto reply = _recorder.reply(0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, QVL_STATUS_CONNECTION_RESET);
  EXPECT_EQ(_link.done(1), QVL_WRONG_STATE);
}

class LinkE2EResettingHandheld : public LinkE2E {
 protected:
  LinkE2EResettingHandheld() : LinkE2E(json{{"faults", {{"failInvocations", 1}, {"failure", "reset"}}}}) {}
};

TEST_F(LinkE2EResettingHandheld, AResetEndsTheSessionAndTheNextRequestBeginsIt) {
  startConnected();
  auto failed = request(1, {0x10});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, QVL_STATUS_CONNECTION_RESET);
  EXPECT_TRUE(qvlog::testing::logContains("LM_2067\tCurrent _protocolState: PS_IOCTL. hResult: -2147014842"));
  auto next = request(1, {0x10});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, QVL_STATUS_OK);
  EXPECT_EQ(launchedTokens(), (std::vector<std::string>{kOpen, kOpen}));
}

class LinkE2EFailingHandheld : public LinkE2E {
 protected:
  LinkE2EFailingHandheld() : LinkE2E(json{{"faults", {{"failInvocations", 1}, {"failure", "error"}}}}) {}
};

TEST_F(LinkE2EFailingHandheld, AFailedCallGivesStatusOne) {
  startConnected();
  EXPECT_EQ(request(1, {0x10})->status, QVL_STATUS_FAILED);
  EXPECT_EQ(request(1, {0x10})->status, QVL_STATUS_OK);
}

// The connection manager reports the handheld, but its remote session
// cannot start: the link never reports it connected and sends nothing.
class LinkE2ESessionRefused : public LinkE2E {
 protected:
  LinkE2ESessionRefused() : LinkE2E(json{{"faults", {{"refuseSessions", 1000}}}}) {}
};

TEST_F(LinkE2ESessionRefused, AHandheldWhoseSessionCannotStartIsNotReportedConnected) {
  int started = 0;
  ASSERT_EQ(_link.start(&Recorder::onSignal, &_recorder, &started), QVL_OK);
  EXPECT_EQ(started, 1);
  // The link asked for the session while it held its lock: whatever it makes
  // of the refusal is settled for every later report.
  ASSERT_TRUE(_handheld.waitForOutput("remote session refused")) << _handheld.output();
  for (int second = 0; second < 2; ++second) {
    std::size_t seen = _recorder.signalCount();
    _clock->waitForTimedWaiters(1);
    _clock->advance(1000);
    ASSERT_TRUE(_recorder.waitForSignals(seen + 1));
  }
  for (unsigned char connected : _recorder.signals()) EXPECT_EQ(connected, 0);
  EXPECT_EQ(_link.ioctl(1, nullptr, 0, &Recorder::onReply, &_recorder), QVL_NOT_CONNECTED);
}

TEST_F(LinkE2E, IdleLinkReportsTheConnectionEverySecond) {
  startConnected();
  for (int second = 0; second < 3; ++second) {
    std::size_t seen = _recorder.signalCount();
    _clock->waitForTimedWaiters(1);  // the worker's idle wait has its deadline
    _clock->advance(1000);
    ASSERT_TRUE(_recorder.waitForSignals(seen + 1));
    EXPECT_EQ(_recorder.signals().back(), 1);
  }
}

TEST_F(LinkE2E, IdleLinkReportsTheDisconnectionEverySecond) {
  startConnected();
  _handheld.stop();
  ASSERT_TRUE(_recorder.waitForSignal(0));
  for (int second = 0; second < 2; ++second) {
    std::size_t seen = _recorder.signalCount();
    _clock->waitForTimedWaiters(1);
    _clock->advance(1000);
    ASSERT_TRUE(_recorder.waitForSignals(seen + 1));
    EXPECT_EQ(_recorder.signals().back(), 0);
  }
  EXPECT_EQ(_link.ioctl(1, nullptr, 0, &Recorder::onReply, &_recorder), QVL_NOT_CONNECTED);
}

// Holds the worker inside one idle report, so that a request can be queued
// and the handheld leave before the worker gets to send it.
class HeldReport {
 public:
  explicit HeldReport(Recorder* recorder) : _recorder(recorder) {}
  static int onSignal(void* context, unsigned char connected) {
    auto* self = static_cast<HeldReport*>(context);
    {
      std::unique_lock lock(self->_mutex);
      if (self->_holdNext) {
        self->_holdNext = false;
        self->_holding = true;
        self->_changed.notify_all();
        self->_changed.wait(lock, [self] { return self->_released; });
      }
    }
    return Recorder::onSignal(self->_recorder, connected);
  }
  void holdNext() {
    std::lock_guard lock(_mutex);
    _holdNext = true;
  }
  bool waitUntilHolding() {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, kLostEventLimit, [this] { return _holding; });
  }
  void release() {
    std::lock_guard lock(_mutex);
    _released = true;
    _changed.notify_all();
  }

 private:
  Recorder* _recorder;
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _holdNext = false;
  bool _holding = false;
  bool _released = false;
};

TEST_F(LinkE2E, AHandheldGoneBeforeTheRequestIsSentResetsTheConnection) {
  HeldReport held(&_recorder);
  int started = 0;
  ASSERT_EQ(_link.start(&HeldReport::onSignal, &held, &started), QVL_OK);
  ASSERT_TRUE(_recorder.waitForSignal(1));
  // Only once the worker waits for its next idle report: a late connection
  // report held before that would leave nobody to wait on the clock.
  _clock->waitForTimedWaiters(1);
  held.holdNext();
  _clock->advance(1000);
  ASSERT_TRUE(held.waitUntilHolding());

  ASSERT_EQ(_link.ioctl(1, nullptr, 0, &Recorder::onReply, &_recorder), QVL_OK);
  _handheld.stop();
  ASSERT_TRUE(_recorder.waitForSignal(0));
  held.release();

  auto reply = _recorder.reply(0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, QVL_STATUS_CONNECTION_RESET);
  EXPECT_TRUE(reply->bytes.empty());
  EXPECT_EQ(_link.done(1), QVL_OK);
  _link.stop();  // before `held` goes out of scope
}

// The process that ends with the link still running: exit destroys every
// static object before the library's unload function runs, so that function
// must not reach into what is gone. A forked child starts the link against
// this test's handheld, says so, and exits; the child must end with its own
// status. Its start and its exit are waited for one after the other, so a
// slow start is never taken for an exit that hangs.
TEST_F(LinkE2E, AProcessThatEndsWithTheLinkRunningExitsCleanly) {
  int connected[2];
  ASSERT_EQ(::pipe2(connected, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(connected[0]);
    startConnected();
    const char byte = 1;
    if (::testing::Test::HasFailure() || ::write(connected[1], &byte, 1) != 1) ::_exit(3);
    std::exit(0);
  }
  ::close(connected[1]);
  pollfd started{connected[0], POLLIN, 0};
  const int polled = ::poll(&started, 1, static_cast<int>(qvtest::kLostEventLimitMs));
  ::close(connected[0]);
  EXPECT_EQ(polled, 1) << "the child did not connect";
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kLostEventLimit;
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    (void)::waitpid(child, &status, 0);
    FAIL() << "the child connected but did not exit";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qvlink
