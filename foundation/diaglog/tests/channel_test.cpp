/*
 * Tests the diagnostic channel of a DebugLogger: which messages get a queue record, how records
 * are trimmed and recycled, the queue-limit notices, settings read from the registry and re-read
 * at the 30-second reload, and the process-wide logger's start and stop. Most tests use the
 * fixture's private logger, which has no writer thread. The test logs through log(), then either
 * takes records straight off queue() or calls drainPending(false) to write them on its own thread.
 * It then reads the console tmpfile or the log file back. Time moves only when the test advances
 * the manual clock, so each reload happens at a known moment.
 */
#include <string>
#include <thread>

#include "diag_fixture.h"
#include "kvn/diag_log.h"
#include "kvn/thread.h"
#include "kvn/thread_name_registry.h"
#include "win/thread.h"

namespace {

using diagtest::DiagTest;
using diagtest::readFile;

class ChannelTest : public DiagTest {
 protected:
  // File and console on, everything at level 3 or below passes.
  void openFileAndConsole(win::DWORD limit) {
    // Settings are changed in place before openOutputs, because openOutputs is what sets the
    // logger running with them.
    auto& s = logger->settings();
    s.debugLogFile = (_dir / "diag.txt").string();
    s.debugLogEnabled = true;
    s.consoleLogEnabled = true;
    // Queue backlog limit; the notices in the limit tests fire at 75% and 50% of it.
    s.debugLogMaxEventQueue = limit;
    logger->openOutputs();
  }
  // The texts of the console lines, without their prefixes.
  std::vector<std::string> consoleTexts() {
    // Console lines end in a bare '\n', unlike the file's "\r\n". Each line's text begins after
    // the first "} ", which closes the "{0x…}" thread id in the prefix.
    std::vector<std::string> texts;
    const std::string all = consoleText();
    std::size_t start = 0;
    while (start < all.size()) {
      const std::size_t end = all.find('\n', start);
      const std::string line = all.substr(start, end - start);
      texts.push_back(line.substr(line.find("} ") + 2));
      start = end + 1;
    }
    return texts;
  }
};

TEST_F(ChannelTest, NothingIsQueuedWhileTheLoggerIsNotRunning) {
  // Neither the process-wide logger nor the fixture's own takes a record before openOutputs has
  // run.
  kvn::diagLog(1, "dropped %d", 1);
  kvn::diagLog(1, u"dropped %d", 2);
  kvn::diagLogCode(1, 7, "dropped");
  EXPECT_EQ(kvn::debugLogger().queue().pending(), 0u);
  log(1, 0, "dropped too");
  EXPECT_EQ(logger->queue().pending(), 0u);

  logger->settings().consoleLogEnabled = true;
  // Nothing drains the queue here, so the one record stays pending.
  logger->openOutputs();
  log(1, 0, "kept");
  EXPECT_EQ(logger->queue().pending(), 1u);
}

TEST_F(ChannelTest, MessagesAreCutAndTrimmedAndTheFreeListIsReused) {
  logger->settings().consoleLogEnabled = true;
  logger->openOutputs();
  // 1500 characters are logged, but the record keeps only 1023 of them.
  log(3, 0, "%s", std::string(1500, 'x').c_str());
  // Trailing spaces, tab, CR and LF are stripped from the stored text.
  log(3, 0, "ends in blanks \t\r\n  ");
  kvn::LogEvent* first = logger->queue().take();
  kvn::LogEvent* second = logger->queue().take();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->length, 1023u);
  EXPECT_EQ(diagtest::utf8(second->view()), "ends in blanks");
  EXPECT_EQ(second->level, 3);
  // The record carries the caller's level and thread id as well as the text.
  EXPECT_EQ(second->threadId, win::GetCurrentThreadId());
  // Both records go back to the free list, so the next log reuses one of them instead of
  // allocating.
  logger->queue().release(first);
  logger->queue().release(second);
  log(3, 0, "again");
  EXPECT_EQ(logger->queue().spare(), 1u);  // a spare record was taken, none allocated
}

