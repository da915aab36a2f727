/*
 * Tests formatTransactionData, which builds the desktop data block from a TransactionDataInput and
 * passes it to a callback. A block is the lead byte 0x10 followed by members, each a type byte, a
 * base-128 length and a value. Service records (type 0x02) nest the same form between 0x10 and
 * 0x00. The helpers parse blocks back into members, and the fixture supplies a key, a permissive
 * directives object and a Capture callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvn/directives.h"
#include "kvn/encrypt_key.h"
#include "kvn/hex.h"
#include "kvn/transaction_data.h"
#include "log_capture.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"

namespace kvn {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Member {
  int type;
  Bytes value;
};

// Reads [type][base-128 length][value] members until the end.
std::vector<Member> members(const Bytes& data, std::size_t from, std::size_t to) {
  std::vector<Member> out;
  std::size_t pos = from;
  while (pos < to) {
    // The length is big-endian in 7-bit groups, and a set high bit means more follow: 0x83 0x7F is
    // 3*128+127 = 511.
    const int type = data.at(pos++);
    std::uint32_t length = 0;
    std::uint8_t b = 0;
    do {
      b = data.at(pos++);
      length = (length << 7) | (b & 0x7Fu);
    } while (b & 0x80u);
    out.push_back({type, Bytes(data.begin() + pos, data.begin() + pos + length)});
    pos += length;
  }
  // The last member must end exactly at to; at() throws if a length runs past the data.
  EXPECT_EQ(pos, to);
  return out;
}

// The members of a service record: 0x10, members, 0x00.
std::vector<Member> recordMembers(const Bytes& record) {
  // Checks the record frame, then parses only what lies between the leading 0x10 and the trailing
  // 0x00.
  EXPECT_GE(record.size(), 2u);
  EXPECT_EQ(record.front(), 0x10);
  EXPECT_EQ(record.back(), 0x00);
  return members(record, 1, record.size() - 1);
}

std::vector<int> typesOf(const std::vector<Member>& list) {
  std::vector<int> types;
  types.reserve(list.size());
  for (const Member& m : list) types.push_back(m.type);
  return types;
}

// Returns the first member of the type, or null; when a type repeats, the earliest one answers.
const Member* memberOf(const std::vector<Member>& list, int type) {
  for (const Member& m : list) {
    if (m.type == type) return &m;
  }
  return nullptr;
}

// The bytes of the text, with a trailing nul when the member carries one.
Bytes text(const std::string& s, bool nul = false) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}

// Four bytes, most significant first, the order the block uses for 32-bit numbers.
Bytes u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Capture {
  Bytes data;
  int calls = 0;
  int result = 0;
  // Keeps only the last block delivered, counts the calls and returns the preset result, which
  // formatTransactionData passes back.
  static int receive(void* ctx, const std::uint8_t* data, int length) {
    auto* self = static_cast<Capture*>(ctx);
    ++self->calls;
    self->data.assign(data, data + length);
    return self->result;
  }
};

// A permissive directives object the tests control.
class TestDirectives final : public MailServer::Directives {
 public:
  bool keyInject = true;
  int interfaceRevision() const override { return 5; }
  // Grants every permit except key injection, which follows keyInject.
  bool getPermit(int id, bool* out) const override {
    *out = id != kPermitKeyInject || keyInject;
    return true;
  }
  bool getUserMessage(int, const char** out) const override {
    *out = nullptr;
    return false;
  }
  void setLanguage(std::uint32_t) override {}
};

class TransactionData : public ::testing::Test {
 protected:
  // A triple-DES key named k1 with 16 known bytes, so a test can find the key in the block and
  // check that it is absent from the log.
  TransactionData() {
    key.setType(EncryptKey::kTripleDes);
    key.setText("k1");
    const std::uint8_t bytes[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0xBA, 0xBE,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    key.setKey(16, bytes);
    in.serviceBookName = "Quorvel";
    in.routingInfo = "uid";
    in.key = &key;
    in.callback = &Capture::receive;
    in.callbackContext = &out;
    in.directives = &directives;
  }

  // Formats the block, checks the return code and returns the bytes the callback last received.
  Bytes run(int expectedResult = 0) {
    EXPECT_EQ(formatTransactionData(in), expectedResult);
    return out.data;
  }

  // The service records of the block, after the lead byte and the policy.
  std::vector<std::vector<Member>> records(const Bytes& block) {
    std::vector<std::vector<Member>> list;
    // Takes the members after the lead byte; type 0x02 members are service records, and others,
    // such as the 0x03 policy member, are skipped.
    for (const Member& m : members(block, 1, block.size())) {
      if (m.type == 0x02) list.push_back(recordMembers(m.value));
    }
    return list;
  }

  EncryptKey key;
  TestDirectives directives;
  Capture out;
  TransactionDataInput in;
};

TEST_F(TransactionData, NoServiceAndNoPolicyIsTheLeadByteAlone) {
  // With nothing enabled and no policy, the block is the lead byte alone, still delivered once.
  EXPECT_EQ(run(), Bytes{0x10});
  EXPECT_EQ(out.calls, 1);
}

TEST_F(TransactionData, PolicyBranch) {
  // A policy time alone adds a 0x03 member: 0x10, the time as four bytes, then 0x03, a two-byte
  // count of 1 and 0x20. Three policy bytes raise the count to 4 and follow the 0x20, even with a
  // time of 0.
  in.policyTime = 1;
  EXPECT_EQ(run(), (Bytes{0x10, 0x03, 0x09, 0x10, 0, 0, 0, 1, 0x03, 0x00, 0x01, 0x20}));

  const std::uint8_t policy[3] = {0xA, 0xB, 0xC};
  in.policyTime = 0;
  in.policyData = {policy, 3};
  EXPECT_EQ(run(), (Bytes{0x10, 0x03, 0x0C, 0x10, 0, 0, 0, 0, 0x03, 0x00, 0x04, 0x20, 0xA, 0xB, 0xC}));
}

TEST_F(TransactionData, AlpRecordGoldenBytes) {
  const std::uint8_t alpIds[2] = {0, 1};
  in.alpEnabled = true;
  in.alpEncodings = {alpIds, 2};
  const Bytes routers = {0x40, 0x40, 0x06, 0x15, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00};
  // The ALP record holds the book name with nul, the routing info, the service name and two 32-bit
  // members of 2. Its body carries the encoding list 0x60 (count 2, ids 0 and 1) inside
  // 0x10..0x00, and its router list is empty, with both inner lists at count 0.
  const Bytes record = cat({{0x10},
                            {0x01, 0x08},
                            text("Quorvel", true),
                            {0x06, 0x03},
                            text("uid"),
                            {0x08, 0x03},
                            text("ALP"),
                            {0x0a, 0x04},
                            u32(2),
                            {0x0b, 0x04},
                            u32(2),
                            {0x09, 0x06, 0x10, 0x60, 0x02, 0x00, 0x01, 0x00},
                            {0xa2, static_cast<std::uint8_t>(routers.size())},
                            routers,
                            {0x00}});
  EXPECT_EQ(run(), cat({{0x10, 0x02, static_cast<std::uint8_t>(record.size())}, record}));
}

TEST_F(TransactionData, ServicesInOrderWithKeyOnlyInMailSyncAndCalendar) {
  const std::uint8_t calendar[2] = {0xC1, 0xC2};
  const std::uint8_t ack[1] = {0xAC};
  // With all five services enabled, the records come out in the order CMIME, SYNC, CICAL, ALP,
  // IPPP.
  in.cmimeEnabled = in.syncEnabled = in.cicalEnabled = in.alpEnabled = in.ipppEnabled = true;
  in.cicalBody = {calendar, 2};
  in.extraData = {ack, 1};
  in.emailAddress = "u@example.com";
  in.routingTable = "(0x31:\"a\",10.0.0.1:3101:0/s)";
  in.serverText = "etp.example";
  in.dataSourceId = "ds";
  in.sqlId = 42;
  in.encodingFlags = 7;
  in.transcoderValue = 0x01020304;
  const auto list = records(run());
  ASSERT_EQ(list.size(), 5u);

  const char* names[] = {"CMIME", "SYNC", "CICAL", "ALP", "IPPP"};
  // Only the first three records carry the key members 0x14 and 0x0f.
  const std::vector<int> withKey = {0x01, 0x81, 0x06, 0x08, 0x28, 0x03, 0x14,
                                    0x0a, 0x0b, 0x0f, 0x09, 0xa2, 0xa1, 0xa3};
  const std::vector<int> withoutKey = {0x01, 0x81, 0x06, 0x08, 0x28, 0x03,
                                       0x0a, 0x0b, 0x09, 0xa2, 0xa1, 0xa3};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(memberOf(list[i], 0x08)->value, text(names[i]));
    EXPECT_EQ(typesOf(list[i]), i < 3 ? withKey : withoutKey) << names[i];
  }
  // The key member holds the type byte, the name with its nul and the 16 key bytes.
  EXPECT_EQ(memberOf(list[0], 0x14)->value, cat({{EncryptKey::kTripleDes},
                                                 text("k1", true),
                                                 {0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0xBA, 0xBE, 0x01, 0x23,
                                                  0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}));
  // CICAL's body is cicalBody verbatim; IPPP's ends with transcoderValue as four big-endian bytes.
  EXPECT_EQ(memberOf(list[2], 0x09)->value, (Bytes{0xC1, 0xC2}));
  EXPECT_EQ(memberOf(list[1], 0x09)->value, (Bytes{0x01, 0x01, 0x01, 0x60, 0x00, 0x00}));
  EXPECT_EQ(memberOf(list[4], 0x09)->value, (Bytes{0x00, 0x04, 0x07, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(memberOf(list[0], 0x81)->value, text("Quorvel")) << "Windows-1252 text, type kept";
  EXPECT_EQ(memberOf(list[0], 0xa3)->value, u32(42));
  EXPECT_EQ(memberOf(list[0], 0xa1)->value, text("ds"));
}

TEST_F(TransactionData, KeyStaysOutWithoutThePermit) {
  // With the key-inject permit refused, the mail record leaves out the key member.
  directives.keyInject = false;
  in.cmimeEnabled = true;
  const auto list = records(run());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(memberOf(list[0], 0x14), nullptr);
}

TEST_F(TransactionData, ServiceBookNameForms) {
  // For a byte outside ASCII, the 0x01 member gets an ASCII form with '?' and a nul. Flags 1 adds
  // no 0x81 member; flags 3 adds one with the Windows-1252 bytes.
  in.serviceBookName = "Caf\xE9";
  in.alpEnabled = true;
  in.encodingFlags = 1;
  auto list = records(run());
  EXPECT_EQ(memberOf(list[0], 0x01)->value, text("Caf?", true)) << "the ASCII form";
  EXPECT_EQ(memberOf(list[0], 0x81), nullptr) << "flags 1: no second form";

  in.encodingFlags = 3;
  list = records(run());
  EXPECT_EQ(memberOf(list[0], 0x81)->value, text("Caf\xE9")) << "Windows-1252 holds it exactly";
}

// The texts the records carry unmarked, which the handheld reads as
// Windows-1252, go in that form from a desktop whose ANSI code page is UTF-8:
// the same bytes as from one in Windows-1252, '?' for what that lacks.
TEST_F(TransactionData, UnmarkedTextsGoInThePlainForm) {
  struct Texts {
    win::UINT codePage;
    const char* book;
    const char* routing;
    const char* table;
    const char* server;
    const char* address;
    const char* source;
    std::string router;
  };
  // Each run gives the same characters, first as Windows-1252 bytes, then as UTF-8 under a UTF-8
  // code page. A character that Windows-1252 lacks is already '?' in the first run, so both runs
  // must send identical members.
  const Texts runs[] = {
      {win::CP_WINDOWS_1252, "Caf\xE9", "r\xFC", "(0x31:\"n\xE4\",10.0.0.1:3101:0/s\xF6)", "\x80 s\xE9rver",
       "?z\xF6@x", "d\xDF", "r\xE9lay"},
      {win::CP_UTF8, "Caf\xC3\xA9", "r\xC3\xBC", "(0x31:\"n\xC3\xA4\",10.0.0.1:3101:0/s\xC3\xB6)",
       "\xE2\x82\xAC s\xC3\xA9rver", "\xD0\x96z\xC3\xB6@x", "d\xC3\x9F", "r\xC3\xA9lay"},
  };
  std::vector<std::vector<Member>> sent;
  for (const Texts& t : runs) {
    const win::testing::AnsiCodePagePin pin(t.codePage);
    RouterServer router{t.router, 3101};
    in.serviceBookName = t.book;
    in.routingInfo = t.routing;
    in.routingTable = t.table;
    in.serverText = t.server;
    in.emailAddress = t.address;
    in.dataSourceId = t.source;
    in.routerServers = &router;
    in.routerServerCount = 1;
    in.cmimeEnabled = in.ipppEnabled = true;
    const auto list = records(run());
    ASSERT_EQ(list.size(), 2u);
    sent.push_back(list[0]);
    // The CMIME and IPPP members are joined into one list, so memberOf finds each type in the
    // first record that carries it.
    sent.back().insert(sent.back().end(), list[1].begin(), list[1].end());
  }
  for (const int type : {0x01, 0x06, 0x28, 0x03, 0x09, 0xa1, 0xa2}) {
    ASSERT_NE(memberOf(sent[0], type), nullptr) << type;
    ASSERT_NE(memberOf(sent[1], type), nullptr) << type;
    EXPECT_EQ(memberOf(sent[1], type)->value, memberOf(sent[0], type)->value) << type;
  }
  EXPECT_EQ(memberOf(sent[1], 0x01)->value, text("Caf?", true));
  EXPECT_EQ(memberOf(sent[1], 0x06)->value, text("r\xFC"));
  EXPECT_EQ(memberOf(sent[1], 0x03)->value, text("\x80 s\xE9rver"));
  EXPECT_EQ(memberOf(sent[1], 0xa1)->value, text("d\xDF"));
  const Bytes mail = memberOf(sent[1], 0x09)->value;
  // The mail body begins with 0x10, then member 0x10 of length 5, which holds the address.
  EXPECT_EQ(Bytes(mail.begin(), mail.begin() + 8), cat({{0x10, 0x10, 0x05}, text("?z\xF6@x")}));
}

TEST_F(TransactionData, MailBody) {
  in.cmimeEnabled = true;
  const std::uint8_t ids[2] = {0, 1};
  in.cmimeEncodings = {ids, 2};
  // Without an address and folder management there is no body at all.
  EXPECT_EQ(memberOf(records(run())[0], 0x09), nullptr);

  in.emailAddress = "a@b";
  in.folderManagement = 3;
  // With folder management 3, a 0x50 member follows the address, and the list 0x60 holds ids 0 and
  // 1. Without the present flag, no members from 0x94 up appear.
  const Bytes defaults = cat({{0x10, 0x10, 0x03},
                              text("a@b"),
                              {0x50, 0x04, 0x01, 0x01, 0x03, 0x00},
                              {0x60, 0x02, 0x00, 0x01},
                              {0x90, 0x04},
                              u32(32000),
                              {0x91, 0x04},
                              u32(32000),
                              {0x92, 0x04},
                              u32(32000),
                              {0x93, 0x04},
                              u32(0),
                              {0x00}});
  EXPECT_EQ(memberOf(records(run())[0], 0x09)->value, defaults) << "limits -1 travel as 32000 and 0";

  in.folderManagement = 0;
  // Limits 1, 2 and 3 go to 0x90 to 0x92 unchanged, and the -1 in slot 3 becomes 0 in 0x93. Slot 5
  // (6) goes to 0x94, before slot 4 (5) in 0x95, and -7 travels as 0xFFFFFFF9 in 0x96. Folder
  // management 0 drops the 0x50 member.
  in.limits.limits = {1, 2, 3, -1, 5, 6, -7};
  in.limits.attachmentLimitsPresent = true;
  const Bytes given = cat({{0x10, 0x10, 0x03},
                           text("a@b"),
                           {0x60, 0x02, 0x00, 0x01},
                           {0x90, 0x04},
                           u32(1),
                           {0x91, 0x04},
                           u32(2),
                           {0x92, 0x04},
                           u32(3),
                           {0x93, 0x04},
                           u32(0),
                           {0x94, 0x04},
                           u32(6),
                           {0x95, 0x04},
                           u32(5),
                           {0x96, 0x04},
                           u32(0xFFFFFFF9u),
                           {0x00}});
  EXPECT_EQ(memberOf(records(run())[0], 0x09)->value, given)
      << "attachment limits: total, per file, mth as given";
}

TEST_F(TransactionData, RouterListCarriesAtMost255Servers) {
  // 300 servers, each named r with a port equal to its index.
  std::vector<RouterServer> servers(300);
  for (std::size_t i = 0; i < servers.size(); ++i) {
    servers[i].address = "r";
    servers[i].port = static_cast<std::uint32_t>(i);
  }
  in.routerServers = servers.data();
  in.routerServerCount = static_cast<std::uint32_t>(servers.size());
  in.ipppEnabled = true;
  const Bytes list = memberOf(records(run())[0], 0xa2)->value;
  ASSERT_EQ(list.front(), 0x40);
  ASSERT_EQ(list.back(), 0x00);
  const auto inner = members(list, 1, list.size() - 1);
  ASSERT_EQ(inner.size(), 1u);
  const auto lists = members(inner[0].value, 0, inner[0].value.size());
  ASSERT_EQ(typesOf(lists), (std::vector<int>{0x15, 0x14}));
  // Each name is r plus a nul, two bytes after one count byte: 1 + 510 = 511, so this length needs
  // two base-128 bytes. Ports take four bytes each, and the last port sent is 254.
  EXPECT_EQ(lists[0].value.size(), 1u + 255 * 2);
  EXPECT_EQ(lists[0].value[0], 255);
  EXPECT_EQ(lists[1].value.size(), 1u + 255 * 4);
  EXPECT_EQ(Bytes(lists[1].value.end() - 4, lists[1].value.end()), u32(254));
}

// 128 ids, one more than a service's encoding list may hold.
constexpr std::uint8_t kManyIds[128] = {};

TEST_F(TransactionData, BadInputsNeverReachTheCallback) {
  const std::uint8_t some[1] = {1};
  EncryptKey unnamed;
  const struct {
    const char* what;
    void (*spoil)(TransactionDataInput&, EncryptKey&);
  } cases[] = {
      {"policy null with count",
       [](TransactionDataInput& i, EncryptKey&) {
         i.policyData = {nullptr, 1};
       }},
      {"negative policy count", [](TransactionDataInput& i, EncryptKey&) { i.policyData.count = -1; }},
      {"no service book name", [](TransactionDataInput& i, EncryptKey&) { i.serviceBookName = ""; }},
      {"null routing info", [](TransactionDataInput& i, EncryptKey&) { i.routingInfo = nullptr; }},
      {"no key", [](TransactionDataInput& i, EncryptKey&) { i.key = nullptr; }},
      {"unnamed key", [](TransactionDataInput& i, EncryptKey& k) { i.key = &k; }},
      {"extra data null",
       [](TransactionDataInput& i, EncryptKey&) {
         i.extraData = {nullptr, 2};
       }},
      {"calendar body negative", [](TransactionDataInput& i, EncryptKey&) { i.cicalBody.count = -3; }},
      {"no callback", [](TransactionDataInput& i, EncryptKey&) { i.callback = nullptr; }},
      {"too many ids",
       [](TransactionDataInput& i, EncryptKey&) {
         i.syncEncodings = {kManyIds, 128};
       }},
      {"routers missing", [](TransactionDataInput& i, EncryptKey&) { i.routerServerCount = 1; }},
  };
  // Each case spoils one field of an input that is valid with a one-id sync list, and every case
  // must return kTransactionBadInput.
  for (const auto& c : cases) {
    TransactionDataInput spoilt = in;
    spoilt.syncEncodings = {some, 1};
    c.spoil(spoilt, unnamed);
    EXPECT_EQ(formatTransactionData(spoilt), kTransactionBadInput) << c.what;
  }
  // The call counter shows that no case delivered any block.
  EXPECT_EQ(out.calls, 0);
}

TEST_F(TransactionData, FromTheServersTextsToTheDesktopData) {
  ServerSettings settings;
  ASSERT_TRUE(settings.parseServerXml(
      "<r><capabilities service=\"CMIME\"><encodings value=\"0001\"/>"
      "<max-server-upload-chunk value=\"4096\"/></capabilities>"
      "<capabilities service=\"ALP\"><encodings value=\"01\"/></capabilities>"
      "<capabilities service=\"IPPP\"><qvrelaytranscapable value=\"3\"/></capabilities></r>",
      "<s><server address=\"relay\" port=\"3101\"/></s>"));
  // ServerSettingsInputs carries the parsed settings into the input; SYNC was never named, so the
  // server does not support sync.
  const ServerSettingsInputs fromServer(settings);
  EXPECT_FALSE(fromServer.serverSupportsSync());
  fromServer.applyTo(in);
  in.cmimeEnabled = in.alpEnabled = in.ipppEnabled = true;
  in.emailAddress = "a@b";
  const auto list = records(run());
  ASSERT_EQ(list.size(), 3u);
  const Bytes mail = memberOf(list[0], 0x09)->value;
  // Bytes 0 to 5 are 0x10 0x10 0x03 and a@b, bytes 6 to 9 are the encoding list, and bytes 16 to
  // 21 are member 0x91 with the parsed upload chunk of 4096.
  EXPECT_EQ(Bytes(mail.begin() + 6, mail.begin() + 10), (Bytes{0x60, 0x02, 0x00, 0x01}));
  EXPECT_EQ(Bytes(mail.begin() + 16, mail.begin() + 22), cat({{0x91, 0x04}, u32(4096)}));
  // ALP's body carries its one id, and IPPP's ends with the transcoder value 3.
  EXPECT_EQ(memberOf(list[1], 0x09)->value, (Bytes{0x10, 0x60, 0x01, 0x01, 0x00}));
  EXPECT_EQ(memberOf(list[2], 0x09)->value, cat({{0x00, 0x04, 0x07}, u32(3)}));
  const Bytes routers = memberOf(list[2], 0xa2)->value;
  // After 0x40, 0x40 and a length byte come the names list (count 1, relay with nul) and the ports
  // list (count 1, 3101).
  EXPECT_EQ(Bytes(routers.begin() + 3, routers.begin() + 12), cat({{0x15, 0x07, 0x01}, text("relay", true)}));
  EXPECT_EQ(Bytes(routers.begin() + 12, routers.begin() + 19), cat({{0x14, 0x05, 0x01}, u32(3101)}));
}

TEST_F(TransactionData, TheLongestEncodingListTheSettingsHoldIsSentWhole) {
  // 127 ids, as many as the settings keep for a service (one more is refused above).
  std::string ids;
  // 127 pairs of 01, 254 characters in all, give 127 ids of 1, expected as 0x60, then the count
  // 127, then the ids.
  Bytes expected = {0x60, 127};
  for (int id = 0; id < 127; ++id) {
    ids += "01";
    expected.push_back(1);
  }
  ServerSettings settings;
  const std::string capabilities =
      "<r><capabilities service=\"CMIME\"><encodings value=\"" + ids + "\"/></capabilities></r>";
  ASSERT_TRUE(
      settings.parseServerXml(capabilities.c_str(), "<s><server address=\"relay\" port=\"3101\"/></s>"));
  const ServerSettingsInputs fromServer(settings);
  fromServer.applyTo(in);
  ASSERT_EQ(in.cmimeEncodings.count, 127);
  in.cmimeEnabled = true;
  in.emailAddress = "a@b";
  const auto list = records(run());
  ASSERT_EQ(list.size(), 1u);
  const Bytes mail = memberOf(list[0], 0x09)->value;
  const auto at = std::search(mail.begin(), mail.end(), expected.begin(), expected.end());
  EXPECT_NE(at, mail.end()) << "the mail record carries every id";
}

TEST_F(TransactionData, ReturnsTheCallbacksResult) {
  out.result = 17;
  // run checks that the callback's 17 is what formatTransactionData returns.
  run(17);
}

TEST_F(TransactionData, TheLogNeverShowsTheKey) {
  testing::LogCapture log;
  in.cmimeEnabled = in.syncEnabled = in.alpEnabled = true;
  in.emailAddress = "a@b";
  const Bytes block = run();
  // LM_0505 carries the block at level 4. The key member shows as 14 14 01 6b 31 00: the type,
  // then length 20 (key type byte, k1 with nul and 16 key bytes), then the key type byte and the
  // name, then the marker in place of the key bytes.
  const testing::LogLine* end = log.find("LM_0505");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->level, 4);
  EXPECT_EQ(log.all().find("deadbeefcafebabe"), std::string::npos);
  EXPECT_EQ(log.all().find("0123456789abcdef"), std::string::npos);
  EXPECT_NE(end->text.find("1414016b3100<key: 16 bytes>"), std::string::npos) << end->text;
  ASSERT_NE(log.find("LM_0501"), nullptr);
  ASSERT_NE(log.find("LM_0525"), nullptr);
  ASSERT_NE(log.find("LM_0503"), nullptr);
  EXPECT_EQ(log.find("LM_0502"), nullptr);

  // Apart from the key the log form is the block in hex.
  std::string hex;
  bytesToHex(hex, block.data(), static_cast<int>(block.size()));
  std::string expected = hex;
  // Each 32-digit run of the key's hex, one per record that carries the key, becomes the marker;
  // the rest must match bytesToHex exactly.
  for (std::size_t at; (at = expected.find("deadbeefcafebabe0123456789abcdef")) != std::string::npos;) {
    expected.replace(at, 32, "<key: 16 bytes>");
  }
  EXPECT_EQ(desktopDataForLog(block.data(), static_cast<int>(block.size())), expected);
}

TEST(DesktopDataLog, BytesThatDoNotWalkShowOnlyTheirSize) {
  // Empty input, a wrong lead byte, a record length that runs past the end, and a record whose
  // inside is a lone 0x14 with no length: each logs only its size.
  const Bytes cases[] = {{}, {0x11}, {0x10, 0x02, 0x05, 0x10}, {0x10, 0x02, 0x03, 0x10, 0x14, 0x00}};
  for (const Bytes& bytes : cases) {
    EXPECT_EQ(desktopDataForLog(bytes.data(), static_cast<int>(bytes.size())),
              "<" + std::to_string(bytes.size()) + " bytes>");
  }
  // A lead byte and one well-formed member parse cleanly, so the bytes show as hex.
  const Bytes fine = {0x10, 0x03, 0x01, 0xAB};
  EXPECT_EQ(desktopDataForLog(fine.data(), 4), "100301ab");
}

}  // namespace
}  // namespace kvn
