// A PIN the mail system holds in a form this program cannot read (another
// type, another size) names some handheld: the connect asks before it takes
// the plugged-in one, as for any other PIN, and the stored value stays as it
// was when the user says no. On both mail systems.
#include <gtest/gtest.h>

#include "e2e_world.h"
#include "exchange_world.h"

namespace qve2e {
namespace {

const std::string kConnectAndRefuse =
    "# Connect; the account's handheld is not known, so the program asks.\n"
    "click 1002\n"
    "answer no\n";

const char* const kUnknownPinQuestion =
    "set up for the device with PIN Not available. The connected device has PIN 2100ABCD";

void expectTheQuestionAndNothingSent(const ProgramRun& run, const std::vector<int>& handheldCommands) {
  const auto boxes = boxesShown(run.transcript);
  ASSERT_EQ(boxes.size(), 1u) << run.transcript;
  EXPECT_TRUE(has(boxes[0], kUnknownPinQuestion)) << boxes[0];
  EXPECT_FALSE(dialogShown(run.transcript, 115)) << run.transcript;
  EXPECT_EQ(handheldCommands, std::vector<int>{1});
}

TEST(StoredPinE2e, NotesADeviceAddressThatIsNotOneNumberIsAnUnknownPin) {
  struct Case {
    const char* name;
    const char* type;
    json value;
  };
  const Case cases[] = {
      {"a text", "text", "305419896"},
      {"a list of numbers", "numberlist", json::array({305419896, 1})},
      {"a number no PIN can be", "number", 4294967296.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(Seed::Demo, World::demoProfile(),
                [&](json& account) { setAccountItem(account, "DeviceAddress", c.type, c.value); });
    const json before = world.account()["DeviceAddress"];
    const ProgramRun run = world.run(std::string(kLogOn) + kConnectAndRefuse + kClose);
    ASSERT_EQ(run.exitCode, 0) << run.transcript;
    expectTheQuestionAndNothingSent(run, world.handheldCommands());
    EXPECT_EQ(world.account()["DeviceAddress"], before);
    EXPECT_TRUE(world.accountValue("PIN").is_null());
  }
}

TEST(StoredPinE2e, ExchangeAPinPropertyOfAnotherTypeOrSizeIsAnUnknownPin) {
  struct Case {
    const char* name;
    const char* tag;
    json value;
  };
  const Case cases[] = {
      {"a plain number", "0x60100003", 305419896},
      {"a binary of 1 MB", "0x60100102", std::string(std::size_t{2} << 20, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeWorld world(ExchangeSeed::Demo, ExchangeWorld::demoProfile(), [&](json& fixture) {
      for (json& mailbox : fixture["mailboxes"]) {
        for (json& folder : mailbox["folders"]) {
          if (!folder.contains("messages")) continue;
          for (json& message : folder["messages"]) {
            json& props = message["props"];
            if (!props.contains("0x60100102")) continue;
            props.erase("0x60100102");
            props[c.tag] = c.value;
          }
        }
      }
    });
    ASSERT_TRUE(world.configuration().contains(c.tag));
    const ProgramRun run = world.run(std::string(kExchangeLogOn) + kConnectAndRefuse + kClose);
    ASSERT_EQ(run.exitCode, 0) << run.transcript;
    expectTheQuestionAndNothingSent(run, world.handheldCommands());
    // The stored PIN as it was (compared, not printed: it may be 1 MB).
    const json after = world.configuration();
    EXPECT_TRUE(after.contains(c.tag) && after[c.tag] == c.value);
    if (std::string(c.tag) != "0x60100102") {
      EXPECT_FALSE(after.contains("0x60100102"));
    }
  }
}

}  // namespace
}  // namespace qve2e
