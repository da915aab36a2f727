// An Apply on a disk too full for the mailbox's log: the loaded plug-in
// reports the failed write as a store it cannot write (a disk error or a
// full disk), never as a damaged mailbox, and the mailbox keeps what it had.
#include <filesystem>
#include <memory>
#include <string>

#include "CapturedLog.h"
#include "kvn/server_call_table.h"
#include "loaded_plugin_fixture.h"
#include "ui/test_driver.h"
#include "win/messages.h"
#include "win/module.h"
#include "win/testing/file_size_limit.h"

namespace qvexch::test {
namespace {

using FullDiskApplyTest = PluginUiTest;

// The first Apply of a session also names the folder selection's properties
// in the mailbox: the commit of that name is the write the full disk refuses.
TEST_F(FullDiskApplyTest, AnApplyWhoseLogTheDiskCannotGrowIsAFailedWriteNotDamage) {
  seed(std::string(R"("0x6015001E": "S1234")"));
  ASSERT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), 0);
  ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
  const std::filesystem::path log = _root / "mapi" / "mailboxes" / "jdoe.db-wal";
  ASSERT_TRUE(std::filesystem::exists(log));
  ASSERT_EQ(_t.setAutoSignature("Sent on a full disk"), 0);
  qvlog::testing::clearLog();
  int result = 0;
  {
    // The log, the only file the Apply writes, may not grow past its length.
    win::testing::FileSizeLimit full(std::filesystem::file_size(log));
    result = _t.commitSettings(false);
  }
  EXPECT_NE(result, 0);
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text,
            u"Your mailbox cannot be read or written on this computer (no access, a disk error or a full "
            u"disk). Please contact your administrator.");
  const std::string text = qvlog::testing::loggedText();
  EXPECT_NE(text.find("LM_2090\tThe mail store cannot be used.\tStore: mailbox\tHRESULT: "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("The store is damaged."), std::string::npos) << text;
  EXPECT_EQ(storedText(0x601D001E), std::nullopt);  // nothing of the Apply stored
}

}  // namespace
}  // namespace qvexch::test
