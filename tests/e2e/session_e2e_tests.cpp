// Logging on and the settings' round trip through the whole system: QVConfig
// driven by a console script against the Notes plug-in on a seeded data folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_world.h"
#include "secrets.h"

namespace qve2e {
namespace {

// Each case is a test of its own: a whole-program run costs tens of seconds
// in the sanitizer build on a busy machine.
struct LogOnCase {
  const char* name;
  std::string script;
  int exitCode;
  bool mainDialog;
  std::vector<std::string> boxes;
};

const std::string kRetryBox =
    "Your settings could not be read from the mail server. The password may be wrong, or the server may not "
    "be "
    "reachable. Do you want to try again?";
const std::string kTooLongBox = "The password may have at most 63 characters.";
// One character more than the logon takes, in letters of two bytes in UTF-8.
const std::string kTooLongPassword = [] {
  std::string text;
  for (int i = 0; i < 64; ++i) text += "\xC3\xA4";  // ä
  return text;
}();

// A failure names the case, not its bytes.
void PrintTo(const LogOnCase& c, std::ostream* out) { *out << c.name; }

class SessionE2eLogOn : public ::testing::TestWithParam<LogOnCase> {};

TEST_P(SessionE2eLogOn, WithTheRightAndTheWrongPassword) {
  const LogOnCase& c = GetParam();
  World world;
  const json before = world.dump();
  const ProgramRun run = world.run(c.script);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.transcript;
  EXPECT_EQ(has(run.transcript, "pages: *1:General* 2:Filters 3:Security 4:Advanced"), c.mainDialog)
      << run.transcript;
  // A wrong password is named as the likely cause, and the server beside it.
  EXPECT_EQ(boxesShown(run.transcript), c.boxes) << run.transcript;
  // A failed logon leaves the databases as they were (notes.ini is the
  // Notes client's, which the plug-in's start adjusts).
  if (!c.mainDialog) {
    EXPECT_TRUE(world.dump()["databases"] == before["databases"]);
  }
  const auto found = findSecrets(world.filesLeft(),
                                 {{"the Notes password", kNotesPassword, false},
                                  {"the wrong password", "not-the-password", false},
                                  {"the password too long", kTooLongPassword, false}},
                                 world.profilesDatabase());
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

const char* const kWrongPassword =
    "wait 104\n"
    "type 1001 not-the-password\n"
    "click 1\n";
INSTANTIATE_TEST_SUITE_P(
    Passwords, SessionE2eLogOn,
    ::testing::Values(
        LogOnCase{"TheRightOne", std::string(kLogOn) + kClose, 0, true, {}},
        // A wrong password, then the right one after Retry.
        LogOnCase{"AWrongOneThenTheRightOne",
                  kWrongPassword + std::string("answer retry\n") + kLogOn + kClose,
                  0,
                  true,
                  {kRetryBox}},
        // A wrong password, then Cancel: the program ends without a session.
        LogOnCase{
            "AWrongOneThenCancel", kWrongPassword + std::string("answer cancel\n"), 1, false, {kRetryBox}},
        // A password longer than the logon takes is refused by the login
        // dialog, which stays open for the right one: the program goes on.
        LogOnCase{"OneTooLongThenTheRightOne",
                  "wait 104\ntype 1001 " + kTooLongPassword + "\nclick 1\nanswer ok\n" + kLogOn + kClose,
                  0,
                  true,
                  {kTooLongBox}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionE2e, ASettingAppliedOnAPageReachesTheAccountDocumentAndComesBack) {
  World world;
  // Page -> Account document: a new signature, applied.
  const ProgramRun first = world.run(std::string(kLogOn) +
                                     "type 1011 Jane Doe\\nSales, Acme\\nSent from my handheld\n"
                                     "click 1001\n" +
                                     kClose);
  ASSERT_EQ(first.exitCode, 0) << first.transcript;
  EXPECT_TRUE(boxesShown(first.transcript).empty()) << first.transcript;
  const json signature = world.accountValue("Signature");
  ASSERT_TRUE(signature.is_string());
  // The edit control's line breaks, as a Windows edit control gives them.
  EXPECT_EQ(signature.get<std::string>(), "Jane Doe\r\nSales, Acme\r\nSent from my handheld");

  // Account document -> page: the next session's refresh reads it back onto the page.
  const ProgramRun second = world.run(std::string(kLogOn) + "show\n" + kClose);
  ASSERT_EQ(second.exitCode, 0) << second.transcript;
  EXPECT_TRUE(has(second.transcript,
                  "Signature: (lines)\n"
                  "                     | Jane Doe\n"
                  "                     | Sales, Acme\n"
                  "                     | Sent from my handheld\n"))
      << second.transcript;
}

}  // namespace
}  // namespace qve2e