// After a burst the free list keeps no more than its ceiling.
TEST_F(ChannelTest, TheFreeListKeepsAtMostItsCeilingAfterABurst) {
  kvn::LogEventQueue& queue = logger->queue();
  // The burst is 40 records more than the ceiling. All of them are acquired before any is
  // released, so the free list starts empty and then fills.
  const std::size_t burst = kvn::LogEventQueue::kSpareCeiling + 40;
  for (std::size_t i = 0; i < burst; ++i) queue.push(queue.acquire());
  while (kvn::LogEvent* event = queue.take()) queue.release(event);
  // Of the ceiling + 40 released records, the 40 over the ceiling are not kept.
  EXPECT_EQ(queue.spare(), kvn::LogEventQueue::kSpareCeiling);
}

// Only messages that some enabled output would write take a record: the
// others are dropped by the caller, whatever mix of outputs is on.
TEST_F(ChannelTest, OnlyLevelsSomeOutputWritesAreQueued) {
  // Each case lists the levels from -1 to 7 that should be queued. A level passes if any enabled
  // output's level is at or above it. Level 5 passes whenever some output is on, as in "console at
  // 2", which keeps -1 to 2 and 5. Levels 6 and 7 pass only under a level of 7.
  struct Case {
    const char* name;
    bool file, console;
    int fileLevel, consoleLevel;
    std::vector<int> queued;  // of the levels -1 to 7
  };
  const std::vector<Case> cases = {
      {"every output off", false, false, 3, 3, {}},
      {"console at 2", false, true, 3, 2, {-1, 0, 1, 2, 5}},
      {"console at 0, file at 4", true, true, 4, 0, {-1, 0, 1, 2, 3, 4, 5}},
      {"file at 7", true, false, 7, 3, {-1, 0, 1, 2, 3, 4, 5, 6, 7}},
  };
  logger->settings().debugLogFile = (_dir / "diag.txt").string();
  logger->openOutputs();
  for (const Case& c : cases) {
    auto& s = logger->settings();
    s.debugLogEnabled = c.file;
    s.debugLogLevel = c.fileLevel;
    s.consoleLogEnabled = c.console;
    s.consoleLogLevel = c.consoleLevel;
    // The settings were edited directly, so the filter is recomputed before the loop logs each
    // level once.
    logger->refreshLevelFilter();
    for (int level = -1; level <= 7; ++level) log(level, 0, "level %d", level);
    std::vector<int> queued;
    while (kvn::LogEvent* event = logger->queue().take()) {
      queued.push_back(event->level);
      logger->queue().release(event);
    }
    // The queue is emptied after each case so its records don't carry into the next.
    EXPECT_EQ(queued, c.queued) << c.name;
  }
}

// A level read at the 30-second reload governs the messages queued after it.
TEST_F(ChannelTest, ALevelChangeAtReloadAppliesToLaterMessages) {
  setDword("ConsoleLogLevel", 2);
  // The second argument lets this call read the registry at once. The 30-second reloads below then
  // re-read it.
  logger->loadConfiguration(kKey, true);
  logger->openOutputs();
  log(3, 0, "information before");
  // Level 3 is above the console's level 2 and is dropped in the caller.
  EXPECT_EQ(logger->queue().pending(), 0u);

  setDword("ConsoleLogLevel", 4);
  // 30001 ms, because a reload is due only once more than 30000 ms have passed; the settings test
  // shows exactly 30000 is not enough.
  _clock->advance(30001);
  logger->reloadIfDue();
  log(4, 0, "detail after");
  log(5, 0, "always after");
  EXPECT_EQ(queuedTexts(), (std::vector<std::string>{"detail after", "always after"}));

  setDword("ConsoleLogEnabled", 0);  // every output off now
  _clock->advance(30001);
  logger->reloadIfDue();
  // With every output off, even a level-0 message gets no record.
  log(0, 0, "error when nothing writes");
  EXPECT_EQ(logger->queue().pending(), 0u);
}

