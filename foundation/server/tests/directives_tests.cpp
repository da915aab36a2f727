/*
 * Tests DirectivesImpl, which reads a desktop-directives XML text into eight permits and a user
 * message, and the version and range parsing it uses to pick the desktop element for the running
 * program. The helpers parse with a default program version and read state through sentinel
 * starting values. Further tests cover the comparison of dotted, hex and word versions, range
 * notation, product version text, and reading the program version from a copy of this test binary
 * placed beside a server module file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kvn/directives.h"
#include "log_capture.h"
#include "win/testing/temp_folder.h"
#include "win/version.h"

namespace kvn {
namespace {

bool parseFor(DirectivesImpl& d, const std::string& xml, const std::string& version = "4.0.1.12") {
  return d.parseForVersion(xml.data(), xml.size(), version);
}

std::string message(const DirectivesImpl& d) {
  const char* text = nullptr;
  d.getUserMessage(0, &text);
  return text != nullptr ? text : "<none>";
}

// The value starts true, so a getter that writes nothing reads as permitted, which matches the
// defaults.
bool permit(const DirectivesImpl& d, int id) {
  bool value = true;
  d.getPermit(id, &value);
  return value;
}

// The defaults are all eight permits true and no message at index 0.
void expectDefaults(const DirectivesImpl& d) {
  for (int id = 1; id <= 8; ++id) EXPECT_TRUE(permit(d, id)) << id;
  EXPECT_EQ(message(d), "<none>");
}

TEST(Directives, NoTextMeansDefaults) {
  DirectivesImpl d;
  // A null text and a zero length both fail and leave the defaults in place. Interface revision 5
  // does not depend on any parse.
  EXPECT_FALSE(d.parseForVersion(nullptr, 0, "4.0"));
  expectDefaults(d);
  EXPECT_FALSE(d.parseForVersion("<x/>", 0, "4.0"));
  expectDefaults(d);
  EXPECT_EQ(d.interfaceRevision(), 5);
}

// Only a desktop-directives root is accepted, and only with no version or one that compares at or
// before 1.0. An unclosed root or plain text fails. A root without a desktop element parses but
// changes nothing.
TEST(Directives, RootAndFormatVersionDecide) {
  const struct {
    const char* xml;
    bool ok;
  } cases[] = {
      {"<desktop-directives version=\"1.0\"/>", true},
      {"<desktop-directives version=\"1\"/>", true},
      {"<desktop-directives version=\"0.9\"/>", true},
      {"<desktop-directives/>", true},
      {"<desktop-directives version=\"1.1\"/>", false},
      {"<desktop-directives version=\"2.0\"/>", false},
      {"<directives/>", false},
      {"<desktop-directives>", false},
      {"just text", false},
  };
  for (const auto& c : cases) {
    DirectivesImpl d;
    testing::LogCapture log;
    EXPECT_EQ(parseFor(d, c.xml), c.ok) << c.xml;
    expectDefaults(d);
  }
}

TEST(Directives, LengthMayCountTheTerminator) {
  // Texts read from the mail system often come with their NUL counted.
  const char xml[] =
      "<desktop-directives><desktop><permit-run value=\"false\"/></desktop></desktop-directives>";
  DirectivesImpl d;
  // sizeof xml counts the NUL, which the parser must tolerate.
  ASSERT_TRUE(d.parseForVersion(xml, sizeof xml, "4.0"));
  EXPECT_FALSE(permit(d, kPermitRun));
}

TEST(Directives, FailedParseRestoresDefaults) {
  DirectivesImpl d;
  ASSERT_TRUE(parseFor(d,
                       "<desktop-directives><desktop><permit-run value=\"false\"/>"
                       "<user-message>hi</user-message></desktop></desktop-directives>"));
  EXPECT_FALSE(permit(d, kPermitRun));
  EXPECT_EQ(message(d), "hi");
  // A failed parse after a good one drops the earlier permit and message instead of keeping them.
  EXPECT_FALSE(parseFor(d, "<desktop-directives version=\"1.1\"/>"));
  expectDefaults(d);
}

TEST(Directives, PermitsReadExactlyTrue) {
  DirectivesImpl d;
  // Only the exact lowercase "true" keeps a permit on. A present element with any other value, or
  // with no value, turns it off, and when an element repeats the first one decides. Ids outside 1
  // to 8 and a null out pointer fail, and an out-of-range id writes false.
  ASSERT_TRUE(parseFor(d,
                       "<desktop-directives><desktop>"
                       "<permit-run value=\"true\"/><permit-enterprise-mode value=\"TRUE\"/>"
                       "<permit-key-gen/><permit-sbkey-inject value=\"false\"/>"
                       "<permit-otac-enable value=\"false\"/><permit-otac-enable value=\"true\"/>"
                       "</desktop></desktop-directives>"));
  EXPECT_TRUE(permit(d, kPermitRun));
  EXPECT_FALSE(permit(d, kPermitEnterpriseMode)) << "TRUE in capitals is not true";
  EXPECT_FALSE(permit(d, kPermitKeyGen)) << "no value attribute";
  EXPECT_FALSE(permit(d, kPermitKeyInject));
  EXPECT_TRUE(permit(d, kPermitServiceBookInject)) << "a missing element keeps true";
  EXPECT_FALSE(permit(d, kPermitCalendarOverTheAir)) << "the first element counts";
  bool out = true;
  EXPECT_FALSE(d.getPermit(0, &out));
  EXPECT_FALSE(out);
  EXPECT_FALSE(d.getPermit(9, &out));
  EXPECT_FALSE(d.getPermit(1, nullptr));
}

TEST(Directives, EachPermitHasItsElement) {
  const char* names[] = {
      "permit-run",       "permit-enterprise-mode", "permit-key-gen",     "permit-sbkey-inject",
      "permit-sb-inject", "permit-email-recon",     "permit-otac-enable", "permit-edit-folder-redirection"};
  // Each id from 1 to 8 maps to the element at index id-1, and turning one off leaves the other
  // seven on.
  for (int id = 1; id <= 8; ++id) {
    DirectivesImpl d;
    ASSERT_TRUE(parseFor(d, std::string("<desktop-directives><desktop><") + names[id - 1] +
                                " value=\"false\"/></desktop></desktop-directives>"));
    for (int other = 1; other <= 8; ++other) EXPECT_EQ(permit(d, other), other != id) << names[id - 1];
  }
}

TEST(Directives, DesktopElementChosenByProgramVersion) {
  const std::string xml =
      "<desktop-directives>"
      "<desktop QVRelayVersion=\"[4.0,4.1)\"><user-message>first</user-message></desktop>"
      "<desktop><user-message>second</user-message></desktop>"
      "</desktop-directives>";
  const struct {
    const char* version;
    const char* chosen;
  } cases[] = {{"4.1.0.5", "second"}, {"4.0.2.7", "first"}, {"", "second"}};
  for (const auto& c : cases) {
    DirectivesImpl d;
    ASSERT_TRUE(parseFor(d, xml, c.version));
    EXPECT_EQ(message(d), c.chosen) << c.version;
  }
  DirectivesImpl none;
  // Without a ranged or unranged element to take, the "no" value never reaches permit-run.
  ASSERT_TRUE(parseFor(none,
                       "<desktop-directives><desktop QVRelayVersion=\"4.0\"><permit-run value=\"no\"/>"
                       "</desktop></desktop-directives>"));
  expectDefaults(none);  // not a range: the element is not taken
}

TEST(Directives, UserMessageByLanguageWithFirstAsFallback) {
  const std::string xml =
      "<desktop-directives><desktop>"
      "<user-message lang=\"0x09\">English <b>bold</b><![CDATA[ & more]]></user-message>"
      "<user-message lang=\"12\">Fran\xE7"
      "ais</user-message>"
      "</desktop></desktop-directives>";
  // lang is read as hex or decimal, so 0x09 matches 9. Markup inside the message is dropped while
  // its text and CDATA are kept, and non-ASCII bytes pass through unchanged. A language with no
  // message of its own gets the first one, and index 1 fails and nulls the out pointer.
  const struct {
    std::uint32_t language;
    const char* text;
  } cases[] = {{9, "English bold & more"},
               {12,
                "Fran\xE7"
                "ais"},
               {7, "English bold & more"}};
  for (const auto& c : cases) {
    DirectivesImpl d;
    d.setLanguage(c.language);
    ASSERT_TRUE(parseFor(d, xml));
    EXPECT_EQ(message(d), c.text) << c.language;
    const char* other = "x";
    EXPECT_FALSE(d.getUserMessage(1, &other));
    EXPECT_EQ(other, nullptr);
  }
}

// Dotted versions compare part by part as numbers, with missing parts counted as zero and a letter
// suffix ordering after the bare number. Hex versions are padded to eight digits and equal only
// when identical. They rank before dotted versions and after words, and two different words cannot
// be compared. parse keeps at most eight parts and takes an optional count of parts to compare.
TEST(DirectivesVersion, Comparisons) {
  const struct {
    const char* a;
    const char* b;
    VersionOrder order;
  } cases[] = {
      {"4.0.1a", "4.0.1b", VersionOrder::kBefore},
      {"4.0.1", "4.0.1a", VersionOrder::kBefore},
      {"4.0", "4.0.0", VersionOrder::kEqual},
      {"4.0.1.0", "4.0.1", VersionOrder::kEqual},
      {"4.0.1.1", "4.0.1", VersionOrder::kAfter},
      {"4.10", "4.9", VersionOrder::kAfter},
      {"4 b.1", "4a.1", VersionOrder::kAfter},
      {"0x00040001", "0x40001", VersionOrder::kEqual},
      {"0x00040001", "0x00040002", VersionOrder::kNotComparable},
      {"0x00040001", "1.0", VersionOrder::kBefore},
      {"0x00040001", "beta", VersionOrder::kAfter},
      {"beta", "beta", VersionOrder::kEqual},
      {"beta", "gamma", VersionOrder::kNotComparable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(DirectivesVersion::parse(c.a), DirectivesVersion::parse(c.b)), c.order)
        << c.a << " vs " << c.b;
  }
  const DirectivesVersion hex = DirectivesVersion::parse("0x40001");
  EXPECT_TRUE(hex.isHex);
  EXPECT_EQ(hex.text, "0x00040001");
  EXPECT_EQ(DirectivesVersion::parse("1.2.3.4.5", 2).compareCount, 2);
  EXPECT_EQ(DirectivesVersion::parse("1.2.3.4.5.6.7.8.9").partCount, 8);
}

TEST(DirectivesVersion, Ranges) {
  const struct {
    const char* range;
    const char* version;
    bool inside;
  } cases[] = {
      {"(4.0.1,]", "4.0.1.1", true},
      {"(4.0.1,]", "4.0.1", false},
      {"(4.0.1,]", "4.0.1.0", false},
      {"[4.0,4.1)", "4.0.2.7", true},
      {"[4.0,4.1)", "4.1.0.5", false},
      {"[4.0,4.1]", "4.1", true},
      {"[4.0, 4.1)", "4.0", true},
      {"[4.0]", "9.9", true},
      {"[,4.0)", "3.9", true},
      {"[4.0,beta)", "4.2", false},
      {"(,)", "1.0", true},
  };
  for (const auto& c : cases) {
    DirectivesVersionRange range;
    ASSERT_TRUE(DirectivesVersionRange::parse(c.range, range)) << c.range;
    EXPECT_EQ(range.contains(DirectivesVersion::parse(c.version)), c.inside)
        << c.version << " in " << c.range;
  }
  DirectivesVersionRange range;
  EXPECT_FALSE(DirectivesVersionRange::parse("4.0", range));
  EXPECT_FALSE(DirectivesVersionRange::parse("[4.0", range));
  EXPECT_FALSE(DirectivesVersionRange::parse(")4.0(", range));
}

// Commas with spaces become dots, and anything from a space or a closing parenthesis after the
// numbers is cut off.
TEST(DirectivesVersion, ProductVersionText) {
  EXPECT_EQ(normaliseProductVersion("4, 0, 1, 12"), "4.0.1.12");
  EXPECT_EQ(normaliseProductVersion("4, 0, 1, 12 (beta 2)"), "4.0.1.12");
  EXPECT_EQ(normaliseProductVersion("4.0.1)x"), "4.0.1");
}

// The version is read beside the running program, so the test runs a copy
// of itself in a folder of its own, with and without a server module there.
// This half is what the copy runs; CTest does not list it (CHILD_ONLY).
TEST(ProgramVersion, PrintForParent) {
  if (std::getenv("QV_PRINT_PROGRAM_VERSION") == nullptr)
    GTEST_SKIP() << "the copy of the program that ComesFromTheServerModule starts runs this";
  // The brackets delimit the value, so an empty version can still be told apart from no answer.
  std::printf("VERSION=[%s]\n", getProgramVersion().c_str());
}

// Runs the copied binary with the environment switch set, so that only PrintForParent runs, and
// drops stderr. Returns the text between "VERSION=[" and "]", or a marker if the run or the answer
// is missing. The path is quoted for the shell that popen starts.
std::string runCopyIn(const std::filesystem::path& folder) {
  const std::string command = "QV_PRINT_PROGRAM_VERSION=1 '" + (folder / "program").string() +
                              "' --gtest_filter=ProgramVersion.PrintForParent 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<no run>";
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  ::pclose(pipe);
  const std::size_t at = output.find("VERSION=[");
  if (at == std::string::npos) return "<no answer>";
  // 9 is the length of "VERSION=[".
  return output.substr(at + 9, output.find(']', at) - at - 9);
}

TEST(ProgramVersion, ComesFromTheServerModuleBesideTheProgram) {
  const win::testing::TempFolder temp("qv_program_version");
  const std::filesystem::path& folder = temp.path();
  // Copies the running binary through the Linux /proc/self/exe path, so the version lookup sees
  // the temporary folder as the program's folder.
  std::filesystem::copy_file("/proc/self/exe", folder / "program");
  std::filesystem::permissions(folder / "program", std::filesystem::perms::owner_all);

  EXPECT_EQ(runCopyIn(folder), "") << "no server module: no version";
  // A placeholder file is enough. The expected version is this project's own file version,
  // normalised.
  std::ofstream(folder / "QVServer.dll") << "module";
  EXPECT_EQ(runCopyIn(folder), normaliseProductVersion(win::ProjectFileVersion().text()));
  EXPECT_NE(runCopyIn(folder).find("4.0.1."), std::string::npos);
}

// getDirectives returns the same DirectivesImpl instance each time, and -1 for a null out pointer.
TEST(Directives, SlotHandsOutTheProcessWideObject) {
  MailServer::Directives* out = nullptr;
  EXPECT_EQ(getDirectives(&out), 0);
  EXPECT_EQ(out, DirectivesImpl::instance());
  EXPECT_EQ(getDirectives(nullptr), -1);
}

}  // namespace
}  // namespace kvn
