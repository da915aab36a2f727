// How the program ends and says why, through the whole system: a cancelled
// logon is named on stderr; a calendar load runs on through Ctrl-C and quit,
// saying how far it is; input that ends during the load fails the run with
// what the handheld was left with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "e2e_world.h"
#include "program_terminal.h"
#include "win/testing/temp_folder.h"

namespace qve2e {
namespace {

bool sentCalendarBlock(World& world) {
  const std::vector<int> commands = world.handheldCommands();
  return std::find(commands.begin(), commands.end(), 3) != commands.end();
}

bool sentEndOfLoad(World& world) {
  const std::vector<int> commands = world.handheldCommands();
  return std::find(commands.begin(), commands.end(), 5) != commands.end();
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::string kStaysForTheLoad = "stays open: the calendar load runs to its end first: ";

TEST(ExitE2e, ACancelledLogonFailsTheRunAndSaysWhyOnStderr) {
  World world;
  const ProgramRun run = world.run("wait 104 for the Notes login dialog\nescape\n");
  EXPECT_EQ(run.exitCode, 1) << run.transcript;
  EXPECT_TRUE(has(run.transcript, "QVConfig: the logon to the mail system was cancelled\n"))
      << run.transcript;
}

TEST(ExitE2e, CtrlCAndQuitDuringACalendarLoadSayItRunsToItsEndFirstAndHowFarItIs) {
  World world(Seed::Provisioned);
  // The handheld's answers are held back: the load waits for the answer to
  // its first block while the interrupts are tested, however slowly the
  // machine runs the test.
  world.holdReplies();
  win::testing::TempFolder user("qv-user");
  ProgramAtTerminal program(world, user.path());
  ASSERT_TRUE(program.promptAfter("(dialog 104)")) << program.screen();
  program.type("type 1001 quorvel-demo\r");
  program.type("click 1\r");
  ASSERT_TRUE(program.promptAfter("(dialog 108)")) << program.screen();
  // Connect is enabled once the link reports the handheld (the dialog is
  // drawn again then): it is clicked when drawn enabled, until the load has begun.
  std::size_t clickedAt = 0;
  ASSERT_TRUE(eventually([&] {
    if (world.held().holding()) {
      if (sentCalendarBlock(world)) return true;
      world.held().release();
    }
    const std::string screen = program.screen();
    if (drawnEnabledAfter(screen, 1002, clickedAt)) {
      program.type(
          "\x15"
          "click 1002\r");
      clickedAt = screen.size();
    }
    return false;
  })) << program.screen();
  // Each interrupt, the second too, and a quit: the load goes on, and says how far it is.
  program.type("\x03");
  ASSERT_TRUE(program.promptAfter(kStaysForTheLoad)) << program.screen();
  program.type("\x03");
  ASSERT_TRUE(program.shows(kStaysForTheLoad)) << program.screen();
  ASSERT_TRUE(eventually([&] { return count(program.screen(), kStaysForTheLoad) >= 2; })) << program.screen();
  program.type("quit\r");
  ASSERT_TRUE(eventually([&] { return count(program.screen(), kStaysForTheLoad) >= 3; })) << program.screen();
  EXPECT_EQ(count(program.screen(), kStaysForTheLoad), 3) << program.screen();
  EXPECT_FALSE(sentEndOfLoad(world)) << "the load ended before the interrupts were tested";
  // The load finishes and says so.
  world.held().passAll();
  ASSERT_TRUE(program.promptAfter("The device has been configured.")) << program.screen();
  program.type("answer ok\r");
  ASSERT_TRUE(program.promptAfter("(dialog 108)")) << program.screen();
  program.type("click 1003\r");
  EXPECT_EQ(program.finish(), 0) << program.screen();
  EXPECT_TRUE(sentEndOfLoad(world));
}

TEST(ExitE2e, InputThatEndsDuringACalendarLoadFailsTheRunAndSaysWhatTheHandheldWasLeftWith) {
  World world(Seed::Provisioned);
  // The handheld's answers are held back: the input ends while the load waits
  // for the answer to its first block, which comes once the program has taken
  // the end of its input, however slowly the machine runs the test.
  world.holdReplies();
  int stage = 0;
  std::size_t clickedAt = 0;
  const auto write = [](int input, const std::string& text) {
    return ::write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  const auto feed = [&](int& input, const std::string& transcript) {
    if (stage == 1 && world.held().holding()) {
      if (!sentCalendarBlock(world)) {
        world.held().release();
        return;
      }
      ::close(input);  // the input ends in the middle of the load
      input = -1;
    } else if (stage == 0 && has(transcript, "(dialog 104)")) {
      if (write(input, "type 1001 quorvel-demo\nclick 1\n")) stage = 1;
    } else if (stage == 1 && drawnEnabledAfter(transcript, 1002, clickedAt)) {
      // Connect, once the link has reported the handheld (the dialog is drawn again then).
      if (write(input, "click 1002\n")) clickedAt = transcript.size();
    }
  };
  const ProgramRun run = world.runPiped(feed, [&](const std::string& transcript) {
    if (has(transcript, kStaysForTheLoad) && world.held().holding()) world.held().release();
  });
  world.held().passAll();
  EXPECT_EQ(run.exitCode, 1) << run.transcript;
  EXPECT_TRUE(has(run.transcript, kStaysForTheLoad)) << run.transcript;
  EXPECT_TRUE(has(run.transcript, "QVConfig: the calendar load was cut short: ")) << run.transcript;
  EXPECT_FALSE(sentEndOfLoad(world)) << run.transcript;
}

}  // namespace
}  // namespace qve2e
