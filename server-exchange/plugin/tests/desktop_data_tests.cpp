// What the loaded plug-in puts into the desktop data and writes back to the
// configuration message, decided by the IT policy, the user's settings and
// the device's capabilities: the calendar record and its body, IPPP, the
// identity and addresses, the text encodings, the end of a transaction,
// the selected-folders time; what the IT policy fixes in the settings
// slots; and the attendee limit and encodings of the calendar blocks.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kvn/calendar_upload_listener.h"
#include "kvn/device_capabilities.h"
#include "kvn/encrypt_key.h"
#include "kvn/transaction_data.h"
#include "loaded_plugin_fixture.h"

namespace qvexch::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using qvlog::testing::loggedText;

// Reads [type][base-128 length][value] from `at`; false when it runs past
// `end`.
bool readTypedValue(const Bytes& data, std::size_t& at, std::size_t end, int* type, Bytes* value) {
  if (at >= end) return false;
  *type = data[at++];
  std::size_t length = 0;
  for (;;) {
    if (at >= end) return false;
    const std::uint8_t b = data[at++];
    length = length << 7 | (b & 0x7Fu);
    if ((b & 0x80u) == 0) break;
  }
  if (length > end - at) return false;
  value->assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                data.begin() + static_cast<std::ptrdiff_t>(at + length));
  at += length;
  return true;
}

// The typed values between `from` and `to`, by type, in order.
std::multimap<int, Bytes> typedValues(const Bytes& data, std::size_t from, std::size_t to) {
  std::multimap<int, Bytes> out;
  int type = 0;
  Bytes value;
  while (from < to && readTypedValue(data, from, to, &type, &value)) out.emplace(type, value);
  EXPECT_EQ(from, to) << "the values do not walk to their end";
  return out;
}

// One service record of the desktop data: its name and its members.
struct Service {
  std::string name;
  std::multimap<int, Bytes> members;
  [[nodiscard]] bool has(int type) const { return members.contains(type); }
  [[nodiscard]] Bytes member(int type) const {
    auto it = members.find(type);
    return it == members.end() ? Bytes() : it->second;
  }
  [[nodiscard]] std::string text(int type) const {
    const Bytes b = member(type);
    return {b.begin(), b.end()};
  }
};

// 0x10, the policy branch (type 3), then the records (type 2, each
// 0x10 members 0x00).
std::vector<Service> servicesIn(const Bytes& data) {
  std::vector<Service> out;
  EXPECT_FALSE(data.empty());
  if (data.empty()) return out;
  EXPECT_EQ(data[0], 0x10);
  for (const auto& [type, value] : typedValues(data, 1, data.size())) {
    if (type != 2) continue;
    EXPECT_GE(value.size(), 2u);
    if (value.size() < 2) continue;
    EXPECT_EQ(value.front(), 0x10);
    EXPECT_EQ(value.back(), 0x00);
    Service s;
    s.members = typedValues(value, 1, value.size() - 1);
    s.name = s.text(8);
    out.push_back(s);
  }
  return out;
}

