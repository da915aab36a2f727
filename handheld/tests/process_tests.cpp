// qvhandheld as a process: start-up, bad input on its socket, shutdown.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "Device.h"
#include "HandheldProcess.h"
#include "StateFile.h"
#include "device_fixtures.h"
#include "rapi/socket.h"
#include "rapi/wire.h"
#include "socket_client.h"
#include "win/testing/temp_folder.h"
#include "win/utf.h"
#include "win/version.h"
#include "win/visible_text.h"

namespace qvhandheld {
namespace {

using testing::HandheldProcess;
using testing::invokeFrame;
using testing::session;
namespace wire = rapi::wire;
using Bytes = std::vector<std::uint8_t>;

TEST(HandheldProcessTest, DropsBrokenClientsAndKeepsServing) {
  HandheldProcess handheld;
  ASSERT_TRUE(handheld.start()) << handheld.output();

  const std::vector<std::uint8_t> garbage[] = {
      {0xFF, 0xFF, 0xFF, 0x7F},                       // frame length over the limit
      {0x02, 0x00, 0x00, 0x00, 0x02, 0x00},           // a request before hello
      {0x05, 0x00, 0x00, 0x00, 0x01, 0x07, 0, 0, 0},  // hello with an unknown channel
  };
  for (const auto& bytes : garbage) {
    auto socket = rapi::connectUnix(handheld.socketPath());
    ASSERT_TRUE(socket);
    ASSERT_EQ(::send(socket->fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    EXPECT_FALSE(rapi::receiveFrame(socket->fd()));  // closed without a reply
  }
  // An invoke whose input runs past its frame is dropped too.
  auto broken = session(handheld);
  ASSERT_TRUE(broken);
  auto invoke = wire::Writer(wire::MessageType::Invoke).text(u"QVSettings.cpl").text(u"ioctl").take();
  invoke.insert(invoke.end(), {0x10, 0x00, 0x00, 0x00, 0x01});
  ASSERT_TRUE(rapi::sendFrame(broken->fd(), invoke));
  EXPECT_FALSE(rapi::receiveFrame(broken->fd()));

  auto good = session(handheld);
  ASSERT_TRUE(good);
  std::vector<std::uint8_t> packet{0x05, 0x00, 0x00};
  ASSERT_TRUE(rapi::sendFrame(
      good->fd(),
      wire::Writer(wire::MessageType::Invoke).text(u"QVSettings.cpl").text(u"ioctl").bytes(packet).take()));
  auto reply = rapi::receiveFrame(good->fd());
  ASSERT_TRUE(reply);
  wire::Reader reader(*reply);
  EXPECT_EQ(reader.type(), wire::MessageType::InvokeReply);
  EXPECT_LT(*reader.i32(), 0);  // no bulk load to end: refused, with its reason
  auto reason = reader.bytes();
  EXPECT_EQ(std::string(reason->begin(), reason->end()), "no bulk load to end");

  EXPECT_EQ(handheld.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(handheld.socketPath()));
  // Each connection it dropped, with the reason.
  for (const char* reason :
       {"dropped: a frame of 2147483647 bytes is over the limit of 8388608\n",
        "dropped: a message before its hello\n", "dropped: a hello for the unknown channel 7\n",
        "dropped: a malformed invoke\n"}) {
    EXPECT_NE(handheld.output().find(reason), std::string::npos) << reason << handheld.output();
  }
  EXPECT_EQ(handheld.state()["requests"][0]["packet"], "050000");
  // What it said: the state file it started, and one line per request served.
  EXPECT_NE(handheld.output().find("qvhandheld: state file " + handheld.statePath() + " (new)\n"),
            std::string::npos)
      << handheld.output();
  EXPECT_NE(
      handheld.output().find("qvhandheld: request command 5, 0 data byte(s): refused: no bulk load to end\n"),
      std::string::npos)
      << handheld.output();
  ASSERT_TRUE(handheld.start());
  EXPECT_NE(handheld.output().find("(resumed)"), std::string::npos) << handheld.output();
  EXPECT_EQ(handheld.stop(), 0);
  std::string shown = handheld.show();
  EXPECT_NE(shown.find("Requests: 1\n  command 5, 0 data byte(s): \"refused: no bulk load to end\""),
            std::string::npos)
      << shown;
}

TEST(HandheldProcessTest, AClientThatDoesNotReadItsRepliesHoldsUpNoOther) {
  // Connect replies of about 20 KB each (a long ignore list): forty of them
  // are more than the socket holds for a client that never reads.
  nlohmann::json ignore = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) ignore.push_back(std::string(200, 'u') + std::to_string(i));
  HandheldProcess handheld(nlohmann::json{{"calendar", {{"ignoreList", ignore}}}});
  ASSERT_TRUE(handheld.start()) << handheld.output();
  auto greedy = session(handheld);
  ASSERT_TRUE(greedy);
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i)
    ASSERT_TRUE(rapi::sendFrame(greedy->fd(), invokeFrame({0x01, 0x01, 0x10, 0x00})));
  // A client that sends half a frame and then nothing.
  auto silent = rapi::connectUnix(handheld.socketPath());
  ASSERT_TRUE(silent);
  ASSERT_EQ(::send(silent->fd(), "\x10\x00", 2, MSG_NOSIGNAL), 2);

  auto other = session(handheld);
  ASSERT_TRUE(other) << "a second client got no answer while the first did not read";
  ASSERT_TRUE(rapi::sendFrame(other->fd(), invokeFrame({0x05, 0x00, 0x00})));
  auto reply = rapi::receiveFrame(other->fd());
  ASSERT_TRUE(reply);
  EXPECT_EQ(wire::Reader(*reply).type(), wire::MessageType::InvokeReply);

  // Nothing of the first client's was lost: every reply comes once it reads.
  for (int i = 0; i < kRequests; ++i) {
    auto answer = rapi::receiveFrame(greedy->fd());
    ASSERT_TRUE(answer) << i;
    wire::Reader reader(*answer);
    EXPECT_EQ(reader.type(), wire::MessageType::InvokeReply);
    EXPECT_EQ(reader.i32(), 0);
  }
  EXPECT_EQ(handheld.stop(), 0);
  EXPECT_EQ(handheld.state()["requestCount"], kRequests + 1);
}

// Processor time the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  long user = 0, system = 0;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  fields >> user >> system;
  return user + system;
}

TEST(HandheldProcessTest, AClientGoneWhileItsReplyIsHeldBackIsLetGo) {
  HandheldProcess handheld(nlohmann::json{{"faults", {{"replyDelayMs", 600000}}}});
  ASSERT_TRUE(handheld.start());
  {
    auto gone = session(handheld);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(rapi::sendFrame(gone->fd(), invokeFrame({0x01, 0x01, 0x10, 0x00})));
    // Served: its reply now waits ten minutes.
    const auto deadline = std::chrono::steady_clock::now() + qvtest::kLostEventLimit;
    while (handheld.state()["requests"].empty() && std::chrono::steady_clock::now() < deadline)
      ::usleep(10000);
    ASSERT_FALSE(handheld.state()["requests"].empty()) << handheld.output();
  }
  // Idle for a second: a handheld that kept polling the hung-up socket would
  // use most of it.
  long before = cpuTicks(handheld.pid());
  ::sleep(1);
  EXPECT_LT(cpuTicks(handheld.pid()) - before, ::sysconf(_SC_CLK_TCK) / 4);
  EXPECT_EQ(handheld.stop(), 0);
}

// With QV_HANDHELD_PAUSE_AT="last-block-kept" the handheld stops once a
// block marked last is on disk and answers it only when continued.
TEST(HandheldProcessTest, PausesAfterKeepingTheLastBlockUntilContinued) {
  using namespace fixtures;
  HandheldProcess handheld;
  ::setenv("QV_HANDHELD_PAUSE_AT", "last-block-kept", 1);
  const bool started = handheld.start();
  ::unsetenv("QV_HANDHELD_PAUSE_AT");
  ASSERT_TRUE(started) << handheld.output();
  auto client = session(handheld);
  ASSERT_TRUE(client);
  ASSERT_EQ(testing::invoke(*client, packet(4, beginBulkLoad("S1234"))), 0);
  ASSERT_EQ(testing::invoke(*client, packet(3, calendarBlock(2, calendarEntry(1, "First")))), 0);
  EXPECT_FALSE(handheld.paused()) << "a block not marked last";

  ASSERT_TRUE(
      rapi::sendFrame(client->fd(), invokeFrame(packet(3, calendarBlock(1, calendarEntry(2, "Last"))))));
  const auto deadline = std::chrono::steady_clock::now() + qvtest::kLostEventLimit;
  while (!handheld.paused() && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
  ASSERT_TRUE(handheld.paused()) << handheld.output();
  EXPECT_EQ(handheld.state()["bulkLoad"]["lastBlockSeen"], true) << "kept before the pause";
  pollfd answer{client->fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&answer, 1, 0), 0) << "answered while paused";

  handheld.resume();
  ASSERT_EQ(::poll(&answer, 1, static_cast<int>(qvtest::kLostEventLimitMs)), 1);
  const auto reply = rapi::receiveFrame(client->fd());
  ASSERT_TRUE(reply);
  wire::Reader reader(*reply);
  EXPECT_EQ(reader.type(), wire::MessageType::InvokeReply);
  EXPECT_EQ(reader.i32(), 0);
  EXPECT_EQ(handheld.stop(), 0);
}

TEST(HandheldProcessTest, RefusesConnectionsPastItsLimitAndSaysSo) {
  HandheldProcess handheld;
  ASSERT_TRUE(handheld.start());
  std::vector<rapi::Socket> open;
  for (int i = 0; i < 64; ++i) {
    auto socket = session(handheld);
    ASSERT_TRUE(socket) << i;
    open.push_back(std::move(*socket));
  }
  EXPECT_FALSE(session(handheld));
  open.pop_back();  // one closes: room for the next
  std::optional<rapi::Socket> next;
  for (int attempt = 0; attempt < 50 && !next; ++attempt) next = session(handheld);
  EXPECT_TRUE(next);
  EXPECT_EQ(handheld.stop(), 0);
  EXPECT_NE(handheld.output().find("connection 65 refused: 64 connections are open already\n"),
            std::string::npos)
      << handheld.output();
}

TEST(HandheldProcessTest, OutOfDescriptorsItWaitsInsteadOfSpinning) {
  HandheldProcess handheld;
  ASSERT_TRUE(handheld.start());
  const rlimit few{16, 16};
  ASSERT_EQ(::prlimit(handheld.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  // Sessions until the handheld says it has no descriptor left for the one
  // it was just asked for (each before it was answered, however slowly).
  const std::string noDescriptor = "cannot take a connection: Too many open files; trying again shortly\n";
  std::vector<rapi::Socket> open;
  std::optional<rapi::Socket> waiting;
  for (int i = 0; i < 16 && !waiting; ++i) {
    auto socket = rapi::connectUnix(handheld.socketPath());
    ASSERT_TRUE(socket);
    ASSERT_TRUE(rapi::sendFrame(socket->fd(), wire::Writer(wire::MessageType::Hello).u8(1).take()));
    for (;;) {
      pollfd answer{socket->fd(), POLLIN, 0};
      if (::poll(&answer, 1, 20) == 1) {
        ASSERT_TRUE(rapi::receiveFrame(socket->fd()));
        open.push_back(std::move(*socket));
        break;
      }
      if (handheld.waitForOutput(noDescriptor, 20)) {
        waiting = std::move(socket);
        break;
      }
    }
  }
  ASSERT_TRUE(waiting) << "every connection was taken";
  long before = cpuTicks(handheld.pid());
  ::sleep(1);
  EXPECT_LT(cpuTicks(handheld.pid()) - before, ::sysconf(_SC_CLK_TCK) / 4);
  // A descriptor comes free: the waiting connection is taken and answered.
  open.pop_back();
  pollfd answer{waiting->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&answer, 1, static_cast<int>(qvtest::kLostEventLimitMs)), 1);
  EXPECT_TRUE(rapi::receiveFrame(waiting->fd()));
  EXPECT_EQ(handheld.stop(), 0);
}

TEST(HandheldProcessTest, TemporaryStateFilesOfEndedRunsAreRemovedAtStart) {
  HandheldProcess handheld;
  // A process that has ended, for the name of a file it left.
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string stale = handheld.statePath() + ".tmp-" + std::to_string(ended) + "-3";
  const std::string live = handheld.statePath() + ".tmp-" + std::to_string(::getpid()) + "-0";
  const std::string other = handheld.statePath() + ".tmp-notes";
  for (const auto& path : {stale, live, other}) std::ofstream(path) << "{";

  ASSERT_TRUE(handheld.start()) << handheld.output();
  EXPECT_EQ(handheld.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));  // its writer still runs
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_NE(handheld.output().find("removed " + stale + ", left by a run"), std::string::npos)
      << handheld.output();
}

TEST(HandheldProcessTest, StartUpErrorsAreClear) {
  HandheldProcess badProfile(nlohmann::json{{"pin", "twelve"}});
  EXPECT_FALSE(badProfile.start());
  EXPECT_NE(badProfile.output().find("pin must be a number"), std::string::npos) << badProfile.output();

  HandheldProcess occupied;
  std::ofstream(occupied.socketPath()) << "not a socket";
  EXPECT_FALSE(occupied.start());
  EXPECT_NE(occupied.output().find("not a socket of this user"), std::string::npos) << occupied.output();

  HandheldProcess first;
  ASSERT_TRUE(first.start());
  HandheldProcess second;
  second.setProfile(nlohmann::json::object());
  // A second handheld on the same socket is refused and the first keeps it.
  std::string command = HandheldProcess::programPath() + " run --socket " + first.socketPath() + " --state " +
                        second.folder() + "/s.json 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[256] = {};
  std::string out;
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  EXPECT_NE(::pclose(pipe), 0);
  EXPECT_NE(out.find("already listening"), std::string::npos) << out;
  EXPECT_TRUE(session(first));
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun runHandheld(const std::string& arguments) {
  // One file per process: other test runs may share the temporary folder.
  std::string errFile = ::testing::TempDir() + "qvhandheld-stderr-" + std::to_string(::getpid()) + ".txt";
  std::string command = HandheldProcess::programPath() + " " + arguments + " 2>'" + errFile + "'";
  ToolRun run;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  {
    std::ifstream err(errFile);
    run.err.assign(std::istreambuf_iterator<char>(err), {});
  }
  std::filesystem::remove(errFile);
  return run;
}

TEST(HandheldProcessTest, CommandLineFollowsTheUsualConventions) {
  ToolRun help = runHandheld("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.empty()) << help.err;
  for (const char* shown : {"qvhandheld run", "qvhandheld show", "QV_HANDHELD_SOCKET", "SIGUSR1",
                            "<socket>.state.json", "--profile FILE"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown << "\n" << help.out;
  }
  ToolRun version = runHandheld("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "qvhandheld " + win::ProjectFileVersion().dottedText() + "\n");
  // A wrong command line exits 2; a failure 1, naming the file and the reason.
  struct Case {
    const char* arguments;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"run --bogus", 2, "qvhandheld: unknown option --bogus for run"},
      {"show --profile p.json", 2, "qvhandheld: unknown option --profile for show"},
      {"run --state", 2, "qvhandheld: --state needs a value"},
      {"frob", 2, "qvhandheld: unknown command frob"},
      {"", 2, "usage: qvhandheld run"},
      {"show --state /nonexistent/state.json", 1,
       "cannot read the state file /nonexistent/state.json: No such file or directory\n"},
      // The default state file, not there: the one option that names a handheld run with --state (a
      // socket leads back here).
      {"show --socket /nonexistent/h.sock", 1,
       "cannot read the state file /nonexistent/h.sock.state.json: No such file or directory\n"
       "qvhandheld: without --state, show reads the state file that a handheld run without --state keeps "
       "beside its socket; for a handheld run with --state FILE, name that file: qvhandheld show --state "
       "FILE\n"},
      {"run --socket /nonexistent/s.sock --profile /nonexistent/p.json", 1,
       "cannot read the profile /nonexistent/p.json: No such file or directory"},
  };
  for (const Case& c : cases) {
    ToolRun run = runHandheld(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_TRUE(run.out.empty()) << c.arguments << ": " << run.out;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.arguments << ": " << run.err;
  }
  // A state file named with --state needs no word on which options name it.
  EXPECT_EQ(runHandheld("show --state /nonexistent/state.json").err,
            "qvhandheld: cannot read the state file /nonexistent/state.json: No such file or directory\n");
}

// A state whose texts (from the desktop, or a state file edited by hand) hold
// terminal controls is shown with each control as its escape: the window
// title, a screen clear, hidden text, a C1 CSI, a DEL, a direction override.
TEST(HandheldProcessTest, ShowWritesNoControlCharacterOfTheStateToTheTerminal) {
  using fixtures::beginBulkLoad;
  using fixtures::calendarBlock;
  using fixtures::calendarEntry;
  using fixtures::desktopDataWithKey;
  using fixtures::packet;
  Profile profile;
  Device device(profile, freshState(profile));
  ASSERT_EQ(device.invoke("QVSettings.cpl", "ioctl", packet(2, desktopDataWithKey())).hresult, 0);
  ASSERT_EQ(device.invoke("QVSettings.cpl", "ioctl", packet(4, beginBulkLoad("S1234"))).hresult, 0);
  ASSERT_EQ(device.invoke("QVSettings.cpl", "ioctl", packet(3, calendarBlock(1, calendarEntry()))).hresult,
            0);
  const std::string hostile =
      "\x1b]0;owned\x07\x1b[2J\x1b[8m\xc2\x9b"
      "8m\x7f\xe2\x80\xae"
      "fdp\"\\";
  const std::string shown = R"(\x1b]0;owned\x07\x1b[2J\x1b[8m\x9b8m\x7f\u202efdp)";
  json state = device.state();
  state["device"]["model"] = hostile;
  state["services"][0]["name"] = hostile;
  state["services"][0]["serverText"] = hostile;
  state["services"][0]["body"] = hostile;
  state["keys"][0]["service"] = hostile;
  state["keys"][0]["identifier"] = hostile;
  state["calendar"][0]["subject"] = hostile;
  state["calendar"][0]["attendees"] =
      json::array({{{"name", hostile}, {"address", "a@b"}, {"status", hostile}}});
  state["requests"][0]["outcome"] = hostile;
  win::testing::TempFolder folder("qvhandheld-show");
  const std::string path = (folder.path() / "state.json").string();
  std::string error;
  ASSERT_TRUE(saveState(path, state, error)) << error;

  const ToolRun run = runHandheld("show --state '" + path + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::u16string out = win::utf::fromUtf8(run.out);
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_TRUE(out[i] == u'\n' || !win::IsHiddenControl(out[i])) << "U+" << unsigned(out[i]) << " at " << i;
  for (const std::string& text : {
           "Model: \"" + shown + "\\\"\\\\\"\n",                    // quoted
           "  \"" + shown + "\\\"\\\\\" book ",                     // a service record
           " server text \"" + shown + "\\\"\\\\\"",                // ... its server text
           " body " + shown + "\"\\\n",                             // not quoted
           "  " + shown + "\"\\: type ",                            // a key's service
           "identifier \"" + shown + "\\\"\\\\\"\n",                // ... and its identifier
           "\"" + shown + "\\\"\\\\\" at ",                         // a calendar entry
           "attendee \"" + shown + "\\\"\\\\\" address \"a@b\": ",  // an attendee
           "address \"a@b\": " + shown + "\"\\\n",                  // ... with a status
           ": \"" + shown + "\\\"\\\\\"\n",                         // a request's outcome
       })
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\nin:\n" << run.out;
}

// The lines a running handheld prints for each request and launch name a
// refused module or a program as the desktop sent it, its controls shown.
TEST(HandheldProcessTest, TheRequestLineShowsControlsInANameFromTheDesktop) {
  HandheldProcess handheld;
  ASSERT_TRUE(handheld.start()) << handheld.output();
  auto socket = session(handheld);
  ASSERT_TRUE(socket);
  ASSERT_TRUE(rapi::sendFrame(socket->fd(), wire::Writer(wire::MessageType::Invoke)
                                                .text(u"Q\x9b"
                                                      u"2J\u202e\x1b[8m.cpl")
                                                .text(u"ioctl")
                                                .bytes({0x05, 0x00, 0x00})
                                                .take()));
  ASSERT_TRUE(rapi::receiveFrame(socket->fd()));
  ASSERT_TRUE(rapi::sendFrame(
      socket->fd(),
      wire::Writer(wire::MessageType::CreateProcess).text(u"\x1b]0;owned\a\u202eexe.txt").text(u"t").take()));
  ASSERT_TRUE(rapi::receiveFrame(socket->fd()));
  ASSERT_TRUE(handheld.waitForOutput("launch ")) << handheld.output();
  EXPECT_NE(handheld.output().find("no module Q\\x9b2J\\u202e?[8m.cpl\n"), std::string::npos)
      << handheld.output();
  EXPECT_NE(handheld.output().find("launch \\x1b]0;owned\\x07\\u202eexe.txt: "), std::string::npos)
      << handheld.output();
  EXPECT_EQ(handheld.stop(), 0);
  const std::u16string out = win::utf::fromUtf8(handheld.output());
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_TRUE(out[i] == u'\n' || !win::IsHiddenControl(out[i])) << "U+" << unsigned(out[i]) << " at " << i;
}

// Once its password attempts are used up the handheld stays locked, for the
// right password too, and a restart on its state does not give them back.
TEST(HandheldProcessTest, UsedUpPasswordAttemptsKeepItLockedEvenForTheRightPassword) {
  using fixtures::connectWithPassword;
  using fixtures::desktopDataWithKey;
  using fixtures::packet;
  using testing::invoke;
  HandheldProcess handheld(nlohmann::json{{"password", "sesame"}, {"passwordAttempts", 2}});
  ASSERT_TRUE(handheld.start()) << handheld.output();
  {
    auto client = session(handheld);
    ASSERT_TRUE(client);
    // While attempts are left, the right password opens it and refills them.
    EXPECT_EQ(invoke(*client, packet(1, connectWithPassword(u"wrong"))), 0);
    EXPECT_EQ(invoke(*client, packet(1, connectWithPassword(u"sesame"))), 0);
    EXPECT_EQ(invoke(*client, packet(2, desktopDataWithKey())), 0);
    EXPECT_EQ(handheld.state()["device"]["passwordAttemptsLeft"], 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(invoke(*client, packet(1, connectWithPassword(u"wrong"))), 0);
    EXPECT_EQ(handheld.state()["device"]["passwordAttemptsLeft"], 0);
    EXPECT_EQ(invoke(*client, packet(1, connectWithPassword(u"sesame"))), 0);  // answered, still locked
    EXPECT_EQ(invoke(*client, packet(2, desktopDataWithKey())), kLocked);
    EXPECT_EQ(invoke(*client, packet(4, fixtures::beginBulkLoad("S1"))), kLocked);
  }
  EXPECT_EQ(handheld.stop(), 0);
  ASSERT_TRUE(handheld.start()) << handheld.output();
  auto client = session(handheld);
  ASSERT_TRUE(client);
  EXPECT_EQ(invoke(*client, packet(1, connectWithPassword(u"sesame"))), 0);
  EXPECT_EQ(invoke(*client, packet(2, desktopDataWithKey())), kLocked);
  const nlohmann::json state = handheld.state();
  EXPECT_EQ(state["device"]["passwordAttemptsLeft"], 0);
  EXPECT_EQ(state["requests"][state["requests"].size() - 2]["password"], "wrong");
  EXPECT_EQ(handheld.stop(), 0);
}

TEST(HandheldProcessTest, ShowReadsTheStateFileThatRunKeepsBesideTheSocket) {
  HandheldProcess handheld;
  ASSERT_TRUE(handheld.start());
  EXPECT_EQ(handheld.stop(), 0);
  // The process ran with an explicit state path; a run without one keeps it beside the socket.
  std::filesystem::copy_file(handheld.statePath(), handheld.socketPath() + ".state.json");
  ToolRun shown = runHandheld("show --socket '" + handheld.socketPath() + "'");
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("Requests: 0"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace qvhandheld
