// A handheld that took its key and PIN while the mail store could not be
// written, through the whole system: the store is write-locked by another
// connection from the moment the handheld has the desktop data until the
// program has dealt with the failed commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "e2e_world.h"
#include "exchange_world.h"
#include "store_write_lock.h"

namespace qve2e {
namespace {

namespace fs = std::filesystem;

bool sent(const ProgramWorld& world, int command) {
  const std::vector<int> commands = world.handheldCommands();
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// Runs `script` with `store` locked from the handheld's receipt of the
// desktop data (command 2) until the program reported the lost commit, or,
// where it went on as if stored, began the calendar load (command 4).
ProgramRun runWithStoreLocked(ProgramWorld& world, const fs::path& store, const std::string& script) {
  std::unique_ptr<StoreWriteLock> lock;
  bool locked = false;
  // The handheld's answers are held back: the answer to the desktop data
  // waits while the lock waits for whatever the program is writing at this
  // instant, however long a busy machine takes, so the program hears of the
  // desktop data only once the lock is in place.
  world.holdReplies();
  ProgramRun run = world.runWatched(script, [&](pid_t) {
    if (!locked) {
      if (!world.held().holding()) return;
      if (sent(world, 2)) {
        lock = std::make_unique<StoreWriteLock>(store);
        locked = true;
      }
      world.held().release();
      return;
    }
    // The lock goes before any later answer lets the program on to its next write.
    if (lock && (sent(world, 4) || has(world.programLog(), "LM_2083\t"))) lock.reset();
    world.held().release();
  });
  world.held().passAll();
  EXPECT_TRUE(locked) << run.transcript;
  return run;
}

std::string keyOnHandheld(ProgramWorld& world) {
  const json state = world.handheld().state();
  if (state.contains("keys"))
    for (const json& key : state["keys"])
      if (key.value("service", "") == "CMIME") return key.value("identifier", "");
  return {};
}

// The Security page's key status as `part` of a transcript last showed it.
std::string keyStatus(const std::string& part) {
  const std::string label = "[1029]  static   ";
  const std::size_t at = part.rfind(label);
  if (at == std::string::npos) return {};
  const std::size_t from = at + label.size();
  return part.substr(from, part.find('\n', from) - from);
}

const char* const kNotStored =
    "The device received its settings, but the mail server could not store its PIN and encryption key. "
    "Please connect the device again.";

const std::string kConnectNewHandset = "click 1002\nanswer yes\nwait 115 for the key generator\n";

TEST(KeyCommitE2e, AKeyAndPinTheProfilesDatabaseDidNotStoreAreReportedAndTheNextConnectStoresThem) {
  World world(Seed::Demo);
  const std::string checkPage = "page 3\nshow\n# The next connect.\n";
  const ProgramRun run =
      runWithStoreLocked(world, world.profilesDatabase(),
                         std::string(kLogOn) + kConnectNewHandset + kKeys + "answer ok\n" + checkPage +
                             kConnectNewHandset + kKeys + "answer ok\n" + kClose);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  const std::size_t split = run.transcript.find("# The next connect.");
  ASSERT_NE(split, std::string::npos) << run.transcript;
  const std::string first = run.transcript.substr(0, split);

  // The lost commit is told, in a box and the log, and no calendar load
  // went on as if the device were configured.
  const auto boxes = boxesShown(first);
  ASSERT_EQ(boxes.size(), 2u) << first;
  EXPECT_EQ(boxes[1], kNotStored);
  EXPECT_TRUE(
      has(world.programLog(), "LM_2083\tThe mail server did not store the device's PIN and encryption key."));
  // The page shows the key the Account document holds: none.
  EXPECT_EQ(keyStatus(first), "No key") << first;

  // The next connect asks for the handset again, makes a key and stores
  // what the handheld holds.
  EXPECT_EQ(boxesShown(run.transcript.substr(split)).back(), "The device has been configured.")
      << run.transcript;
  EXPECT_EQ(world.accountValue("PIN"), "2100ABCD");
  EXPECT_EQ(world.accountValue("DeviceAddress"), static_cast<double>(kHandheldPin));
  EXPECT_EQ(world.accountValue("KVNCurrentEncryptionKeyId"), keyOnHandheld(world));
  // No key the account never held became its previous key.
  const json previous = world.accountValue("KVNPreviousEncryptionKeyId");
  EXPECT_TRUE(previous.is_null() || previous == "") << previous;
  const std::vector<int> commands = world.handheldCommands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 4), 1);
}

TEST(KeyCommitE2e, AKeyAndPinTheMailboxDidNotStoreAreReportedAndTheNextSessionStoresThem) {
  ExchangeWorld world(ExchangeSeed::Demo);
  // The mailbox was only busy: the refresh after the failed commit reads it
  // again, and only the failed store of the key and PIN is told.
  const ProgramRun failed =
      runWithStoreLocked(world, world.mailbox(),
                         std::string(kExchangeLogOn) + kConnectNewHandset + kKeys + "answer ok\n" + kClose);
  ASSERT_EQ(failed.exitCode, 0) << failed.transcript;
  const auto boxes = boxesShown(failed.transcript);
  ASSERT_EQ(boxes.size(), 2u) << failed.transcript;
  EXPECT_EQ(boxes[1], kNotStored);
  EXPECT_FALSE(sent(world, 4));
  EXPECT_TRUE(world.currentKeyId().empty());

  // The next session asks for the handset again and stores the key the
  // handheld gets.
  const ProgramRun next = world.run(std::string("wait 108 for the main dialog\n") + kConnectNewHandset +
                                    kKeys + "answer ok\n" + kClose);
  ASSERT_EQ(next.exitCode, 0) << next.transcript;
  EXPECT_EQ(boxesShown(next.transcript).back(), "The device has been configured.") << next.transcript;
  EXPECT_EQ(world.configuration().value("0x60100102", "").substr(8, 8), "CDAB0021");
  EXPECT_FALSE(world.currentKeyId().empty());
  EXPECT_EQ(world.currentKeyId(), keyOnHandheld(world));
}

}  // namespace
}  // namespace qve2e