const Service* serviceCalled(const std::vector<Service>& services, const std::string& name) {
  for (const Service& s : services) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

bool contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

std::string policyProp(const std::vector<std::uint8_t>& sectionB) {
  return R"("0x60300102": ")" + hexOf(policyBlob(0, {}, sectionB)) + R"(")";
}

constexpr const char* kForwarding = "relay.acme.example";

class DesktopDataTest : public ExchangePluginTest {
 protected:
  // Slot 16 with the test's capabilities and a triple-DES key.
  std::vector<Service> transact(bool calendarEnabled, int expected = 0) {
    kvn::EncryptKey key;
    key.setType(kvn::EncryptKey::kTripleDes);
    key.setText("0+G+1");
    const Bytes keyBytes(16, 0x11);
    key.setKey(16, keyBytes.data());
    _data.clear();
    EXPECT_EQ(_t.beginDeviceTransaction(kForwarding, &collectBlob, &_data, &_caps, &key, calendarEnabled),
              expected)
        << loggedText();
    return expected == 0 ? servicesIn(_data) : std::vector<Service>();
  }
  void restart() {
    TearDown();
    SetUp();
  }
  // Logs on over a mailbox whose calendar holds `meeting` and hands out its
  // one calendar block: the typed values between lead-in and closing byte.
  std::multimap<int, Bytes> onlyBlockOf(const std::string& meeting);

  kvn::DeviceCapabilitiesValues _caps;
  Bytes _data;
};

// The calendar record goes in when the host asks for it; its body allows
// the calendar (the server's capabilities with bits 0x0007, flag 1) only
// when the IT policy does. A policy or a device that forbids the calendar
// makes the next commit write calendar sync as 0 whatever the host set.
TEST_F(DesktopDataTest, CalendarBodyAndCalendarSyncFollowThePolicyAndTheDevice) {
  struct Case {
    const char* what;
    std::string props;
    std::uint32_t deviceCical;
    bool allowed;  // by the policy
    long written;  // calendar sync after the host set 3
  };
  const Case cases[] = {
      {"no policy", "", 0, true, 3},
      {"a policy without a calendar rule", policyProp({80, 1, 'x'}), 0, true, 3},
      {"a policy allowing the calendar", policyProp({85, 1, 0}), 0, true, 3},
      {"a policy forbidding the calendar", policyProp({85, 1, 1}), 0, false, 0},
      {"a device refusing the calendar", "", 1, true, 0},
  };
  const Bytes allowedBody = {0, 0, 0, 4, 0x00, 0x07, 0x00, 0x01, 0x60, 0x00};
  const Bytes forbiddenBody = {0, 0, 0, 4, 0x00, 0x00, 0x00, 0x00, 0x60, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    beginActivated(c.props);
    _caps.cicalFlag = c.deviceCical;
    bool allowed = !c.allowed;
    EXPECT_EQ(_t.getAllowOTACalendarSync(&allowed), 0);
    EXPECT_EQ(allowed, c.allowed);
    EXPECT_EQ(serviceCalled(transact(false), "CICAL"), nullptr);
    const std::vector<Service> services = transact(true);
    const Service* cical = serviceCalled(services, "CICAL");
    ASSERT_NE(cical, nullptr) << "the host's request decides, not the device";
    EXPECT_EQ(cical->member(9), c.allowed ? allowedBody : forbiddenBody);
    ASSERT_EQ(_t.setEnableCalendarSync(3), 0);
    ASSERT_EQ(_t.commitSettings(false), 0);
    EXPECT_EQ(storedLong(0x60230003), c.written);
  }
}

// IPPP goes in only when the device's IPPP word is 0 (any other value
// refuses it), the server supports it and the user is allowed it.
TEST_F(DesktopDataTest, IpppNeedsTheDeviceTheServerAndTheUser) {
  struct Case {
    int server;
    int user;
  };
  for (const Case& c : {Case{1, 1}, Case{0, 1}, Case{1, 0}, Case{0, 0}}) {
    restart();
    beginActivated(R"("0x602E0003": )" + std::to_string(c.server) + R"(, "0x602D0003": )" +
                   std::to_string(c.user));
    for (std::uint32_t word : {0u, 1u, 2u}) {
      SCOPED_TRACE("server " + std::to_string(c.server) + " user " + std::to_string(c.user) + " device " +
                   std::to_string(word));
      _caps.ipppStatus = word;
      const bool expected = word == 0 && c.server != 0 && c.user != 0;
      EXPECT_EQ(serviceCalled(transact(false), "IPPP") != nullptr, expected);
    }
  }
}

// The identity the records carry: a pending service uid with the pending
// HRT (a re-activated user) before the current ones; the mail address is
// the override address when one is set, else the user's own.
TEST_F(DesktopDataTest, RecordsCarryThePendingIdentityAndTheOverrideAddress) {
  const std::string pendingHrt = "(0x31:10.0.0.1:3101:0/pending)";
  const std::string currentHrt = "(0x32:10.0.0.2:3102:0/current)";
  const Bytes pendingTable = kvn::encodeRoutingTable(kvn::parseRoutingTable(pendingHrt));
  const Bytes currentTable = kvn::encodeRoutingTable(kvn::parseRoutingTable(currentHrt));
  ASSERT_NE(pendingTable, currentTable);
  const std::string current = R"("0x6029001E": ")" + currentHrt + R"(")";
  const std::string pending = R"("0x601B001E": "P77", "0x602A001E": ")" + pendingHrt + R"(")";
  const std::string override = R"("0x6016001E": "road@acme.example")";
  struct Case {
    const char* what;
    std::string props;
    const char* uid;
    const Bytes* table;
    const char* mail;
  };
  const Case cases[] = {
      {"activated", current, "S1234", &currentTable, "jane.doe@acme.example"},
      {"re-activated", current + ", " + pending, "P77", &pendingTable, "jane.doe@acme.example"},
      {"activated with an override address", current + ", " + override, "S1234", &currentTable,
       "road@acme.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    beginActivated(c.props);
    const std::vector<Service> services = transact(true);
    ASSERT_EQ(services.size(), 2u);  // CMIME and CICAL
    for (const Service& s : services) {
      SCOPED_TRACE(s.name);
      EXPECT_EQ(s.text(6), c.uid);
      EXPECT_EQ(s.member(0x28), *c.table);
      EXPECT_FALSE(s.has(3)) << "no ETP server for a user with a service uid";
    }
    const Service* mail = serviceCalled(services, "CMIME");
    ASSERT_NE(mail, nullptr);
    EXPECT_TRUE(contains(mail->member(9), c.mail));
    if (std::string(c.mail) != "jane.doe@acme.example") {
      EXPECT_FALSE(contains(mail->member(9), "jane.doe"));
    }
  }

  // A user never activated registers under the override address, with the
  // host's forwarding address as the ETP server and no HRT.
  restart();
  begin(std::string(R"("0x601C001E": "Quorvel")"));
  ASSERT_EQ(_t.setOverrideAddress("road@acme.example"), 0);
  const std::vector<Service> services = transact(false);
  ASSERT_FALSE(services.empty());
  for (const Service& s : services) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.text(6), "road@acme.example");
    EXPECT_EQ(s.text(3), kForwarding);
    EXPECT_FALSE(s.has(0x28));
  }
}

