// An Apply on a disk too full for the mailbox's log, or on a disk that fails
// a read once: the loaded plug-in reports the failed write as a store it
// cannot write (a disk error or a full disk), never as a damaged mailbox,
// and the mailbox keeps what it had.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CapturedLog.h"
#include "kvn/server_call_table.h"
#include "loaded_plugin_fixture.h"
#include "mapi/testing.h"
#include "notes/testing/store_rows.h"
#include "notes/testing/test_file_layer.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "ui/test_driver.h"
#include "ui/user_input.h"
#include "win/messages.h"
#include "win/module.h"
#include "win/testing/file_size_limit.h"
#include "win/testing/small_disk.h"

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

constexpr const char16_t* kMailboxUnusable =
    u"Your mailbox cannot be read or written on this computer (no access, a disk error or a full "
    u"disk). Please contact your administrator.";

// Every row of the mailbox's objects, values and counters, read by a
// connection of its own.
std::string mailboxRows(const std::filesystem::path& file) {
  return notes::test::StoreRows(file, {"SELECT key, quote(value) FROM meta ORDER BY key",
                                       "SELECT id, version, modified FROM objects ORDER BY id",
                                       "SELECT object, tag, hex(value) FROM props ORDER BY object, tag"});
}

// Each read of an Apply failed once in turn (EIO), each in a session of its
// own: the disk error box, never the damaged mailbox, and nothing of that
// Apply stored; the Apply whose reads all succeed stores the signature.
TEST_F(FullDiskApplyTest, AReadTheDiskFailsOnceIsADiskErrorAndStoresNothingOfTheApply) {
  using Layer = notes::test::TestFileLayer;
  seed(std::string(R"("0x6015001E": "S1234")"));
  const std::filesystem::path mailbox = _root / "mapi" / "mailboxes" / "jdoe.db";
  // Each session starts from the data folder as seeded, the mailbox's log
  // included, so that the Apply reads the same pages from the disk each time.
  const std::filesystem::path seeded = _root / "seeded";
  std::filesystem::copy(_root / "mapi", seeded, std::filesystem::copy_options::recursive);
  Layer layer(Layer::Mode::FailingReads);
  // EIO answered as the system's file layer answers it.
  Layer::readErrorCode(SQLITE_IOERR_CORRUPTFS);
  int failedApplies = 0;
  for (long long nth = 1;; ++nth) {
    SCOPED_TRACE("read " + std::to_string(nth) + " of the Apply fails");
    ASSERT_LT(nth, 200) << "an Apply that never ends reading";
    std::filesystem::remove_all(_root / "mapi");
    std::filesystem::copy(seeded, _root / "mapi", std::filesystem::copy_options::recursive);
    if (nth > 1) {
      // A later session of the process lets the user choose the profile.
      _driver->whenShown(mapi::testing::kProfileChooserDialog, [](ui::Dialog& d) {
        EXPECT_TRUE(ui::input::selectText(d, mapi::testing::kProfileList, u"Jane"));
        EXPECT_TRUE(ui::input::click(d, 1));
      });
    }
    ASSERT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), 0);
    ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
    const std::string signature = "Typed before read " + std::to_string(nth);
    ASSERT_EQ(_t.setAutoSignature(signature.c_str()), 0);
    const std::string before = mailboxRows(mailbox);
    const std::size_t boxes = _driver->messageBoxes().size();
    Layer::failOneRead(nth);
    const int result = _t.commitSettings(false);
    const bool failedRead = Layer::oneReadFailed();
    Layer::failOneRead(-1);
    _t.sessionEnd(nullptr);
    if (result == 0) {
      EXPECT_EQ(_driver->messageBoxes().size(), boxes);
      EXPECT_EQ(storedText(0x601D001E), signature);
      if (!failedRead) break;  // the Apply reads fewer times: all its reads were tried
      continue;
    }
    ++failedApplies;
    EXPECT_TRUE(failedRead);
    ASSERT_EQ(_driver->messageBoxes().size(), boxes + 1);
    EXPECT_EQ(_driver->messageBoxes().back().text, kMailboxUnusable);
    EXPECT_EQ(mailboxRows(mailbox), before);
  }
  EXPECT_GT(failedApplies, 0);
  EXPECT_EQ(qvlog::testing::loggedText().find("The store is damaged."), std::string::npos);
}

