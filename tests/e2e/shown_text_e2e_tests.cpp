// Texts the mail system holds in letters outside Windows-1252 (stored from a
// desktop in a UTF-8 locale or by another program), in the C locale, whose
// ANSI code page is Windows-1252: an Apply of another change leaves them as
// stored, and a text the program could only show with '?' in their place,
// changed with a '?' still in it, is refused with a box naming the field;
// the mail system keeps what it held and the change stays pending.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "e2e_world.h"
#include "exchange_world.h"

namespace qve2e {
namespace {

constexpr const char* kRuleLists[] = {
    "FilterStatuses", "FilterNames",          "FilterFroms",       "FilterSendTos",    "FilterSubjects",
    "FilterBodies",   "FilterRecipientTypes", "FilterImportances", "FilterMoodStamps", "FilterActions"};

// Jane's Account with a signature and a rule in Cyrillic letters.
void seedCyrillicAccount(json& account) {
  setAccountItem(account, "Signature", "text", "Иван Петров");
  setAccountItem(account, "ForwardToHandheldByDefaultFlag", "text", "1");
  setAccountItem(account, "ForwardToHandheldByDefault", "text", "1");
  const std::pair<const char*, const char*> rule[] = {
      {"FilterStatuses", "YES"},     {"FilterNames", "Счета Ивана"}, {"FilterFroms", "иван@пример.рф"},
      {"FilterSendTos", "~"},        {"FilterSubjects", "Отчёт"},    {"FilterBodies", "~"},
      {"FilterRecipientTypes", "~"}, {"FilterImportances", "H"},     {"FilterMoodStamps", "~"},
      {"FilterActions", "Fn"}};
  for (const auto& [item, value] : rule) setAccountItem(account, item, "textlist", json::array({value}));
}

TEST(ShownTextE2e, NotesKeepsARuleAndASignatureInCyrillicLettersAsStored) {
  World world(Seed::Demo, ProgramWorld::demoProfile(), &seedCyrillicAccount);
  world.useLocale({"LC_ALL=C"});
  const auto before = world.account();

  // A rule added beside the Cyrillic one, which the page shows whole.
  const ProgramRun added = world.run(std::string(kLogOn) +
                                     "page 2\nshow\nclick 1016\nwait 114\ntype 1052 Latin\nclick 1060\n"
                                     "type 1061 news\nclick 1\nwait 108\nclick 1001\n" +
                                     kClose);
  ASSERT_EQ(added.exitCode, 0) << added.transcript;
  EXPECT_TRUE(boxesShown(added.transcript).empty()) << added.transcript;
  EXPECT_TRUE(has(added.transcript, "Счета Ивана")) << added.transcript;
  const auto after = world.account();
  for (const char* item : kRuleLists) {
    SCOPED_TRACE(item);
    const json& entries = after.at(item)["value"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], before.at(item)["value"][0]);
  }
  EXPECT_EQ(after.at("FilterNames")["value"][1], "Latin");
  EXPECT_EQ(after.at("Signature"), before.at("Signature"));

  // The signature as shown, changed: its '?' would replace the letters.
  const ProgramRun changed =
      world.run(std::string(kLogOn) + "type 1011 ???? ?????? Ltd\nclick 1001\nanswer ok\n" + "show\n" +
                kClose + "answer no\n");
  ASSERT_EQ(changed.exitCode, 0) << changed.transcript;
  auto boxes = boxesShown(changed.transcript);
  ASSERT_EQ(boxes.size(), 2u) << changed.transcript;
  EXPECT_TRUE(has(boxes[0],
                  "The text in \"Signature\" was read from the mail system with characters that this "
                  "computer's character set cannot show; they are shown as \"?\". Nothing was applied."))
      << boxes[0];
  EXPECT_TRUE(has(changed.transcript.substr(changed.transcript.find("answer ok")),
                  "Signature: (lines)\n                     | ???? ?????? Ltd"))
      << changed.transcript;
  EXPECT_TRUE(has(boxes[1], "Do you want to apply your changes before the program closes?")) << boxes[1];
  EXPECT_EQ(world.account(), after);

