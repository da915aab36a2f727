/*
 * Tests the plug-in's call table, reached through the fixture's loaded module: which slots are
 * filled, how the exported entry treats a null table, how taking the table installs calendar
 * services, what each slot answers before a session begins, and that a session opens against the
 * seeded folder.
 */
#include <dlfcn.h>

#include <vector>

#include "plugin_fixture.h"

namespace qvnotes::test {
namespace {

class PluginTableTest : public PluginFixture {};

TEST_F(PluginTableTest, FillsEverySlotButTheOverrideAddressPair) {
  auto slots = kvn::slotsOf(table());
  for (int i = 0; i < kvn::kServerCallTableSlots; ++i) {
    // Slots 29 and 30 are the only ones expected to be null; every other index below
    // kServerCallTableSlots must be set.
    if (i == 29 || i == 30) {
      EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    } else {
      EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
  }
  auto entry = reinterpret_cast<kvn::QVSGetCallTableFunction>(dlsym(pluginHandle(), "QVSGetCallTable"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(nullptr), -1);
}

TEST_F(PluginTableTest, TakingTheTableInstallsTheNotesCalendarUnlessAnotherIsInPlace) {
  auto entry = reinterpret_cast<kvn::QVSGetCallTableFunction>(dlsym(pluginHandle(), "QVSGetCallTable"));
  ASSERT_NE(entry, nullptr);
  kvn::ServerCallTable again{};
  // Installing null removes the current services, so the services returned at the next install
  // call are the ones that taking the table put in place.
  installCalendar()(nullptr);
  ASSERT_EQ(entry(&again), 0);
  CalendarServices* notesCalendar = installCalendar()(nullptr);
  ASSERT_NE(notesCalendar, nullptr);
  // The Notes calendar walks the user's (empty) mail file.
  installCalendar()(notesCalendar);
  beginSession();
  EXPECT_EQ(table().initializeCalendar(30), 0);
  std::uint8_t* block = nullptr;
  int length = 0;
  // The empty mail file gives no entries, so the first block request already reports the end.
  EXPECT_EQ(table().getNextCicalBlock(&block, &length, nullptr, nullptr), kvn::kCalendarNoMoreEntries);
  // Installed services stay when the table is taken again.
  ASSERT_EQ(entry(&again), 0);
  // Installing the same pointer returns it, showing that taking the table again left it in place.
  EXPECT_EQ(installCalendar()(notesCalendar), notesCalendar);
}

// Passed to slots that must not call back without a session; any call fails the test.
int failIfCalled(void*, const std::uint8_t*, int) {
  ADD_FAILURE() << "callback called without a session";
  return 0;
}

TEST_F(PluginTableTest, SlotsWithoutASessionAnswerTheirNoSessionCodes) {
  const auto& t = table();
  bool flag = false;
  std::uint32_t pin = 0;
  std::uint8_t policyFlag = 0;
  EXPECT_EQ(t.getFilters(&failIfCalled, nullptr), 0);
  EXPECT_EQ(t.setPIN(5), 17);
  EXPECT_EQ(t.getPIN(nullptr, &policyFlag), 17);
  EXPECT_EQ(t.getPIN(&pin, &policyFlag), 1);
  EXPECT_EQ(t.getKeyExpirationNotificationEnabled(&flag), 1);
  EXPECT_EQ(t.setRedirectionEnabled(true), 1);
  EXPECT_EQ(t.commitSettings(false), 1);
  // With a callback this slot answers 2; without one (next check) it answers 1.
  EXPECT_EQ(t.enumerateFolders(
                nullptr, [](void*, const char16_t*, int, int, kvn::FolderNode*) { return 0; }, nullptr),
            2);
  EXPECT_EQ(t.enumerateFolders(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(t.setFolderSelected(nullptr, true), 1);
  EXPECT_EQ(t.beginDeviceTransaction(nullptr, &failIfCalled, nullptr, nullptr, nullptr, false), 1);
  EXPECT_EQ(t.endDeviceTransaction(true), 1);
  // Initializing succeeds without a session, but the block request that follows fails with 1.
  EXPECT_EQ(t.initializeCalendar(7), 0);
  std::uint8_t* block = nullptr;
  int length = 0;
  EXPECT_EQ(t.getNextCicalBlock(&block, &length, nullptr, nullptr), 1);
  EXPECT_EQ(t.getServerStatusRedirectFromSentItems(), 0);
  EXPECT_EQ(t.setServerStatusRedirectFromSentItems(1), 0);
}

TEST_F(PluginTableTest, SessionOpensWithoutAPromptAgainstTheSeededFolder) {
  beginSession();
  EXPECT_EQ(documentText("Username"), kUser);
  std::vector<std::string> texts;
  EXPECT_EQ(table().getServiceName(&collectText, &texts), 0);
  EXPECT_EQ(texts, std::vector<std::string>{"Book"});
}

}  // namespace
}  // namespace qvnotes::test
