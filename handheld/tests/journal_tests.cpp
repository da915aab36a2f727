// The state kept as a state file plus a journal of each request's changes:
// the changes the device records, reading both files back, and the store
// that writes them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Device.h"
#include "StateChanges.h"
#include "StateFile.h"
#include "StateJournal.h"
#include "StateStore.h"
#include "device_fixtures.h"
#include "win/testing/file_size_limit.h"
#include "win/testing/temp_folder.h"

namespace qvhandheld {
namespace {

using namespace fixtures;

// Requests that change every part of the state the handheld changes: a
// locked device unlocked, desktop data, a bulk load of `entries` entries
// (enough of them, and the request log trims), a second bulk load begun, a
// launch and a refusal.
template <typename Each>
void serveEveryKindOfRequest(Device& device, int entries, Each each) {
  const auto served = [&](std::uint8_t command, const Bytes& data) {
    (void)request(device, command, data);
    each();
  };
  served(1, connectWithPassword(u"wrong"));
  served(1, connectWithPassword(u"sesame"));
  served(2, desktopDataWithKey());
  served(4, beginBulkLoad("S1234"));
  for (int i = 0; i < entries; ++i)
    served(3, calendarBlock(i + 1 == entries ? 1 : 2, calendarEntry(static_cast<std::uint32_t>(i + 1))));
  served(5, {});
  served(4, beginBulkLoad("S1234"));
  served(3, calendarBlock(1, calendarEntry(9)));
  (void)device.launch(kDesktopLinkProgram, "token");
  each();
  served(9, {});
}

Profile lockedProfile() {
  Profile profile;
  profile.password = "sesame";
  return profile;
}

TEST(HandheldStateChanges, ReplayingTheRecordedChangesGivesTheDevicesState) {
  const Profile profile = lockedProfile();
  const json initial = freshState(profile);
  Device device(profile, initial);
  json replayed = initial;
  std::size_t requests = 0;
  serveEveryKindOfRequest(device, 120, [&] {
    ++requests;
    const json changes = device.takeChanges();
    ASSERT_FALSE(changes.empty()) << "request " << requests << " changed nothing";
    for (const json& change : changes) ASSERT_EQ(applyChange(replayed, change), std::nullopt) << change;
    // Each request costs its own changes, not the state: the request log
    // trims itself by one, and nothing is written whole.
    EXPECT_LT(changes.dump().size(), 4096u) << "request " << requests;
  });
  EXPECT_EQ(replayed, device.state());
  EXPECT_EQ(device.state()["requests"].size(), 100u);
  EXPECT_EQ(device.state()["requestCount"], requests - 1);  // the launch is not a request
  EXPECT_TRUE(device.takeChanges().empty());
}

TEST(HandheldStateChanges, ChangesThatDoNotFitAreRefusedAndChangeNothing) {
  const json initial = freshState(Profile{});
  const json cases[] = {
      json("set"),
      json{{"put", "/device"}, {"value", 1}},
      json{{"set", "/device/pin"}, {"append", "/calendar"}, {"value", 1}},
      json{{"set", 5}, {"value", 1}},
      json{{"set", "device/pin"}, {"value", 1}},  // not a pointer
      json{{"set", ""}, {"value", 1}},            // the whole state
      json{{"set", "/device/pin"}},
      json{{"set", "/nothing/here"}, {"value", 1}},
      json{{"set", "/calendar/0"}, {"value", 1}},  // a list is not an object
      json{{"append", "/device"}, {"value", 1}},
      json{{"append", "/calendar/x"}, {"value", 1}},
      json{{"dropFront", "/requests"}, {"count", 1}},  // more than it holds
      json{{"dropFront", "/requests"}, {"count", -1}},
      json{{"dropFront", "/requests"}},
  };
  for (const json& change : cases) {
    json state = initial;
    auto wrong = applyChange(state, change);
    ASSERT_TRUE(wrong) << change;
    EXPECT_FALSE(wrong->empty());
    EXPECT_EQ(state, initial) << change;
  }
}

class HandheldJournal : public ::testing::Test {
 protected:
  // A state file holding requests up to `sequence`, and a journal of `lines`.
  void write(const json& state, std::uint64_t sequence, const std::vector<std::string>& lines,
             const std::string& tail = "") {
    std::string error;
    ASSERT_TRUE(saveState(_path, state, error, sequence)) << error;
    std::ofstream journal(journalPath(_path), std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) journal << line << '\n';
    journal << tail;
  }

