// The calendar bulk load through the whole system: the demo mailbox's
// calendar as the handheld received it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "e2e_world.h"

namespace qve2e {
namespace {

struct Delivered {
  std::uint32_t referenceId = 0;
  std::optional<std::uint32_t> parentId;  // an exception's series
};

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The calendar-entry record of one calendar-block request: after the lead-in
// 17 10 01 01 01, typed values (tag, big-endian base-128 length, value) up to
// the closing zero byte. Read here on its own, apart from the handheld's
// reading, for the reference id (tag 2) and the series' id (tag 5).
std::optional<Delivered> readRecord(const std::vector<std::uint8_t>& packet) {
  static const std::uint8_t kLeadIn[] = {0x17, 0x10, 0x01, 0x01, 0x01};
  auto at = std::search(packet.begin(), packet.end(), std::begin(kLeadIn), std::end(kLeadIn));
  if (at == packet.end()) return std::nullopt;
  std::size_t i = static_cast<std::size_t>(at - packet.begin()) + sizeof kLeadIn;
  Delivered entry;
  bool hasId = false;
  while (i < packet.size() && packet[i] != 0) {
    const std::uint8_t tag = packet[i++];
    std::size_t length = 0;
    while (i < packet.size()) {
      const std::uint8_t b = packet[i++];
      length = (length << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    if (i + length > packet.size()) return std::nullopt;
    std::uint32_t number = 0;
    for (std::size_t k = 0; k < length && k < 4; ++k) number = (number << 8) | packet[i + k];
    if (tag == 0x02) {
      entry.referenceId = number;
      hasId = true;
    }
    if (tag == 0x05) entry.parentId = number;
    i += length;
  }
  if (!hasId) return std::nullopt;
  return entry;
}

TEST(CalendarE2e, TheDemoCalendarArrivesEachEntryOnceAndSeriesBeforeTheirExceptions) {
  World world(Seed::Provisioned);
  const ProgramRun run = world.run(std::string(kLogOn) + "click 1002\nanswer ok\n" + kClose);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  const json state = world.handheld().state();
  ASSERT_EQ(state["bulkLoad"].value("completed", 0), 1) << state.dump(2);

  std::vector<Delivered> entries;
  for (const json& request : state["requests"]) {
    if (request.value("command", 0) != 3 || !request.contains("packet")) continue;
    if (auto entry = readRecord(fromHex(request["packet"].get<std::string>()))) entries.push_back(*entry);
  }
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

}  // namespace
}  // namespace qve2e
