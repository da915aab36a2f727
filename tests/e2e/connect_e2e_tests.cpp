// Connect and provisioning through the whole system: QVConfig driven by a
// console script, the Notes plug-in on a seeded data folder, the real link and
// a real qvhandheld.
#include <gtest/gtest.h>

#include "e2e_world.h"
#include "secrets.h"

namespace qve2e {
namespace {

std::string keyOnHandheld(World& world, const char* service) {
  const json state = world.handheld().state();
  if (!state.contains("keys")) return {};
  for (const json& key : state["keys"])
    if (key.value("service", "") == service) return key.value("identifier", "");
  return {};
}

const std::string kConnectAndConfirm =
    "# Connect, and take the handheld whose PIN the account does not know yet.\n"
    "click 1002\n"
    "answer yes\n"
    "wait 115 for the key generator: a new handset needs a new key\n";

TEST(ConnectE2e, TheFirstConnectProvisionsTheHandheldAndCommitsItsKeyAndStatus) {
  World world;
  const ProgramRun run = world.run(std::string(kLogOn) + kConnectAndConfirm + kKeys +
                                   "# The handheld is configured.\nanswer ok\n" + kClose);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  const auto boxes = boxesShown(run.transcript);
  ASSERT_EQ(boxes.size(), 2u) << run.transcript;
  EXPECT_TRUE(has(boxes[0], "set up for the device with PIN 12345678. The connected device has PIN 2100ABCD"))
      << boxes[0];
  EXPECT_EQ(boxes[1], "The device has been configured.");

  // The handheld holds the service records and the key the account now holds.
  const json state = world.handheld().state();
  std::vector<std::string> services;
  for (const json& record : state["services"]) services.push_back(record.value("name", ""));
  EXPECT_EQ(services, (std::vector<std::string>{"CMIME", "CICAL", "ALP"})) << state.dump(2);
  const json keyId = world.accountValue("KVNCurrentEncryptionKeyId");
  ASSERT_TRUE(keyId.is_string() && !keyId.get<std::string>().empty());
  EXPECT_EQ(keyOnHandheld(world, "CMIME"), keyId.get<std::string>()) << state.dump(2);

  // The Account document: the new handset, the key made current, the policy delivered.
  EXPECT_EQ(world.accountValue("PIN"), "2100ABCD");
  EXPECT_EQ(world.accountValue("DeviceAddress"), static_cast<double>(kHandheldPin));
  const json keyText = world.accountValue("KVNCurrentEncryptionKeyText");
  ASSERT_TRUE(keyText.is_string());
  EXPECT_EQ(keyText.get<std::string>().size(), 32u);
  EXPECT_EQ(world.accountValue("KVNPendingEncryptionKeyText"), "");
  EXPECT_EQ(world.accountValue("ITPolicyDeviceInjectionStatus"), 1.0);
  EXPECT_TRUE(world.accountValue("ITPolicyReceivedTime").is_string());
  EXPECT_NE(world.accountValue("KeyDate"), "2024-02-01T09:30:00.00Z/85");
  // The status after the calendar load: wireless calendar updates on.
  EXPECT_EQ(world.accountValue("OTACalendarForwardControl"), 11.0);

  // No file the run left holds the Notes password or the key, but the
  // profiles database, where the key is kept for the mail server.
  const auto found = findSecrets(
      world.filesLeft(),
      {{"the Notes password", kNotesPassword, false}, {"the new key", keyText.get<std::string>(), true}},
      world.profilesDatabase());
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  EXPECT_TRUE(std::filesystem::exists(world.programFolder() / "Log" / "QVLog0.txt"));
}

TEST(ConnectE2e, ASecondConnectWithTheSameHandsetNeedsNoPromptAndNoNewKey) {
  World world(Seed::Provisioned);
  const ProgramRun run = world.run(std::string(kLogOn) + "click 1002\nanswer ok\n" + kClose);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_EQ(boxesShown(run.transcript), (std::vector<std::string>{"The device has been configured."}));
  EXPECT_FALSE(dialogShown(run.transcript, 115)) << run.transcript;
  // The desktop data carried the account's current key again; no new one was made.
  const std::vector<int> commands = world.handheldCommands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], 1);
  EXPECT_EQ(commands[1], 2);
  EXPECT_EQ(keyOnHandheld(world, "CMIME"), "0+G+1");
  EXPECT_EQ(world.accountValue("KVNCurrentEncryptionKeyText"), kSeededKeyText);
  EXPECT_EQ(world.accountValue("KVNCurrentEncryptionKeyId"), "0+G+1");
  EXPECT_EQ(world.accountValue("ITPolicyDeviceInjectionStatus"), 1.0);

