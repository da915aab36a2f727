/*
 * Tests for the handheld's state file and its printed summary: saveState writes a state, loadState
 * reads it back or refuses it with an error naming what is wrong, and describeState turns a state
 * into text. The states come from freshState or from a Device that has been driven through
 * settings requests, so they hold real entries. Each test gets its own temporary folder from the
 * fixture, and every check on an error looks for a fragment of the message, not the whole text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Device.h"
#include "ShowState.h"
#include "StateFile.h"
#include "device_fixtures.h"
#include "win/testing/temp_folder.h"

namespace qvhandheld {
namespace {

using namespace fixtures;

// Each test runs in a new temporary folder, so files left by one test never reach another.
class HandheldState : public ::testing::Test {
 protected:
  win::testing::TempFolder _temp{"qvhandheld-state"};
  std::string _folder = _temp.str();
};

TEST_F(HandheldState, SavedOwnerOnlyAndReadBack) {
  Profile profile;
  json state = freshState(profile);
  state["requests"].push_back(json{{"command", 5}});
  std::string path = _folder + "/state.json";
  std::string error;
  ASSERT_TRUE(saveState(path, state, error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner may read or write the saved file: the permission bits must be exactly 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The loaded state must equal the saved one, including the request added above.
  EXPECT_EQ(loadState(path, error), state);
  // Nothing but the state file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_folder), {}), 1);
}

TEST_F(HandheldState, RefusesFilesThatAreNotStates) {
  std::string error;
  std::string path = _folder + "/other.json";
  // A JSON object that is not a state must be refused, not read as one.
  std::ofstream(path) << R"({"device": {}})";
  EXPECT_FALSE(loadState(path, error));
  EXPECT_NE(error.find("is not a handheld state file"), std::string::npos);
  // A key given twice would be read as its last value alone; text that is not
  // JSON is placed.
  const json fresh = freshState(Profile{});
  // The dump begins with the opening brace, so substr(1) drops it and lets a key be put in front
  // of the state's own keys.
  const std::string text = fresh.dump(1);
  const std::pair<std::string, std::string> spoilt[] = {
      {"{\"device\": {}, " + text.substr(1),
       "is not a handheld state file: duplicate key \"device\" at the top level"},
      {R"({"calendar": [{"subject": "a", "subject": "b"}], )" + text.substr(1),
       "duplicate key \"subject\" at /calendar/0"},
      {"{\n\"device\": {]\n}", "it is not JSON (line 2, column 12: not valid JSON: unexpected ']'"},
  };
  // Each spoilt text is written over the same file, and its load must fail with the named fragment
  // in the error.
  for (const auto& [spoilt, named] : spoilt) {
    std::ofstream(path, std::ios::trunc) << spoilt;
    EXPECT_FALSE(loadState(path, error)) << spoilt;
    EXPECT_NE(error.find(named), std::string::npos) << error;
  }
  // A file that does not exist fails to load, and a save into a folder that does not exist fails.
  EXPECT_FALSE(loadState(_folder + "/missing.json", error));
  EXPECT_FALSE(saveState(_folder + "/no/such/folder/state.json", freshState(Profile{}), error));
}

// One field at a time is spoilt in a state that a working Device produced, and the load must fail
// with an error that names that field.
TEST_F(HandheldState, RefusesFieldsOfTheWrongTypeNamingThem) {
  // A state the handheld wrote, with one field spoilt at a time.
  Profile profile;
  // The three requests and the launch fill the services, keys, bulk load, calendar, requests and
  // launches, so every pointer below finds an entry.
  Device device(profile, freshState(profile));
  ASSERT_EQ(device.invoke("QVSettings.cpl", "ioctl", packet(2, desktopDataWithKey())).hresult, 0);
  ASSERT_EQ(device.invoke("QVSettings.cpl", "ioctl", packet(4, beginBulkLoad("S1234"))).hresult, 0);
  ASSERT_EQ(device.invoke("QVSettings.cpl", "ioctl", packet(3, calendarBlock(1, calendarEntry()))).hresult,
            0);
  (void)device.launch("QVSPDesktopLink.exe", "token");
  const json good = device.state();
  std::string path = _folder + "/state.json";
  std::string error;
  ASSERT_TRUE(saveState(path, good, error)) << error;
  // The unspoilt state loads, so each refusal below comes from the one changed field.
  ASSERT_TRUE(loadState(path, error)) << error;

  struct Case {
    const char* pointer;  // the spoilt field
    json value;
    const char* named;  // how the refusal names it
  };
  // 4294967296.0 is 2^32, one past the largest unsigned 32-bit value; the other cases give a text,
  // a negative number, a fraction, null or the wrong kind of container.
  const Case cases[] = {
      {"/device/pin", "12", "device.pin must be a whole number"},
      {"/device/connects", -1, "device.connects"},
      {"/device/passwordAttemptsLeft", 4294967296.0, "device.passwordAttemptsLeft"},
      {"/itPolicy", "none", "itPolicy must be an object or null"},
      {"/services/0/body", 5, "services[0].body must be a text"},
      {"/keys/0/type", "AES", "keys[0].type"},
      {"/keys/0", 7, "keys[0] must be an object"},
      {"/bulkLoad/active", "yes", "bulkLoad.active must be true or false"},
      {"/bulkLoad/completed", 1.5, "bulkLoad.completed"},
      {"/calendar/0/referenceId", "1", "calendar[0].referenceId"},
      {"/calendar/0/organizer", "someone", "calendar[0].organizer"},
      {"/calendar/0/organizer/name", 5, "calendar[0].organizer.name must be a text"},
      {"/calendar/0/attendees/0/status", true, "calendar[0].attendees[0].status"},
      {"/calendar/0/excludedDates", json::array({"2024"}),
       "calendar[0].excludedDates must be a list of whole"},
      {"/calendar/0/start", -5, "calendar[0].start"},
      {"/calendar/0/rule", json{{"kind", "weekly"}, {"interval", "2"}}, "calendar[0].rule.interval"},
      {"/requests/0/command", "2", "requests[0].command"},
      {"/requests/1/length", nullptr, "requests[1].length"},
      {"/launches/0/started", 1, "launches[0].started"},
      {"/launchCount", -1, "launchCount"},
      {"/calendar", json::object(), "calendar must be a list"},
  };
  for (const Case& c : cases) {
    json state = good;
    // The JSON pointer replaces just that one field in a fresh copy of the good state.
    state[json::json_pointer(c.pointer)] = c.value;
    // The save does not check field types, so the spoilt state still reaches the file.
    ASSERT_TRUE(saveState(path, state, error)) << error;
    // Cleared so that a message left from an earlier case cannot satisfy the find below.
    error.clear();
    EXPECT_FALSE(loadState(path, error)) << c.pointer;
    EXPECT_NE(error.find(c.named), std::string::npos) << c.pointer << " -> " << error;
  }
}

TEST_F(HandheldState, ShowTellsKeysByIdentifierAndEscapesControlCharacters) {
  Profile profile;
  // 0x2100000A is 553648138 in decimal; the summary must show both forms.
  profile.pin = 0x2100000A;
  Device device(profile, freshState(profile));
  ASSERT_EQ(device.invoke("QVSettings.cpl", "ioctl", packet(2, desktopDataWithKey())).hresult, 0);
  ASSERT_EQ(device.invoke("QVSettings.cpl", "ioctl", packet(4, beginBulkLoad("S1234"))).hresult, 0);
  ASSERT_EQ(device.invoke("QVSettings.cpl", "ioctl", packet(3, calendarBlock(1, calendarEntry()))).hresult,
            0);
  json state = device.state();
  // The routing is set after the device wrote its state, so describeState gets the control
  // character as it stands and must print it in escaped form.
  state["services"][0]["routing"] = "S1\x1b[2J";

  std::string shown = describeState(state);
  EXPECT_NE(shown.find("PIN: 2100000A (553648138)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("CMIME: type 2 (AES), identifier \"KEY-7\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("routing \"S1\\x1b[2J\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("#77 \"R\xC3\xA9union\" at \"Room 4\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("abab"), std::string::npos);
}

}  // namespace
}  // namespace qvhandheld