// Dropping unwanted messages early changes nothing the outputs write: each
// keeps its own lines, in the order they were logged.
TEST_F(ChannelTest, TheOutputsWriteTheSameLinesInTheSameOrder) {
  auto& s = logger->settings();
  s.debugLogFile = (_dir / "diag.txt").string();
  s.debugLogEnabled = true;
  s.debugLogLevel = 3;
  s.consoleLogEnabled = true;
  s.consoleLogLevel = 1;
  logger->openOutputs();
  for (int round = 0; round < 2; ++round)
    for (int level : {4, 3, 1, 6, 5, 2, 0}) log(level, 0, "L%d R%d", level, round);
  // Writes every queued record on this thread; closeOutputs then flushes the file before it is
  // read.
  logger->drainPending(false);
  logger->closeOutputs();

  // The console at level 1 keeps levels 0, 1 and 5, in the order they were logged.
  EXPECT_EQ(consoleTexts(), (std::vector<std::string>{"L1 R0", "L5 R0", "L0 R0", "L1 R1", "L5 R1", "L0 R1"}));
  std::vector<std::string> fileTexts;
  // File lines end in "\r\n". Each text runs from just after "} " to that line end, which for this
  // file's level 3 gives L3, L1, L5, L2 and L0 per round.
  const std::string file = readFile(_dir / "diag.txt");
  for (std::size_t at = file.find("} "); at != std::string::npos; at = file.find("} ", at + 1))
    fileTexts.push_back(file.substr(at + 2, file.find("\r\n", at) - at - 2));
  EXPECT_EQ(fileTexts, (std::vector<std::string>{"L3 R0", "L1 R0", "L5 R0", "L2 R0", "L0 R0", "L3 R1",
                                                 "L1 R1", "L5 R1", "L2 R1", "L0 R1"}));
}

TEST_F(ChannelTest, QueueLimitDropsToTheFileOnlyAndReEnables) {
  // Limit 8 gives a warning threshold above 6 (75%) and a re-enable threshold below 4 (50%).
  openFileAndConsole(8);
  for (int i = 1; i <= 10; ++i) log(3, 0, "event %d", i);
  logger->drainPending(false);

  // The three notices as the console shows them.
  const std::string exceeded =
      "[DIAG] EVENT=DebugLog_Max_Event_Queue_Exceeded, EVENTMSG=\"Dropping messages except for log file\"";
  const std::string warning =
      "[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Warning, EVENTMSG=\"Event queue has exceeded 75%\"";
  const std::string enabled =
      "[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Enabled, EVENTMSG=\"Event queue has dropped below "
      "50%, "
      "re-enabling all logging.\"";
  // Backlog 9 after the first take: exceeded; 8: warning; 3 (< 4): enabled.
  EXPECT_EQ(consoleTexts(), (std::vector<std::string>{exceeded, warning, enabled, "event 7", "event 8",
                                                      "event 9", "event 10"}));
  logger->closeOutputs();
  const std::string file = readFile(_dir / "diag.txt");
  // The file is exempt from the drop, so all ten events reach it.
  for (int i = 1; i <= 10; ++i)
    EXPECT_NE(file.find("event " + std::to_string(i) + "\r\n"), std::string::npos) << i;
  // The exceeded notice is written at level 0, hence the "[00000]" prefix.
  EXPECT_NE(file.find("[00000] (03/01 00:00:00):{0x"), std::string::npos);  // the exceeded notice, level 0
  // Each notice lands in the file before the first event it governs.
  EXPECT_LT(file.find(exceeded), file.find("event 1\r\n"));
  EXPECT_LT(file.find(enabled), file.find("event 7\r\n"));
}

TEST_F(ChannelTest, QueueWarningAloneAndNoLimit) {
  openFileAndConsole(8);
  // The backlog reaches 7, above the warning threshold of 6 but not above the limit, so no event
  // is dropped. The console gets the warning plus all 8 events, 9 lines.
  for (int i = 1; i <= 8; ++i) log(3, 0, "event %d", i);  // backlog 7 > 6 after the first take
  logger->drainPending(false);
  const auto texts = consoleTexts();
  ASSERT_EQ(texts.size(), 9u);
  EXPECT_EQ(texts[0].find("[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Warning"), 0u);
  EXPECT_EQ(texts[1], "event 1");

  // A limit of 0 turns the backlog check off: 50 more lines and no notice, so 9 + 50 = 59.
  logger->settings().debugLogMaxEventQueue = 0;
  for (int i = 1; i <= 50; ++i) log(3, 0, "more %d", i);
  logger->drainPending(false);
  EXPECT_EQ(consoleTexts().size(), 59u);
}

