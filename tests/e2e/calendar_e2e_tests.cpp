// The calendar bulk load through the whole system: the demo mailbox's
// calendar as the handheld received it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "calendar_records.h"
#include "e2e_world.h"
#include "exchange_world.h"
#include "win/codepage.h"

namespace qve2e {
namespace {

TEST(CalendarE2e, TheDemoCalendarArrivesEachEntryOnceAndSeriesBeforeTheirExceptions) {
  World world(Seed::Provisioned);
  const ProgramRun run = world.run(std::string(kLogOn) + "click 1002\nanswer ok\n" + kClose);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  const json state = world.handheld().state();
  ASSERT_EQ(state["bulkLoad"].value("completed", 0), 1) << state.dump(2);

  const std::vector<Delivered> entries = deliveredEntries(state);
  ASSERT_FALSE(entries.empty()) << "the handheld received no calendar entries\n" << state.dump(2);

  // What the handheld decoded is what was sent, entry for entry.
  ASSERT_EQ(state["calendar"].size(), entries.size()) << state.dump(2);
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_TRUE(seen.insert(entries[i].referenceId).second)
        << "entry " << entries[i].referenceId << " sent twice";
    if (entries[i].parentId) {
      EXPECT_TRUE(seen.count(*entries[i].parentId) != 0)
          << "exception " << entries[i].referenceId << " came before its series " << *entries[i].parentId;
    }
  }
  // The demo's weekly meeting has a moved occurrence: at least one exception came after its series.
  EXPECT_TRUE(
      std::any_of(entries.begin(), entries.end(), [](const Delivered& e) { return e.parentId.has_value(); }));

  // Only the demo mail file's calendar entries.
  std::set<std::string> subjects;
  const json seeded = world.dump();
  for (const json& database : seeded["databases"]) {
    if (database.value("path", "") != "mail\\jdoe.nsf") continue;
    for (const json& note : database["notes"])
      for (const json& item : note.value("items", json::array()))
        if (item.value("name", "") == "Subject" && item["value"].is_string())
          subjects.insert(item["value"].get<std::string>());
  }
  for (const json& entry : state["calendar"])
    EXPECT_EQ(subjects.count(entry.value("subject", "")), 1u) << entry.dump();
}

// A handheld that lists no text encodings (an older device) reads every
// text unmarked, as Windows-1252, as every handheld does. A desktop in a
// UTF-8 locale sends them so too: the handheld shows the same texts as from
// the C locale, the Western ones whole and what Windows-1252 lacks as '?',
// in the calendar (subject, location, body, attendees; on Exchange also
// those an exception copies from its series) and in the mail service's
// record (the user's address, in the same bytes).
struct PlainText {
  const char* sent;   // as the mail system holds it
  const char* shown;  // as the handheld shows it
};

const PlainText kPlainSubject{"Geschäftsführer, Müller & Söhne, Köln",
                              "Geschäftsführer, Müller & Söhne, Köln"};
const PlainText kPlainLocation{"Büro – Raum Ä3", "Büro – Raum Ä3"};
const PlainText kPlainBody{"Grüße für 5 € – Привет", "Grüße für 5 € – ??????"};
const PlainText kWesternName{"Jürgen Weiß", "Jürgen Weiß"};
const PlainText kWesternAddress{"jürgen.weiß@acme.example", "jürgen.weiß@acme.example"};
const PlainText kCyrillicName{"Иван Петров", "???? ??????"};
const PlainText kCyrillicAddress{"иван@пример.рф", "????@??????.??"};
const char* const kUserAddress = "zoë.müller@acme.example";

json plainHandheld() {
  json profile = ProgramWorld::demoProfile();
  profile["encodings"] = {{"desktop", json::array()}, {"calendar", json::array()}};
  return profile;
}

json& notesDatabase(json& fixture, const std::string& path, const char* server) {
  for (json& database : fixture["databases"])
    if (database.value("path", "") == path && database.value("server", "") == (server ? server : ""))
      return database;
  ADD_FAILURE() << "no database " << path;
  return fixture;
}

json notesPerson(const PlainText& name, const PlainText& address) {
  const std::string full = std::string("CN=") + name.sent + "/O=Acme";
  return {{"items",
           {{{"name", "Form"}, {"type", "text"}, {"value", "Person"}},
            {{"name", "Type"}, {"type", "text"}, {"value", "Person"}},
            {{"name", "FullName"}, {"type", "textlist"}, {"value", {full, name.sent}}},
            {{"name", "InternetAddress"}, {"type", "text"}, {"value", address.sent}}}}};
}

// The accented texts in the demo's Notes mail file: a meeting's subject,
// location, body and two more invitees (people of the directory); the
// user's address in the Account.
std::unique_ptr<ProgramWorld> notesWithPlainTexts() {
  return std::make_unique<World>(
      Seed::Provisioned, plainHandheld(),
      [](json& account) { setAccountItem(account, "DefaultEmailAddress", "text", kUserAddress); },
      [](json& fixture) {
        json& directory = notesDatabase(fixture, "names.nsf", "CN=Mail1/O=Acme");
        directory["notes"].push_back(notesPerson(kWesternName, kWesternAddress));
        directory["notes"].push_back(notesPerson(kCyrillicName, kCyrillicAddress));
        for (json& note : notesDatabase(fixture, "mail\\jdoe.nsf", "CN=Mail1/O=Acme")["notes"]) {
          if (note.value("unid", "") != "85257A1B00112233C1257A1B00445577") continue;
          setAccountItem(note, "Subject", "text", kPlainSubject.sent);
          setAccountItem(note, "Location", "text", kPlainLocation.sent);
          setAccountItem(note, "Body", "richtext", kPlainBody.sent);
          setAccountItem(note, "RequiredAttendees", "textlist",
                         {"CN=Jane Doe/OU=Sales/O=Acme", std::string("CN=") + kWesternName.sent + "/O=Acme",
                          std::string("CN=") + kCyrillicName.sent + "/O=Acme"});
        }
      });
}

// The same on Exchange: the two attendees of the demo's meeting renamed
// (one also attends the weekly series, whose moved occurrence copies its
// attendees), and the user's address the override address.
std::unique_ptr<ProgramWorld> exchangeWithPlainTexts() {
  return std::make_unique<ExchangeWorld>(ExchangeSeed::Provisioned, plainHandheld(), [](json& fixture) {
    for (json& user : fixture["users"]) {
      const bool ann = user.value("name", "") == "Ann Lee";
      if (!ann && user.value("name", "") != "Bob Brown") continue;
      user["name"] = (ann ? kWesternName : kCyrillicName).sent;
      user["proxies"] = {std::string("SMTP:") + (ann ? kWesternAddress : kCyrillicAddress).sent};
    }
    for (json& folder : fixture["mailboxes"][0]["folders"]) {
      if (folder.value("path", "") == "QuorvelHandheldInfo")
        folder["messages"][0]["props"]["0x6016001E"] = kUserAddress;
      if (folder.value("path", "") != "Top of Information Store/Calendar") continue;
      json& props = folder["messages"][0]["props"];
      props["PR_SUBJECT_W"] = kPlainSubject.sent;
      props["PidLidLocation"] = kPlainLocation.sent;
      props["PR_BODY_W"] = kPlainBody.sent;
    }
  });
}

struct PlainMail {
  const char* name;
  std::function<std::unique_ptr<ProgramWorld>()> make;
  const char* logOn;
  // An exception that takes its series' attendees (none on Notes).
  const char* copiesAttendees;
};

std::vector<PlainMail> plainMails() {
  return {{"Notes", &notesWithPlainTexts, kLogOn, nullptr},
          {"Exchange", &exchangeWithPlainTexts, kExchangeLogOn, "Team meeting (moved)"}};
}

json shownPerson(const PlainText& name, const PlainText& address) {
  return {{"name", name.shown}, {"address", address.shown}};
}

// The attendees of a calendar entry the handheld holds, without their status.
json attendeesOf(const json& entry) {
  json people = json::array();
  for (const json& a : entry.value("attendees", json::array()))
    people.push_back({{"name", a.value("name", "")}, {"address", a.value("address", "")}});
  return people;
}

std::string hexOf(const std::string& bytes) {
  std::string hex;
  for (const unsigned char c : bytes)
    hex += std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
  return hex;
}

class PlainHandheldE2e : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PlainHandheldE2e, ShowsTheSameTextsFromEveryLocale) {
  const PlainMail mail = plainMails().at(GetParam());
  const std::unique_ptr<ProgramWorld> world = mail.make();
  const ProgramRun run = world->run(std::string(mail.logOn) + "click 1002\nanswer ok\n" + kClose);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  const json state = world->handheld().state();
  ASSERT_EQ(state["bulkLoad"].value("completed", 0), 1) << state.dump(2);
  const std::string shown = world->handheld().show();

