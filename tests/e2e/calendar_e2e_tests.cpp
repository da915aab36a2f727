// The calendar bulk load through the whole system: the demo mailbox's
// calendar as the handheld received it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "calendar_records.h"
#include "e2e_world.h"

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

}  // namespace
}  // namespace qve2e