// CMIME goes in unless the device's CMIME status is 1; ALP only when the
// user's ALP setting allows it and the device's ALP status is not 1 (a
// status of 2 keeps both services).
TEST_F(DesktopDataTest, MailAndAlpFollowTheSettingAndTheDeviceStatuses) {
  for (int alpEnabled : {1, 0}) {
    restart();
    beginActivated(R"("0x60380003": )" + std::to_string(alpEnabled));
    for (std::uint32_t status : {0u, 1u, 2u}) {
      SCOPED_TRACE("ALP setting " + std::to_string(alpEnabled) + " device status " + std::to_string(status));
      _caps.cmimeStatus = status;
      _caps.alpStatus = status;
      std::vector<std::string> names;
      for (const Service& s : transact(false)) names.push_back(s.name);
      std::vector<std::string> expected;
      if (status != 1) expected.emplace_back("CMIME");
      if (alpEnabled != 0 && status != 1) expected.emplace_back("ALP");
      EXPECT_EQ(names, expected);
    }
  }
}

// The IT-policy branch carries the policy word (offset 8 of the stored
// policy) as its time and section A as its bytes; an empty policy sends
// no branch.
TEST_F(DesktopDataTest, PolicyBranchCarriesThePolicyWordAndSectionA) {
  const Bytes sectionA = {23, 3, 1, 1, 0};
  beginActivated(R"("0x60300102": ")" + hexOf(policyBlob(760095000, sectionA, {85, 1, 0})) + R"(")");
  transact(false);
  // 0x10, then { 0x10, time, 0x03, 0x00, sized { 0x20, bytes } } under type 3.
  const std::multimap<int, Bytes> top = typedValues(_data, 1, _data.size());
  ASSERT_TRUE(top.contains(3));
  const Bytes branch = top.find(3)->second;
  Bytes expected = {0x10, 0x2D, 0x4E, 0x21, 0x18, 0x03, 0x00, static_cast<std::uint8_t>(1 + sectionA.size()),
                    0x20};
  expected.insert(expected.end(), sectionA.begin(), sectionA.end());
  EXPECT_EQ(branch, expected);

  restart();
  beginActivated();
  transact(false);
  EXPECT_FALSE(typedValues(_data, 1, _data.size()).contains(3));
}

