// The Exchange program folder through the whole system: QVConfig with the
// Exchange plug-in, driven by console scripts, against Jane's mailbox seeded
// from the demo fixture, the real link and a real qvhandheld.
#include <gtest/gtest.h>

#include <set>

#include "calendar_records.h"
#include "exchange_world.h"
#include "secrets.h"

namespace qve2e {
namespace {

TEST(ExchangeE2e, LogOnThroughTheMapiProfileChooser) {
  struct Case {
    std::string script;
    int exitCode;
    bool mainDialog;
  };
  const Case cases[] = {
      {std::string(kExchangeLogOn) + kClose, 0, true},
      // The chooser cancelled: the program ends without a session.
      {"wait 7101\nclick 2\n", 1, false},
  };
  for (const Case& c : cases) {
    ExchangeWorld world;
    const json before = world.configuration();
    const ProgramRun run = world.run(c.script);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.transcript;
    EXPECT_TRUE(dialogShown(run.transcript, 7101)) << run.transcript;
    EXPECT_TRUE(has(run.transcript, "Jane")) << run.transcript;
    EXPECT_EQ(has(run.transcript, "pages: *1:General* 2:Filters 3:Security 4:Advanced"), c.mainDialog)
        << run.transcript;
    if (!c.mainDialog) {
      EXPECT_EQ(world.configuration(), before);
    }
  }
}

TEST(ExchangeE2e, ASettingAppliedOnAPageReachesTheConfigurationMessageAndComesBack) {
  ExchangeWorld world;
  EXPECT_EQ(world.configuration().value("0x601D001E", ""), "Jane Doe\r\nAcme");
  const ProgramRun first = world.run(std::string(kExchangeLogOn) + "show\n" +
                                     "type 1011 Jane Doe\\nAcme\\nSent from my handheld\n"
                                     "click 1001\n" +
                                     kClose);
  ASSERT_EQ(first.exitCode, 0) << first.transcript;
  // The page showed what the configuration message held.
  EXPECT_TRUE(has(first.transcript,
                  "Signature: (lines)\n"
                  "                     | Jane Doe\n"
                  "                     | Acme\n"))
      << first.transcript;
  EXPECT_TRUE(boxesShown(first.transcript).empty()) << first.transcript;
  EXPECT_EQ(world.configuration().value("0x601D001E", ""), "Jane Doe\r\nAcme\r\nSent from my handheld");

  // The next session logs on with the profile chosen before, without asking.
  const ProgramRun second = world.run(std::string("wait 108 for the main dialog\nshow\n") + kClose);
  ASSERT_EQ(second.exitCode, 0) << second.transcript;
  EXPECT_TRUE(has(second.transcript,
                  "Signature: (lines)\n"
                  "                     | Jane Doe\n"
                  "                     | Acme\n"
                  "                     | Sent from my handheld\n"))
      << second.transcript;
}

// The override address switched off on the Advanced page and applied: the
// empty address goes to the mailbox, the page then offers the user's own
// address, and the next connect gives the handheld the user's own address,
// so that mail is no longer forwarded from the other one.
TEST(ExchangeE2e, AnOverrideAddressSwitchedOffIsStoredEmptyAndTheConnectSendsTheOwnAddress) {
  const char* const forwarded = "forward@elsewhere.example";
  ExchangeWorld world(ExchangeSeed::Provisioned, ExchangeWorld::demoProfile(), [&](json& fixture) {
    for (json& folder : fixture["mailboxes"][0]["folders"]) {
      if (folder.value("path", "") == "QuorvelHandheldInfo")
        folder["messages"][0]["props"]["0x6016001E"] = forwarded;
    }
  });
  ASSERT_EQ(world.configuration().value("0x6016001E", ""), forwarded);
  const ProgramRun run = world.run(std::string(kExchangeLogOn) +
                                   "page 4\n"
                                   "click 1034\n"
                                   "click 1001\n"
                                   "show\n"
                                   "click 1002\n"
                                   "answer ok\n" +
                                   kClose);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_TRUE(has(run.transcript, "[1033]  edit     Redirect mail sent to: \"forward@elsewhere.example\""))
      << run.transcript;
  EXPECT_EQ(world.configuration().value("0x6016001E", "(none)"), "");
  EXPECT_EQ(boxesShown(run.transcript), std::vector<std::string>{"The device has been configured."})
      << run.transcript;
  // The mail service's record names the address mail is forwarded from.
  auto hex = [](const std::string& text) {
    std::string out;
    for (const unsigned char c : text)
      out += "0123456789abcdef"[c >> 4] + std::string(1, "0123456789abcdef"[c & 15]);
    return out;
  };
  std::string mail;
  const json state = world.handheld().state();
  for (const json& record : state.value("services", json::array()))
    if (record.value("name", "") == "CMIME") mail = record.value("body", "");
  EXPECT_TRUE(has(mail, hex("jane.doe@acme.example"))) << mail;
  EXPECT_FALSE(has(mail, hex(forwarded))) << mail;
}

// The demo's own script (tools/fixtures/exchange-demo.script): log on, the
// pages, a new signature applied, connect, the new handset taken, a key
// generated, provisioning and the calendar load, close.
TEST(ExchangeE2e, TheDemoScriptsFirstConnectProvisionsTheHandheldAndCommitsItsKey) {
  ExchangeWorld world;
  ASSERT_TRUE(world.currentKey().empty());
  const ProgramRun run = world.run(win::testing::readFile(sourceFile("tools/fixtures/exchange-demo.script")));
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  const auto boxes = boxesShown(run.transcript);
  ASSERT_EQ(boxes.size(), 2u) << run.transcript;
  EXPECT_TRUE(has(boxes[0], "PIN 12345678")) << boxes[0];
  EXPECT_TRUE(has(boxes[0], "PIN 2100ABCD")) << boxes[0];
  EXPECT_EQ(boxes[1], "The device has been configured.");

  // The handheld holds the service records, routed to the mailbox's service, and the new key.
  const json state = world.handheld().state();
  std::vector<std::string> services;
  for (const json& record : state["services"]) services.push_back(record.value("name", ""));
  EXPECT_EQ(services, (std::vector<std::string>{"CMIME", "CICAL"})) << state.dump(2);
  EXPECT_TRUE(has(world.handheld().show(), "routing \"S1234\"")) << world.handheld().show();
  const std::string keyId = world.currentKeyId();
  ASSERT_FALSE(keyId.empty());
  bool keyOnHandheld = false;
  for (const json& key : state.value("keys", json::array()))
    keyOnHandheld = keyOnHandheld || key.value("identifier", "") == keyId;
  EXPECT_TRUE(keyOnHandheld) << keyId << "\n" << state.dump(2);

  // The configuration message: the new handset, the key made current, none pending.
  const json config = world.configuration();
  EXPECT_EQ(config.value("0x60100102", "").substr(8, 8), "CDAB0021") << config.dump(2);
  EXPECT_EQ(config.value("0x601D001E", ""), "Jane Doe\r\nAcme\r\nSent from my handheld");
  const std::string key = world.currentKey();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_TRUE(config.value("0x60020102", "").empty()) << config.dump(2);

  // No file the run left holds the key, but the mailbox, where it is kept for the server.
  const auto found = findSecrets(world.filesLeft(), {{"the new key", key, true}}, world.mailbox());
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  EXPECT_TRUE(std::filesystem::exists(world.programFolder() / "Log" / "QVLog0.txt"));
}

TEST(ExchangeE2e, TheDemoCalendarArrivesDecodedEachEntryOnceAndExceptionsAfterTheirSeries) {
  ExchangeWorld world(ExchangeSeed::Provisioned);
  const ProgramRun run = world.run(std::string(kExchangeLogOn) + "click 1002\nanswer ok\n" + kClose);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_EQ(boxesShown(run.transcript), (std::vector<std::string>{"The device has been configured."}));
  EXPECT_FALSE(dialogShown(run.transcript, 115)) << run.transcript;
  const json state = world.handheld().state();
  ASSERT_EQ(state["bulkLoad"].value("completed", 0), 1) << state.dump(2);

  const std::vector<Delivered> entries = deliveredEntries(state);
  ASSERT_EQ(state["calendar"].size(), entries.size()) << state.dump(2);
  std::set<std::uint32_t> seen;
  int exceptions = 0;
  for (const Delivered& entry : entries) {
    EXPECT_TRUE(seen.insert(entry.referenceId).second) << "entry " << entry.referenceId << " sent twice";
    if (entry.parentId) {
      ++exceptions;
      EXPECT_TRUE(seen.count(*entry.parentId) != 0)
          << "exception " << entry.referenceId << " came before its series " << *entry.parentId;
    }
  }
  EXPECT_EQ(exceptions, 1);  // the moved team meeting; the deleted one is only excluded from its series

  // The fixture's appointments in the window, each once; none of the older ones.
  std::multiset<std::string> subjects;
  for (const json& entry : state["calendar"]) subjects.insert(entry.value("subject", ""));
  EXPECT_EQ(subjects, (std::multiset<std::string>{"Project review", "Lunch with Bob", "Company holiday",
                                                  "Team meeting", "Team meeting (moved)", "Budget review"}))
      << state.dump(2);

  const std::string shown = world.handheld().show();
  // Shown decoded: the body got its line feed back, the attendees their SMTP addresses.
  for (const char* line :
       {"\"Project review\" at \"Room 4.12\"",
        "body \"Figures for the quarter.\\x0d\\x0aBring the handheld roadmap.\"",
        "attendee \"Ann Lee\" address \"ann.lee@acme.example\"",
        "attendee \"Bob Brown\" address \"bob.brown@acme.example\"", "\"Team meeting (moved)\" at \"Room 2\"",
        "all day", "repeats weekly every 1, on Tue", "repeats monthly every 1, on the last Fri"}) {
    EXPECT_TRUE(has(shown, line)) << line << "\n" << shown;
  }
  const auto found =
      findSecrets(world.filesLeft(), {{"the current key", kSeededExchangeKey, true}}, world.mailbox());
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

}  // namespace
}  // namespace qve2e
