// The plug-in on a disk that fills up (the stand-in's stores on a file layer
// whose writes fail past a budget of bytes): an Apply says what was stored,
// and a calendar load whose repair of a series cannot be saved fails rather
// than ending without the entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "calendar_mail_json.h"
#include "kvn/calendar_upload_listener.h"
#include "kvn/device_capabilities.h"
#include "notes/memory.h"
#include "notes/nsfdb.h"
#include "notes/nsfsearch.h"
#include "notes/testing/test_file_layer.h"
#include "plugin_fixture.h"

namespace qvnotes::test {
namespace {

using notes::test::TestFileLayer;

constexpr const char* kFullDiskMailPath = "CN=Mail1/O=Acme!!mail\\jdoe.nsf";

int ignoreFolder(void*, const char16_t*, int, int, kvn::FolderNode*) { return 0; }
int collectNode(void* ctx, const char16_t*, int, int, kvn::FolderNode* node) {
  static_cast<std::vector<kvn::FolderNode*>*>(ctx)->push_back(node);
  return 0;
}

using QuietListener = kvn::SilentUploadListener;

class FullDiskTest : public PluginFixture {
 protected:
  // The seeded data folder with folders in the mail file and a user
  // information document in the sync database, so the session has a folder
  // tree whose selection a commit saves.
  std::string withFolders() {
    std::string json = sessionFixtureJson(accountItems(kUser, ""));
    auto replace = [&json](const std::string& from, const std::string& to) {
      const std::size_t at = json.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) json.replace(at, from.size(), to);
    };
    replace(R"j("title": "Jane Doe"})j",
            R"j("title": "Jane Doe", "views": [{"title": "($Inbox)", "flags": "F"},
                                              {"title": "Projects", "flags": "F"}]})j");
    replace(R"j("views": [{"title": "vUserInfo", "selection": "Form = \"fUserInfo\""}])j",
            R"j("views": [{"title": "vUserInfo", "selection": "Form = \"fUserInfo\""}],
               "notes": [{"items": [{"name": "Form", "type": "text", "value": "fUserInfo"},
                                    {"name": "UserName", "type": "text", "value": "CN=Jane Doe/O=Acme"}]}])j");
    // The selection kept in the user information document, not in folder
    // documents of the server's.
    replace(R"j("OTAFolderManagementServerSupport", "type": "number", "value": 3.7)j",
            R"j("OTAFolderManagementServerSupport", "type": "number", "value": 0)j");
    return json;
  }

  // One call of slot 37: its result; the block's size in `length`.
  int next(int* length) {
    std::uint8_t* bytes = nullptr;
    *length = 0;
    return table().getNextCicalBlock(&bytes, length, &_caps, &_listener);
  }

  // How many documents of the mail file have a $REF of the null UNID, read
  // with the test's own runtime.
  static int nullRefs() {
    constexpr const char* kFormula = "@Text($REF) = \"00000000000000000000000000000000\"";
    EXPECT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
    notes::DBHANDLE db = 0;
    EXPECT_EQ(notes::NSFDbOpen(kFullDiskMailPath, &db), notes::NOERROR);
    notes::DHANDLE compiled = 0;
    notes::WORD compiledLength = 0;
    notes::STATUS error = 0;
    notes::WORD line = 0, column = 0, offset = 0, length = 0;
    EXPECT_EQ(notes::NSFFormulaCompile(nullptr, 0, kFormula, static_cast<notes::WORD>(std::strlen(kFormula)),
                                       &compiled, &compiledLength, &error, &line, &column, &offset, &length),
              notes::NOERROR);
    int found = 0;
    EXPECT_EQ(notes::NSFSearch(
                  db, compiled, nullptr, 0, notes::NOTE_CLASS_DOCUMENT, nullptr,
                  [](void* ctx, notes::SEARCH_MATCH*, notes::ITEM_TABLE*) -> notes::STATUS {
                    ++*static_cast<int*>(ctx);
                    return notes::NOERROR;
                  },
                  &found, nullptr),
              notes::NOERROR);
    notes::OSMemFree(compiled);
    notes::NSFDbClose(db);
    notes::NotesTerm();
    return found;
  }

  QuietListener _listener;
  kvn::DeviceCapabilitiesValues _caps;
};