// What the server's capabilities add: the calendar body carries the
// server's calendar capabilities (with bits 0x0007) and encodings, SYNC
// goes in only when the server lists SYNC encodings and the device sets
// its item-5 flag, and the IPPP body carries the transcoder value.
TEST_F(DesktopDataTest, ServerCapabilitiesShapeTheCalendarSyncAndIpppRecords) {
  const std::string capabilities =
      R"(<r><capabilities service=\"CICAL\"><sbappdata-caps value=\"4000\"/><encodings value=\"0001\"/>)"
      R"(</capabilities><capabilities service=\"SYNC\"><encodings value=\"00\"/></capabilities>)"
      R"(<capabilities service=\"IPPP\"><qvrelaytranscapable value=\"77\"/></capabilities></r>)";
  struct Case {
    const char* what;
    Bytes raw;
    bool sync;
  };
  const Case cases[] = {
      {"no item 5", {}, false},
      {"item 5 clear", {0x05, 0x01, 0x00}, false},
      {"item 5 set", {0x05, 0x01, 0x01}, true},
  };
  beginActivated(R"("0x602E0003": 1, "0x602D0003": 1, "0x6083001E": ")" + capabilities + R"(")");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _caps.setRawData(c.raw.data(), static_cast<std::uint32_t>(c.raw.size()));
    const std::vector<Service> services = transact(true);
    EXPECT_EQ(serviceCalled(services, "SYNC") != nullptr, c.sync);
    const Service* cical = serviceCalled(services, "CICAL");
    ASSERT_NE(cical, nullptr);
    EXPECT_EQ(cical->member(9), (Bytes{0, 0, 0, 4, 0x40, 0x07, 0x00, 0x01, 0x60, 0x02, 0x00, 0x01, 0x00}));
    const Service* ippp = serviceCalled(services, "IPPP");
    ASSERT_NE(ippp, nullptr);
    EXPECT_EQ(ippp->member(9), (Bytes{0x00, 0x04, 0x07, 0, 0, 0, 77}));
  }

  // The same device under a server that lists no SYNC encodings.
  restart();
  beginActivated();
  const Bytes item5 = {0x05, 0x01, 0x01};
  _caps.setRawData(item5.data(), static_cast<std::uint32_t>(item5.size()));
  EXPECT_EQ(serviceCalled(transact(true), "SYNC"), nullptr);
}

// The user's data source, user id, acknowledgement bytes and the server's
// folder-management support reach the records; the acknowledgement bytes
// go only into the mail, sync and calendar records.
TEST_F(DesktopDataTest, UserIdentifiersReachTheRecords) {
  beginActivated(R"("0x6082001E": "DS1", "0x60850003": 42, "0x603F0003": 3, "0x60370102": "a1b2",
                    "0x60380003": 1)");
  const std::vector<Service> services = transact(true);
  ASSERT_EQ(services.size(), 3u);  // CMIME, CICAL, ALP
  for (const Service& s : services) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.text(0xa1), "DS1");
    EXPECT_EQ(s.member(0xa3), (Bytes{0, 0, 0, 42}));
    EXPECT_EQ(s.member(0x0f), s.name == "ALP" ? Bytes() : (Bytes{0xa1, 0xb2}));
  }
  const Service* mail = serviceCalled(services, "CMIME");
  ASSERT_NE(mail, nullptr);
  const std::string email = "jane.doe@acme.example";
  Bytes head = {0x10, 0x10, static_cast<std::uint8_t>(email.size())};
  head.insert(head.end(), email.begin(), email.end());
  head.insert(head.end(), {0x50, 0x04, 0x01, 0x01, 0x03, 0x00});
  const Bytes body = mail->member(9);
  ASSERT_GE(body.size(), head.size());
  EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
}

// The service book name goes a second time as typed text (member 0x81)
// when the device lists text encodings in item 8 of its application data;
// item 9 is the calendar's list and does not count here.
TEST_F(DesktopDataTest, TypedServiceBookNameFollowsItemEightOfTheDevice) {
  struct Case {
    const char* what;
    Bytes raw;
    bool typed;
  };
  const Case cases[] = {
      {"no application data", {}, false},
      {"item 8 lists UTF-8", {0x08, 0x01, 0x00}, true},
      {"item 8 lists UTF-16BE", {0x08, 0x01, 0x01}, true},
      {"item 8 is empty", {0x08, 0x00}, false},
      {"only item 9 lists encodings", {0x09, 0x02, 0x00, 0x01}, false},
  };
  beginActivated();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _caps.setRawData(c.raw.data(), static_cast<std::uint32_t>(c.raw.size()));
    const std::vector<Service> services = transact(false);
    ASSERT_FALSE(services.empty());
    for (const Service& s : services) {
      EXPECT_EQ(s.has(0x81), c.typed) << s.name;
      if (c.typed) {
        EXPECT_EQ(s.text(0x81), "Quorvel") << s.name;
      }
    }
  }
}

