// The Exchange program ended while its calendar is read: the input ends in
// the middle of the reader's walk over a calendar of 400 appointments, the
// walk held inside an appointment's read by another program's write lock
// on the mailbox. The program asks the walk to stop and waits for it before
// it ends the link and the session: nothing it still uses is released, no
// block reaches the handheld, and the run fails saying the load was cut short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "exchange_world.h"
#include "store_write_lock.h"

namespace qve2e {
namespace {

constexpr int kCalendarSize = 400;
const std::string kCutShort = "QVConfig: the calendar load was cut short";

// Jane's calendar grown to kCalendarSize appointments: copies of its first
// one on the days ahead.
void growCalendar(json& fixture) {
  for (json& mailbox : fixture["mailboxes"]) {
    for (json& folder : mailbox["folders"]) {
      if (folder.value("path", "") != "Top of Information Store/Calendar") continue;
      json& messages = folder["messages"];
      const json model = messages.at(0);
      for (int n = static_cast<int>(messages.size()); n < kCalendarSize; ++n) {
        json copy = model;
        copy["props"]["PR_SUBJECT_W"] = "Review " + std::to_string(n);
        const std::string day = "today+" + std::to_string(1 + n % 200);
        copy["props"]["PidLidAppointmentStartWhole"] = day + "T01:00:00Z";
        copy["props"]["PidLidAppointmentEndWhole"] = day + "T02:00:00Z";
        messages.push_back(copy);
      }
    }
  }
}

bool handheldWasSent(const ProgramWorld& world, int command) {
  const std::vector<int> commands = world.handheldCommands();
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

TEST(ExchangeExitE2e, InputThatEndsWhileTheCalendarIsReadStopsTheReadBeforeTheSessionEnds) {
  ExchangeWorld world(ExchangeSeed::Provisioned, ProgramWorld::demoProfile(), growCalendar);
  // The handheld's answers are held back, so that the lock is in place before
  // the program hears the answer to the start of the load.
  world.holdReplies();
  std::unique_ptr<StoreWriteLock> lock;
  enum class Stage { LogOn, Connect, Lock, EndInput, Ended, Unlocked } stage = Stage::LogOn;
  std::size_t clickedAt = 0;
  const auto write = [](int input, const std::string& text) {
    return ::write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  const ProgramRun run = world.runPiped([&](int& input, const std::string& transcript) {
    if (stage == Stage::Lock && world.held().holding()) {
      // The calendar is counted and the load begun; the walk over the
      // appointments starts with the handheld's answer. From here each of
      // its writes waits for the lock.
      if (handheldWasSent(world, 4)) {
        lock = std::make_unique<StoreWriteLock>(world.mailbox());
        stage = Stage::EndInput;
        world.held().passAll();
        return;
      }
    }
    if (stage <= Stage::Lock && world.held().holding()) world.held().release();
    switch (stage) {
      case Stage::LogOn:
        if (has(transcript, "(dialog 7101)") && write(input, "click 1\n")) stage = Stage::Connect;
        break;
      case Stage::Connect:
        // Connect, once the link has reported the handheld (the dialog is drawn again then).
        if (handheldWasSent(world, 2))
          stage = Stage::Lock;
        else if (drawnEnabledAfter(transcript, 1002, clickedAt) && write(input, "click 1002\n"))
          clickedAt = transcript.size();
        break;
      case Stage::Lock:
        break;
      case Stage::EndInput:
        if (has(transcript, "Preparing the calendar")) {
          ::close(input);  // the input ends while the walk waits inside an appointment
          input = -1;
          stage = Stage::Ended;
        }
        break;
      case Stage::Ended:
        // The program has ended its session and says so: the walk may go on
        // now, and would meet whatever the session's end released.
        if (has(transcript, kCutShort)) {
          lock.reset();
          stage = Stage::Unlocked;
        }
        break;
      case Stage::Unlocked:
        break;
    }
  });
  lock.reset();
  world.held().passAll();
  // The sanitizer build reports a released reader that the walk still uses.
  EXPECT_FALSE(has(run.transcript, "Sanitizer")) << run.transcript;
  EXPECT_FALSE(has(run.transcript, "runtime error")) << run.transcript;
  // The input ended while the walk was held (the program may end before the lock is let go).
  EXPECT_TRUE(stage == Stage::Ended || stage == Stage::Unlocked) << run.transcript;
  EXPECT_EQ(run.exitCode, 1) << run.transcript;
  EXPECT_TRUE(has(run.transcript, kCutShort)) << run.transcript;
  EXPECT_FALSE(handheldWasSent(world, 3)) << "no calendar block after the program was asked to end";
  // The walk came back when asked, long before the calendar's end.
  const std::string log = world.programLog();
  EXPECT_TRUE(has(log, "LM_0292\tStopping the bulk load worker")) << log;
  EXPECT_TRUE(has(log, "getNextCicalBlock returned: -1")) << log;
}

}  // namespace
}  // namespace qve2e
