/*
 * Drives a Device through the settings requests and program launches the desktop sends, and checks
 * both the reply books and the JSON state the device keeps. Requests are built with the fixtures
 * and go through invoke, which answers with an hresult, output bytes and possibly a dropped
 * connection, while launch returns a plain code. The state records services, key metadata,
 * calendar entries, bulk-load progress and capped logs of requests and launches. The journal from
 * takeChanges must rebuild that state when applied to a fresh one.
 */
#include <gtest/gtest.h>

#include "Device.h"
#include "ShowState.h"
#include "StateChanges.h"
#include "device_fixtures.h"

namespace qvhandheld {
namespace {

using namespace fixtures;

std::uint32_t field(const Bytes& reply, int record, int tag) {
  auto fields = readBook(reply);
  auto it = fields.find({record, tag});
  // A missing field reads as 0xFFFFFFFF, so a test can tell it apart from a field whose value is
  // zero.
  return it == fields.end() ? 0xFFFFFFFFu : Reader::bigEndian(it->second);
}

TEST(HandheldDevice, ConnectDescribesTheDeviceFromItsProfile) {
  Profile profile;
  profile.pin = 0x2100ABCD;
  profile.alpStatus = 1;
  profile.supportsBulkLoad = false;
  profile.ignoreList = {"uid-1", "uid-2"};
  Device device(profile, freshState(profile));
  // Command 1 is connect; the single byte 0x10 is a request with no time stamp and no password.
  auto outcome = request(device, 1, {0x10});
  ASSERT_EQ(outcome.hresult, 0);
  auto fields = readBook(outcome.output);
  EXPECT_EQ(field(outcome.output, 1, 16), 0x2100ABCDu);
  EXPECT_EQ((fields[{1, 32}].size()), 4u);
  EXPECT_EQ(field(outcome.output, 4, 32), 1u);  // ALP not wanted
  EXPECT_EQ(field(outcome.output, 4, 48), 1u);  // no calendar bulk load
  EXPECT_EQ(field(outcome.output, 6, 16) & 2u, 0u);
  // The reply book keeps the last field of a given type and tag, so only the last entry of the
  // ignore list can be checked this way.
  EXPECT_EQ((fields[{3, 48}]), text("uid-2"));
  // Raw capabilities: item 6 with triple-DES and AES, item 8 with UTF-8 and UTF-16BE.
  Bytes raw = fields[{5, 16}];
  auto contains = [&raw](const Bytes& part) {
    return std::search(raw.begin(), raw.end(), part.begin(), part.end()) != raw.end();
  };
  EXPECT_TRUE(contains({0x06, 0x01, 0x03}));
  EXPECT_TRUE(contains({0x08, 0x02, 0x00, 0x01}));
  EXPECT_EQ(device.state()["device"]["connects"], 1);
}

TEST(HandheldDevice, LockedHandheldWantsItsPasswordAndCountsWrongOnes) {
  Profile profile;
  profile.password = "s\xC3\xA9same";  // non-ASCII: compared as UTF-16
  profile.passwordAttempts = 3;
  Device device(profile, freshState(profile));

  auto locked = request(device, 1, {0x10});
  // Bit 2 of the record 6 flags marks the device as locked, and tag 32 counts the password
  // attempts left.
  EXPECT_EQ(field(locked.output, 6, 16) & 2u, 2u);
  EXPECT_EQ(field(locked.output, 6, 32), 3u);

  auto wrong = request(device, 1, connectWithPassword(u"sesame"));
  EXPECT_EQ(field(wrong.output, 6, 16) & 2u, 2u);
  // A wrong password uses up one of the three attempts and leaves the device locked.
  EXPECT_EQ(field(wrong.output, 6, 32), 2u);

  // Locked, it answers nothing but connect.
  for (std::uint8_t command : {2, 3, 4, 5})
    EXPECT_EQ(request(device, command, {}).hresult, kLocked) << int(command);
  EXPECT_EQ(request(device, 2, desktopDataWithKey()).hresult, kLocked);
  EXPECT_TRUE(device.state()["keys"].empty());

  auto right = request(device, 1, connectWithPassword(u"s\u00E9same"));
  EXPECT_EQ(field(right.output, 6, 16) & 2u, 0u);
  // The right password, compared as UTF-16 so that é matches, unlocks the device and resets the
  // count to three.
  EXPECT_EQ(field(right.output, 6, 32), 3u);
  EXPECT_EQ(request(device, 2, desktopDataWithKey()).hresult, 0);

  // A connect without the password locks it again.
  (void)request(device, 1, {0x10});
  EXPECT_EQ(request(device, 4, beginBulkLoad("S1")).hresult, kLocked);

  // The password never reaches the request log.
  std::string logged = device.state()["requests"].dump();
  // connectWithPassword writes UTF-16 low byte first, so "7300" is the hex of an s, and it must
  // not appear in any logged packet.
  EXPECT_EQ(logged.find("7300"), std::string::npos);
  EXPECT_FALSE(device.state()["requests"][1].contains("packet"));
  // Entry 1 is the wrong-password connect; a connect that carries a password logs only the length
  // of its data, not the bytes.
  EXPECT_EQ(device.state()["requests"][1]["length"], connectWithPassword(u"sesame").size());
}

TEST(HandheldDevice, DesktopDataKeepsServicesAndKeyButNoKeyBytes) {
  Profile profile;
  Device device(profile, freshState(profile));
  auto outcome = request(device, 2, desktopDataWithKey());
  ASSERT_EQ(outcome.hresult, 0) << std::string(outcome.output.begin(), outcome.output.end());
  // The reply book's record 1 answers the desktop data.
  EXPECT_EQ(field(outcome.output, 1, 16), 2u);
  EXPECT_EQ(field(outcome.output, 1, 32), 1u);

  const json& state = device.state();
  ASSERT_EQ(state["services"].size(), 1u);
  EXPECT_EQ(state["services"][0]["name"], "CMIME");
  EXPECT_EQ(state["services"][0]["book"], "Quorvel");
  EXPECT_EQ(state["services"][0]["routing"], "S1234");
  EXPECT_EQ(state["keys"][0],
            (json{{"service", "CMIME"}, {"type", 2}, {"identifier", "KEY-7"}, {"length", 32}}));
  EXPECT_EQ(state["itPolicy"], (json{{"time", 9}, {"length", 2}}));
  // The state keeps the key's service, type, identifier and length, but none of its 32 bytes of
  // 0xAB.
  EXPECT_EQ(state.dump().find("abababab"), std::string::npos);
}

TEST(HandheldDevice, BulkLoadStoresEntriesAndEndsCleanly) {
  Profile profile;
  Device device(profile, freshState(profile));
  // The order is begin (4), one or more blocks (3), then end (5); a block with state 1 is the last
  // and may carry no entry.
  EXPECT_EQ(request(device, 4, beginBulkLoad("S1234")).hresult, 0);
  EXPECT_EQ(request(device, 3, calendarBlock(2, calendarEntry())).hresult, 0);
  EXPECT_EQ(request(device, 3, calendarBlock(1, {})).hresult, 0);  // last block, no entry
  auto end = request(device, 5, {});
  ASSERT_EQ(end.hresult, 0);
  EXPECT_EQ(field(end.output, 1, 16), 2u);

  const json& state = device.state();
  EXPECT_EQ(state["bulkLoad"]["uid"], "S1234");
  EXPECT_EQ(state["bulkLoad"]["blocks"], 2);
  EXPECT_EQ(state["bulkLoad"]["active"], false);
  ASSERT_EQ(state["calendar"].size(), 1u);
  const json& entry = state["calendar"][0];
  EXPECT_EQ(entry["referenceId"], 77);
  EXPECT_EQ(entry["subject"], "R\xC3\xA9union");
  EXPECT_EQ(entry["location"], "Room 4");
  EXPECT_EQ(entry["organizer"]["name"], "Ann");
  EXPECT_EQ(entry["attendees"][0]["status"], "accepted");
  // A request without data is logged as exactly command, 0x00, 0x00.
  EXPECT_EQ(state["requests"][3]["packet"], "050000");
}

TEST(HandheldDevice, RefusedRequestsChangeNothingButTheLog) {
  Profile profile;
  Device device(profile, freshState(profile));
  ASSERT_EQ(request(device, 2, desktopDataWithKey()).hresult, 0);
  json before = device.state();

  struct Case {
    Bytes packet;
    std::int32_t hresult;
  };
  Bytes badDesktopData = desktopDataWithKey();
  badDesktopData.pop_back();  // record runs past the end
  // Every refusal still returns output, and none of these changes the services, keys or bulk load
  // set up by the first request.
  const Case cases[] = {
      {packet(9, {}), kUnknownCommand},
      {packet(2, badDesktopData), kMalformedRequest},
      {packet(3, calendarBlock(2, calendarEntry())), kMalformedRequest},  // no bulk load begun
      {packet(5, {}), kMalformedRequest},
      {packet(1, {0x11}), kMalformedRequest},
      {{0x05, 0x00}, kMalformedRequest},  // missing end byte
  };
  for (const auto& c : cases) {
    auto outcome = device.invoke("QVSettings.cpl", "ioctl", c.packet);
    EXPECT_EQ(outcome.hresult, c.hresult) << toHex(c.packet);
    EXPECT_FALSE(outcome.output.empty());
  }
  EXPECT_EQ(device.invoke("Other.dll", "ioctl", packet(5, {})).hresult, kUnknownModule);

  json after = device.state();
  // The only difference allowed is the log: one more entry for each case and one for the unknown
  // module.
  ASSERT_EQ(after["requests"].size(), before["requests"].size() + std::size(cases) + 1);
  EXPECT_EQ(after["requestCount"], before["requestCount"].get<int>() + std::size(cases) + 1);
  after["requests"] = before["requests"];
  after["requestCount"] = before["requestCount"];
  EXPECT_EQ(after, before);
  EXPECT_EQ(device.state()["requests"].back()["outcome"], "refused: no module Other.dll");
}

TEST(HandheldDevice, RequestLogKeepsTheNewestAndCountsThemAll) {
  Profile profile;
  Device device(profile, freshState(profile));
  // 104 short requests, then the large one and one with a long module name, give 106 in all; only
  // the newest 100 are kept, so the first 6 are dropped.
  for (int i = 0; i < 104; ++i) (void)request(device, 9, {static_cast<std::uint8_t>(i)});
  // One packet of 40,000 bytes, and a module name of 1,000 characters.
  (void)request(device, 9, Bytes(40000, 0x5A));
  (void)device.invoke(std::string(1000, 'M') + "\x1b", "ioctl", packet(5, {}));

  const json& requests = device.state()["requests"];
  ASSERT_EQ(requests.size(), 100u);
  EXPECT_EQ(device.state()["requestCount"], 106);
  EXPECT_EQ(requests[0]["packet"],
            "090106"
            "00");  // the 7th request is the oldest kept
  const json& big = requests[98];
  // A length of 40,000 needs three seven-bit groups, so the packet is 1 + 3 + 40,000 + 1 = 40,005
  // bytes.
  EXPECT_EQ(big["packetLength"], 40000u + 5);  // command, 3 length bytes, end byte
  // Only the first 32,768 bytes are logged, as two hex digits each, and packetCut marks that the
  // packet was cut.
  EXPECT_EQ(big["packet"].get<std::string>().size(), 2u * 32768);
  EXPECT_EQ(big["packetCut"], true);
  // The module name is cut to 64 characters plus "...", so the escape byte at its end never
  // reaches the log.
  EXPECT_EQ(requests[99]["outcome"], "refused: no module " + std::string(64, 'M') + "...");

  json state = device.state();
  EXPECT_NE(describeState(state).find("Requests: 106\n  (the newest 100 kept)\n"), std::string::npos);
}

TEST(HandheldDevice, InjectedFailuresHitTheNextRequestsOnly) {
  Profile profile;
  profile.failInvocations = 1;
  Device reset(profile, freshState(profile));
  // With failInvocations at 1, only the first request fails; a reset failure drops the connection
  // instead of answering.
  EXPECT_TRUE(request(reset, 5, {}).dropConnection);
  EXPECT_FALSE(request(reset, 1, {0x10}).dropConnection);

  profile.failure = FailureKind::Error;
  Device error(profile, freshState(profile));
  // An error failure answers with kInjectedFailure rather than dropping the connection.
  EXPECT_EQ(request(error, 1, {0x10}).hresult, kInjectedFailure);
  EXPECT_EQ(request(error, 1, {0x10}).hresult, 0);
}

TEST(HandheldDevice, LaunchesAreLoggedAndOnlyTheLinkProgramStarts) {
  Profile profile;
  Device device(profile, freshState(profile));
  EXPECT_EQ(device.launch("QVSPDesktopLink.exe", "q5vn2kxm8tzyw0hj4rb"), 0);
  // A program other than the link program is refused but still logged, with started set to false.
  EXPECT_EQ(device.launch("other.exe", ""), kUnknownProgram);
  EXPECT_EQ(device.state()["launches"][0],
            (json{{"program", "QVSPDesktopLink.exe"}, {"token", "q5vn2kxm8tzyw0hj4rb"}, {"started", true}}));
  EXPECT_EQ(device.state()["launches"][1]["started"], false);
}

// The desktop ends its session with the default token: a load it left
// unended stops there, not completed; the open token leaves it running.
TEST(HandheldDevice, TheEndOfTheDesktopSessionStopsALoadItDidNotEnd) {
  Profile profile;
  Device device(profile, freshState(profile));
  ASSERT_EQ(request(device, 4, beginBulkLoad("S1234")).hresult, 0);
  ASSERT_EQ(request(device, 3, calendarBlock(1, calendarEntry())).hresult, 0);
  // Launching with this token leaves the unended load active.
  EXPECT_EQ(device.launch("QVSPDesktopLink.exe", "q5vn2kxm8tzyw0hj4rb"), 0);
  EXPECT_EQ(device.state()["bulkLoad"]["active"], true);
  // This token ends the session, so the load is stopped without being counted as completed.
  EXPECT_EQ(device.launch("QVSPDesktopLink.exe", "x4k2mqzt7hwvn0bp5rjc3y"), 0);
  EXPECT_EQ(device.state()["bulkLoad"]["active"], false);
  EXPECT_EQ(device.state()["bulkLoad"]["completed"], 0);
  // The stopped load cannot be ended afterwards, so end is refused as malformed.
  EXPECT_EQ(request(device, 5, {}).hresult, kMalformedRequest);  // nothing left to end
}

TEST(HandheldDevice, LaunchLogKeepsTheNewestAndCountsThemAll) {
  Profile profile;
  Device device(profile, freshState(profile));
  for (int i = 0; i < 103; ++i) (void)device.launch("QVSPDesktopLink.exe", "token" + std::to_string(i));
  (void)device.launch(std::string(5000, 'P'), std::string(3000, 't'));

  const json& launches = device.state()["launches"];
  ASSERT_EQ(launches.size(), 100u);
  EXPECT_EQ(device.state()["launchCount"], 104);
  // 104 launches with 100 kept drop the first 4, so the oldest kept is token4.
  EXPECT_EQ(launches[0]["token"], "token4");  // the 5th launch is the oldest kept
  // Launch logs cut program and token to 1,024 bytes plus "...".
  EXPECT_EQ(launches[99]["program"], std::string(1024, 'P') + "...");
  EXPECT_EQ(launches[99]["token"], std::string(1024, 't') + "...");
  EXPECT_NE(describeState(device.state()).find("Program launches: 104\n  (the newest 100 kept)\n"),
            std::string::npos);

  // The journal's changes rebuild the same state.
  json state = freshState(profile);
  // applyChange returns nullopt on success; replaying every change on a fresh state must give
  // exactly the device's state.
  for (const json& change : device.takeChanges()) ASSERT_EQ(applyChange(state, change), std::nullopt);
  EXPECT_EQ(state, device.state());
}

TEST(HandheldDevice, NamesCutForTheLogsStayWholeCharacters) {
  // A cut inside a character would leave text the state file cannot hold.
  Profile profile;
  Device device(profile, freshState(profile));
  // The accent takes bytes 1,024 and 1,025 of the program and bytes 64 and 65 of the module and
  // function names, so each cut must step back before it.
  const std::string accent = "\xC3\xA9";  // é, two bytes across each cut
  (void)device.launch(std::string(1023, 'P') + accent + "rest", std::string(1022, 't') + accent);
  (void)device.invoke(std::string(63, 'm') + accent + ".dll", kSettingsFunction, Bytes{0x10});
  (void)device.invoke(kSettingsModule, std::string(63, 'f') + accent, Bytes{0x10});

  std::string text;
  // Dumping the state would throw on invalid UTF-8, so passing here shows that no cut split a
  // character.
  ASSERT_NO_THROW(text = device.state().dump());
  const json& launch = device.state()["launches"][0];
  EXPECT_EQ(launch["program"], std::string(1023, 'P') + "...");
  EXPECT_EQ(launch["token"], std::string(1022, 't') + accent);  // 1,024 bytes: not cut
  const json& requests = device.state()["requests"];
  // Both requests are logged: one names an unknown module and the other an unknown function.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["outcome"], "refused: no module " + std::string(63, 'm') + "...");
  EXPECT_EQ(requests[1]["outcome"], "refused: no function " + std::string(63, 'f') + "...");
  ASSERT_NO_THROW((void)device.takeChanges().dump());
}

}  // namespace
}  // namespace qvhandheld