TEST_F(ChannelTest, SettingsAtStartAndTheThirtySecondReload) {
  // 16 is out of range and ignored: the level becomes 3, not the 1 set just before the load.
  setDword("DebugLogLevel", 16);  // ignored
  setDword("EventLogLevel", 1);
  setDword("ConsoleLogLevel", 4);
  setDword("ConsoleLogEnabled", 0);  // read after the level: wins
  setString("SysLogHost", "127.0.0.1:9");
  setDword("SysLogEnabled", 0);
  setDword("DebugLogMaxEventQueue", 12);
  setString("DebugLogIdent", "a-very-long-identity");
  logger->settings().debugLogLevel = 1;
  logger->loadConfiguration(kKey, true);
  auto& s = logger->settings();
  EXPECT_EQ(s.debugLogLevel, 3);
  EXPECT_EQ(s.eventLogLevel, 1);
  EXPECT_EQ(s.consoleLogLevel, 4);
  EXPECT_FALSE(s.consoleLogEnabled);
  EXPECT_EQ(s.sysLogHost, "127.0.0.1:9");
  EXPECT_FALSE(s.sysLogEnabled);
  EXPECT_EQ(s.debugLogMaxEventQueue, 12u);
  EXPECT_EQ(s.debugLogIdent, "a-very-long-ide");  // 16 bytes with the zero
  // No DebugLogFile value was set, so the file stays off.
  EXPECT_FALSE(s.debugLogEnabled);                // no file name

  logger->openOutputs();
  setDword("DebugLogLevel", 5);
  // With both of these values deleted, the next reload gives EventLogLevel 2 and derives
  // ConsoleLogEnabled from ConsoleLogLevel.
  deleteValue("ConsoleLogEnabled");
  deleteValue("EventLogLevel");
  _clock->advance(30000);
  logger->reloadIfDue();  // not more than 30 s yet
  EXPECT_EQ(s.debugLogLevel, 3);
  _clock->advance(1);
  logger->reloadIfDue();
  EXPECT_EQ(s.debugLogLevel, 5);
  EXPECT_EQ(s.eventLogLevel, 2);
  EXPECT_TRUE(s.consoleLogEnabled);  // ConsoleLogLevel is present

  setDword("DebugLogLevel", 16);  // now falls back to the base level
  // Without ConsoleLogLevel the console level is 3 and the console is off.
  deleteValue("ConsoleLogLevel");
  _clock->advance(30001);
  logger->reloadIfDue();
  EXPECT_EQ(s.debugLogLevel, 3);
  EXPECT_EQ(s.consoleLogLevel, 3);
  EXPECT_FALSE(s.consoleLogEnabled);
  EXPECT_EQ(s.debugLogMaxEventQueue, 12u);  // not re-read
}

TEST_F(ChannelTest, SwitchingTheFileOffAndOnAtReload) {
  // The registry and the settings both name the same file before the load, so openOutputs opens
  // it.
  setString("DebugLogFile", (_dir / "diag.txt").string());
  setDword("DebugLogEnabled", 1);
  logger->settings().debugLogFile = (_dir / "diag.txt").string();
  logger->loadConfiguration(kKey, true);
  logger->openOutputs();
  EXPECT_TRUE(logger->logFileOpen());

  setDword("DebugLogEnabled", 0);
  _clock->advance(30001);
  logger->reloadIfDue();
  // Disabling the file at reload closes it. Nothing was logged, so only the end marker is in it.
  EXPECT_FALSE(logger->logFileOpen());
  EXPECT_EQ(readFile(_dir / "diag.txt"), "====== END OF LOG ======\r\n");

  setDword("DebugLogEnabled", 1);
  _clock->advance(30001);
  logger->reloadIfDue();
  EXPECT_TRUE(logger->logFileOpen());
  // The reopen writes over the marker, which begins at byte 0.
  EXPECT_EQ(logger->logWritePosition(), 0u);  // resumes at the marker
}