  // A new rule the code page cannot hold is named, not the stored one.
  const ProgramRun greek = world.run(std::string(kLogOn) +
                                     "page 2\nclick 1016\nwait 114\ntype 1052 Urgent\nclick 1060\n"
                                     "type 1061 Ωμέγα\nclick 1\nwait 108\nclick 1001\nanswer ok\n" +
                                     kClose + "answer no\n");
  ASSERT_EQ(greek.exitCode, 0) << greek.transcript;
  boxes = boxesShown(greek.transcript);
  ASSERT_EQ(boxes.size(), 2u) << greek.transcript;
  EXPECT_TRUE(has(boxes[0],
                  "The text in \"Subject contains (Urgent)\" holds characters that this computer's "
                  "character set cannot store."))
      << boxes[0];
  EXPECT_EQ(world.account(), after);
}

TEST(ShownTextE2e, ExchangeKeepsAnAddressInCyrillicLettersAsStored) {
  ExchangeWorld world(ExchangeSeed::Demo, ProgramWorld::demoProfile(), [](json& fixture) {
    for (json& mailbox : fixture["mailboxes"])
      for (json& folder : mailbox["folders"])
        if (folder.value("path", "") == "QuorvelHandheldInfo") {
          json& props = folder["messages"][0]["props"];
          props["0x601D001E"] = "Иван Петров";
          props["0x6016001E"] = "иван@пример.рф";
        }
  });
  world.useLocale({"LC_ALL=C"});
  const json before = world.configuration();
  ASSERT_EQ(before.value("0x6016001E", ""), "иван@пример.рф");

  // Another change of the page that shows the address.
  const ProgramRun other =
      world.run(std::string(kExchangeLogOn) + "page 4\nclick 1045\nclick 1001\n" + kClose);
  ASSERT_EQ(other.exitCode, 0) << other.transcript;
  EXPECT_TRUE(boxesShown(other.transcript).empty()) << other.transcript;
  const json after = world.configuration();
  EXPECT_NE(after, before);
  EXPECT_EQ(after.value("0x6016001E", ""), "иван@пример.рф");
  EXPECT_EQ(after.value("0x601D001E", ""), "Иван Петров");

  // The address as shown with its domain changed: its '?' would replace the letters.
  const ProgramRun changed = world.run(
      "wait 108 for the main dialog\npage 4\ntype 1033 ????@example.com\nclick 1045\nclick 1001\n"
      "answer ok\nshow\n" +
      std::string(kClose) + "answer no\n");
  ASSERT_EQ(changed.exitCode, 0) << changed.transcript;
  const auto boxes = boxesShown(changed.transcript);
  ASSERT_EQ(boxes.size(), 2u) << changed.transcript;
  EXPECT_TRUE(has(boxes[0],
                  "The text in \"Redirect mail sent to\" was read from the mail system with characters that "
                  "this computer's character set cannot show; they are shown as \"?\". Nothing was applied."))
      << boxes[0];
  EXPECT_TRUE(has(changed.transcript.substr(changed.transcript.find("answer ok")), "????@example.com"))
      << changed.transcript;
  EXPECT_EQ(world.configuration(), after);
}

// A signature in Cyrillic letters shown as '?', replaced by a text with a
// '?' of the user's own: the first Apply tells what the '?' shown stand for
// and stores nothing (the change stays pending), the same Apply again
// stores the text as typed. Each session tells it once.
TEST(ShownTextE2e, ATypedQuestionMarkOverASignatureShownWithQuestionMarksIsStoredOnceTold) {
  struct Mail {
    const char* name;
    std::function<std::unique_ptr<ProgramWorld>()> make;
    const char* logOn;
    const char* nextLogOn;
    std::function<std::string(ProgramWorld&)> storedSignature;
  };
  const Mail mails[] = {
      {"Notes",
       [] { return std::make_unique<World>(Seed::Demo, ProgramWorld::demoProfile(), &seedCyrillicAccount); },
       kLogOn, kLogOn,
       [](ProgramWorld& world) { return static_cast<World&>(world).accountValue("Signature").dump(); }},
      {"Exchange",
       [] {
         return std::make_unique<ExchangeWorld>(
             ExchangeSeed::Demo, ProgramWorld::demoProfile(), [](json& fixture) {
               for (json& mailbox : fixture["mailboxes"])
                 for (json& folder : mailbox["folders"])
                   if (folder.value("path", "") == "QuorvelHandheldInfo")
                     folder["messages"][0]["props"]["0x601D001E"] = "Иван Петров";
             });
       },
       kExchangeLogOn, "wait 108 for the main dialog\n",
       [](ProgramWorld& world) {
         return json(static_cast<ExchangeWorld&>(world).configuration().value("0x601D001E", "")).dump();
       }},
  };
  const std::string box =
      "The text in \"Signature\" was read from the mail system with characters that this computer's "
      "character "
      "set cannot show; they are shown as \"?\". Nothing was applied.";
  const std::string again =
      "To store the text as you typed it, apply the same text again: every \"?\" in it is then stored as a "
      "question mark.";
  for (const Mail& mail : mails) {
    SCOPED_TRACE(mail.name);
    const std::unique_ptr<ProgramWorld> world = mail.make();
    world->useLocale({"LC_ALL=C"});
    const std::string before = mail.storedSignature(*world);
    ASSERT_TRUE(has(before, "Иван")) << before;

    // Told, and closed without applying: nothing stored.
    const ProgramRun told =
        world->run(std::string(mail.logOn) + "type 1011 Questions?\nclick 1001\nanswer ok\n" + "show\n" +
                   kClose + "answer no\n");
    ASSERT_EQ(told.exitCode, 0) << told.transcript;
    auto boxes = boxesShown(told.transcript);
    ASSERT_EQ(boxes.size(), 2u) << told.transcript;
    EXPECT_TRUE(has(boxes[0], box)) << boxes[0];
    EXPECT_TRUE(has(boxes[0], again)) << boxes[0];
    EXPECT_TRUE(has(told.transcript.substr(told.transcript.find("answer ok")),
                    "Signature: (lines)\n                     | Questions?"))
        << told.transcript;
    EXPECT_TRUE(has(boxes[1], "Do you want to apply your changes before the program closes?")) << boxes[1];
    EXPECT_EQ(mail.storedSignature(*world), before);

    // A new session tells it again; the second Apply stores it.
    const ProgramRun stored = world->run(
        std::string(mail.nextLogOn) + "type 1011 Questions?\nclick 1001\nanswer ok\nclick 1001\n" + kClose);
    ASSERT_EQ(stored.exitCode, 0) << stored.transcript;
    boxes = boxesShown(stored.transcript);
    ASSERT_EQ(boxes.size(), 1u) << stored.transcript;
    EXPECT_TRUE(has(boxes[0], box)) << boxes[0];
    EXPECT_EQ(mail.storedSignature(*world), json("Questions?").dump());

    const ProgramRun shown = world->run(std::string(mail.nextLogOn) + "show\n" + kClose);
    ASSERT_EQ(shown.exitCode, 0) << shown.transcript;
    EXPECT_TRUE(boxesShown(shown.transcript).empty()) << shown.transcript;
    EXPECT_TRUE(has(shown.transcript, "Signature: (lines)\n                     | Questions?\n"))
        << shown.transcript;
  }
}

}  // namespace
}  // namespace qve2e
