// QVConfig at a terminal, through the whole system: started in the user's
// folder on a pseudo-terminal and typed at. File names mean that folder, a
// FIFO or a folder named for an import is refused, a second start is
// refused, every way out asks about unapplied changes, and a handheld pulled
// out during key generation leaves the keyboard working.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "e2e_world.h"
#include "notes/fixture.h"
#include "program_terminal.h"
#include "win/testing/temp_folder.h"
#include "win/utf.h"
#include "win/visible_text.h"

namespace qve2e {
namespace {

namespace fs = std::filesystem;

int occurrences(const std::string& screen, const std::string& text) {
  int count = 0;
  for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++count;
  return count;
}

void logOn(ProgramAtTerminal& program) {
  ASSERT_TRUE(program.promptAfter("(dialog 104)")) << program.screen();
  program.type("type 1001 quorvel-demo\r");
  program.type("click 1\r");
  ASSERT_TRUE(program.promptAfter("(dialog 108)")) << program.screen();
}

TEST(ConsoleE2e, TheUsersFolderASecondStartAndQuittingWithUnappliedChanges) {
  World world(Seed::Provisioned);
  win::testing::TempFolder user("qv-user");
  ProgramAtTerminal program(world, user.path());
  logOn(program);

  // A second start makes no window: it says why and fails; the first comes to
  // the front. The running one answers within a fifth of a second, which a
  // loaded machine may miss: the start is tried again then.
  bool front = false;
  for (int attempt = 0; attempt < 3 && !front; ++attempt) {
    const ProgramRun second = world.run("show\n");
    EXPECT_EQ(second.exitCode, 3) << second.transcript;
    EXPECT_NE(second.transcript.find("QVConfig: the program is already running"), std::string::npos)
        << second.transcript;
    front = program.promptAfter("[front]", std::chrono::seconds(10));
  }
  EXPECT_TRUE(front) << program.screen();

  // A bare file name means the user's folder: the import finds the file there
  // and reads it (it holds no rules, which a box reports).
  std::ofstream(user.path() / "rules.kfi") << "not a rules file\n";
  program.type("page 2\r");
  program.type("click 1024\r");
  ASSERT_TRUE(program.promptAfter("== Open file")) << program.screen();
  program.type("file rules.kfi\r");
  ASSERT_TRUE(program.promptAfter("== Message box")) << program.screen();
  EXPECT_EQ(program.screen().find("does not exist"), std::string::npos) << program.screen();
  program.type("answer ok\r");
  ASSERT_TRUE(program.promptAfter("(dialog 108)")) << program.screen();

  // Ctrl-C drops the line being typed (Close, here) and nothing else.
  program.type("click 1003\x03");

  // Quitting with a changed signature asks first; Cancel keeps the program.
  program.type("page 1\r");
  program.type("type 1011 CHANGED\r");
  ASSERT_TRUE(program.promptAfter("| CHANGED")) << program.screen();
  program.type("quit\r");
  ASSERT_TRUE(program.promptAfter("apply your changes before the program closes?")) << program.screen();
  // Interrupts at that question are refused until it is answered: Ctrl-C on
  // an empty line, again after a half-typed answer was cleared, and SIGINT.
  const std::string refused =
      "(interrupted) ! not closed: a message box is waiting for an answer (answer <button>); answer it first";
  program.type("\x03");
  ASSERT_TRUE(program.promptAfter(refused)) << program.screen();
  program.type("answer n\x03\x03");
  ASSERT_TRUE(eventually([&] { return occurrences(program.screen(), refused) == 2; })) << program.screen();
  ASSERT_TRUE(program.promptAfter(refused)) << program.screen();
  program.signal(SIGINT);
  ASSERT_TRUE(eventually([&] { return occurrences(program.screen(), refused) == 3; })) << program.screen();
  ASSERT_TRUE(program.promptAfter(refused)) << program.screen();
  program.type("answer cancel\r");
  ASSERT_TRUE(program.promptAfter("stays open")) << program.screen();
  program.type("\x04");  // Ctrl-D
  ASSERT_TRUE(eventually([&] {
    return occurrences(program.screen(), "apply your changes before the program closes?") == 2;
  })) << program.screen();
  ASSERT_TRUE(program.promptAfter("apply your changes before the program closes?")) << program.screen();
  program.type("answer no\r");
  EXPECT_EQ(program.finish(), 0) << program.screen();
  const std::string screen = program.screen();
  EXPECT_EQ(occurrences(screen, "apply your changes before the program closes?"), 2) << screen;
  EXPECT_EQ(world.accountValue("Signature").dump().find("CHANGED"), std::string::npos);
}

// A FIFO named for an import (nobody writes into it) is refused with the
// page's box instead of holding the program; a folder is named as one and the
// dialog asks again. The program answers at once after both.
TEST(ConsoleE2e, AFifoOrAFolderNamedForImportIsRefusedAndTheProgramGoesOn) {
  World world;
  win::testing::TempFolder user("qv-user");
  ASSERT_EQ(::mkfifo((user.path() / "pipe.kfi").c_str(), 0600), 0);
  fs::create_directory(user.path() / "rules");
  ProgramAtTerminal program(world, user.path());
  logOn(program);
  program.type("page 2\r");
  program.type("click 1024\r");
  ASSERT_TRUE(program.promptAfter("== Open file")) << program.screen();
  program.type("file pipe.kfi\r");
  ASSERT_TRUE(program.promptAfter("The file could not be opened.")) << program.screen();
  program.type("answer ok\r");
  ASSERT_TRUE(program.promptAfter("(dialog 108)")) << program.screen();
  program.type("click 1024\r");
  ASSERT_TRUE(program.promptAfter("== Open file")) << program.screen();
  program.type("file rules\r");
  ASSERT_TRUE(program.promptAfter("This is a folder, not a file.")) << program.screen();
  program.type("file\r");  // Cancel
  ASSERT_TRUE(program.promptAfter("(dialog 108)")) << program.screen();
  program.type("quit\r");
  EXPECT_EQ(program.finish(), 0) << program.screen();
  EXPECT_TRUE(fs::is_fifo(user.path() / "pipe.kfi"));
}

TEST(ConsoleE2e, AHandheldPulledOutDuringKeyGenerationLeavesTheKeyboardToTheMessageBox) {
  World world;
  win::testing::TempFolder user("qv-user");
  ProgramAtTerminal program(world, user.path());
  logOn(program);
  // Connect is enabled once the link reports the handheld (the dialog is drawn again then).
  ASSERT_TRUE(eventually([&] {
    const std::string screen = program.screen();
    const auto at = screen.rfind("[1002]");
    return at != std::string::npos &&
           screen.substr(at, screen.find('\n', at) - at).find("disabled") == std::string::npos;
  })) << program.screen();
  program.type("click 1002\r");
  ASSERT_TRUE(program.promptAfter("== Message box")) << program.screen();
  program.type("answer yes\r");
  ASSERT_TRUE(program.shows("(collecting randomness")) << program.screen();
  world.handheld().unplug();
  ASSERT_TRUE(program.promptAfter("The device could not be configured.")) << program.screen();
  program.type("answer ok\r");
  // The box ends the connect: the key generator went with the transaction
  // and never asks for randomness again; the keys are commands once more.
  ASSERT_TRUE(program.promptAfter("(closed: Generating Encryption Key)")) << program.screen();
  program.type("click 1003\r");
  EXPECT_EQ(program.finish(), 0) << program.screen();
  const std::string screen = program.screen();
  const auto box = screen.find("The device could not be configured.");
  EXPECT_EQ(screen.find("(collecting randomness", box), std::string::npos) << screen;
  EXPECT_EQ(occurrences(screen, "The device could not be configured."), 1) << screen;
  EXPECT_EQ(screen.find("! "), std::string::npos) << screen;
}

// A folder of the user's mail file whose name was made to drive a terminal
// (retitle the window, clear the screen, hide everything after it, reverse
// what follows) is listed with its controls shown, and the terminal gets none.
TEST(ConsoleE2e, AMailFolderNamedWithControlCharactersIsListedVisibly) {
  World world;
  json fixture = world.dump();
  const std::string hostile =
      "Evil\x1b]0;owned\x07\x1b[2J\x1b[8m\xc2\x9b"
      "1m\xe2\x80\xae"
      "fdp.exe";
  for (json& database : fixture["databases"])
    if (database.value("path", "") == "mail\\jdoe.nsf")
      database["views"].push_back(json{{"title", hostile}, {"flags", "F"}});
  fs::remove_all(world.notesData());
  std::string error;
  ASSERT_TRUE(notes::fixture::loadFixture(fixture.dump(), world.notesData().string(), &error)) << error;

  const ProgramRun run = world.run(std::string(kLogOn) +
                                   "page 4\n"
                                   "click 1042\n"
                                   "click 1043\n"
                                   "wait 116 for the folders\n"
                                   "click 2\n"
                                   "click 1003\n"
                                   "answer no\n");
  EXPECT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_TRUE(has(run.transcript, "Evil\\x1b]0;owned\\x07\\x1b[2J\\x1b[8m\\x9b1m\\u202efdp.exe\n"))
      << run.transcript;
  // Nothing but the transcript's own line ends (and a progress bar's return) is a control.
  const std::u16string shown = win::utf::fromUtf8(run.transcript);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const bool lineEnd = shown[i] == u'\n' || shown[i] == u'\r';
    EXPECT_TRUE(lineEnd || !win::IsHiddenControl(shown[i]))
        << "U+" << static_cast<unsigned>(shown[i]) << " at " << i;
  }
  // The stored name is as it was.
  std::function<bool(const json&)> holds = [&](const json& value) {
    if (value.is_string()) return value.get<std::string>() == hostile;
    if (!value.is_structured()) return false;
    for (const json& part : value)
      if (holds(part)) return true;
    return false;
  };
  EXPECT_TRUE(holds(world.dump()["databases"]));
}

}  // namespace
}  // namespace qve2e