  const auto found =
      findSecrets(world.filesLeft(),
                  {{"the Notes password", kNotesPassword, false}, {"the current key", kSeededKeyText, true}},
                  world.profilesDatabase());
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST(ConnectE2e, ANewHandsetThatTheUserRefusesIsNotProvisioned) {
  World world;
  const json before = world.dump();
  const ProgramRun run = world.run(std::string(kLogOn) + "click 1002\nanswer no\n" + kClose);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_EQ(boxesShown(run.transcript).size(), 1u) << run.transcript;
  EXPECT_FALSE(dialogShown(run.transcript, 115));
  EXPECT_EQ(world.handheldCommands(), std::vector<int>{1});
  EXPECT_EQ(world.accountValue("DeviceAddress"), 305419896.0);
  EXPECT_TRUE(world.accountValue("PIN").is_null());
}

// `answer ok` at the Yes/No question is refused and stops the script. The
// question stays unanswered: the program ends with the connect cut short,
// neither taking the handset nor going on as if the user had said No.
TEST(ConnectE2e, AnAnswerTheHandsetQuestionHasNoButtonForStopsTheScriptAndIsNeverTakenAsNo) {
  World world;
  const ProgramRun run = world.run(std::string(kLogOn) + "click 1002\nanswer ok\nanswer yes\n" + kClose);
  EXPECT_EQ(run.signal, 0) << run.transcript;
  EXPECT_EQ(run.exitCode, 1) << run.transcript;
  EXPECT_TRUE(
      has(run.transcript, "! line 7: answer ok: the message box has no such button\n(script stopped)"))
      << run.transcript;
  EXPECT_TRUE(has(run.transcript, "QVConfig: the connect was cut short: the handheld may not be configured"))
      << run.transcript;
  EXPECT_FALSE(has(run.transcript, "> answer yes")) << run.transcript;
  EXPECT_EQ(boxesShown(run.transcript).size(), 1u) << run.transcript;
  const std::string log = world.programLog();
  EXPECT_FALSE(has(log, "LM_0036")) << log;  // "User chose not to switch devices"
  EXPECT_FALSE(has(log, "LM_0041")) << log;  // the new PIN handed to the mail server
  EXPECT_TRUE(has(log, "LM_0046\tThe question to switch devices was not answered. The program is ending."))
      << log;
  EXPECT_EQ(world.handheldCommands(), std::vector<int>{1});
  EXPECT_EQ(world.accountValue("DeviceAddress"), 305419896.0);
  EXPECT_TRUE(world.accountValue("PIN").is_null());
}

// Each answer is a test of its own: a whole-program run costs tens of
// seconds in the sanitizer build on a busy machine.
struct LockedHandheldCase {
  const char* name;
  const char* answer;  // script lines in the password dialog
  bool provisioned;
  const char* box;
};

// A failure names the case, not its bytes.
void PrintTo(const LockedHandheldCase& c, std::ostream* out) { *out << c.name; }

class ConnectE2eLockedHandheld : public ::testing::TestWithParam<LockedHandheldCase> {};

TEST_P(ConnectE2eLockedHandheld, AsksForItsPassword) {
  const LockedHandheldCase& c = GetParam();
  json profile = World::demoProfile();
  profile["password"] = "4711-open";
  World world(Seed::Provisioned, profile);
  const ProgramRun run =
      world.run(std::string(kLogOn) + "click 1002\nwait 133 for the device password dialog\n" + c.answer +
                "answer ok\n" + kClose);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_EQ(boxesShown(run.transcript), std::vector<std::string>{c.box}) << run.transcript;
  const std::vector<int> commands = world.handheldCommands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 2), c.provisioned ? 1 : 0) << c.answer;
  const auto found =
      findSecrets(world.filesLeft(), {{"the device password", "4711-open", false}}, world.profilesDatabase());
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

const LockedHandheldCase kLockedHandheldCases[] = {
    {"TheRightPassword", "type 1112 4711-open\nclick 1\n", true, "The device has been configured."},
    {"NoPassword", "click 2\n", false, "No device password was entered. The device was not configured."},
};
INSTANTIATE_TEST_SUITE_P(Answers, ConnectE2eLockedHandheld, ::testing::ValuesIn(kLockedHandheldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectE2e, AScriptThatStopsMidTransactionEndsTheProgramCleanly) {
  World world(Seed::Provisioned);
  // The script stops while the transaction's last box waits: the program
  // ends with the script's failure, the link and the session stopped.
  const ProgramRun run = world.run(std::string(kLogOn) + "click 1002\nwait 999\n");
  EXPECT_EQ(run.signal, 0) << run.transcript;
  EXPECT_EQ(run.exitCode, 1) << run.transcript;
  EXPECT_TRUE(has(run.transcript, "QVConfig: script stopped at line")) << run.transcript;
}

}  // namespace
}  // namespace qve2e
