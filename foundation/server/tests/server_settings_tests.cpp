/*
 * Tests ServerSettings, which reads two XML texts. The first holds capabilities elements per
 * service (encodings, mail limits, calendar caps, crypto algorithms), and the second holds
 * algorithm preferences and router servers. Each test builds an object, calls parseServerXml and
 * reads its public fields or lookups, while LogCapture checks which log codes each step writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvn/server_settings.h"
#include "log_capture.h"
#include "win/testing/ansi_code_page.h"

namespace kvn {
namespace {

using testing::LogCapture;

// Returns the encoding bytes stored for a service and, if asked, whether a record existed. The
// length starts at 99, so the result shows whether the lookup really set it.
std::vector<std::uint8_t> encodingsOf(const ServerSettings& settings, std::uint32_t service,
                                      bool* found = nullptr) {
  std::uint8_t out[ServiceEncoding::kMaxBytes];
  std::uint32_t length = 99;
  const bool ok = settings.getServiceEncodings(out, &length, service);
  if (found != nullptr) *found = ok;
  return std::vector<std::uint8_t>(out, out + length);
}

std::string cmime(const std::string& children) {
  return "<root><capabilities service=\"CMIME\">" + children + "</capabilities></root>";
}

// Before any parse every count is zero. A lookup that finds nothing returns false and still zeroes
// its output, both the length and the bytes, so the 0xAA and the 7 put there first never survive.
TEST(ServerSettingsModel, StartsEmptyAndLookupsZeroTheirOutput) {
  ServerSettings settings;
  EXPECT_EQ(settings._cryptoAlgorithmCount, 0u);
  EXPECT_EQ(settings._serviceEncodingCount, 0u);
  EXPECT_EQ(settings._routerServerCount, 0u);
  EXPECT_FALSE(settings.isSyncSentItemsCapable());
  EXPECT_EQ(settings._transcoderValue, 0);
  EXPECT_EQ(settings._sbappdataCaps, 0);

  std::uint8_t out[ServiceEncoding::kMaxBytes];
  std::fill(std::begin(out), std::end(out), 0xAA);
  std::uint32_t length = 7;
  EXPECT_FALSE(settings.getServiceEncodings(out, &length, kServiceCMIME));
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](std::uint8_t b) { return b == 0; }));

  // The limits lookup succeeds even on empty settings: all seven limits become -1 and the present
  // flag turns false, overwriting the 5s and the true set here.
  CMIMELimits limits;
  limits.limits.fill(5);
  limits.attachmentLimitsPresent = true;
  ASSERT_TRUE(settings.getCMIMELimits(&limits));
  for (std::int32_t limit : limits.limits) EXPECT_EQ(limit, -1);
  EXPECT_FALSE(limits.attachmentLimitsPresent);
}

// instance returns one shared object. getServerSettings hands it out with 0, or answers -1 when
// given no place to store it.
TEST(ServerSettingsModel, InstanceIsOneObject) {
  EXPECT_EQ(ServerSettings::instance(), ServerSettings::instance());
  ServerSettings* out = nullptr;
  EXPECT_EQ(getServerSettings(&out), 0);
  EXPECT_EQ(out, ServerSettings::instance());
  EXPECT_EQ(getServerSettings(nullptr), -1);
}

// One CMIME element gives one encoding record and sets sync-sent-items. LM_5020 carries the
// service name and the raw value, and LM_5041 appears because no attachment limits were given.
TEST(ServerSettingsReader, MailCapabilitiesWithEncodingsAndSyncSentItems) {
  LogCapture log;
  ServerSettings settings;
  ASSERT_TRUE(settings.parseServerXml(
      cmime("<encodings value=\"0001\"/><sync-sent-items capable=\"true\"/>").c_str(), ""));
  ASSERT_EQ(settings._serviceEncodingCount, 1u);
  EXPECT_EQ(settings._serviceEncodings[0].serviceId, kServiceCMIME);
  EXPECT_EQ(encodingsOf(settings, kServiceCMIME), (std::vector<std::uint8_t>{0, 1}));
  EXPECT_TRUE(settings.isSyncSentItemsCapable());
  ASSERT_NE(log.find("LM_5020"), nullptr);
  EXPECT_EQ(log.find("LM_5020")->text, "LM_5020\tAdding encoding for service CMIME, value=0001");
  EXPECT_EQ(log.count("LM_5041"), 1);  // no attachment limits given
  EXPECT_NE(log.find("LM_5021"), nullptr);
}

// Values are read two characters at a time, with a lone last character on its own: "123" gives 12
// and 3, and "0A" gives 0. 254 characters make 127 bytes; 255 or more leave the record present but
// empty.
TEST(ServerSettingsReader, EncodingValueForms) {
  const struct {
    std::string value;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"0001", {0, 1}},
      {"123", {12, 3}},
      {"0A", {0}},
      {"", {}},
      {std::string(254, '1'), std::vector<std::uint8_t>(127, 11)},
      {std::string(255, '1'), {}},  // too long: a record without bytes
      {std::string(4000, '1'), {}},
  };
  for (const auto& c : cases) {
    ServerSettings settings;
    ASSERT_TRUE(settings.parseServerXml(cmime("<encodings value=\"" + c.value + "\"/>").c_str(), ""));
    bool found = false;
    EXPECT_EQ(encodingsOf(settings, kServiceCMIME, &found), c.bytes) << c.value.substr(0, 10);
    EXPECT_TRUE(found) << "a record exists even without bytes";
  }
}

// Within one service only the first encodings element counts, so CICAL keeps 01 and not 02. A
// service never named has no record at all.
TEST(ServerSettingsReader, FirstRecordOfAServiceWinsAndEachServiceHasItsId) {
  ServerSettings settings;
  const char* caps =
      "<r><capabilities service=\"CICAL\"><encodings value=\"01\"/><encodings value=\"02\"/></capabilities>"
      "<capabilities service=\"ALP\"><encodings value=\"03\"/></capabilities>"
      "<capabilities service=\"SYNC\"><encodings value=\"04\"/></capabilities></r>";
  ASSERT_TRUE(settings.parseServerXml(caps, nullptr));
  EXPECT_EQ(encodingsOf(settings, kServiceCICAL), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(encodingsOf(settings, kServiceALP), (std::vector<std::uint8_t>{3}));
  EXPECT_EQ(encodingsOf(settings, kServiceSYNC), (std::vector<std::uint8_t>{4}));
  bool found = true;
  encodingsOf(settings, kServiceCMIME, &found);
  EXPECT_FALSE(found);
}

TEST(ServerSettingsReader, SyncSentItemsNeedsExactlyTrue) {
  for (const char* value : {"TRUE", "True", "1", ""}) {
    ServerSettings settings;
    ASSERT_TRUE(settings.parseServerXml(
        cmime(std::string("<sync-sent-items capable=\"") + value + "\"/>").c_str(), ""));
    EXPECT_FALSE(settings.isSyncSentItemsCapable()) << value;
  }
}

TEST(ServerSettingsReader, AttachmentLimitsArePresentOnlyWhenAllThreeAreGiven) {
  // In order these are upload payload, upload chunk, download payload, download chunk, mfh attach
  // and mfh total. " 200x" reads as 200 and "abc" as 0: leading blanks are skipped and trailing
  // junk is ignored.
  const std::string limits =
      "<max-server-upload-payload-limit value=\"100\"/><max-server-upload-chunk value=\" 200x\"/>"
      "<max-server-download-payload-limit value=\"300\"/><max-server-download-chunk value=\"abc\"/>"
      "<max-server-mfh-attach-limit value=\"5\"/><max-server-mfh-attach-total-limit value=\"6\"/>";
  {
    LogCapture log;
    ServerSettings settings;
    ASSERT_TRUE(
        settings.parseServerXml(cmime(limits + "<max-server-mth-attach-limit value=\"7\"/>").c_str(), ""));
    CMIMELimits out;
    settings.getCMIMELimits(&out);
    // The seven limits come out in that order, with mth last. With every attachment limit given,
    // the present flag is set and LM_5042 is written at level 5 instead of LM_5041.
    EXPECT_EQ(out.limits, (std::array<std::int32_t, 7>{100, 200, 300, 0, 5, 6, 7}));
    EXPECT_TRUE(out.attachmentLimitsPresent);
    EXPECT_EQ(log.count("LM_5041"), 0);
    ASSERT_NE(log.find("LM_5042"), nullptr);
    EXPECT_EQ(log.find("LM_5042")->level, 5);
  }
  {
    // The same limits, but with mth set to -1.
    LogCapture log;
    ServerSettings settings;
    ASSERT_TRUE(
        settings.parseServerXml(cmime(limits + "<max-server-mth-attach-limit value=\"-1\"/>").c_str(), ""));
    EXPECT_FALSE(settings._attachmentLimitsPresent) << "minus one counts as missing";
    EXPECT_EQ(log.count("LM_5041"), 1);
  }
}

TEST(ServerSettingsReader, CalendarCapsAreHexLowSixteenBitsAndTranscoderIsDecimal) {
  const struct {
    const char* value;
    std::uint16_t caps;
  } cases[] = {{"400", 0x400}, {"0x400", 0x400}, {"12345", 0x2345}, {"zz", 0}, {"-1", 0xFFFF}};
  // sbappdata-caps is read as hex, with or without 0x, and only its low 16 bits are kept: 12345
  // gives 0x2345, -1 gives 0xFFFF and zz gives 0. qvrelaytranscapable is decimal and keeps its
  // sign.
  for (const auto& c : cases) {
    ServerSettings settings;
    const std::string caps =
        std::string("<r><capabilities service=\"CICAL\"><sbappdata-caps value=\"") + c.value +
        "\"/></capabilities><capabilities service=\"IPPP\"><qvrelaytranscapable value=\"-7\"/>"
        "</capabilities></r>";
    ASSERT_TRUE(settings.parseServerXml(caps.c_str(), ""));
    EXPECT_EQ(settings._sbappdataCaps, c.caps) << c.value;
    EXPECT_EQ(settings._transcoderValue, -7);
  }
}

TEST(ServerSettingsReader, AlgorithmsAndTheirPreferences) {
  LogCapture log;
  ServerSettings settings;
  std::string caps = "<r><capabilities service=\"Dispatcher\">";
  for (int i = 1; i <= 6; ++i) {
    caps += "<crypto-alg name=\"alg" + std::to_string(i) + "\" id=\"" + std::to_string(i) +
            "\" keylength=\"" + std::to_string(i * 8) + "\"/>";
  }
  caps += "</capabilities></r>";
  const std::string longValue(64, '9');
  // The preferences: id 2 gets 10. One without an id and a 64-digit value change nothing. Id 4
  // gets -1, which equals the unset default, and id 77 matches no algorithm.
  const std::string prefs =
      "<s><algorithm id=\"2\" preference=\"10\"/><algorithm preference=\"5\"/>"
      "<algorithm id=\"3\" preference=\"" +
      longValue +
      "\"/>"
      "<algorithm id=\"4\" preference=\"-1\"/><algorithm id=\"77\" preference=\"1\"/></s>";
  ASSERT_TRUE(settings.parseServerXml(caps.c_str(), prefs.c_str()));
  ASSERT_EQ(settings._cryptoAlgorithmCount, 5u) << "a sixth algorithm is ignored";
  EXPECT_EQ(settings._cryptoAlgorithms[1].name, "alg2");
  EXPECT_EQ(settings._cryptoAlgorithms[1].keyLength, 16u);
  EXPECT_EQ(settings._cryptoAlgorithms[1].preference, 10);
  EXPECT_EQ(settings._cryptoAlgorithms[0].preference, -1) << "a preference without an id changes nothing";
  EXPECT_EQ(settings._cryptoAlgorithms[2].preference, -1) << "an overlong value is skipped";
  EXPECT_EQ(settings._cryptoAlgorithms[3].preference, -1);
  // LM_5022 is written once per kept algorithm. LM_5023 is written once per preference whose id
  // matches an algorithm, including the id 3 whose value was skipped.
  EXPECT_EQ(log.count("LM_5022"), 5);
  EXPECT_EQ(log.count("LM_5023"), 3);  // ids 2, 3 and 4; id 77 matches nothing
}

TEST(ServerSettingsReader, RouterServers) {
  LogCapture log;
  ServerSettings settings;
  // The second server has no port and an address byte above 127; 25 more follow, but only 20
  // servers are kept, and a missing port reads as 65535.
  std::string servers = "<s><server address=\"relay.example\" port=\"3101\"/><server address=\"caf\xE9\"/>";
  for (int i = 0; i < 25; ++i) servers += "<server address=\"r" + std::to_string(i) + "\" port=\"1\"/>";
  servers += "</s>";
  ASSERT_TRUE(settings.parseServerXml("", servers.c_str()));
  ASSERT_EQ(settings._routerServerCount, 20u);
  EXPECT_EQ(settings._routerServers[0].address, "relay.example");
  EXPECT_EQ(settings._routerServers[0].port, 3101u);
  EXPECT_EQ(settings._routerServers[1].address, "caf\xE9") << "ANSI text comes back as it went in";
  EXPECT_EQ(settings._routerServers[1].port, 65535u);
  // LM_5024 is written once per kept server, and its line carries the non-ASCII address byte
  // unchanged.
  EXPECT_EQ(log.count("LM_5024"), 20);
  EXPECT_NE(log.all().find("LM_5024\tQVG Server loaded address=caf\xE9 port=65535"), std::string::npos);
}

// Three encodings are skipped: one in a capabilities element without a service, one in a service
// that differs only in case, and one nested inside a group. A capabilities element at any depth
// counts, so the ALP one under deep/deeper gives 03.
TEST(ServerSettingsReader, WhichCapabilitiesElementsAndChildrenCount) {
  ServerSettings settings;
  const char* caps =
      "<r><capabilities><encodings value=\"01\"/></capabilities>"
      "<capabilities service=\"cmime\"><encodings value=\"02\"/></capabilities>"
      "<deep><deeper><capabilities service=\"ALP\"><encodings value=\"03\"/>"
      "<group><encodings value=\"04\"/></group></capabilities></deeper></deep></r>";
  ASSERT_TRUE(settings.parseServerXml(caps, ""));
  ASSERT_EQ(settings._serviceEncodingCount, 1u)
      << "no service, a wrong-case service and nested encodings read nothing";
  EXPECT_EQ(encodingsOf(settings, kServiceALP), (std::vector<std::uint8_t>{3}));

  // The root element itself counts too.
  ASSERT_TRUE(
      settings.parseServerXml("<capabilities service=\"SYNC\"><encodings value=\"01\"/></capabilities>", ""));
  EXPECT_EQ(encodingsOf(settings, kServiceSYNC), (std::vector<std::uint8_t>{1}));
}

TEST(ServerSettingsReader, EmptyOrMalformedCapabilitiesStillReadTheSettings) {
  // Each capabilities text is empty, blank, unclosed or not XML. The parse still returns true and
  // reads the router server from the second text, while even the unclosed element contributes no
  // encodings. LM_5039 is written once only when the text holds a non-blank character.
  for (const char* caps :
       {"", "   ", "<capabilities service=\"CMIME\"><encodings value=\"01\"/>", "not xml"}) {
    LogCapture log;
    ServerSettings settings;
    EXPECT_TRUE(settings.parseServerXml(caps, "<s><server address=\"a\" port=\"1\"/></s>")) << caps;
    EXPECT_EQ(settings._serviceEncodingCount, 0u) << "nothing of a half-read text counts: " << caps;
    EXPECT_EQ(settings._routerServerCount, 1u) << caps;
    const bool hasText = std::string(caps).find_first_not_of(' ') != std::string::npos;
    EXPECT_EQ(log.count("LM_5039"), hasText ? 1 : 0) << caps;
  }
}

// The DOCTYPE defines one internal and one external entity, and neither is expanded. The value
// stays the ten characters of the two references, which are read as five pairs that each give 0.
TEST(ServerSettingsReader, DocumentTypeDeclarationsAreNeverActedOn) {
  ServerSettings settings;
  const char* caps =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/passwd\"><!ENTITY big \"99\">]>"
      "<r><capabilities service=\"CMIME\"><encodings value=\"&big;&ext;\"/></capabilities></r>";
  ASSERT_TRUE(settings.parseServerXml(caps, ""));
  ASSERT_EQ(settings._serviceEncodingCount, 1u);
  // The references stay unexpanded text ("&big;&ext;"): nothing was loaded.
  EXPECT_EQ(encodingsOf(settings, kServiceCMIME), std::vector<std::uint8_t>(5, 0));
}

// The second parse resets the counts, clears the earlier encoding and router records and drops
// sync-sent-items, so only the one algorithm of the second text remains.
TEST(ServerSettingsReader, ASecondParseStartsAfresh) {
  ServerSettings settings;
  ASSERT_TRUE(settings.parseServerXml(
      "<r><capabilities service=\"Dispatcher\"><crypto-alg id=\"1\"/><crypto-alg id=\"2\"/></capabilities>"
      "<capabilities service=\"CMIME\"><encodings value=\"01\"/><sync-sent-items "
      "capable=\"true\"/></capabilities></r>",
      "<s><server address=\"a\"/></s>"));
  ASSERT_TRUE(settings.parseServerXml(
      "<r><capabilities service=\"Dispatcher\"><crypto-alg id=\"2\"/></capabilities></r>", ""));
  EXPECT_EQ(settings._cryptoAlgorithmCount, 1u);
  EXPECT_EQ(settings._cryptoAlgorithms[0].id, 2u);
  EXPECT_EQ(settings._serviceEncodingCount, 0u);
  EXPECT_EQ(settings._serviceEncodings[0].length, 0u) << "encoding records are cleared";
  EXPECT_EQ(settings._routerServerCount, 0u);
  EXPECT_TRUE(settings._routerServers[0].address.empty()) << "router records are cleared";
  EXPECT_FALSE(settings.isSyncSentItemsCapable());
}

// Ids are read as C unsigned conversion reads them. Leading blanks and a plus sign are accepted
// and trailing junk is ignored; -1 wraps to 4294967295, a value too large saturates to it, and no
// digits gives 0.
TEST(ServerSettingsReader, NumbersFollowTheCRules) {
  const struct {
    const char* id;
    std::uint32_t expected;
  } cases[] = {{"2", 2}, {"  2x", 2}, {"-1", 4294967295u}, {"99999999999", 4294967295u}, {"x", 0}, {"+7", 7}};
  for (const auto& c : cases) {
    ServerSettings settings;
    const std::string caps =
        std::string("<capabilities service=\"Dispatcher\"><crypto-alg id=\"") + c.id + "\"/></capabilities>";
    ASSERT_TRUE(settings.parseServerXml(caps.c_str(), ""));
    EXPECT_EQ(settings._cryptoAlgorithms[0].id, c.expected) << c.id;
  }
}

// Lines are cut where the logging library cuts them, 4095 bytes, and in a
// UTF-8 code page never inside a character.
TEST(ServerLog, Utf8CutKeepsWholeCharacters) {
  win::testing::AnsiCodePage utf8(win::CP_UTF8);
  LogCapture log;
  std::string accents;
  for (int i = 0; i < 2500; ++i) accents += "é";
  // The prefix is 36 bytes and each é is two, so the 4059 accent bytes left before byte 4095 end
  // on the first half of an é.
  const std::string prefix = "LM_5032\tXML Parser:: ServerSettings=";  // even: byte 4095 is inside an "é"
  // Longer than the bound, and one byte longer (4096 bytes).
  for (const std::size_t length : {accents.size(), 4096 - prefix.size()}) {
    // The first call logs 5000 bytes of accents, and the second logs 4060, which makes a 4096-byte
    // line.
    serverLog(4, "LM_5032\tXML Parser:: ServerSettings=%s", accents.substr(0, length).c_str());
  }
  ASSERT_EQ(log.lines().size(), 2u);
  // Both lines end at 4094 bytes: 36 bytes of prefix and 4058 of accents, that is 2029 whole é,
  // with the half character dropped.
  for (const auto& line : log.lines()) EXPECT_EQ(line.text, prefix + accents.substr(0, 4094 - prefix.size()));
}

}  // namespace
}  // namespace kvn