// Only a successful transaction stamps the policy as delivered (status 4
// and the time), promotes the pending identity and activation time and
// clears the folder-management bit; a failed one changes nothing that the
// next commit would write.
TEST_F(DesktopDataTest, OnlyASuccessfulTransactionStampsThePolicyAndPromotesThePending) {
  const auto blob = policyBlob(5, {23, 3, 1, 1, 1}, {85, 1, 0});
  const std::string props = R"("0x601B001E": "P77", "0x602A001E": "hrt-new", "0x601A001E": "srv-new",
      "0x6029001E": "hrt-old", "0x600C001E": "srv-old", "0x60280040": "2011-01-01T00:00:00Z",
      "0x60260003": 19, "0x60300102": ")" +
                            hexOf(blob) + R"(")";
  for (bool success : {false, true}) {
    SCOPED_TRACE(success);
    restart();
    beginActivated(props);
    const std::int64_t before = secondsSince2000Now();
    ASSERT_EQ(_t.endDeviceTransaction(success), 0);
    const std::int64_t after = secondsSince2000Now();
    ASSERT_EQ(_t.commitSettings(false), 0);
    EXPECT_EQ(storedText(0x6015001E), success ? "P77" : "S1234");
    EXPECT_EQ(storedText(0x601B001E), success ? "" : "P77");
    EXPECT_EQ(storedText(0x6029001E), success ? "hrt-new" : "hrt-old");
    EXPECT_EQ(storedText(0x602A001E), success ? "" : "hrt-new");
    EXPECT_EQ(storedText(0x600C001E), success ? "srv-new" : "srv-old");
    // The pending activation time becomes the activation time; with the
    // PIN still to be written (none stored), folder management's bit 0x10
    // is cleared.
    const std::optional<std::uint64_t> activation = storedFileTime(0x60270040);
    if (success) {
      EXPECT_EQ(activation, std::optional<std::uint64_t>(129383136000000000ULL));
    } else {
      EXPECT_FALSE(activation.has_value());
    }
    EXPECT_EQ(storedLong(0x60260003), success ? 3 : 19);
    auto stored = storedBytes(0x60300102);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), blob.size());
    EXPECT_EQ(le32(*stored, 16), success ? 4u : 0u);
    if (success) {
      // Stamped by the end of the transaction.
      EXPECT_GE(le32(*stored, 20), before);
      EXPECT_LE(le32(*stored, 20), after);
    } else {
      EXPECT_EQ(le32(*stored, 20), 0u);
    }
  }
}

// Folder management's bit 0x10 stays when the PIN stored on the message
// has not been changed since.
TEST_F(DesktopDataTest, AnUnchangedStoredPinKeepsTheFolderManagementBit) {
  beginActivated(R"("0x60260003": 19, "0x60100102": "030000005d4c3b2a000000000000000000000000")");
  ASSERT_EQ(_t.endDeviceTransaction(true), 0);
  ASSERT_EQ(_t.commitSettings(false), 0);
  EXPECT_EQ(storedLong(0x60260003), 19);
  ASSERT_EQ(_t.setPIN(0x2A3B4C5E), 0);
  ASSERT_EQ(_t.endDeviceTransaction(true), 0);
  ASSERT_EQ(_t.commitSettings(false), 0);
  EXPECT_EQ(storedLong(0x60260003), 3);
}

