// The Exchange program while its MAPI data folder is loaded anew under the
// running session (removed, then loaded from the fixture again): the
// session's mailbox file is gone from its path, so nothing it writes may be
// called stored. The Apply and the connect fail as a mailbox that cannot be
// written, and the new data folder keeps what it was loaded with.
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

const char* const kMailboxUnusable =
    "Your mailbox cannot be read or written on this computer (no access, a disk error or a full disk). "
    "Please contact your administrator.";

TEST(ExchangeReloadE2e, AMailboxLoadedAnewUnderTheSessionTakesNoApplyAndNoConnect) {
  ExchangeWorld world;
  const json loaded = world.configuration();
  int stage = 0;
  std::size_t answered = 0;  // boxes answered so far
  const ProgramRun run = world.runPiped(
      [&](int& input, const std::string& transcript) {
        if (stage == 0 && has(transcript, "(dialog 7101)")) {
          if (sendLine(input, "click 1")) stage = 1;
        } else if (stage == 1 && has(transcript, "(dialog 108)")) {
          // The usual re-seed: the data folder removed and loaded again.
          std::filesystem::remove_all(world.mapiData());
          std::string error;
          ASSERT_TRUE(mapi::fixture::loadFixture(
              win::testing::readFile(sourceFile("tools/fixtures/exchange-demo.json")), world.mapiData(),
              &error))
              << error;
          if (sendLine(input, "page 1\ntype 1011 Typed after the reload\nclick 1001")) stage = 2;
        } else if (stage >= 2) {
          const auto boxes = boxesShown(transcript);
          if (boxes.size() <= answered) return;
          const std::string& box = boxes[answered++];
          if (stage == 2) {
            // The failed Apply's boxes, then the connect.
            const bool last = has(box, "could not be applied");
            (void)sendLine(input, last ? "answer ok\nclick 1002" : "answer ok");
            if (last) stage = 3;
          } else if (has(box, "configured") || has(box, "could not be applied") || answered > 6) {
            // The connect ends: configured, or stopped by its own Apply.
            (void)sendLine(input, "answer ok\nclick 1003\nanswer no");
            ::close(input);
            input = -1;
            stage = 4;
          } else {
            (void)sendLine(input, "answer " + defaultButton(transcript));
          }
        }
      },
      std::chrono::seconds(120));
  EXPECT_EQ(stage, 4) << run.transcript;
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

}  // namespace
}  // namespace qve2e
