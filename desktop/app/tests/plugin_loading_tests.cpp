// Finding and loading the three modules, and accepting the plug-ins' tables.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app_fixture.h"
#include "plugins/module_loader.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// Declared ahead so the printer is visible where the suite is instantiated; it is defined at the
// end of the file.
struct LoadFailureCase;
void PrintTo(const LoadFailureCase& c, std::ostream* os);
struct LoadFailureCase {
  const char* name;
  // Edits the test program folder before the run to cause the failure.
  std::function<void(ProgramFolder&)> change;
  int textId;
  const char* logLine;
  // True only when the failing module is loaded after the server session has begun.
  bool sessionEnded;
};

class LoadFailure : public AppTest, public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(LoadFailure, IsReportedAndEndsTheProgram) {
  const LoadFailureCase& c = GetParam();
  c.change(_folder);
  // Only a folder that still holds the test plug-in has a script to read.
  TestServerControl* script = c.sessionEnded ? &server() : nullptr;
  // A load failure makes the run return -1 after exactly one box.
  EXPECT_EQ(runApp(), -1);
  ASSERT_EQ(_driver.messageBoxes().size(), 1u);
  EXPECT_EQ(_driver.messageBoxes()[0].text, text(c.textId));
  EXPECT_TRUE(logged(c.logLine));
  if (script != nullptr) {
    EXPECT_TRUE(script->called("sessionEnd"));
  }
  // In every case, the session is closed when the program ends.
  EXPECT_FALSE(controller().sessionOpen());
}