// The commit stamps the selected-folders time only when the user changed
// the choice to redirecting from the selected folders.
TEST_F(DesktopDataTest, SelectedFoldersTimeIsStampedOnlyForAChangeToSelectedFolders) {
  // 2011-01-01 00:00 UTC as a FILETIME.
  constexpr std::uint64_t kSeeded = 129383136000000000ULL;
  struct Case {
    const char* what;
    int stored;  // the message's value: 1 redirects from the selected folders
    int set;     // -1: not changed, else the inbox-only value set
    bool stamped;
  };
  const Case cases[] = {
      {"changed to selected folders", 0, 0, true},
      {"changed to the inbox only", 1, 1, false},
      {"selected folders unchanged", 1, -1, false},
      {"inbox only unchanged", 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    beginActivated(R"("0x60220003": )" + std::to_string(c.stored) +
                   R"(, "0x60250040": "2011-01-01T00:00:00Z")");
    const std::uint64_t before = fileTimeNow();
    if (c.set >= 0) {
      ASSERT_EQ(_t.setRedirectInboxOnly(c.set != 0), 0);
    }
    ASSERT_EQ(_t.commitSettings(false), 0);
    const std::uint64_t after = fileTimeNow();
    const std::optional<std::uint64_t> time = storedFileTime(0x60250040);
    ASSERT_TRUE(time.has_value());
    if (c.stamped) {
      EXPECT_GE(*time, before);
      EXPECT_LE(*time, after);
    } else {
      EXPECT_EQ(*time, kSeeded);
    }
  }
}

using NoProgress = kvn::SilentUploadListener;

// A meeting the user organised, with n SMTP recipients.
std::string meetingWith(int recipients, const std::string& subject = "Review") {
  std::string list;
  for (int i = 0; i < recipients; ++i) {
    list += (i ? "," : "") + std::string(R"({"props": {"PR_ADDRTYPE_A": "SMTP", "PR_EMAIL_ADDRESS_A": "p)") +
            std::to_string(i) + R"(@x.org", "PR_DISPLAY_NAME_W": "P", "PR_DISPLAY_TYPE": 0}})";
  }
  return R"({"props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", "PR_SUBJECT_W": ")" + subject + R"(",
      "PidLidAppointmentStartWhole": "2030-04-12T21:00:00Z", "PidLidAppointmentEndWhole": "2030-04-12T22:00:00Z",
      "PidLidResponseStatus": 1}, "recipients": [)" +
         list + "]}";
}

std::multimap<int, Bytes> DesktopDataTest::onlyBlockOf(const std::string& meeting) {
  seed(std::string(R"("0x6015001E": "S1234")"), meeting);
  EXPECT_EQ(_t.sessionBegin(kParent, &localeLoader, "Sent from my handheld"), 0);
  EXPECT_EQ(_t.initializeCalendar(-1), 1);
  std::uint8_t* bytes = nullptr;
  int length = 0;
  NoProgress listener;
  EXPECT_EQ(_t.getNextCicalBlock(&bytes, &length, &_caps, &listener), 1);
  const Bytes block(bytes, bytes + (bytes == nullptr ? 0 : length));
  EXPECT_GE(block.size(), 6u);
  if (block.size() < 6) return {};
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 5), (Bytes{0x17, 0x10, 0x01, 0x01, 0x01}));
  EXPECT_EQ(block.back(), 0x00);
  return typedValues(block, 5, block.size() - 1);
}

// A calendar block takes at most 31 recipients as attendees; the next one
// ends the list with one "[Truncated]" attendee (no response: tag 10).
TEST_F(DesktopDataTest, CalendarBlockAttendeesStopAtThirtyOneAndAPlaceholder) {
  const std::string truncated = std::string("[Truncated]") + '\0' + "[Truncated]";
  struct Case {
    int recipients;
    std::size_t attendees;  // the placeholder included
    bool placeholder;
  };
  for (const Case& c : {Case{31, 31, false}, Case{32, 32, true}, Case{33, 32, true}}) {
    SCOPED_TRACE(c.recipients);
    restart();
    const std::multimap<int, Bytes> values = onlyBlockOf(meetingWith(c.recipients));
    std::vector<std::string> attendees;
    for (int tag = 0x07; tag <= 0x0A; ++tag) {
      auto [from, to] = values.equal_range(tag);
      for (auto it = from; it != to; ++it) attendees.emplace_back(it->second.begin(), it->second.end());
    }
    EXPECT_EQ(attendees.size(), c.attendees);
    EXPECT_EQ(std::count(attendees.begin(), attendees.end(), truncated), c.placeholder ? 1 : 0);
    EXPECT_EQ(std::count(attendees.begin(), attendees.end(), std::string("p30@x.org") + '\0' + "P"), 1);
    EXPECT_EQ(std::count(attendees.begin(), attendees.end(), std::string("p31@x.org") + '\0' + "P"), 0);
  }
}

