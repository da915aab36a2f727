// The Exchange program while another program holds Jane's mailbox for
// writing longer than the store waits for it: the Apply that meets the lock
// fails, and once the lock has gone the session goes on as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "exchange_world.h"
#include "store_write_lock.h"

namespace qve2e {
namespace {

bool writeAll(int input, const std::string& text) {
  return ::write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

const char* const kNotApplied = "Your changes could not be applied.";

TEST(ExchangeBusyE2e, AnApplyThatMeetsALockFailsAloneAndTheNextApplyStoresTheChange) {
  ExchangeWorld world;
  std::optional<StoreWriteLock> lock;
  int stage = 0;
  const ProgramRun run = world.runPiped([&](int& input, const std::string& transcript) {
    if (stage == 0 && has(transcript, "(dialog 7101)")) {
      if (writeAll(input, "click 1\n")) stage = 1;
    } else if (stage == 1 && has(transcript, "(dialog 108)")) {
      lock.emplace(world.mailbox());
      if (writeAll(input, "page 1\ntype 1011 Typed while the mailbox was held\nclick 1001\n")) stage = 2;
    } else if (stage == 2 && has(transcript, kNotApplied)) {
      lock.reset();
      // The same Apply again, with nothing typed since, and the end.
      (void)writeAll(input, "answer ok\nclick 1001\nclick 1003\n");
      ::close(input);
      input = -1;
      stage = 3;
    }
  });
  EXPECT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_EQ(stage, 3) << run.transcript;
  const auto boxes = boxesShown(run.transcript);
  ASSERT_EQ(boxes.size(), 1u) << run.transcript;
  EXPECT_EQ(boxes[0], kNotApplied);
  EXPECT_TRUE(
      has(world.programLog(), "LM_1052\tApplying settings failed for component mail server.  Error code: 3"))
      << world.programLog();
  EXPECT_EQ(world.configuration().value("0x601D001E", ""), "Typed while the mailbox was held");
}

// A key made on the Security page and applied while the mailbox is held
// stays waiting for the mail server: once the lock has gone the next Apply
// stores it, with no further box, and the page never loses it.
TEST(ExchangeBusyE2e, AKeyAppliedWhileTheMailboxIsHeldIsStoredByTheNextApply) {
  ExchangeWorld world(ExchangeSeed::Provisioned);
  const std::string keyBefore = world.configuration().value("0x60020102", "");
  std::optional<StoreWriteLock> lock;
  int stage = 0;
  const ProgramRun run = world.runPiped([&](int& input, const std::string& transcript) {
    if (stage == 0 && has(transcript, "(dialog 7101)")) {
      if (writeAll(input, "click 1\n")) stage = 1;
    } else if (stage == 1 && has(transcript, "(dialog 108)")) {
      if (writeAll(input, "page 3\nclick 1027\nclick 1030\nanswer ok\nwait 115\nkeys " +
                              std::string(200, 'x') + "\n"))
        stage = 2;
    } else if (stage == 2 && has(transcript, "A new key is waiting to be sent to the device")) {
      lock.emplace(world.mailbox());
      if (writeAll(input, "click 1001\n")) stage = 3;
    } else if (stage == 3 && has(transcript, kNotApplied)) {
      lock.reset();
      (void)writeAll(input, "answer ok\nclick 1001\nclick 1003\n");
      ::close(input);
      input = -1;
      stage = 4;
    }
  });
  EXPECT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_EQ(stage, 4) << run.transcript;
  const auto boxes = boxesShown(run.transcript);
  // The warning that a key was made less than a day ago, then the failed Apply.
  ASSERT_EQ(boxes.size(), 2u) << run.transcript;
  EXPECT_EQ(boxes[1], kNotApplied);
  const std::string keyAfter = world.configuration().value("0x60020102", "");
  EXPECT_FALSE(keyAfter.empty()) << run.transcript;
  EXPECT_NE(keyAfter, keyBefore);
}

}  // namespace
}  // namespace qve2e
