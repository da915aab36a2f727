/*
 * Tests the call table handshake against a test plug-in that is loaded the way the server module
 * is. The fixture finds the plug-in's call table entry and a TestPluginSetShape hook that chooses
 * which slots the plug-in fills, or makes its entry fail. The cases check the acceptance rule, the
 * log levels, that a rejected table is left zeroed, and that the settings and directives slots
 * return the plug-in's own single objects. A separate test checks the rule on hand-built tables
 * without any plug-in.
 */
#include <gtest/gtest.h>

#include "kvn/directives.h"
#include "kvn/server_call_table.h"
#include "kvn/server_settings.h"
#include "log_capture.h"
#include "win/module.h"

namespace kvn {
namespace {

using SetShape = void (*)(int);

// The test plug-in, loaded the way the program loads "QVServer.dll".
class CallTable : public ::testing::Test {
 protected:
  void SetUp() override {
    _module = win::LoadLibraryA(TEST_PLUGIN_PATH);
    // Stops the test early with the loader's error text if the plug-in cannot be loaded.
    ASSERT_NE(_module, nullptr) << win::LastModuleLoadError();
    entry = reinterpret_cast<QVSGetCallTableFunction>(win::GetProcAddress(_module, kServerCallTableExport));
    setShape = reinterpret_cast<SetShape>(win::GetProcAddress(_module, "TestPluginSetShape"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(setShape, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so a null handle must be skipped.
    if (_module != nullptr) win::FreeLibrary(_module);
  }

  QVSGetCallTableFunction entry = nullptr;
  SetShape setShape = nullptr;

 private:
  win::HMODULE _module = nullptr;
};

TEST_F(CallTable, EntryPointRefusesANullTable) { EXPECT_EQ(entry(nullptr), -1); }

TEST_F(CallTable, AcceptanceRule) {
  const struct {
    int shape;
    bool accepted;
    const char* what;
  } cases[] = {
      {0, true, "every slot"},
      {1, true, "no override-address pair"},
      {2, false, "slot 29 without 30"},
      {3, false, "slot 30 without 29"},
      {4, true, "no key slots 12 and 13"},
      {5, false, "a required slot missing"},
      {6, false, "the entry point fails"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    setShape(c.shape);
    ServerCallTable table;
    std::memset(&table, 0xA5, sizeof table);  // the handshake zeroes it first
    EXPECT_EQ(acquireServerCallTable(entry, &table), c.accepted ? 0 : -1) << c.what;
    ASSERT_NE(log.find("LM_0100"), nullptr);
    EXPECT_EQ(log.find("LM_0100")->level, 4);
    if (c.accepted) {
      EXPECT_EQ(log.find("LM_1007"), nullptr) << c.what;
      EXPECT_NE(table.sessionBegin, nullptr);
    } else {
      ASSERT_NE(log.find("LM_1007"), nullptr) << c.what;
      EXPECT_EQ(log.find("LM_1007")->level, 1);
      // Confirms that the handshake cleared the table on rejection rather than leaving the 0xA5
      // fill behind.
      for (AnySlot slot : slotsOf(table)) EXPECT_EQ(slot, nullptr) << "nothing of a rejected table remains";
    }
  }
  // A null entry or a null table must fail without calling into the plug-in.
  ServerCallTable table{};
  EXPECT_EQ(acquireServerCallTable(nullptr, &table), -1);
  EXPECT_EQ(acquireServerCallTable(entry, nullptr), -1);
}

TEST_F(CallTable, SettingsAndDirectivesSlotsHandOutThePluginsOwnObjects) {
  setShape(0);
  ServerCallTable table;
  ASSERT_EQ(acquireServerCallTable(entry, &table), 0);
  // No session exists: these two work without one.
  ServerSettings* first = nullptr;
  ServerSettings* second = nullptr;
  EXPECT_EQ(table.getServerSettings(&first), 0);
  EXPECT_EQ(table.getServerSettings(&second), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // The plug-in module has its own static ServerSettings, distinct from the one in this test
  // binary.
  EXPECT_NE(first, ServerSettings::instance()) << "each module keeps its own object";
  EXPECT_EQ(first->_cryptoAlgorithmCount, 0u);

  MailServer::Directives* d1 = nullptr;
  MailServer::Directives* d2 = nullptr;
  EXPECT_EQ(table.getDirectives(&d1), 0);
  EXPECT_EQ(table.getDirectives(&d2), 0);
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(d1, d2);
  EXPECT_NE(d1, static_cast<MailServer::Directives*>(DirectivesImpl::instance()));
  bool run = false;
  EXPECT_TRUE(d1->getPermit(kPermitRun, &run));
  EXPECT_TRUE(run);
  d1->setLanguage(9);  // the program sets it before the session
}

TEST(CallTableRule, OverrideAddressSlotsGoInPairs) {
  ServerCallTable table{};
  EXPECT_FALSE(isServerCallTableAcceptable(table));
  auto slots = slotsOf(table);
  // Any non-null function pointer will do, because the rule checks only for null.
  const AnySlot any = reinterpret_cast<AnySlot>(&isServerCallTableAcceptable);
  for (int i = 0; i < kServerCallTableSlots; ++i) slots[i] = any;
  // Changes to the slot array are copied back into the table before each check.
  std::memcpy(&table, slots.data(), sizeof table);
  EXPECT_TRUE(isServerCallTableAcceptable(table));
  // Slots 29 and 30 are left out here, because clearing only one of them breaks the pairing rule.
  for (int optional : {12, 13, 37, 38, 39, 40, 41, 43, 44, 45, 46}) {
    ServerCallTable copy = table;
    auto s = slotsOf(copy);
    s[optional] = nullptr;
    std::memcpy(&copy, s.data(), sizeof copy);
    EXPECT_TRUE(isServerCallTableAcceptable(copy)) << optional;
  }
  // These are the ends of each required range plus the single required slot 42.
  for (int required : {0, 11, 14, 28, 31, 36, 42}) {
    ServerCallTable copy = table;
    auto s = slotsOf(copy);
    s[required] = nullptr;
    std::memcpy(&copy, s.data(), sizeof copy);
    EXPECT_FALSE(isServerCallTableAcceptable(copy)) << required;
  }
}

}  // namespace
}  // namespace kvn
