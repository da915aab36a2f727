// What the device transaction puts into the desktop data, decided by the
// configuration profile, the Account document, the IT policy and the
// device's capabilities; what the end of the transaction records; and what
// the IT policy fixes in the settings slots and the Account document.
// Driven through the loaded plug-in's call table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvn/device_capabilities.h"
#include "kvn/encrypt_key.h"
#include "plugin_fixture.h"

namespace qvnotes::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One service record of the desktop data: its name (member 8) and the
// first value of each member type.
struct ServiceRecord {
  std::string name;
  std::map<int, Bytes> members;
  [[nodiscard]] bool has(int type) const { return members.contains(type); }
};

// Reads [type][base-128 length][value] from `at`; false when it runs past
// `end`.
bool readMember(const Bytes& data, std::size_t& at, std::size_t end, int* type, Bytes* value) {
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

// The service records of the desktop data, in order: 0x10, then the policy
// branch (type 3) and the records (type 2, each 0x10 members 0x00).
std::vector<ServiceRecord> servicesOf(const Bytes& data) {
  std::vector<ServiceRecord> out;
  EXPECT_FALSE(data.empty());
  if (data.empty()) return out;
  EXPECT_EQ(data[0], 0x10);
  std::size_t at = 1;
  int type = 0;
  Bytes value;
  while (at < data.size()) {
    if (!readMember(data, at, data.size(), &type, &value)) {
      ADD_FAILURE() << "the desktop data does not walk";
      break;
    }
    if (type != 2) continue;
    EXPECT_GE(value.size(), 2u);
    EXPECT_EQ(value.front(), 0x10);
    EXPECT_EQ(value.back(), 0x00);
    ServiceRecord record;
    std::size_t inner = 1;
    int memberType = 0;
    Bytes member;
    while (inner + 1 < value.size() && readMember(value, inner, value.size() - 1, &memberType, &member)) {
      record.members.try_emplace(memberType, member);
    }
    EXPECT_EQ(inner + 1, value.size()) << "a service record does not walk";
    if (record.has(8)) record.name.assign(record.members[8].begin(), record.members[8].end());
    out.push_back(record);
  }
  return out;
}

// The IT-policy branch (type 3): { 0x10, time (32-bit big-endian), 0x03,
// 0x00, sized { 0x20, the policy bytes } }, as its time and bytes; nullopt
// when the desktop data carries none.
std::optional<std::pair<std::uint32_t, Bytes>> policyBranchOf(const Bytes& data) {
  std::size_t at = 1;
  int type = 0;
  Bytes value;
  while (at < data.size() && readMember(data, at, data.size(), &type, &value)) {
    if (type != 3) continue;
    EXPECT_GE(value.size(), 9u);
    if (value.size() < 9) return std::nullopt;
    EXPECT_EQ(value[0], 0x10);
    EXPECT_EQ(value[5], 0x03);
    EXPECT_EQ(value[6], 0x00);
    const std::uint32_t time = static_cast<std::uint32_t>(value[1]) << 24 |
                               static_cast<std::uint32_t>(value[2]) << 16 |
                               static_cast<std::uint32_t>(value[3]) << 8 | value[4];
    // The sized branch: a one-byte length here, then 0x20 and the bytes.
    EXPECT_EQ(value[7], value.size() - 8);
    EXPECT_EQ(value[8], 0x20);
    return std::make_pair(time, Bytes(value.begin() + 9, value.end()));
  }
  return std::nullopt;
}

std::vector<std::string> namesOf(const std::vector<ServiceRecord>& services) {
  std::vector<std::string> names;
  names.reserve(services.size());
  for (const ServiceRecord& s : services) names.push_back(s.name);
  return names;
}

const ServiceRecord* serviceNamed(const std::vector<ServiceRecord>& services, const std::string& name) {
  for (const ServiceRecord& s : services) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::string numberItem(const std::string& name, int value) {
  return R"({"name": ")" + name + R"(", "type": "number", "value": )" + std::to_string(value) + "}";
}

constexpr const char* kRoutingItem = R"(, {"name": "RoutingInfo", "type": "text", "value": "S12345"})";
// The configuration profile's ExternalServices item as the session
// fixture seeds it.
constexpr const char* kProfileExternalServices =
    R"({"name": "ExternalServices", "type": "number", "value": 2})";
constexpr const char* kProfileAlp = R"({"name": "ALPEnabled", "type": "number", "value": 1})";

class DesktopDataTest : public PluginFixture {
 protected:
  // The session fixture with the profile's ExternalServices and
  // OTACalendarEnable, more Account items, and the IT policy's desktop
  // policy (null: the Account names no IT policy).
  void begin(int profileExternal, int calendarEnable, const std::string& account = "",
             const char* desktopPolicyHex = kDesktopPolicyHex) {
    std::string json = sessionFixtureJson(accountItems(kUser, kRoutingItem + account));
    json = replacedIn(json, kProfileExternalServices,
                      numberItem("ExternalServices", profileExternal) + ", " +
                          numberItem("OTACalendarEnable", calendarEnable));
    if (desktopPolicyHex == nullptr) {
      json = replacedIn(json, numberItem("ITPolicyID", static_cast<int>(kPolicyNoteId)),
                        numberItem("ITPolicyID", 0));
    } else {
      json = replacedIn(json, kDesktopPolicyHex, desktopPolicyHex);
    }
    beginSessionWith(json);
  }

  // Slot 16 with the test's capabilities; the records of the desktop data.
  std::vector<ServiceRecord> transact(bool calendarEnabled) {
    kvn::EncryptKey key;
    key.setType(kvn::EncryptKey::kAes);
    key.setText("K7");
    const std::uint8_t bytes[32] = {1, 2, 3};
    key.setKey(32, bytes);
    _data.clear();
    EXPECT_EQ(table().beginDeviceTransaction(nullptr, &collectBlob, &_data, &_caps, &key, calendarEnabled),
              0);
    return servicesOf(_data);
  }

  kvn::DeviceCapabilitiesValues _caps;
  Bytes _data;
};

// The calendar record goes in when the program asks for it; its body
// enables the calendar (0x11BF capabilities, flag 1) only when the
// configuration profile's OTACalendarEnable is set.
TEST_F(DesktopDataTest, CalendarRecordFollowsTheRequestAndItsBodyOTACalendarEnable) {
  const Bytes disabledBody = {0, 0, 0, 4, 0x00, 0x00, 0x00, 0x00, 0x60, 0x00};
  const Bytes enabledBody = {0, 0, 0, 4, 0x11, 0xBF, 0x00, 0x01, 0x60, 0x00};
  for (int calendarEnable : {0, 1}) {
    SCOPED_TRACE(calendarEnable);
    TearDown();
    SetUp();
    begin(2, calendarEnable);
    EXPECT_EQ(namesOf(transact(false)), (std::vector<std::string>{"CMIME", "ALP"}));
    const std::vector<ServiceRecord> services = transact(true);
    EXPECT_EQ(namesOf(services), (std::vector<std::string>{"CMIME", "CICAL", "ALP"}));
    const ServiceRecord* cical = serviceNamed(services, "CICAL");
    ASSERT_NE(cical, nullptr);
    ASSERT_TRUE(cical->has(9));
    EXPECT_EQ(cical->members.at(9), calendarEnable != 0 ? enabledBody : disabledBody);
  }
}

// Slot 36, from which the program decides whether to ask for the calendar:
// OTACalendarEnable, unless an IT policy forbids over-the-air calendar.
TEST_F(DesktopDataTest, CalendarPermissionFollowsOTACalendarEnableAndTheITPolicy) {
  struct Case {
    int calendarEnable;
    const char* desktopPolicy;  // null: no IT policy
    bool allowed;
  };
  // Tag 0x55 with 1 forbids over-the-air calendar, with 0 leaves it allowed.
  const Case cases[] = {
      {1, nullptr, true},  {1, "550100", true},  {1, "550101", false},
      {0, nullptr, false}, {0, "550100", false}, {0, "550101", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.calendarEnable) + " " + (c.desktopPolicy ? c.desktopPolicy : "no policy"));
    TearDown();
    SetUp();
    begin(2, c.calendarEnable, "", c.desktopPolicy);
    bool allowed = !c.allowed;
    EXPECT_EQ(table().getAllowOTACalendarSync(&allowed), 0);
    EXPECT_EQ(allowed, c.allowed);
  }
}

// IPPP goes in only when the server offers external services (the
// profile's flag), the user is allowed them (the Account's number) and the
// device's IPPP status is 0; any other status refuses it.
TEST_F(DesktopDataTest, IpppNeedsTheServerTheUserAndADeviceStatusOfZero) {
  struct Case {
    int profileExternal;
    int accountExternal;
  };
  const Case cases[] = {{2, 1}, {0, 1}, {2, 0}, {0, 0}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    begin(c.profileExternal, 0, ", " + numberItem("ExternalServices", c.accountExternal));
    for (std::uint32_t status : {0u, 1u, 2u}) {
      SCOPED_TRACE(std::to_string(c.profileExternal) + "/" + std::to_string(c.accountExternal) + " device " +
                   std::to_string(status));
      _caps.ipppStatus = status;
      const bool expected = c.profileExternal != 0 && c.accountExternal != 0 && status == 0;
      EXPECT_EQ(serviceNamed(transact(false), "IPPP") != nullptr, expected);
    }
  }
}

// CMIME goes in unless the device's CMIME status is 1; ALP only when the
// profile allows it and the device's ALP status is not 1 (a status of 2
// keeps both services).
TEST_F(DesktopDataTest, MailAndAlpFollowTheProfileAndTheDeviceStatuses) {
  for (int alpAllowed : {1, 0}) {
    TearDown();
    SetUp();
    std::string json = sessionFixtureJson(accountItems(kUser, kRoutingItem));
    beginSessionWith(replacedIn(json, kProfileAlp, numberItem("ALPEnabled", alpAllowed)));
    for (std::uint32_t status : {0u, 1u, 2u}) {
      SCOPED_TRACE("ALPEnabled " + std::to_string(alpAllowed) + " device status " + std::to_string(status));
      _caps.cmimeStatus = status;
      _caps.alpStatus = status;
      std::vector<std::string> expected;
      if (status != 1) expected.emplace_back("CMIME");
      if (alpAllowed != 0 && status != 1) expected.emplace_back("ALP");
      EXPECT_EQ(namesOf(transact(false)), expected);
    }
  }
}

// The IT-policy branch carries the policy's device bytes with its sent
// time counted from 2000; without an IT policy there is no branch.
TEST_F(DesktopDataTest, PolicyBranchCarriesTheDevicePolicyAndItsSentTime) {
  // 2024-02-01 09:30 UTC is 760095000 seconds after 2000-01-01.
  begin(2, 0, R"(, {"name": "ITPolicySentTime", "type": "time", "value": "2024-02-01T09:30:00.00Z"})");
  transact(false);
  const auto branch = policyBranchOf(_data);
  ASSERT_TRUE(branch.has_value());
  EXPECT_EQ(branch->first, 760095000u);
  EXPECT_EQ(branch->second, (Bytes{0x01, 0x02}));

  TearDown();
  SetUp();
  begin(2, 0, "", nullptr);
  transact(false);
  EXPECT_FALSE(policyBranchOf(_data).has_value());
}

// What the server's capabilities add: the calendar body carries the
// server's calendar capabilities and encodings, SYNC goes in only when the
// server lists SYNC encodings and the device sets its item-5 flag, and the
// IPPP body carries the transcoder value.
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
  std::string json = sessionFixtureJson(
      accountItems(kUser, std::string(kRoutingItem) + ", " + numberItem("ExternalServices", 1)));
  json = replacedIn(json, kProfileExternalServices,
                    numberItem("ExternalServices", 2) + ", " + numberItem("OTACalendarEnable", 1));
  beginSessionWith(replacedIn(json, "<capabilities/>", capabilities));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _caps.setRawData(c.raw.data(), static_cast<std::uint32_t>(c.raw.size()));
    const std::vector<ServiceRecord> services = transact(true);
    EXPECT_EQ(serviceNamed(services, "SYNC") != nullptr, c.sync);
    const ServiceRecord* cical = serviceNamed(services, "CICAL");
    ASSERT_NE(cical, nullptr);
    EXPECT_EQ(cical->members.at(9),
              (Bytes{0, 0, 0, 4, 0x51, 0xBF, 0x00, 0x01, 0x60, 0x02, 0x00, 0x01, 0x00}));
    const ServiceRecord* ippp = serviceNamed(services, "IPPP");
    ASSERT_NE(ippp, nullptr);
    EXPECT_EQ(ippp->members.at(9), (Bytes{0x00, 0x04, 0x07, 0, 0, 0, 77}));
  }

  // The same device under a server that lists no SYNC encodings.
  TearDown();
  SetUp();
  begin(2, 1);
  const Bytes item5 = {0x05, 0x01, 0x01};
  _caps.setRawData(item5.data(), static_cast<std::uint32_t>(item5.size()));
  EXPECT_EQ(serviceNamed(transact(true), "SYNC"), nullptr);
}

