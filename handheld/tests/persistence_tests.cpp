// qvhandheld keeps its state across crashes: each request's changes are on
// disk before its reply, whatever moment the process is killed at.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "HandheldProcess.h"
#include "StateJournal.h"
#include "device_fixtures.h"
#include "socket_client.h"

namespace qvhandheld {
namespace {

using namespace fixtures;
using testing::HandheldProcess;

std::string subject(std::uint32_t reference) { return "Entry " + std::to_string(reference); }

// Calendar blocks for entries `first`.. up to `count` of them, each sent once
// the last was answered. Returns how many were answered, and accepted.
int sendEntries(const rapi::Socket& socket, std::uint32_t first, int count, bool last = false) {
  for (int i = 0; i < count; ++i) {
    const std::uint32_t reference = first + static_cast<std::uint32_t>(i);
    const std::uint8_t state = last && i + 1 == count ? 1 : 2;
    auto answer = testing::invoke(
        socket, packet(3, calendarBlock(state, calendarEntry(reference, subject(reference)))));
    if (answer != 0) return i;
  }
  return count;
}

// A handheld in a bulk load, with its session.
struct Loading {
  explicit Loading(HandheldProcess& handheld) {
    EXPECT_TRUE(handheld.start()) << handheld.output();
    socket = testing::session(handheld);
    EXPECT_TRUE(socket);
    if (socket) {
      EXPECT_EQ(testing::invoke(*socket, packet(4, beginBulkLoad("S1234"))), 0);
    }
  }
  std::optional<rapi::Socket> socket;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The calendar holds entries 1..count in order, as sent.
void expectEntries(const nlohmann::json& state, std::size_t count) {
  ASSERT_TRUE(state.is_object()) << "the state does not read";
  const auto& calendar = state["calendar"];
  ASSERT_EQ(calendar.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(calendar[i]["referenceId"], i + 1);
    ASSERT_EQ(calendar[i]["subject"], subject(static_cast<std::uint32_t>(i + 1)));
  }
}

std::string journalOf(const HandheldProcess& handheld) { return handheld.statePath() + ".journal"; }

// Sets an environment variable for the processes started while it lives.
class Environment {
 public:
  Environment(const char* name, const char* value) : _name(name) { ::setenv(name, value, 1); }
  ~Environment() { ::unsetenv(_name); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  const char* _name;
};

TEST(HandheldPersistence, ABulkLoadOfManyEntriesShowsWhatWasSent) {
  constexpr int kEntries = 600;
  HandheldProcess handheld;
  Loading load(handheld);
  ASSERT_TRUE(load.socket);
  ASSERT_EQ(sendEntries(*load.socket, 1, kEntries, true), kEntries);
  ASSERT_EQ(testing::invoke(*load.socket, packet(5, {})), 0);

  // Read while it runs (the state file and its journal), then after it
  // stopped (the state file alone): the same.
  const nlohmann::json running = handheld.state();
  const std::string shownRunning = handheld.show();
  EXPECT_GT(std::filesystem::file_size(journalOf(handheld)), 0u);
  EXPECT_EQ(handheld.stop(), 0);
  EXPECT_EQ(std::filesystem::file_size(journalOf(handheld)), 0u);
  expectEntries(running, kEntries);
  EXPECT_EQ(handheld.state(), running);
  EXPECT_EQ(handheld.show(), shownRunning);

  EXPECT_NE(shownRunning.find("Bulk load: idle, 600 block(s), 1 completed\nCalendar entries: 600\n"),
            std::string::npos)
      << shownRunning.substr(0, 2000);
  std::size_t at = 0;
  for (std::uint32_t reference = 1; reference <= kEntries; ++reference) {
    at = shownRunning.find("#" + std::to_string(reference) + " \"" + subject(reference) + "\" at \"Room 4\"",
                           at);
    ASSERT_NE(at, std::string::npos) << "entry " << reference;
  }
  EXPECT_NE(shownRunning.find("Requests: 602\n  (the newest 100 kept)"), std::string::npos);
}

TEST(HandheldPersistence, KilledBetweenRequestsItResumesWithEveryAnsweredOne) {
  HandheldProcess handheld;
  {
    Loading load(handheld);
    ASSERT_TRUE(load.socket);
    // Enough for the state file to have been written whole on the way.
    ASSERT_EQ(sendEntries(*load.socket, 1, 150), 150);
    EXPECT_EQ(handheld.kill(), SIGKILL);
  }
  ASSERT_GT(std::filesystem::file_size(journalOf(handheld)), 0u);
  expectEntries(handheld.state(), 150);
  EXPECT_NE(handheld.show().find("Calendar entries: 150\n"), std::string::npos);

  // It resumes there and goes on, killed again and again.
  for (std::uint32_t first = 151; first <= 153; ++first) {
    ASSERT_TRUE(handheld.start()) << handheld.output();
    EXPECT_NE(handheld.output().find("(resumed)"), std::string::npos) << handheld.output();
    auto socket = testing::session(handheld);
    ASSERT_TRUE(socket);
    ASSERT_EQ(sendEntries(*socket, first, 1), 1);
    EXPECT_EQ(handheld.kill(), SIGKILL);
    expectEntries(handheld.state(), first);
  }
  EXPECT_EQ(handheld.state()["requestCount"], 154);
}

TEST(HandheldPersistence, KilledWhileWritingItsStateWholeItLosesAndRepeatsNothing) {
  HandheldProcess handheld;
  {
    // The bulk load begun in a run of its own: the journal then holds only
    // blocks, which a replay of lines the state file holds would repeat.
    Loading load(handheld);
    ASSERT_TRUE(load.socket);
    EXPECT_EQ(handheld.stop(), 0);
  }
  int answered = 0;
  {
    // The first time the state is written whole is at start; the second is
    // when the journal has outgrown it.
    Environment stop("QV_HANDHELD_STOP_AT", "compaction-state-written:2");
    ASSERT_TRUE(handheld.start()) << handheld.output();
    auto socket = testing::session(handheld);
    ASSERT_TRUE(socket);
    answered = sendEntries(*socket, 1, 2000);
    ASSERT_LT(answered, 2000) << "it never wrote its state whole";
    EXPECT_EQ(handheld.kill(), SIGKILL);
  }
  // It stopped between writing the state file and emptying the journal: the
  // journal's lines are all in the state file.
  const auto journal = lines(readText(journalOf(handheld)));
  ASSERT_FALSE(journal.empty());
  const auto held = nlohmann::json::parse(readText(handheld.statePath()))["journalSequence"];
  EXPECT_EQ(nlohmann::json::parse(journal.back())["sequence"], held);

  // Every answered request, each once, and the one it was serving.
  ASSERT_TRUE(handheld.start()) << handheld.output();
  expectEntries(handheld.state(), static_cast<std::size_t>(answered) + 1);
  EXPECT_EQ(handheld.state()["requests"].size(), std::min(100, answered + 2));  // with the begin request
  auto socket = testing::session(handheld);
  ASSERT_TRUE(socket);
  ASSERT_EQ(sendEntries(*socket, static_cast<std::uint32_t>(answered) + 2, 1), 1);
  EXPECT_EQ(handheld.kill(), SIGKILL);
  expectEntries(handheld.state(), static_cast<std::size_t>(answered) + 2);
  EXPECT_EQ(handheld.state()["requestCount"], answered + 3);
}

TEST(HandheldPersistence, AJournalLineCutShortIsLeftOutWithALogLine) {
  HandheldProcess handheld;
  {
    Loading load(handheld);
    ASSERT_TRUE(load.socket);
    ASSERT_EQ(sendEntries(*load.socket, 1, 5), 5);
    EXPECT_EQ(handheld.kill(), SIGKILL);
  }
  std::ofstream(journalOf(handheld), std::ios::app) << R"({"sequence": 7, "changes": [{"append": "/cal)";