// Each read of a logon, and then of the first refresh (the pages' values and
// the folder selection), failed once in turn (EIO as the system's file layer
// answers it): whatever store the read was of, the box says it cannot be
// read or written, never that it is damaged.
TEST_F(FullDiskApplyTest, AReadTheDiskFailsOnceAtTheLogonOrTheRefreshIsNeverDamage) {
  using Layer = notes::test::TestFileLayer;
  seed(std::string(R"("0x6015001E": "S1234")"));
  Layer layer(Layer::Mode::FailingReads);
  Layer::readErrorCode(SQLITE_IOERR_CORRUPTFS);
  const std::u16string damaged = u"damaged";
  int boxes = 0;
  for (const bool atRefresh : {false, true}) {
    for (long long nth = 1;; ++nth) {
      SCOPED_TRACE(std::string("read ") + std::to_string(nth) +
                   (atRefresh ? " of the refresh" : " of the logon"));
      ASSERT_LT(nth, 200) << "a logon that never ends reading";
      // Every logon after the process's first lets the user choose the profile.
      _driver->whenShown(mapi::testing::kProfileChooserDialog, [](ui::Dialog& d) {
        EXPECT_TRUE(ui::input::selectText(d, mapi::testing::kProfileList, u"Jane"));
        EXPECT_TRUE(ui::input::click(d, 1));
      });
      const std::size_t shown = _driver->messageBoxes().size();
      if (!atRefresh) Layer::failOneRead(nth);
      if (_t.sessionBegin(_parent, &realLocale, "Sent from my handheld") == 0) {
        if (atRefresh) Layer::failOneRead(nth);
        (void)_t.refreshSettings();
      }
      const bool failedRead = Layer::oneReadFailed();
      Layer::failOneRead(-1);
      _t.sessionEnd(nullptr);
      for (std::size_t i = shown; i < _driver->messageBoxes().size(); ++i) {
        ++boxes;
        EXPECT_EQ(_driver->messageBoxes()[i].text.find(damaged), std::u16string::npos);
      }
      if (!failedRead) break;  // every read was tried
    }
  }
  EXPECT_GT(boxes, 0);
  EXPECT_EQ(qvlog::testing::loggedText().find("The store is damaged."), std::string::npos);
}

// The configuration message's signature, stored by another program (its
// own MAPI session): a refresh after it reads the mailbox from the disk.
void storeSignatureElsewhere(const char* signature) {
  withInfoFolderElsewhere([signature](mapi::IMAPIFolder* info) {
    using namespace mapi;
    MapiRef<IMessage> message;
    ASSERT_EQ(findOrCreateMessageByClass(info, "KVN.Quorvel.Handheld.Config", message.out()), 0);
    SPropValue value;
    value.ulPropTag = 0x601D001E;
    value.Value.lpszA = const_cast<char*>(signature);
    EXPECT_EQ(HrSetOneProp(message.get(), &value), S_OK);
    EXPECT_EQ(message->SaveChanges(0), S_OK);
  });
}

