// Text the user types in letters outside Windows-1252, on both mail systems:
// in a UTF-8 locale the ANSI code page is UTF-8 and the text is stored as
// typed; in the C locale it is Windows-1252, which cannot hold it, so the
// Apply is refused with a box naming the field, the mail system keeps what
// it held and the change stays pending.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>

#include "e2e_world.h"
#include "exchange_world.h"
#include "kvn/filter_blob.h"

namespace qve2e {
namespace {

// Cyrillic, Greek and Japanese: none of them in Windows-1252.
constexpr const char* kThreeScripts = "Привет Ωμέγα 営業部";

struct MailSystem {
  const char* name;
  std::function<std::unique_ptr<ProgramWorld>()> make;
  const char* logOn;
  // A later session's logon (Exchange asks for the profile only the first time).
  const char* nextLogOn;
  std::function<std::string(ProgramWorld&)> storedSignature;
  // The stored filter rules' subjects, as the store holds them.
  std::function<std::string(ProgramWorld&)> storedRules;
  // Every setting the store holds.
  std::function<json(ProgramWorld&)> stored;
};

std::vector<MailSystem> mailSystems() {
  return {
      {"Notes", [] { return std::make_unique<World>(); }, kLogOn, kLogOn,
       [](ProgramWorld& world) {
         const json value = static_cast<World&>(world).accountValue("Signature");
         return value.is_string() ? value.get<std::string>() : std::string();
       },
       [](ProgramWorld& world) { return static_cast<World&>(world).accountValue("FilterSubjects").dump(); },
       [](ProgramWorld& world) { return json(static_cast<World&>(world).account()); }},
      {"Exchange", [] { return std::make_unique<ExchangeWorld>(); }, kExchangeLogOn,
       "wait 108 for the main dialog\n",
       [](ProgramWorld& world) {
         return static_cast<ExchangeWorld&>(world).configuration().value("0x601D001E", "");
       },
       // The rules are one binary property; its dump is the blob in hex.
       [](ProgramWorld& world) { return static_cast<ExchangeWorld&>(world).configuration().dump(); },
       [](ProgramWorld& world) { return static_cast<ExchangeWorld&>(world).configuration(); }},
  };
}

TEST(TypedTextE2e, ASignatureInThreeScriptsIsStoredAsTypedInAUtf8Locale) {
  for (const MailSystem& mail : mailSystems()) {
    SCOPED_TRACE(mail.name);
    for (const char* locale : {"LANG=ru_RU.UTF-8", "LC_CTYPE=C.UTF-8"}) {
      SCOPED_TRACE(locale);
      const std::unique_ptr<ProgramWorld> world = mail.make();
      world->useLocale({locale});
      const ProgramRun first =
          world->run(std::string(mail.logOn) + "type 1011 " + kThreeScripts + "\nclick 1001\n" + kClose);
      ASSERT_EQ(first.exitCode, 0) << first.transcript;
      EXPECT_TRUE(boxesShown(first.transcript).empty()) << first.transcript;
      EXPECT_EQ(mail.storedSignature(*world), kThreeScripts);

      // The next session's page shows it as stored.
      const ProgramRun second = world->run(std::string(mail.nextLogOn) + "show\n" + kClose);
      ASSERT_EQ(second.exitCode, 0) << second.transcript;
      EXPECT_TRUE(
          has(second.transcript, std::string("Signature: (lines)\n                     | ") + kThreeScripts))
          << second.transcript;
    }
  }
}

TEST(TypedTextE2e, ASignatureInThreeScriptsIsRefusedWithABoxInTheCLocaleAndStaysPending) {
  for (const MailSystem& mail : mailSystems()) {
    SCOPED_TRACE(mail.name);
    const std::unique_ptr<ProgramWorld> world = mail.make();
    world->useLocale({"LC_ALL=C"});
    const std::string before = mail.storedSignature(*world);
    const ProgramRun run = world->run(std::string(mail.logOn) + "type 1011 Jane " + kThreeScripts +
                                      "\nclick 1001\nanswer ok\nshow\n" + kClose + "answer no\n");
    ASSERT_EQ(run.exitCode, 0) << run.transcript;
    const auto boxes = boxesShown(run.transcript);
    ASSERT_EQ(boxes.size(), 2u) << run.transcript;
    EXPECT_TRUE(has(boxes[0],
                    "The text in \"Signature\" holds characters that this computer's character set "
                    "cannot store. Nothing was applied."))
        << boxes[0];
    // The page still shows the typed text, and the close asks about it.
    EXPECT_TRUE(has(run.transcript.substr(run.transcript.find("answer ok")),
                    std::string("Signature: (lines)\n                     | Jane ") + kThreeScripts))
        << run.transcript;
    EXPECT_TRUE(has(boxes[1], "Do you want to apply your changes before the program closes?")) << boxes[1];
    EXPECT_EQ(mail.storedSignature(*world), before);
  }
}

struct AddressApplyCase {
  const char* name;
  const char* apply;  // the script's Apply after the address is typed, to the program's end
};
void PrintTo(const AddressApplyCase& c, std::ostream* os) { *os << c.name; }

class OverrideAddressInCyrillic : public ::testing::TestWithParam<AddressApplyCase> {};

// An override address typed with Cyrillic letters, in the C locale: sent as
// '?' it would pass the address check and redirect the mail to an address
// nobody typed. Refused as no valid address, the stored one comes back and
// the Apply stores no '?': when the field loses the focus to the Apply
// button, and when the Apply comes while the field keeps it (the close's
// question). (Only the Exchange plug-in offers the override.)
TEST_P(OverrideAddressInCyrillic, IsRefusedInTheCLocale) {
  const AddressApplyCase& c = GetParam();
  ExchangeWorld world;
  world.useLocale({"LC_ALL=C"});
  const ProgramRun run =
      world.run(std::string(kExchangeLogOn) + "page 4\nclick 1034\ntype 1033 пётр@acme.example\n" + c.apply);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  const auto boxes = boxesShown(run.transcript);
  ASSERT_FALSE(boxes.empty()) << run.transcript;
  EXPECT_TRUE(has(boxes.back(), "Please enter a valid mail address.")) << run.transcript;
  EXPECT_EQ(world.configuration().value("0x6016001E", ""), "jane.doe@acme.example");
}

INSTANTIATE_TEST_SUITE_P(
    Applies, OverrideAddressInCyrillic,
    ::testing::Values(AddressApplyCase{"ByTheApplyButton", "click 1001\nanswer ok\nclick 1003\n"},
                      AddressApplyCase{"ByTheClosesQuestion", "close\nanswer yes\nanswer ok\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A new rule whose subject condition is Greek. Notes keeps the rules' texts
// in the ANSI code page: in the C locale the Apply is refused, naming the
// rule and the field, and the rules stay as stored. Exchange keeps the rule
// set as the program builds it (Windows-1252 or UTF-8 per text), which
// holds them in either locale.
TEST(TypedTextE2e, AFilterRuleInGreekLettersIsStoredOrRefusedNamingItsField) {
  const std::string addRule =
      "page 2\nclick 1016\nwait 114\ntype 1052 Urgent\nclick 1060\ntype 1061 Ωμέγα\nclick 1\n"
      "wait 108\nclick 1001\n";
  struct Case {
    int mail;  // index into mailSystems()
    const char* locale;
    bool refused;
  };
  const Case cases[] = {{0, "LANG=en_US.UTF-8", false}, {0, "LC_ALL=C", true}, {1, "LC_ALL=C", false}};
  const std::vector<MailSystem> mails = mailSystems();
  for (const Case& c : cases) {
    const MailSystem& mail = mails[static_cast<std::size_t>(c.mail)];
    SCOPED_TRACE(std::string(mail.name) + " " + c.locale);
    const std::unique_ptr<ProgramWorld> world = mail.make();
    world->useLocale({c.locale});
    // The first session's logon writes the rule lists of an account that had none.
    ASSERT_EQ(world->run(std::string(mail.logOn) + kClose).exitCode, 0);
    const std::string before = mail.storedRules(*world);
    const ProgramRun run =
        world->run(std::string(mail.nextLogOn) + addRule + (c.refused ? "answer ok\n" : "") + kClose +
                   (c.refused ? "answer no\n" : ""));
    ASSERT_EQ(run.exitCode, 0) << run.transcript;
    const auto boxes = boxesShown(run.transcript);
    if (c.refused) {
      ASSERT_EQ(boxes.size(), 2u) << run.transcript;
      EXPECT_TRUE(has(boxes[0],
                      "The text in \"Subject contains (Urgent)\" holds characters that this "
                      "computer's character set cannot store."))
          << boxes[0];
      EXPECT_EQ(mail.storedRules(*world), before);
      continue;
    }
    EXPECT_TRUE(boxes.empty()) << run.transcript;
    EXPECT_NE(mail.storedRules(*world), before);
    // The next session in the same locale shows the rule as typed.
    const ProgramRun second = world->run(std::string(mail.nextLogOn) +
                                         "page 2\nclick 1017\nwait 114\nshow\n"
                                         "click 2\nwait 108\n" +
                                         kClose);
    ASSERT_EQ(second.exitCode, 0) << second.transcript;
    EXPECT_TRUE(has(second.transcript, "Ωμέγα")) << second.transcript;
  }
}

// Hands the rules "Rule 1", "Rule 2", ... with these subjects to the blob builder.
int enumerateSubjects(void* context, qvconfig::FilterRecordCallback add, void* cursor,
                      bool* forwardByDefault) {
  *forwardByDefault = true;
  const auto& subjects = *static_cast<const std::vector<std::u16string>*>(context);
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    const std::u16string name = u"Rule " + std::u16string(number.begin(), number.end());
    if (const int code =
            add(cursor, 1, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, 0,
                subjects[i].data(), static_cast<int>(subjects[i].size()), nullptr, 0, 0, 0, 0, 1);
        code != 0)
      return code;
  }
  return 0;
}

int keepBlob(void* context, const std::uint8_t* blob, int length) {
  static_cast<std::vector<std::uint8_t>*>(context)->assign(blob, blob + length);
  return 0;
}

std::vector<std::uint8_t> ruleBlob(const std::vector<std::u16string>& subjects) {
  std::vector<std::uint8_t> blob;
  EXPECT_EQ(qvconfig::buildFilterBlob(&enumerateSubjects, const_cast<std::vector<std::u16string>*>(&subjects),
                                      &keepBlob, &blob),
            0);
  return blob;
}

// Writes a rule file whose set is `size` bytes: rules of one subject each,
// the last subject grown to make the size exact.
void writeRuleFile(const std::filesystem::path& path, std::size_t size) {
  std::vector<std::u16string> subjects;
  while (ruleBlob(subjects).size() + 1000 <= size) subjects.emplace_back(900, u's');
  subjects.back().resize(subjects.back().size() + size - ruleBlob(subjects).size(), u's');
  const std::vector<std::uint8_t> blob = ruleBlob(subjects);
  ASSERT_EQ(blob.size(), size);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(qvconfig::saveFilterBlobToFile(blob.data(), static_cast<std::int32_t>(blob.size()),
                                           &qvconfig::writeFilterFile, file),
            0);
  (void)std::fclose(file);
}

std::string bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct FileNameCase {
  const char* name;
  bool exporting;
  const char* locale;
  bool refused;
};
void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.name; }

class FileNameOfRules : public ::testing::TestWithParam<FileNameCase> {};

// A rule file named in Cyrillic letters. In the C locale the name in the
// ANSI code page is "???????.kfi", another file, which lies beside it: an
// import or an export is refused with a box that names the file and says
// why, and neither file is read or written. In a UTF-8 locale the name is
// the file's own.
TEST_P(FileNameOfRules, IsRefusedNamingItWhereTheCodePageCannotHoldIt) {
  const FileNameCase& c = GetParam();
  World world;
  world.useLocale({c.locale});
  const std::filesystem::path folder = world.programFolder().parent_path() / "rules";
  std::filesystem::create_directories(folder);
  const std::filesystem::path cyrillic = folder / "правила.kfi";
  const std::filesystem::path questionMarks = folder / "???????.kfi";
  writeRuleFile(questionMarks, 2000);
  std::string script = std::string(kLogOn) + "page 2\n";
  if (c.exporting) {
    // The export needs rules on the page.
    writeRuleFile(folder / "some.kfi", 2000);
    script += "click 1024\nfile " + (folder / "some.kfi").string() + "\nclick 1023\n";
  } else {
    writeRuleFile(cyrillic, 3000);
    script += "click 1024\n";
  }
  // Rules taken from a file are a change the close asks about.
  const bool imported = c.exporting || !c.refused;
  script += "file " + cyrillic.string() + "\n" + (c.refused ? "answer ok\n" : "") + "show\n" + kClose +
            (imported ? "answer no\n" : "");
  const std::string besideBefore = bytesOf(questionMarks);
  const std::string fileBefore = bytesOf(cyrillic);
  const ProgramRun run = world.run(script);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  const auto boxes = boxesShown(run.transcript);
  EXPECT_EQ(bytesOf(questionMarks), besideBefore);
  if (c.refused) {
    ASSERT_EQ(boxes.size(), imported ? 2u : 1u) << run.transcript;
    EXPECT_TRUE(has(boxes[0], "The file name \"" + cyrillic.string() +
                                  "\" holds characters that this computer's character set cannot store, "
                                  "so the file cannot be opened."))
        << boxes[0];
    if (c.exporting) {
      EXPECT_FALSE(std::filesystem::exists(cyrillic));
    } else {
      EXPECT_FALSE(has(run.transcript, "Rule 1")) << run.transcript;
    }
    return;
  }
  EXPECT_EQ(boxes.size(), 1u) << run.transcript;  // the close's question
  if (c.exporting) {
    EXPECT_EQ(bytesOf(cyrillic), bytesOf(folder / "some.kfi"));
  } else {
    EXPECT_EQ(bytesOf(cyrillic), fileBefore);
    EXPECT_TRUE(has(run.transcript, "Rule 3")) << run.transcript;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ImportAndExport, FileNameOfRules,
    ::testing::Values(FileNameCase{"ImportInTheCLocale", false, "LC_ALL=C", true},
                      FileNameCase{"ExportInTheCLocale", true, "LC_ALL=C", true},
                      FileNameCase{"ImportInAUtf8Locale", false, "LANG=en_US.UTF-8", false},
                      FileNameCase{"ExportInAUtf8Locale", true, "LANG=en_US.UTF-8", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Notes stores the signature and the rules in one place: beside rules of
// 30700 bytes, the three-script signature of 16 letters takes 33 bytes in
// UTF-8 (the code page of a UTF-8 locale), 13 more than the place holds.
// The box counts them so; counted as Windows-1252 they would fit.
TEST(TypedTextE2e, TheTooLargeCountIsInBytesOfTheCodePageInUse) {
  World world;
  world.useLocale({"LANG=en_US.UTF-8"});
  const std::filesystem::path rules = world.programFolder().parent_path() / "rules.kfi";
  writeRuleFile(rules, 30700);
  const std::string before = world.accountValue("Signature").dump();
  const ProgramRun run =
      world.run(std::string(kLogOn) + "type 1011 " + kThreeScripts + "\npage 2\nclick 1024\nfile " +
                rules.string() + "\nclick 1001\nanswer ok\n" + kClose + "answer no\n");
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  const auto boxes = boxesShown(run.transcript);
  ASSERT_EQ(boxes.size(), 2u) << run.transcript;
  EXPECT_TRUE(has(boxes[0],
                  "together are too large for the mail system: they take 30733 bytes, 13 more than it "
                  "can store."))
      << boxes[0];
  EXPECT_EQ(world.accountValue("Signature").dump(), before);
}

}  // namespace
}  // namespace qve2e