  const std::string shown = handheld.show();
  EXPECT_NE(shown.find("journal: its last line (7) is not whole"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Calendar entries: 5\n"), std::string::npos) << shown;
  ASSERT_TRUE(handheld.start()) << handheld.output();
  EXPECT_NE(handheld.output().find("its last line (7) is not whole, its request not answered"),
            std::string::npos)
      << handheld.output();
  expectEntries(handheld.state(), 5);
  // Written whole at start: the part of a line is gone, new lines follow whole ones.
  auto socket = testing::session(handheld);
  ASSERT_TRUE(socket);
  ASSERT_EQ(sendEntries(*socket, 6, 1), 1);
  EXPECT_EQ(handheld.kill(), SIGKILL);
  expectEntries(handheld.state(), 6);
}

TEST(HandheldPersistence, ADamagedJournalLineIsRefusedWithItsNumberAndNothingIsOverwritten) {
  HandheldProcess handheld;
  {
    Loading load(handheld);
    ASSERT_TRUE(load.socket);
    ASSERT_EQ(sendEntries(*load.socket, 1, 5), 5);
    EXPECT_EQ(handheld.kill(), SIGKILL);
  }
  auto journal = lines(readText(journalOf(handheld)));
  ASSERT_EQ(journal.size(), 6u);  // the bulk load's start and five blocks
  journal[2] = "#" + journal[2];
  {
    std::ofstream out(journalOf(handheld), std::ios::trunc | std::ios::binary);
    for (const auto& line : journal) out << line << '\n';
  }
  const std::string stateBefore = readText(handheld.statePath());
  const std::string journalBefore = readText(journalOf(handheld));

  const std::string shown = handheld.show();
  EXPECT_NE(shown.find(journalOf(handheld) + ", line 3: it is not JSON"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Calendar entries"), std::string::npos) << shown;
  EXPECT_FALSE(handheld.start());
  EXPECT_NE(handheld.output().find(journalOf(handheld) + ", line 3: it is not JSON"), std::string::npos)
      << handheld.output();
  EXPECT_EQ(readText(handheld.statePath()), stateBefore);
  EXPECT_EQ(readText(journalOf(handheld)), journalBefore);
}

// A launch of the desktop link program: its HRESULT, or nullopt without a reply.
std::optional<std::int32_t> launch(const rapi::Socket& socket, const std::u16string& token) {
  namespace wire = rapi::wire;
  if (!rapi::sendFrame(
          socket.fd(),
          wire::Writer(wire::MessageType::CreateProcess).text(u"QVSPDesktopLink.exe").text(token).take()))
    return std::nullopt;
  auto reply = rapi::receiveFrame(socket.fd());
  if (!reply) return std::nullopt;
  wire::Reader reader(*reply);
  if (reader.type() != wire::MessageType::CreateProcessReply) return std::nullopt;
  return reader.i32();
}

// A request the handheld cannot keep on disk (the disk full, the journal
// counted to its end) is answered as failed and taken back: what it shows,
// what it does next and what a restart finds are what it answered as done.
TEST(HandheldPersistence, ARequestItCannotKeepIsAnsweredAsFailedAndLeavesNoTrace) {
  struct Case {
    const char* name;
    bool fullDisk;  // else the journal's numbers run out
    bool killed;    // else stopped cleanly
    const char* logged;
  };
  const Case cases[] = {
      {"a full disk, then killed", true, true, "File too large"},
      {"a full disk, then stopped", true, false, "File too large"},
      {"the journal's last number, then killed", false, true, "the last request it can count"},
      {"the journal's last number, then stopped", false, false, "the last request it can count"},
  };
  constexpr int kKeptBefore = 5;  // connect, begin of the load, three entries
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandheldProcess handheld;
    if (!c.fullDisk) {
      // The journal's numbers run out after the requests kept before.
      ASSERT_TRUE(handheld.start()) << handheld.output();
      EXPECT_EQ(handheld.stop(), 0);
      auto state = nlohmann::json::parse(readText(handheld.statePath()));
      state["journalSequence"] = kLastJournalSequence - kKeptBefore;
      std::ofstream(handheld.statePath(), std::ios::trunc) << state.dump(2);
    }
    ASSERT_TRUE(handheld.start()) << handheld.output();
    auto socket = testing::session(handheld);
    ASSERT_TRUE(socket);
    ASSERT_EQ(testing::invoke(*socket, packet(1, {0x10})), 0);
    ASSERT_EQ(testing::invoke(*socket, packet(4, beginBulkLoad("S1234"))), 0);
    ASSERT_EQ(sendEntries(*socket, 1, 3), 3);
    const nlohmann::json kept = handheld.state();
    const std::string shownKept = handheld.show();
    if (c.fullDisk) {
      ASSERT_TRUE(handheld.limitFileSize(0));
    }

    // Every kind of request: answered as failed.
    EXPECT_EQ(testing::invoke(*socket, packet(2, desktopDataWithKey())), kNotKept);
    EXPECT_EQ(testing::invoke(*socket, packet(3, calendarBlock(2, calendarEntry(4, subject(4))))), kNotKept);
    EXPECT_EQ(testing::invoke(*socket, packet(5, {})), kNotKept);
    EXPECT_EQ(testing::invoke(*socket, packet(1, {0x10})), kNotKept);
    EXPECT_EQ(launch(*socket, u"q5vn2kxm8tzyw0hj4rb"), kNotKept);
    EXPECT_EQ(handheld.state(), kept);
    EXPECT_EQ(handheld.show(), shownKept);
    EXPECT_TRUE(handheld.waitForOutput("request command 2, ")) << handheld.output();
    EXPECT_TRUE(handheld.waitForOutput("launch QVSPDesktopLink.exe: not kept, answered as failed"))
        << handheld.output();
    EXPECT_NE(handheld.output().find("data byte(s): ok; not kept, answered as failed"), std::string::npos)
        << handheld.output();
    EXPECT_NE(handheld.output().find(c.logged), std::string::npos) << handheld.output();

    if (c.fullDisk) {
      // Room again: the load goes on where the kept requests left it.
      ASSERT_TRUE(handheld.limitFileSize(std::nullopt));
      EXPECT_EQ(sendEntries(*socket, 4, 1, true), 1);
      EXPECT_EQ(testing::invoke(*socket, packet(5, {})), 0);
    }
    const nlohmann::json answered = handheld.state();
    expectEntries(answered, c.fullDisk ? 4 : 3);
    EXPECT_EQ(answered["requestCount"], c.fullDisk ? kKeptBefore + 2 : kKeptBefore);
    EXPECT_EQ(answered["device"]["connects"], 1);
    EXPECT_TRUE(answered["keys"].empty());
    EXPECT_EQ(answered["bulkLoad"]["active"], !c.fullDisk);
    if (c.killed) {
      EXPECT_EQ(handheld.kill(), SIGKILL);
    } else {
      (void)handheld.stop();
    }
    EXPECT_EQ(handheld.state(), answered);
    ASSERT_TRUE(handheld.start()) << handheld.output();
    EXPECT_EQ(handheld.state(), answered);
    EXPECT_EQ(handheld.stop(), 0);
  }
}

// A journal that cannot take a request's line while the state file can be
// written whole: the state written whole holds the request, which is kept
// and answered as done.
TEST(HandheldPersistence, ARequestTheJournalCannotTakeIsKeptInTheStateWrittenWhole) {
  HandheldProcess handheld;
  ASSERT_TRUE(handheld.start()) << handheld.output();
  auto socket = testing::session(handheld);
  ASSERT_TRUE(socket);
  // Connects grow the journal, not the state: its request log keeps the newest 100.
  for (int i = 0; i < 150; ++i) ASSERT_EQ(testing::invoke(*socket, packet(1, {0x10})), 0) << i;
  const auto journalBytes = std::filesystem::file_size(journalOf(handheld));
  ASSERT_GT(journalBytes, std::filesystem::file_size(handheld.statePath()));
  // No line more fits the journal; the whole state fits in less.
  ASSERT_TRUE(handheld.limitFileSize(journalBytes));
  EXPECT_EQ(testing::invoke(*socket, packet(1, {0x10})), 0);
  EXPECT_EQ(handheld.state()["device"]["connects"], 151);
  EXPECT_EQ(std::filesystem::file_size(journalOf(handheld)), 0u);
  EXPECT_EQ(handheld.kill(), SIGKILL);
  EXPECT_EQ(handheld.state()["device"]["connects"], 151);
  EXPECT_EQ(handheld.state()["requestCount"], 151);
}

TEST(HandheldPersistence, AJournalIsTakenOnlyBesideItsStateFileAndOnlyAsAFileOfThisUser) {
  HandheldProcess handheld;
  // Left without its state file (the state deleted to start afresh): void.
  std::ofstream(journalOf(handheld)) << R"({"sequence": 1, "changes": []})" << '\n';
  ASSERT_TRUE(handheld.start()) << handheld.output();
  EXPECT_NE(handheld.output().find("removed " + journalOf(handheld) + ", a journal without its state file"),
            std::string::npos)
      << handheld.output();
  EXPECT_EQ(handheld.stop(), 0);
  EXPECT_EQ(handheld.state()["requestCount"], nullptr);

  // A journal that is a link is not written through.
  std::filesystem::remove(journalOf(handheld));
  const std::string elsewhere = handheld.folder() + "/elsewhere";
  std::ofstream(elsewhere) << "";
  std::filesystem::create_symlink(elsewhere, journalOf(handheld));
  EXPECT_FALSE(handheld.start());
  EXPECT_NE(handheld.output().find(journalOf(handheld) + " is not a regular file of this user"),
            std::string::npos)
      << handheld.output();
  EXPECT_EQ(std::filesystem::file_size(elsewhere), 0u);
}

}  // namespace
}  // namespace qvhandheld