TEST_F(ChannelTest, ProcessLoggerStartsFromTheRegistryAndWritesEverythingBeforeItStops) {
  // Without auto-advance the start-up poll would wait on a clock that never moves.
  _clock->setAutoAdvance(true);  // the start-up poll sleeps on the clock
  const std::string file = (_dir / "process.txt").string();
  setString("DebugLogFile", file);
  setDword("DebugLogLevel", 4);
  setDword("EventLogEnabled", 0);
  // startDebugLogger returns true only when it starts the logger. A second call while it runs
  // returns false.
  ASSERT_TRUE(kvn::startDebugLogger("Quorvel", kKey, true, nullptr, nullptr));
  EXPECT_TRUE(kvn::debugLogger().running());
  EXPECT_FALSE(kvn::startDebugLogger("Quorvel", kKey, true, nullptr, nullptr));  // already running

  // Messages from another thread go through the same queue to the file.
  std::thread caller([] {
    for (int i = 0; i < 20; ++i) kvn::diagLog(3, "from a caller %d", i);
  });
  caller.join();
  kvn::diagLogCode(2, 65539, "with a code");
  kvn::diagLog(3, u"wide %s", u"text");
  // stopDebugLogger writes every record queued before it, so all the lines above reach the file.
  kvn::stopDebugLogger();
  EXPECT_FALSE(kvn::debugLogger().running());
  // Once the logger is stopped the message is not written.
  kvn::diagLog(3, "after the stop");

  const std::string text = readFile(file);
  for (int i = 0; i < 20; ++i)
    EXPECT_NE(text.find("from a caller " + std::to_string(i) + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("[00003] (03/01 "), std::string::npos);
  EXPECT_NE(text.find("wide text\r\n"), std::string::npos);
  EXPECT_NE(text.find("THREADNAME=\"DebugLogger\""), std::string::npos);  // level 4 thread report
  EXPECT_EQ(text.find("after the stop"), std::string::npos);
  // The final 26 bytes are exactly the end marker.
  EXPECT_EQ(text.substr(text.size() - 26), "====== END OF LOG ======\r\n");
}

// The process's channel takes the lines every Thread reports: its names as
// they come and go.
TEST(ProcessChannel, ThreadReportsReachTheQueue) {
  // A thread with an empty Run, so starting and stopping it yields only its register and
  // unregister reports.
  class Quick : public kvn::Thread {
   public:
    Quick() : Thread("Quick") {}
    ~Quick() override { StopNoTimeout(); }

   protected:
    void Run() override {}
  };
  // No output is enabled, so queueing everything is needed for the queue to receive the thread
  // reports; leftovers are then discarded.
  kvn::debugLogger().setQueueEverything(true);  // no output is on: the queue is read here
  kvn::debugLogger().openOutputs();
  auto& queue = kvn::debugLogger().queue();
  while (kvn::LogEvent* event = queue.take()) queue.release(event);

  Quick quick;
  ASSERT_TRUE(quick.Start());
  quick.StopNoTimeout();
  std::vector<std::string> texts;
  while (kvn::LogEvent* event = queue.take()) {
    texts.push_back(diagtest::utf8(event->view()));
    queue.release(event);
  }
  // The process-wide logger is shared with other tests, so its outputs and queueing flag are
  // restored.
  kvn::debugLogger().closeOutputs();
  kvn::debugLogger().setQueueEverything(false);
  // Matches the reports' thread-id form: "0x" and uppercase hex without padding.
  char hex[16];
  (void)std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(quick.threadId()));
  const std::string prefix = std::string("THREADID=") + hex + ", THREADNAME=\"Quick\"";
  EXPECT_EQ(texts, (std::vector<std::string>{"[DIAG] EVENT=Register_thread, " + prefix,
                                             "[DIAG] EVENT=Unregister_thread, " + prefix}));
}

}  // namespace
