// Faults in the middle of a transaction, through the whole system: the
// handheld pulled out while it holds back its reply, and the program killed
// while it writes to the profiles database.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "e2e_world.h"

namespace qve2e {
namespace {

namespace fs = std::filesystem;

bool sent(const std::vector<int>& commands, int command) {
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// PRAGMA integrity_check's answer for one database file ("ok" when sound).
std::string integrity(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    } else {
      answer = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

const std::string kConnectAndFinish = "click 1002\nanswer ok\n";

TEST(FaultE2e, AHandheldPulledOutMidTransactionFailsCleanlyAndTheNextConnectSucceeds) {
  World world(Seed::Provisioned);
  // What a session alone writes (its first commit), before any transaction.
  ASSERT_EQ(world.run(std::string(kLogOn) + kClose).exitCode, 0);
  const auto settled = world.account();

  // The handheld's answers are held back, so that it can be pulled out while
  // the desktop data is in flight. The answer to that request stays held: the
  // program drops it when it hears of the disconnection.
  world.holdReplies();
  bool pulled = false;
  const ProgramRun failed = world.runWatched(std::string(kLogOn) + kConnectAndFinish + kClose, [&](pid_t) {
    if (pulled) {
      if (!world.held().holding()) world.held().passAll();
      return;
    }
    if (!world.held().holding()) return;
    if (sent(world.handheldCommands(), 2)) {
      world.handheld().unplug();
      pulled = true;
      return;
    }
    world.held().release();
  });
  world.held().passAll();
  ASSERT_TRUE(pulled) << failed.transcript;
  ASSERT_EQ(failed.exitCode, 0) << failed.transcript;
  EXPECT_EQ(boxesShown(failed.transcript), std::vector<std::string>{"The device could not be configured."})
      << failed.transcript;
  // Nothing of the transaction reached the Account document: only the
  // service name, which Connect commits before the transaction begins, and,
  // when the failed request ended the transaction before the disconnection
  // did, the record that the IT policy was not delivered.
  const std::set<std::string> allowed = {"ServiceBook", "ITPolicyReceivedTime",
                                         "ITPolicyDeviceInjectionStatus"};
  for (const std::string& item : changedItems(settled, world.account()))
    EXPECT_EQ(allowed.count(item), 1u) << item << " changed\n" << world.programLog();
  EXPECT_EQ(world.accountValue("ServiceBook"), "Quorvel");
  const json delivered = world.accountValue("ITPolicyDeviceInjectionStatus");
  EXPECT_TRUE(delivered.is_null() || delivered == 0.0) << delivered;

  const ProgramRun next = world.run(std::string(kLogOn) + kConnectAndFinish + kClose);
  ASSERT_EQ(next.exitCode, 0) << next.transcript;
  EXPECT_EQ(boxesShown(next.transcript), std::vector<std::string>{"The device has been configured."})
      << next.transcript;
  EXPECT_EQ(world.accountValue("ITPolicyDeviceInjectionStatus"), 1.0);
}

// Sets the number of the last request the handheld's state file holds, the
// handheld stopped meanwhile.
void setJournalSequence(World& world, std::uint64_t sequence) {
  auto& handheld = world.handheld();
  (void)handheld.stop();
  std::ifstream in(handheld.statePath());
  json state = json::parse(in);
  in.close();
  state["journalSequence"] = sequence;
  std::ofstream(handheld.statePath(), std::ios::trunc) << state.dump(2);
  ASSERT_TRUE(handheld.start()) << handheld.output();
}

// A handheld that cannot keep a request on disk answers it as failed: the
// program says so, commits nothing of the transaction, and once the handheld
// can keep requests again the next connect provisions it. Each way it cannot
// is a test of its own: three whole-program runs cost over a minute in the
// sanitizer build on a busy machine.
struct CannotKeepCase {
  const char* name;
  bool fillAfterConnect;                   // the disk fills once the connect is kept
  std::function<void(World&)> cannotKeep;  // before the connect
  std::function<void(World&)> canKeepAgain;
  const char* box;
  int connectsKept;
};

// A failure names the case, not its bytes.
void PrintTo(const CannotKeepCase& c, std::ostream* out) { *out << c.name; }

class FaultE2eCannotKeep : public ::testing::TestWithParam<CannotKeepCase> {};

TEST_P(FaultE2eCannotKeep, AHandheldThatCannotKeepARequestFailsTheConnectAndTheNextOneProvisions) {
  const CannotKeepCase& c = GetParam();
  World world(Seed::Provisioned);
  ASSERT_EQ(world.run(std::string(kLogOn) + kClose).exitCode, 0);
  const auto settled = world.account();
  c.cannotKeep(world);
  const json handheldBefore = world.handheld().state();

  // The handheld's answers held back, so that the disk can fill after the
  // connect is kept and before the next request comes.
  world.holdReplies();
  bool filled = false;
  const ProgramRun failed = world.runWatched(std::string(kLogOn) + kConnectAndFinish + kClose, [&](pid_t) {
    if (!world.held().holding()) return;
    if (c.fillAfterConnect && !filled && sent(world.handheldCommands(), 1))
      filled = world.handheld().limitFileSize(0);
    world.held().release();
  });
  world.held().passAll();
  EXPECT_EQ(filled, c.fillAfterConnect) << failed.transcript;
  ASSERT_EQ(failed.exitCode, 0) << failed.transcript;
  EXPECT_EQ(boxesShown(failed.transcript), std::vector<std::string>{c.box}) << failed.transcript;
  // Nothing of the transaction reached the Account document (see above).
  const std::set<std::string> allowed = {"ServiceBook", "ITPolicyReceivedTime",
                                         "ITPolicyDeviceInjectionStatus"};
  for (const std::string& item : changedItems(settled, world.account()))
    EXPECT_EQ(allowed.count(item), 1u) << item << " changed\n" << world.programLog();
  const json delivered = world.accountValue("ITPolicyDeviceInjectionStatus");
  EXPECT_TRUE(delivered.is_null() || delivered == 0.0) << delivered;

  // Killed and started again, the handheld holds no key and nothing it answered as failed.
  EXPECT_EQ(world.handheld().kill(), SIGKILL);
  ASSERT_TRUE(world.handheld().start()) << world.handheld().output();
  const json handheldAfter = world.handheld().state();
  EXPECT_TRUE(handheldAfter["keys"].empty()) << handheldAfter.dump(2);
  EXPECT_TRUE(handheldAfter["services"].empty()) << handheldAfter.dump(2);
  EXPECT_EQ(handheldAfter["device"].value("connects", 0) - handheldBefore["device"].value("connects", 0),
            c.connectsKept);

  c.canKeepAgain(world);
  const ProgramRun next = world.run(std::string(kLogOn) + kConnectAndFinish + kClose);
  ASSERT_EQ(next.exitCode, 0) << next.transcript;
  EXPECT_EQ(boxesShown(next.transcript), std::vector<std::string>{"The device has been configured."})
      << next.transcript;
  EXPECT_EQ(world.accountValue("ITPolicyDeviceInjectionStatus"), 1.0);
  EXPECT_FALSE(world.handheld().state()["keys"].empty());
}

constexpr std::uint64_t kLastJournalSequence = 9223372036854775807u;
const CannotKeepCase kCannotKeepCases[] = {
    {"AFullDisk", false, [](World& w) { ASSERT_TRUE(w.handheld().limitFileSize(0)); },
     [](World& w) { ASSERT_TRUE(w.handheld().limitFileSize(std::nullopt)); },
     "Communication with the device failed.", 0},
    {"ADiskThatFillsAfterTheConnect", true, [](World&) {},
     [](World& w) { ASSERT_TRUE(w.handheld().limitFileSize(std::nullopt)); },
     "The device could not be configured.", 1},
    {"TheJournalsNumbersUsedUpAfterTheConnect", false,
     // Two numbers left: the launch of the link program, then the connect.
     [](World& w) { setJournalSequence(w, kLastJournalSequence - 2); },
     [](World& w) { setJournalSequence(w, 0); }, "The device could not be configured.", 1},
};
INSTANTIATE_TEST_SUITE_P(Ways, FaultE2eCannotKeep, ::testing::ValuesIn(kCannotKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A new handset, a new key: the handheld cannot keep the desktop data that
// carries it. The account does not take the handset or the key as its own,
// and once the handheld can keep requests again the next connect provisions it.
TEST(FaultE2e, ANewHandsetThatCannotKeepItsKeyIsNotRecordedAsProvisioned) {
  constexpr std::uint64_t kLastSequence = 9223372036854775807u;
  const std::string connect = std::string(kLogOn) +
                              "click 1002\nanswer yes\nwait 115 for the key generator\n" + kKeys +
                              "answer ok\n" + kClose;
  World world;
  ASSERT_EQ(world.run(std::string(kLogOn) + kClose).exitCode, 0);
  const auto settled = world.account();
  // Two numbers left: the launch of the link program, then the connect.
  setJournalSequence(world, kLastSequence - 2);

  const ProgramRun failed = world.run(connect);
  ASSERT_EQ(failed.exitCode, 0) << failed.transcript;
  const auto boxes = boxesShown(failed.transcript);
  ASSERT_EQ(boxes.size(), 2u) << failed.transcript;
  EXPECT_EQ(boxes[1], "The device could not be configured.");
  const auto account = world.account();
  for (const char* item :
       {"PIN", "DeviceAddress", "KVNCurrentEncryptionKeyText", "KVNCurrentEncryptionKeyId"}) {
    const auto before = settled.find(item);
    const auto after = account.find(item);
    EXPECT_EQ(before == settled.end() ? json() : before->second,
              after == account.end() ? json() : after->second)
        << item;
  }
  EXPECT_EQ(world.handheld().kill(), SIGKILL);
  ASSERT_TRUE(world.handheld().start()) << world.handheld().output();
  EXPECT_TRUE(world.handheld().state()["keys"].empty());

  setJournalSequence(world, 0);
  const ProgramRun next = world.run(connect);
  ASSERT_EQ(next.exitCode, 0) << next.transcript;
  const auto nextBoxes = boxesShown(next.transcript);
  ASSERT_EQ(nextBoxes.size(), 2u) << next.transcript;
  EXPECT_EQ(nextBoxes[1], "The device has been configured.");
  EXPECT_EQ(world.accountValue("PIN"), "2100ABCD");
  const json keyId = world.accountValue("KVNCurrentEncryptionKeyId");
  ASSERT_TRUE(keyId.is_string());
  const json keys = world.handheld().state()["keys"];
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys[0].value("identifier", ""), keyId.get<std::string>()) << keys.dump(2);
}

// The handheld's disk fills once it has kept a calendar block: the load fails,
// the account does not record the calendar as loaded, the restarted handheld
// holds the blocks it answered, and the next connect loads the whole calendar.
TEST(FaultE2e, ADiskThatFillsDuringTheCalendarLoadFailsItAndTheNextConnectLoadsItAll) {
  World world(Seed::Provisioned);
  // Each answer held back, so that the disk can fill before the next block.
  world.holdReplies();
  bool filled = false;
  const ProgramRun failed = world.runWatched(std::string(kLogOn) + kConnectAndFinish + kClose, [&](pid_t) {
    if (!world.held().holding()) return;
    if (!filled && sent(world.handheldCommands(), 3)) filled = world.handheld().limitFileSize(0);
    world.held().release();
  });
  world.held().passAll();
  ASSERT_TRUE(filled) << failed.transcript;
  ASSERT_EQ(failed.exitCode, 0) << failed.transcript;
  EXPECT_EQ(boxesShown(failed.transcript), std::vector<std::string>{"Communication with the device failed."})
      << failed.transcript;
  EXPECT_NE(world.accountValue("OTACalendarForwardControl"), 11.0);

  const json answered = world.handheld().state();
  EXPECT_EQ(world.handheld().kill(), SIGKILL);
  ASSERT_TRUE(world.handheld().start()) << world.handheld().output();
  const json restarted = world.handheld().state();
  EXPECT_EQ(restarted, answered);
  const std::size_t kept = restarted["calendar"].size();
  EXPECT_GE(kept, 1u);
  EXPECT_EQ(restarted["bulkLoad"].value("completed", 0), 0);

  const ProgramRun next = world.run(std::string(kLogOn) + kConnectAndFinish + kClose);
  ASSERT_EQ(next.exitCode, 0) << next.transcript;
  EXPECT_EQ(boxesShown(next.transcript), std::vector<std::string>{"The device has been configured."})
      << next.transcript;
  const json loaded = world.handheld().state();
  EXPECT_EQ(loaded["bulkLoad"].value("completed", 0), 1);
  EXPECT_GT(loaded["calendar"].size(), kept) << loaded.dump(2);
  EXPECT_EQ(world.accountValue("OTACalendarForwardControl"), 11.0);
}

TEST(FaultE2e, AProgramKilledWhileItCommitsLeavesTheNotesDatabasesReadable) {
  World world(Seed::Provisioned);

  // Once the desktop data is on the handheld, the next write to the profiles
  // database is the commit of the transaction: the program dies at its first
  // byte. The handheld's answers are held back, so that the watch is in place
  // before the program hears that the desktop data arrived.
  world.holdReplies();
  const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  bool armed = false;
  bool killed = false;
  const std::string database = world.profilesDatabase().filename().string();
  const ProgramRun run = world.runWatched(std::string(kLogOn) + kConnectAndFinish + kClose, [&](pid_t pid) {
    if (killed) return;
    if (!armed) {
      if (!world.held().holding()) return;
      if (sent(world.handheldCommands(), 2))
        armed = ::inotify_add_watch(watcher, world.profilesDatabase().parent_path().c_str(),
                                    IN_MODIFY | IN_CREATE) >= 0;
      world.held().release();
      return;
    }
    world.held().release();
    pollfd ready{watcher, POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) return;
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watcher, events, sizeof events);
    for (ssize_t at = 0; n > 0 && at < n && !killed;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string(event->name).rfind(database, 0) == 0) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  });
  ::close(watcher);
  world.held().passAll();
  ASSERT_TRUE(killed) << run.transcript;
  EXPECT_EQ(run.signal, SIGKILL);

  // Every database opens and is sound, and the stores read as a whole.
  int databases = 0;
  for (const auto& entry : fs::recursive_directory_iterator(world.notesData())) {
    if (entry.path().extension() != ".nsf") continue;
    ++databases;
    EXPECT_EQ(integrity(entry.path()), "ok") << entry.path();
  }
  EXPECT_EQ(databases, 5);
  EXPECT_TRUE(world.dump().contains("databases"));

  // And the next session logs on and provisions the handheld.
  const ProgramRun next = world.run(std::string(kLogOn) + kConnectAndFinish + kClose);
  ASSERT_EQ(next.exitCode, 0) << next.transcript;
  EXPECT_EQ(boxesShown(next.transcript), std::vector<std::string>{"The device has been configured."})
      << next.transcript;
}

}  // namespace
}  // namespace qve2e