// The Account's data source, SQL id and mail address and the server's
// folder-management support reach the records.
TEST_F(DesktopDataTest, AccountIdentifiersReachTheRecords) {
  begin(2, 0,
        R"(, {"name": "DataSourceID", "type": "text", "value": "DS1"},
             {"name": "SQLID", "type": "number", "value": 42},
             {"name": "DefaultEmailAddress", "type": "text", "value": "jane@acme.example"})");
  const std::vector<ServiceRecord> services = transact(true);
  ASSERT_EQ(namesOf(services), (std::vector<std::string>{"CMIME", "CICAL", "ALP"}));
  for (const ServiceRecord& s : services) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.members.count(0xa1) ? s.members.at(0xa1) : Bytes(), (Bytes{'D', 'S', '1'}));
    EXPECT_EQ(s.members.count(0xa3) ? s.members.at(0xa3) : Bytes(), (Bytes{0, 0, 0, 42}));
    EXPECT_EQ(s.members.at(6), (Bytes{'S', '1', '2', '3', '4', '5'}));
    EXPECT_FALSE(s.has(0x0f));
  }
  const Bytes& body = serviceNamed(services, "CMIME")->members.at(9);
  const std::string email = "jane@acme.example";
  Bytes head = {0x10, 0x10, static_cast<std::uint8_t>(email.size())};
  head.insert(head.end(), email.begin(), email.end());
  // The profile's folder-management support 3.7 goes as 3.
  head.insert(head.end(), {0x50, 0x04, 0x01, 0x01, 0x03, 0x00});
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
  begin(2, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _caps.setRawData(c.raw.data(), static_cast<std::uint32_t>(c.raw.size()));
    const std::vector<ServiceRecord> services = transact(false);
    ASSERT_FALSE(services.empty());
    for (const ServiceRecord& s : services) {
      EXPECT_EQ(s.has(0x81), c.typed) << s.name;
      if (c.typed && s.has(0x81)) {
        EXPECT_EQ(s.members.at(0x81), (Bytes{'Q', 'u', 'o', 'r', 'v', 'e', 'l'}));
      }
    }
  }
}