// Calendar texts follow item 9 of the device's application data (the
// calendar's list), not the mail's item 8: a subject Windows-1252 cannot
// hold goes as marked UTF-8 only when item 9 allows UTF-8.
TEST_F(DesktopDataTest, CalendarBlockTextsFollowItemNineOfTheDevice) {
  struct Case {
    const char* what;
    Bytes raw;
    bool utf8;
  };
  const Case cases[] = {
      {"item 9 lists UTF-8", {0x09, 0x01, 0x00}, true},
      {"only item 8 lists UTF-8", {0x08, 0x01, 0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    _caps.setRawData(c.raw.data(), static_cast<std::uint32_t>(c.raw.size()));
    const std::multimap<int, Bytes> values = onlyBlockOf(meetingWith(0, "Tea \u4e2d"));
    EXPECT_EQ(values.contains(0x8D), c.utf8);
    EXPECT_EQ(values.contains(0x0D), !c.utf8);
    if (c.utf8 && values.contains(0x8D)) {
      EXPECT_EQ(values.find(0x8D)->second, (Bytes{0x00, 'T', 'e', 'a', ' ', 0xE4, 0xB8, 0xAD}));
    }
  }
}

// The IT policy's rules as the slots and the committed message see them:
// the PIN flag, a forced signature, a forced choice of keeping sent mail
// (stored inverted) and, from section A, forced redirection.
TEST_F(DesktopDataTest, PolicyRulesReachTheSlotsAndTheMessage) {
  struct Case {
    const char* what;
    Bytes a;
    Bytes b;
    bool policy;
    std::uint8_t pinFlag;
    bool signatureForced;
    bool saveForced;
    bool save;  // after the policy; the message holds not kept
    bool redirectForced;
    bool redirect;  // after the policy; the message holds off
  };
  const Case cases[] = {
      {"no IT policy", {}, {}, false, 0, false, false, false, false, false},
      {"a signature", {}, {94, 3, 'S', 'i', 'g'}, true, 0, true, false, false, false, false},
      {"sent mail kept", {}, {96, 1, 0}, true, 0, false, true, true, false, false},
      {"sent mail not kept", {}, {96, 1, 1}, true, 0, false, true, false, false, false},
      {"PIN rule 0", {}, {100, 3, 6, 1, 0}, true, 1, false, false, false, false, false},
      {"PIN rule 1", {}, {100, 3, 6, 1, 1}, true, 0, false, false, false, false, false},
      {"redirection on", {23, 3, 1, 1, 1}, {}, true, 0, false, false, false, true, true},
      {"redirection off", {23, 3, 1, 1, 0}, {}, true, 0, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    std::string props = R"("0x60210003": 1, "0x60060003": 0)";
    if (c.policy) props += R"(, "0x60300102": ")" + hexOf(policyBlob(0, c.a, c.b)) + R"(")";
    beginActivated(props);
    std::uint32_t pin = 0;
    std::uint8_t pinFlag = 9;
    EXPECT_EQ(_t.getPIN(&pin, &pinFlag), 0);
    EXPECT_EQ(pinFlag, c.pinFlag);
    std::vector<std::string> texts;
    bool forced = !c.signatureForced;
    EXPECT_EQ(_t.getAutoSignature(&collectText, &texts, &forced), 0);
    EXPECT_EQ(forced, c.signatureForced);
    EXPECT_EQ(texts, std::vector<std::string>{c.signatureForced ? "Sig" : "Sent from my handheld"});
    bool value = !c.save;
    forced = !c.saveForced;
    EXPECT_EQ(_t.getSaveInSentItems(&value, &forced), 0);
    EXPECT_EQ(forced, c.saveForced);
    EXPECT_EQ(value, c.save);
    value = !c.redirect;
    forced = !c.redirectForced;
    EXPECT_EQ(_t.getRedirectionEnabled(&value, &forced), 0);
    EXPECT_EQ(forced, c.redirectForced);
    EXPECT_EQ(value, c.redirect);

    ASSERT_EQ(_t.commitSettings(false), 0);
    EXPECT_EQ(storedText(0x601D001E), c.signatureForced ? "Sig" : "Sent from my handheld");
    EXPECT_EQ(storedLong(0x60210003), c.save ? 0 : 1);
    EXPECT_EQ(storedLong(0x60060003), c.redirect ? 1 : 0);
  }
}

}  // namespace
}  // namespace qvexch::test