// Each of the three broken-server variants shows string 2136 with the same log line. A missing
// link shows string 2138.
const LoadFailureCase kLoadFailures[] = {
    {"NoServer", [](ProgramFolder& f) { f.remove("QVServer.dll"); }, 2136,
     "Server file may be present but could not be loaded (QVServer.dll etc).", false},
    {"ServerWithoutEntryPoint", [](ProgramFolder& f) { f.addBuilt(TEST_LINK_PLUGIN_PATH, "QVServer.dll"); },
     2136, "Server file may be present but could not be loaded (QVServer.dll etc).", false},
    {"ServerThatIsNoModule", [](ProgramFolder& f) { f.addFile("QVServer.dll", "not a module"); }, 2136,
     "Server file may be present but could not be loaded (QVServer.dll etc).", false},
    // The session is open by then: it is ended before the program goes.
    {"NoLink", [](ProgramFolder& f) { f.remove("QVLink.dll"); }, 2138,
     "Link file may be present but could not be loaded (QVLink.dll etc).", true},
};
INSTANTIATE_TEST_SUITE_P(Modules, LoadFailure, ::testing::ValuesIn(kLoadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

class Loading : public AppTest {};

TEST_F(Loading, NamesCompareWithoutLetterCase) {
  // Both renamed files are still found because names compare without case, and start-up completes.
  _folder.rename("QVServer.dll", "qvserver.DLL");
  _folder.rename("QVI18n.dll", "qvi18N.dll");
  EXPECT_EQ(runApp([&](ui::Dialog&) { EXPECT_TRUE(controller().startCompleted()); }), 0);
}

TEST_F(Loading, NoLocaleLibraryEndsTheProgramBeforeTheMainDialog) {
  _folder.remove("QVI18n.dll");
  // The run is made directly, without a dialog callback, since no main dialog is expected.
  EXPECT_EQ(_app->run(), -1);
  ASSERT_EQ(_driver.messageBoxes().size(), 1u);
  EXPECT_EQ(_driver.messageBoxes()[0].caption, u"Quorvel Relay Desktop");
  // The box has no owner window, as no dialog exists yet.
  EXPECT_EQ(_driver.messageBoxes()[0].owner, nullptr);
  EXPECT_NE(_driver.messageBoxes()[0].text.find(u"was unable to load the required locale file"),
            std::u16string::npos);
  EXPECT_TRUE(logged("Locale file may be present but could not be loaded"));
  EXPECT_TRUE(_driver.shownDialogs().empty());
}

TEST_F(Loading, AFolderTooLongToSearchIsAMissingModule) {
  // A 300-character folder is too long to search, so its module is reported missing rather than
  // not loadable.
  DLLSelectDialog loader(std::string(300, 'x') + "/", "QVConfig");
  int reason = kLoadOk;
  EXPECT_EQ(loader.run("QVILoadLocale", kLocaleTitle, "&Internationalization:", reason), nullptr);
  EXPECT_EQ(reason, kLoadMissing);
  // A folder that can be searched but lacks the file: not loadable.
  DLLSelectDialog empty(_folder.path(), "QVConfig");
  EXPECT_EQ(empty.run("QVLGetCallTable", "Select Nothing", "&Links:", reason), nullptr);
  EXPECT_EQ(reason, kLoadNotLoadable);
  // The title picks the file without regard to case.
  EXPECT_STREQ(DLLSelectDialog::fileNameFor("select SERVER"), "QVServer.dll");
}

struct TableCase;
void PrintTo(const TableCase& c, std::ostream* os);
struct TableCase {
  const char* name;
  std::set<int> nullSlots;
  int entryResult;
  bool accepted;
};

class ServerTable : public AppTest, public ::testing::WithParamInterface<TableCase> {};

// An accepted table gives exit code 0 and a session that begins; a refused one gives 1 and logs
// LM_1007.
TEST_P(ServerTable, IsAcceptedByTheRule) {
  const TableCase& c = GetParam();
  server().nullSlots = c.nullSlots;
  server().entryResult = c.entryResult;
  const int exitCode = runApp();
  EXPECT_EQ(exitCode, c.accepted ? 0 : 1);
  EXPECT_EQ(server().called("sessionBegin"), c.accepted);
  EXPECT_EQ(logged("LM_1007\tError getting server call table."), !c.accepted);
}

// Slot 31 is required, while slots 12 and 13 may be missing. The override pair at 29 and 30 may be
// missing only as a pair. An entry point returning 3 refuses the table.
const TableCase kTables[] = {
    {"Slot31Missing", {31}, 0, false},
    {"Slots12And13Missing", {12, 13}, 0, true},
    {"NoOverrideAddressPair", {29, 30}, 0, true},
    {"HalfTheOverridePair", {30}, 0, false},
    {"EntryPointFails", {}, 3, false},
};
INSTANTIATE_TEST_SUITE_P(Tables, ServerTable, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

struct LinkStartCase;
void PrintTo(const LinkStartCase& c, std::ostream* os);
struct LinkStartCase {
  const char* name;
  int entryResult;
  bool doneMissing;
  int startResult;
  int textId;  // 0: none; -1: the built-in build-error text
  const char* logLine;
};

class LinkStart : public AppTest, public ::testing::WithParamInterface<LinkStartCase> {};

TEST_P(LinkStart, FailuresEndTheSessionAndTheProgram) {
  const LinkStartCase& c = GetParam();
  link().entryResult = c.entryResult;
  link().leaveDoneNull = c.doneMissing;
  link().startResult = c.startResult;
  // Every link failure ends the run with exit code 1 after the server session has ended.
  EXPECT_EQ(runApp(), 1);
  EXPECT_TRUE(logged(c.logLine));
  EXPECT_TRUE(server().called("sessionEnd"));
  if (c.textId == 0) {
    EXPECT_TRUE(_driver.messageBoxes().empty());
  } else {
    ASSERT_EQ(_driver.messageBoxes().size(), 1u);
    EXPECT_EQ(_driver.messageBoxes()[0].text,
              c.textId > 0 ? text(c.textId)
                           : u"Quorvel Relay Desktop Build Error\n(MAIN_DIALOG::frameDialogProc,2)");
  }
  // A link that never started is not stopped.
  EXPECT_EQ(link().calls.size(), c.entryResult == 0 && !c.doneMissing ? 1u : 0u);
}

// A start result of -4 shows string 2124, -10 ends without a box, and -3 shows the built-in
// build-error text.
const LinkStartCase kLinkStarts[] = {
    {"TableRefused", -1, false, 0, 0, "LM_1009\tError getting link call table."},
    {"EntryMissing", 0, true, 0, 0, "LM_1009\tError getting link call table."},
    {"CommunicationNotStarted", 0, false, -4, 2124,
     "LM_1027\tError when starting communication with the device."},
    {"CancelledSilently", 0, false, -10, 0, "LM_1027\tError when starting communication with the device."},
    {"OtherFailure", 0, false, -3, -1, "LM_1027\tError when starting communication with the device."},
};
INSTANTIATE_TEST_SUITE_P(Results, LinkStart, ::testing::ValuesIn(kLinkStarts),
                         [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const LinkStartCase& c, std::ostream* os) { *os << c.name; }

}  // namespace
}  // namespace qvtest
