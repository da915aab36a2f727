// The Exchange program while its MAPI data folder is loaded anew under the
// running session (removed, then loaded from the fixture again): the
// session's mailbox file is gone from its path, so nothing it writes may be
// called stored. The Apply and the connect fail as a mailbox that cannot be
// written, and the new data folder keeps what it was loaded with. A data
// folder that comes back in place ends the failure: the session goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>

#include "exchange_world.h"
#include "mapi/fixture.h"
#include "win/testing/temp_folder.h"

namespace qve2e {
namespace {

bool sendLine(int input, const std::string& text) {
  const std::string line = text + "\n";
  return ::write(input, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// The default (first) button of the last box shown, as the console names it.
std::string defaultButton(const std::string& transcript) {
  const std::size_t at = transcript.rfind("  buttons: [");
  if (at == std::string::npos) return "ok";
  const std::size_t from = at + 12;
  std::string name = transcript.substr(from, transcript.find(']', from) - from);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Whether the main dialog, as last drawn, offers Connect (the handheld is
// there).
bool connectOffered(const std::string& transcript) {
  const std::size_t at = transcript.rfind("< Connect >");
  return at != std::string::npos && transcript.compare(at + 11, 12, "  (disabled)") != 0;
}

const char* const kMailboxUnusable =
    "Your mailbox cannot be read or written on this computer (no access, a disk error or a full disk). "
    "Please contact your administrator.";

TEST(ExchangeReloadE2e, AMailboxLoadedAnewUnderTheSessionTakesNoApplyAndNoConnect) {
  ExchangeWorld world;
  const json loaded = world.configuration();
  int stage = 0;
  std::size_t answered = 0;  // boxes answered so far
  const ProgramRun run = world.runPiped([&](int& input, const std::string& transcript) {
    if (stage == 0 && has(transcript, "(dialog 7101)")) {
      if (sendLine(input, "click 1")) stage = 1;
    } else if (stage == 1 && has(transcript, "(dialog 108)")) {
      // The usual re-seed: the data folder removed and loaded again.
      std::filesystem::remove_all(world.mapiData());
      std::string error;
      ASSERT_TRUE(mapi::fixture::loadFixture(
          win::testing::readFile(sourceFile("tools/fixtures/exchange-demo.json")), world.mapiData(), &error))
          << error;
      if (sendLine(input, "page 1\ntype 1011 Typed after the reload\nclick 1001")) stage = 2;
    } else if (stage == 3) {
      // The connect, once the handheld's arrival has made it possible: on a
      // busy machine that can come after the failed Apply.
      if (connectOffered(transcript) && sendLine(input, "click 1002")) stage = 4;
    } else if (stage >= 2) {
      const auto boxes = boxesShown(transcript);
      if (boxes.size() <= answered) return;
      const std::string& box = boxes[answered++];
      if (stage == 2) {
        // The failed Apply's boxes, then the connect.
        const bool last = has(box, "could not be applied");
        (void)sendLine(input, "answer ok");
        if (last) stage = 3;
      } else if (has(box, "configured") || has(box, "could not be applied") || answered > 6) {
        // The connect ends: configured, or stopped by its own Apply.
        (void)sendLine(input, "answer ok\nclick 1003\nanswer no");
        ::close(input);
        input = -1;
        stage = 5;
      } else {
        (void)sendLine(input, "answer " + defaultButton(transcript));
      }
    }
  });
  EXPECT_EQ(stage, 5) << run.transcript;
  const auto boxes = boxesShown(run.transcript);
  ASSERT_GE(boxes.size(), 3u) << run.transcript;
  EXPECT_EQ(boxes[0], kMailboxUnusable) << run.transcript;
  EXPECT_EQ(boxes[1], "Your changes could not be applied.");
  for (const std::string& box : boxes) EXPECT_NE(box, "The device has been configured.") << run.transcript;
  // The data folder loaded anew holds what it was loaded with.
  const json now = world.configuration();
  EXPECT_EQ(now.value("0x601D001E", ""), loaded.value("0x601D001E", ""));
  EXPECT_EQ(now.value("0x60100102", ""), loaded.value("0x60100102", ""));
  EXPECT_TRUE(world.currentKey().empty());
}

// The data folder renamed away under the session and straight back: the
// Apply made while it was away fails as a mailbox that cannot be written,
// and once it is back in place the same session applies and connects.
TEST(ExchangeReloadE2e, ADataFolderBackInPlaceTakesTheNextApplyAndConnect) {
  ExchangeWorld world(ExchangeSeed::Provisioned);
  const std::filesystem::path away = world.mapiData().string() + ".away";
  const std::string typed = "Typed while the data folder was away";
  int stage = 0;
  const ProgramRun run = world.runPiped([&](int& input, const std::string& transcript) {
    const auto boxes = boxesShown(transcript);
    if (stage == 0 && has(transcript, "(dialog 7101)")) {
      if (sendLine(input, "click 1")) stage = 1;
    } else if (stage == 1 && connectOffered(transcript)) {
      std::filesystem::rename(world.mapiData(), away);
      if (sendLine(input, "page 1\ntype 1011 " + typed + "\nclick 1001")) stage = 2;
    } else if (stage == 2 && boxes.size() == 1) {
      if (sendLine(input, "answer ok")) stage = 3;
    } else if (stage == 3 && boxes.size() == 2) {
      std::filesystem::rename(away, world.mapiData());
      if (sendLine(input, "answer ok\nclick 1001\nclick 1002")) stage = 4;
    } else if (stage == 4 && boxes.size() > 2) {
      // The connect's end, or whatever stopped the Apply or the connect.
      (void)sendLine(input, "answer ok\nclick 1003\nanswer no");
      ::close(input);
      input = -1;
      stage = 5;
    }
  });
  EXPECT_EQ(stage, 5) << run.transcript;
  const auto boxes = boxesShown(run.transcript);
  ASSERT_EQ(boxes.size(), 3u) << run.transcript;
  EXPECT_EQ(boxes[0], kMailboxUnusable);
  EXPECT_EQ(boxes[1], "Your changes could not be applied.");
  EXPECT_EQ(boxes[2], "The device has been configured.");
  EXPECT_EQ(world.configuration().value("0x601D001E", ""), typed);
}

}  // namespace
}  // namespace qve2e