// The end of the transaction stamps the delivery time either way, and
// records the IT policy as delivered only when the transaction succeeded.
TEST_F(DesktopDataTest, OnlyASuccessfulTransactionRecordsThePolicyAsDelivered) {
  for (bool success : {false, true}) {
    SCOPED_TRACE(success);
    TearDown();
    SetUp();
    begin(2, 0);
    EXPECT_EQ(table().endDeviceTransaction(success), 0);
    ASSERT_EQ(notes::NotesInitExtended(0, nullptr), notes::NOERROR);
    EXPECT_EQ(noteNumber(kProfilesPath, _accountId, "ITPolicyDeviceInjectionStatus"), success ? 1.0 : 0.0);
    EXPECT_NE(noteText(kProfilesPath, _accountId, "ITPolicyReceivedTime"), "<none>");
    notes::NotesTerm();
  }
}

// The IT policy's desktop rules as the slots and the Account see them: the
// PIN flag, a forced signature (also written to the Account), and a forced
// choice of keeping sent mail (DontSaveInSentItems "1" when not kept).
TEST_F(DesktopDataTest, DesktopPolicyRulesReachTheSlotsAndTheAccount) {
  struct Case {
    const char* what;
    const char* policy;  // desktop policy bytes as hex; null: no IT policy
    std::uint8_t pinFlag;
    bool signatureForced;
    const char* saveForced;  // null: not forced, else "0" kept / "1" not kept
  };
  const Case cases[] = {
      {"no IT policy", nullptr, 0, false, nullptr},
      {"PIN rule not set", "6403060100", 1, false, nullptr},
      {"PIN rule set", "6403060101", 0, false, nullptr},
      {"a signature", "5E03536967", 0, true, nullptr},
      {"an empty signature", "5E00", 0, false, nullptr},
      {"sent mail kept", "600100", 0, false, "0"},
      {"sent mail not kept", "600101", 0, false, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    begin(2, 0, R"(, {"name": "DontSaveInSentItems", "type": "text", "value": "0"})", c.policy);
    std::uint32_t pin = 0;
    std::uint8_t pinFlag = 9;
    EXPECT_EQ(table().getPIN(&pin, &pinFlag), 0);
    EXPECT_EQ(pinFlag, c.pinFlag);

    std::vector<std::string> texts;
    bool forced = false;
    EXPECT_EQ(table().getAutoSignature(&collectText, &texts, &forced), 0);
    EXPECT_EQ(forced, c.signatureForced);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0] == "Sig", c.signatureForced);

    bool save = false;
    forced = false;
    EXPECT_EQ(table().getSaveInSentItems(&save, &forced), 0);
    EXPECT_EQ(forced, c.saveForced != nullptr);
    EXPECT_EQ(save, c.saveForced == nullptr || std::string(c.saveForced) == "0");

    EXPECT_EQ(committedText("DontSaveInSentItems"), c.saveForced != nullptr ? c.saveForced : "0");
    if (c.signatureForced) {
      EXPECT_EQ(documentText("Signature"), "Sig");
    }
  }
}

}  // namespace
}  // namespace qvnotes::test