// Apply on a disk with room for the Account document but for nothing more:
// a commit that changed no folder does not write the folder selection again,
// so it reports the signature it stored as applied.
TEST_F(FullDiskTest, AnApplyOnANearlyFullDiskReportsWhatItStored) {
  TestFileLayer layer(TestFileLayer::Mode::FailingWrites);
  beginSessionWith(withFolders());
  ASSERT_EQ(table().enumerateFolders(nullptr, &ignoreFolder, nullptr), 0);
  // The selection as loaded is stored; the next commit finds it so.
  ASSERT_EQ(table().commitSettings(false), 0);

  ASSERT_EQ(table().setAutoSignature("Sent from the road"), 0);
  TestFileLayer::writeBudget(32LL * 1024);
  EXPECT_EQ(table().commitSettings(false), 0);
  TestFileLayer::writeBudget(-1);
  EXPECT_EQ(documentText("Signature"), "Sent from the road");

  // A folder chosen as well, and room for the Account document alone: the
  // commit fails for the folder selection it could not store, the log says
  // what was stored, and the next commit stores the rest.
  std::vector<kvn::FolderNode*> folders;
  ASSERT_EQ(table().enumerateFolders(nullptr, &collectNode, &folders), 0);
  ASSERT_EQ(folders.size(), 1u);
  std::vector<kvn::FolderNode*> top;
  ASSERT_EQ(table().enumerateFolders(folders[0], &collectNode, &top), 0);
  ASSERT_FALSE(top.empty());
  ASSERT_EQ(table().setFolderSelected(top.front(), true), 0);
  ASSERT_EQ(table().setAutoSignature("Sent from the train"), 0);
  qvlog::testing::clearLog();
  TestFileLayer::writeBudget(32LL * 1024);
  EXPECT_NE(table().commitSettings(false), 0);
  TestFileLayer::writeBudget(-1);
  EXPECT_EQ(documentText("Signature"), "Sent from the train");
  EXPECT_TRUE(qvlog::testing::logContains("LM_0450")) << qvlog::testing::loggedText();
  EXPECT_EQ(table().commitSettings(false), 0);
  table().sessionEnd(nullptr);
}

// A load meets a null $REF whose repair cannot be saved: slot 37 fails with
// a failure line instead of ending the load as done without that entry, and
// the instance keeps its null $REF for the next load, which sends it.
TEST_F(FullDiskTest, ALoadWhoseRepairCannotBeSavedFailsAndTheNextSendsTheEntry) {
  TestFileLayer layer(TestFileLayer::Mode::FailingWrites);
  std::string entries;
  for (const char* day : {"2030-03-04", "2030-03-05", "2030-03-06"}) {
    entries += appointmentJson(std::string("Plain ") + day, std::string(day) + "T15:00:00.00Z",
                               std::string(day) + "T16:00:00.00Z") +
               ",";
  }
  std::string orphan = appointmentJson(
      "Orphan", "2030-03-10T09:00:00.00Z", "2030-03-10T10:00:00.00Z",
      textItem("OrgRepeat", "1") +
          R"(, {"name": "$REF", "type": "reflist", "value": ["00000000000000000000000000000000"]})");
  entries += orphan;
  beginSessionWith(withCalendar(sessionFixtureJson(accountItems(kUser, "")), entries));
  ASSERT_EQ(nullRefs(), 1);
  ASSERT_EQ(table().initializeCalendar(-1), 4);
  qvlog::testing::clearLog();

  TestFileLayer::writeBudget(0);
  std::vector<int> results;
  int length = 0;
  for (int call = 0; call < 10; ++call) {
    results.push_back(next(&length));
    if (results.back() != 0) break;
  }
  TestFileLayer::writeBudget(-1);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), 17);
  EXPECT_TRUE(qvlog::testing::logContains("LM_0522")) << qvlog::testing::loggedText();
  EXPECT_EQ(nullRefs(), 1);

  // With room again the next load repairs the series and sends every entry.
  int sent = 0;
  results.clear();
  for (int call = 0; call < 10; ++call) {
    results.push_back(next(&length));
    if (length > 0) ++sent;
    if (results.back() != 0) break;
  }
  EXPECT_EQ(results.back(), 1);
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(nullRefs(), 0);
  table().sessionEnd(nullptr);
}

// The disk fills up once the load has begun: the entries' sent state, kept
// for one write at the end of the load, cannot be stored. The load fails
// rather than ending as sent, and with room again the next load sends every
// entry.
TEST_F(FullDiskTest, ALoadWhoseSentStateCannotBeStoredFailsAndTheNextSendsEveryEntry) {
  TestFileLayer layer(TestFileLayer::Mode::FailingWrites);
  std::string entries;
  for (const char* day : {"2030-03-04", "2030-03-05", "2030-03-06"}) {
    if (!entries.empty()) entries += ",";
    entries += appointmentJson(std::string("Plain ") + day, std::string(day) + "T15:00:00.00Z",
                               std::string(day) + "T16:00:00.00Z");
  }
  beginSessionWith(withCalendar(sessionFixtureJson(accountItems(kUser, "")), entries));
  ASSERT_EQ(table().initializeCalendar(-1), 3);
  qvlog::testing::clearLog();

  int length = 0;
  ASSERT_EQ(next(&length), 0);  // the load has begun
  ASSERT_GT(length, 0);
  TestFileLayer::writeBudget(0);
  std::vector<int> results;
  for (int call = 0; call < 10; ++call) {
    results.push_back(next(&length));
    if (results.back() != 0) break;
  }
  TestFileLayer::writeBudget(-1);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), 17);
  EXPECT_TRUE(qvlog::testing::logContains("LM_0522")) << qvlog::testing::loggedText();

  int sent = 0;
  results.clear();
  for (int call = 0; call < 10; ++call) {
    results.push_back(next(&length));
    if (length > 0) ++sent;
    if (results.back() != 0) break;
  }
  EXPECT_EQ(results.back(), 1);
  EXPECT_EQ(sent, 3);
  table().sessionEnd(nullptr);
}

}  // namespace
}  // namespace qvnotes::test