// A disk error passes with its cause, as another program's lock does: a
// refresh whose reads the disk fails, an Apply whose writes it fails and an
// Apply on a disk too full for the mailbox's log are each told, and once the
// disk answers again the same session refreshes and applies. (Damage alone
// stays for the session: DamagedMailboxTest.)
TEST_F(FullDiskApplyTest, ADiskErrorThatHasPassedLeavesTheSessionWorking) {
  using Layer = notes::test::TestFileLayer;
  seed(std::string(R"("0x6015001E": "S1234", "0x601D001E": "Stored signature")"));
  const std::filesystem::path log = _root / "mapi" / "mailboxes" / "jdoe.db-wal";
  Layer layer(Layer::Mode::FailingReads);
  ASSERT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), 0);
  ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
  std::size_t boxes = 0;
  auto toldOnce = [&] {
    ASSERT_EQ(_driver->messageBoxes().size(), ++boxes);
    EXPECT_EQ(_driver->messageBoxes().back().text, kMailboxUnusable);
  };

  // Another program changed the mailbox: the refresh reads it from the disk.
  storeSignatureElsewhere("Changed elsewhere");
  Layer::failReads(true);
  EXPECT_EQ(_t.refreshSettings(), 3);
  Layer::failReads(false);
  toldOnce();
  ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();

  ASSERT_EQ(_t.setAutoSignature("Typed on a failing disk"), 0);
  Layer::failWrites(true);
  EXPECT_NE(_t.commitSettings(false), 0);
  Layer::failWrites(false);
  toldOnce();

  ASSERT_EQ(_t.setAutoSignature("Typed on a full disk"), 0);
  {
    win::testing::FileSizeLimit full(std::filesystem::file_size(log));
    EXPECT_NE(_t.commitSettings(false), 0);
  }
  toldOnce();
  EXPECT_EQ(storedText(0x601D001E), "Changed elsewhere");

  // The program sends its change again with the next Apply.
  ASSERT_EQ(_t.setAutoSignature("Typed once the disk answers"), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(storedText(0x601D001E), "Typed once the disk answers");
  EXPECT_EQ(_driver->messageBoxes().size(), boxes);
  _t.sessionEnd(nullptr);
}

// A real full disk: the data folder on a small file system of its own that
// a filler takes to the last byte, so that the Apply's writes fail with no
// space left (SQLite's "full", not the I/O error of a file-size limit). The
// Apply is told as a store that cannot be written, nothing of it is stored,
// and once the filler is gone the same session applies again.
TEST_F(FullDiskApplyTest, AnApplyOnARealFullDiskWorksAgainOnceThereIsRoom) {
  if (const std::string why = win::testing::SmallDisk::unavailable(); !why.empty()) GTEST_SKIP() << why;
  win::testing::SmallDisk disk(_root / "mapi", std::size_t{4} * 1024 * 1024);
  seed(std::string(R"("0x6015001E": "S1234", "0x601D001E": "Stored signature")"));
  ASSERT_EQ(_t.sessionBegin(_parent, &realLocale, "Sent from my handheld"), 0);
  ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
  ASSERT_GT(disk.fill(), 0u);
  const std::string before = mailboxRows(_root / "mapi" / "mailboxes" / "jdoe.db");
  qvlog::testing::clearLog();
  ASSERT_EQ(_t.setAutoSignature(std::string(std::size_t{64} * 1024, 's').c_str()), 0);
  EXPECT_NE(_t.commitSettings(false), 0);
  ASSERT_EQ(_driver->messageBoxes().size(), 1u);
  EXPECT_EQ(_driver->messageBoxes()[0].text, kMailboxUnusable);
  const std::string text = qvlog::testing::loggedText();
  EXPECT_NE(text.find("There is not enough space on the disk."), std::string::npos) << text;
  EXPECT_EQ(text.find("The store is damaged."), std::string::npos) << text;
  EXPECT_EQ(mailboxRows(_root / "mapi" / "mailboxes" / "jdoe.db"), before);

  disk.free();
  ASSERT_EQ(_t.setAutoSignature("Typed once there is room"), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(storedText(0x601D001E), "Typed once there is room");
  ASSERT_EQ(_t.refreshSettings(), 0) << qvlog::testing::loggedText();
  EXPECT_EQ(_driver->messageBoxes().size(), 1u);
  _t.sessionEnd(nullptr);
}

}  // namespace
}  // namespace qvexch::test