  static std::string line(std::uint64_t sequence, const json& changes) {
    return json{{"sequence", sequence}, {"changes", changes}}.dump();
  }
  static std::string connects(std::uint64_t sequence) {
    return line(sequence, json::array({{{"set", "/device/connects"}, {"value", sequence}}}));
  }

  win::testing::TempFolder _temp{"qvhandheld-journal"};
  std::string _path = _temp.str() + "/state.json";
  json _fresh = freshState(Profile{});
};

TEST_F(HandheldJournal, ReadsTheStateFileWithTheJournalLinesItDoesNotHold) {
  // A crash after the state file was written whole with requests 1-3, before
  // the journal was emptied: lines 1-3 are skipped, 4 and 5 applied.
  json held = _fresh;
  held["device"]["connects"] = 3;
  write(held, 3, {connects(1), connects(2), connects(3), connects(4), connects(5)});
  std::string error, note;
  std::uint64_t sequence = 0;
  auto state = readState(_path, error, sequence, note);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(sequence, 5u);
  EXPECT_EQ((*state)["device"]["connects"], 5);
  EXPECT_FALSE(state->contains("journalSequence"));
  EXPECT_TRUE(note.empty());
  // Without a journal, the state file alone.
  std::filesystem::remove(journalPath(_path));
  state = readState(_path, error, sequence, note);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(sequence, 3u);
  EXPECT_EQ(*state, held);
}

TEST_F(HandheldJournal, ALastLineCutShortIsLeftOutAndSaidSo) {
  const std::string whole = connects(2);
  write(_fresh, 0, {connects(1)}, whole.substr(0, whole.size() / 2));
  std::string error, note;
  std::uint64_t sequence = 0;
  auto state = readState(_path, error, sequence, note);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(sequence, 1u);
  EXPECT_EQ((*state)["device"]["connects"], 1);
  EXPECT_NE(note.find(journalPath(_path) + ": its last line (2) is not whole"), std::string::npos) << note;
}

TEST_F(HandheldJournal, DamagedLinesAreRefusedNamingTheLine) {
  struct Case {
    std::vector<std::string> lines;
    const char* named;
  };
  const Case cases[] = {
      {{connects(1), "{\"sequence\": 2, \"chan", connects(3)}, "line 2: it is not JSON"},
      {{connects(1), "", connects(2)}, "line 2: it is not JSON"},
      {{connects(1), connects(2), "[1]"}, "line 3: it must hold an object"},
      {{connects(1), R"({"sequence": "2", "changes": []})"}, "line 2: sequence must be"},
      {{connects(1), R"({"sequence": 2})"}, "line 2: changes must be a list"},
      {{connects(1), connects(3)}, "line 2: it holds request 3 where 2 was expected"},
      {{connects(2)}, "line 1: it holds request 2 where 1 was expected"},
      {{connects(1), line(2, json::array({{{"append", "/device"}, {"value", 1}}}))},
       "line 2: change 1: no list at /device"},
  };
  for (const Case& c : cases) {
    write(_fresh, 0, c.lines);
    std::string error;
    EXPECT_FALSE(loadState(_path, error)) << c.named;
    EXPECT_NE(error.find(journalPath(_path) + ", " + c.named), std::string::npos)
        << c.named << " -> " << error;
  }
  // Changes that fit but leave a field of the wrong type: refused naming the field.
  write(_fresh, 0, {line(1, json::array({{{"set", "/device/connects"}, {"value", "many"}}}))});
  std::string error;
  EXPECT_FALSE(loadState(_path, error));
  EXPECT_NE(error.find("with its journal is not a handheld state: device.connects must be"),
            std::string::npos)
      << error;
  // The sequence is the state file's own: a line that sets it would stand in
  // for the real one at the next write.
  write(_fresh, 0, {line(1, json::array({{{"set", "/journalSequence"}, {"value", 7}}}))});
  EXPECT_FALSE(loadState(_path, error));
  EXPECT_NE(error.find("with its journal is not a handheld state: journalSequence is the state file's own"),
            std::string::npos)
      << error;
  // The state file's own sequence is checked like its other fields.
  ASSERT_TRUE(saveState(_path, _fresh, error));
  std::string text;
  {
    std::ifstream in(_path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(_path) << "{\"journalSequence\": -1," << text.substr(1);
  EXPECT_FALSE(loadState(_path, error));
  EXPECT_NE(error.find("journalSequence must be a whole number"), std::string::npos) << error;
}

// Counting on from a sequence near the top would wrap round to numbers that
// readers skip as already held: the requests after a crash would be lost.
TEST_F(HandheldJournal, ASequenceTheJournalCannotCountOnFromIsRefused) {
  std::string error;
  for (const std::uint64_t beyond : {kLastJournalSequence + 1, ~std::uint64_t{0} - 1, ~std::uint64_t{0}}) {
    write(_fresh, beyond, {});
    error.clear();
    EXPECT_FALSE(loadState(_path, error)) << beyond;
    EXPECT_NE(error.find("journalSequence must be a whole number from 0 to 9223372036854775807"),
              std::string::npos)
        << beyond << " -> " << error;
  }
  // The last one it counts to is read; the store keeps no request past it,
  // and says so, rather than wrapping round.
  write(_fresh, kLastJournalSequence, {});
  StateStore store(_path);
  std::string note;
  auto state = store.load(error, note);
  ASSERT_TRUE(state) << error;
  ASSERT_TRUE(store.start(*state, error)) << error;
  (*state)["device"]["connects"] = 1;
  EXPECT_FALSE(store.record(json::array({{{"set", "/device/connects"}, {"value", 1}}}), *state, error));
  EXPECT_NE(error.find("has counted to 9223372036854775807"), std::string::npos) << error;
  std::uint64_t sequence = 0;
  ASSERT_TRUE(readState(_path, error, sequence, note)) << error;
  EXPECT_EQ(sequence, kLastJournalSequence);
  // A journal line past it is damage, not a request.
  write(_fresh, kLastJournalSequence, {connects(kLastJournalSequence + 1)});
  EXPECT_FALSE(loadState(_path, error));
  EXPECT_NE(error.find(journalPath(_path) + ", line 1: sequence must be a whole number from 0 to "
                                            "9223372036854775807"),
            std::string::npos)
      << error;
}

// A reader reads the state file and the journal whole, so reading after
// every request costs the square of their length: this run is as long as it
// takes for the request log to trim and the state to be written whole once,
// the next test's as long as it takes to see how often that is.
TEST_F(HandheldJournal, TheStoreKeepsEveryRequestWhereAReaderFindsIt) {
  const Profile profile = lockedProfile();
  Device device(profile, freshState(profile));
  StateStore store(_path);
  std::string error;
  // A journal left readable by others is made private.
  std::ofstream(journalPath(_path)) << "";
  std::filesystem::permissions(journalPath(_path), std::filesystem::perms(0644));
  ASSERT_TRUE(store.start(device.state(), error)) << error;
  struct stat journal {};
  ASSERT_EQ(::stat(journalPath(_path).c_str(), &journal), 0);
  EXPECT_EQ(journal.st_mode & 0777, 0600u);

  int compactions = 0;
  std::uint64_t previousSize = 0;
  serveEveryKindOfRequest(device, 110, [&] {
    ASSERT_TRUE(store.record(device.takeChanges(), device.state(), error)) << error;
    ASSERT_EQ(::stat(journalPath(_path).c_str(), &journal), 0);
    if (static_cast<std::uint64_t>(journal.st_size) < previousSize) ++compactions;
    previousSize = static_cast<std::uint64_t>(journal.st_size);
    // What a reader sees is the device's state after every request.
    auto read = loadState(_path, error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(*read, device.state());
  });
  // The reads above met the state written whole with journal lines after
  // it, and lines that drop the request log's oldest entries.
  EXPECT_GE(compactions, 1);
  EXPECT_EQ(device.state()["requests"].size(), 100u);
  EXPECT_GT(device.state()["requestCount"], 100u);
}

TEST_F(HandheldJournal, TheStoreWritesTheStateWholeOnlyNowAndThen) {
  const Profile profile = lockedProfile();
  Device device(profile, freshState(profile));
  StateStore store(_path);
  std::string error;
  ASSERT_TRUE(store.start(device.state(), error)) << error;
  struct stat journal {};
  int compactions = 0;
  std::uint64_t previousSize = 0;
  serveEveryKindOfRequest(device, 250, [&] {
    ASSERT_TRUE(store.record(device.takeChanges(), device.state(), error)) << error;
    ASSERT_EQ(::stat(journalPath(_path).c_str(), &journal), 0);
    if (static_cast<std::uint64_t>(journal.st_size) < previousSize) ++compactions;
    previousSize = static_cast<std::uint64_t>(journal.st_size);
  });
  EXPECT_EQ(loadState(_path, error), device.state());
  // The state file was written whole a few times, not after every request.
  EXPECT_GE(compactions, 2);
  EXPECT_LE(compactions, 20);
  ASSERT_TRUE(store.compact(device.state(), error)) << error;
  ASSERT_EQ(::stat(journalPath(_path).c_str(), &journal), 0);
  EXPECT_EQ(journal.st_size, 0);
  EXPECT_EQ(loadState(_path, error), device.state());
}

using win::testing::FileSizeLimit;

TEST_F(HandheldJournal, AJournalThatCannotGrowLeavesNoPartOfALineAndTheStateIsWrittenWholeOnceItCan) {
  Profile profile;
  Device device(profile, freshState(profile));
  StateStore store(_path);
  std::string error;
  ASSERT_TRUE(store.start(device.state(), error)) << error;
  const auto serve = [&](std::uint32_t reference) {
    (void)request(device, 3, calendarBlock(2, calendarEntry(reference)));
    error.clear();
    return store.record(device.takeChanges(), device.state(), error);
  };
  ASSERT_EQ(request(device, 4, beginBulkLoad("S1")).hresult, 0);
  ASSERT_TRUE(store.record(device.takeChanges(), device.state(), error)) << error;
  for (std::uint32_t reference = 1; reference <= 5; ++reference) ASSERT_TRUE(serve(reference)) << error;
  ASSERT_TRUE(store.compact(device.state(), error)) << error;
  ASSERT_TRUE(serve(6)) << error;
  const auto journalSize = std::filesystem::file_size(journalPath(_path));
  {
    // Room for a part of the next line, and too little for the state file.
    FileSizeLimit limit(journalSize + 100);
    ASSERT_GT(std::filesystem::file_size(_path), journalSize + 100);
    EXPECT_FALSE(serve(7));
    EXPECT_NE(error.find("cannot write to " + journalPath(_path)), std::string::npos) << error;
    EXPECT_NE(error.find("cannot write " + _path), std::string::npos) << error;
    EXPECT_FALSE(serve(8));  // not appended after a failure: written whole, which fails again
    EXPECT_EQ(std::filesystem::file_size(journalPath(_path)), journalSize);
  }
  // What is on disk reads as the requests kept so far.
  auto read = loadState(_path, error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ((*read)["calendar"].size(), 6u);
  // With room again, the next request writes the state whole: nothing lost.
  ASSERT_TRUE(serve(9)) << error;
  EXPECT_EQ(std::filesystem::file_size(journalPath(_path)), 0u);
  ASSERT_TRUE(serve(10)) << error;
  EXPECT_GT(std::filesystem::file_size(journalPath(_path)), 0u);
  EXPECT_EQ(loadState(_path, error), device.state());
  EXPECT_EQ(device.state()["calendar"].size(), 10u);
}

}  // namespace
}  // namespace qvhandheld