  const json* meeting = nullptr;
  const json* exception = nullptr;
  for (const json& entry : state["calendar"]) {
    if (entry.value("subject", "") == kPlainSubject.shown) meeting = &entry;
    if (mail.copiesAttendees != nullptr && entry.value("subject", "") == mail.copiesAttendees)
      exception = &entry;
  }
  ASSERT_NE(meeting, nullptr) << shown;
  EXPECT_EQ(meeting->value("location", ""), kPlainLocation.shown) << shown;
  EXPECT_EQ(meeting->value("body", ""), kPlainBody.shown) << shown;
  const json people = attendeesOf(*meeting);
  for (const json& person :
       {shownPerson(kWesternName, kWesternAddress), shownPerson(kCyrillicName, kCyrillicAddress)})
    EXPECT_NE(std::find(people.begin(), people.end(), person), people.end()) << person.dump() << "\n"
                                                                             << shown;
  if (mail.copiesAttendees != nullptr) {
    ASSERT_NE(exception, nullptr) << shown;
    EXPECT_EQ(attendeesOf(*exception), json::array({shownPerson(kWesternName, kWesternAddress)})) << shown;
  }

  // The mail service's record: 0x10, then the address in Windows-1252.
  const std::string address = *win::ToNarrow(*win::ToWide(kUserAddress, win::CP_UTF8), win::CP_WINDOWS_1252);
  std::string body;
  for (const json& record : state["services"])
    if (record.value("name", "") == "CMIME") body = record.value("body", "");
  EXPECT_EQ(body.substr(0, 6 + 2 * address.size()),
            "1010" + hexOf(std::string(1, static_cast<char>(address.size()))) + hexOf(address))
      << shown;
}

INSTANTIATE_TEST_SUITE_P(MailSystems, PlainHandheldE2e, ::testing::Values(std::size_t{0}, std::size_t{1}),
                         [](const auto& info) { return std::string(plainMails().at(info.param).name); });

}  // namespace
}  // namespace qve2e
