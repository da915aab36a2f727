// Every text a user can type into QVConfig or the mail system can hold,
// on the road a user walks, as a table of texts (Western accents, also to
// the limit of each field that has one, Cyrillic, Greek, Japanese, emoji)
// on each mail system: the signature (one line and several), the rule
// editor's fields and Exchange's override address on the pages; the name
// of a rule file; the Notes password, server and notes.ini; the Exchange
// profile. Each is typed and applied, the program closed and started, read
// back as stored, applied again unchanged beside another change, and
// compared byte for byte with what the store held. Each test runs in the
// locale CTest gives it (the C locale, and C.UTF-8 as Suite.Test.utf8), and
// QVConfig in the same. In a UTF-8 locale every text walks the whole road.
// In the C locale (Windows-1252) a text that code page holds does too; any
// other is refused with a box naming its field and nothing is stored, and
// once a desktop in a UTF-8 locale stored it, the C locale keeps it as
// stored: it never writes back the '?' it shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e_world.h"
#include "exchange_world.h"
#include "kvn/filter_blob.h"
#include "kvn/server_call_table.h"
#include "win/codepage.h"

namespace qve2e {
namespace {

// A row of the table: one text typed into every text field of the pages.
struct RoadText {
  const char* name;
  std::string text;         // for the one-line fields
  std::string signature;    // lines separated by '\n'
  bool western;             // Windows-1252 holds it
  bool atTheLimit = false;  // each field with a limit gets accented letters to it
};

// `count` accented letters, each one byte in Windows-1252 and two in UTF-8.
std::string accentedLetters(std::size_t count) {
  const char* letters[] = {"ä", "ö", "ü", "ß", "é", "è", "à", "ç", "ñ", "å"};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += letters[i % std::size(letters)];
  return text;
}

bool utf8Locale() { return win::GetACP() == win::CP_UTF8; }

// A text made of accented letters, `bytes` long in the ANSI code page in use.
std::string accentedOfSize(std::size_t bytes) {
  const std::size_t each = utf8Locale() ? 2 : 1;
  return accentedLetters(bytes / each) + std::string(bytes % each, 'e');
}

const std::string kWestern = "Geschäftsführer, Müller & Söhne, Köln";

// The rule the rows type, as the program sends it: every text condition
// holds `text`, forwarded; mail no rule matches is forwarded.
int enumerateRoadRule(void* context, qvconfig::FilterRecordCallback add, void* cursor,
                      bool* forwardByDefault) {
  *forwardByDefault = true;
  const std::u16string text = *win::ToWide(*static_cast<const std::string*>(context), win::CP_UTF8);
  const auto size = static_cast<int>(text.size());
  return add(cursor, 1, text.data(), size, text.data(), size, text.data(), size, text.data(), size,
             text.data(), size, 0, 0, 0, 1);
}

int roadBlobSize(void* size, const std::uint8_t* /*blob*/, int length) {
  *static_cast<int*>(size) = length;
  return 0;
}

// The signature that fills, beside the rule of `text`, the place Notes keeps
// the two in (kNotesFilterSetCapacity bytes of the ANSI code page): a line,
// and a line of accented letters to the last byte.
std::string signatureAtTheLimit(const std::string& text) {
  std::string ruleText = text;
  int rules = 0;
  EXPECT_EQ(qvconfig::buildFilterBlob(&enumerateRoadRule, &ruleText, &roadBlobSize, &rules), 0);
  const std::string first = "Grüße aus Köln";
  const std::size_t firstBytes = win::ToNarrow(*win::ToWide(first + "\r\n", win::CP_UTF8))->size();
  return first + "\n" +
         accentedOfSize(static_cast<std::size_t>(kvn::kNotesFilterSetCapacity - rules) - firstBytes);
}

std::vector<RoadText> roadTexts() {
  return {
      {"Western", kWestern, kWestern, true},
      {"WesternAtTheLimit", kWestern, signatureAtTheLimit(kWestern), true, true},
      {"Cyrillic", "Привет, мир! Ёлка и щи", "Привет, мир!\nЁлка и щи", false},
      {"Greek", "Καλημέρα κόσμε, ώρα", "Καλημέρα κόσμε\nώρα", false},
      {"Japanese", "営業部の山田です。よろしく", "営業部の山田です。よろしく", false},
      {"Emoji", "Grüße 😀🎉 Köln", "Grüße 😀\n🎉 Köln", false},
  };
}

// The text fields of the pages.
enum class Field { Signature, RuleName, RuleFrom, RuleSendTo, RuleSubject, RuleBody };
constexpr Field kFields[] = {Field::Signature,  Field::RuleName,    Field::RuleFrom,
                             Field::RuleSendTo, Field::RuleSubject, Field::RuleBody};

// How the box that refuses a field's text names it (the rule is "Rule").
std::string fieldName(Field field) {
  switch (field) {
    case Field::Signature:
      return "Signature";
    case Field::RuleName:
      return "Filter name";
    case Field::RuleFrom:
      return "From (Rule)";
    case Field::RuleSendTo:
      return "Sent to (Rule)";
    case Field::RuleSubject:
      return "Subject contains (Rule)";
    case Field::RuleBody:
      return "Body contains (Rule)";
  }
  return {};
}

// The rule editor's check box and edit of a rule field.
std::pair<int, int> ruleControls(Field field) {
  switch (field) {
    case Field::RuleFrom:
      return {1054, 1055};
    case Field::RuleSendTo:
      return {1057, 1058};
    case Field::RuleSubject:
      return {1060, 1061};
    default:
      return {1062, 1063};
  }
}

std::string typedLines(const std::string& lines) {
  std::string typed;
  for (const char c : lines) typed += c == '\n' ? std::string("\\n") : std::string(1, c);
  return typed;
}

std::string joinedLines(const std::string& lines) {
  std::string joined;
  for (const char c : lines) joined += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return joined;
}

struct RoadMail {
  const char* name;
  std::function<std::unique_ptr<ProgramWorld>()> make;
  const char* logOn;
  const char* nextLogOn;
  // The store's bytes of each text field, and the field's text as stored (UTF-8).
  std::function<std::map<Field, std::string>(ProgramWorld&)> storedBytes;
  std::function<std::map<Field, std::string>(ProgramWorld&)> storedTexts;
  // Whether the rule set holds any letters in any locale (else the ANSI code page's).
  bool rulesHoldAnyLetters;
  bool offersOverrideAddress;
};

std::string firstOf(const json& list) {
  return list.is_array() && !list.empty() && list[0].is_string() ? list[0].get<std::string>() : std::string();
}

int collectRoadRule(void* context, std::uint8_t, const char16_t* name, int nameLength, const char16_t* from,
                    int fromLength, const char16_t* sendTo, int sendToLength, const char16_t* subject,
                    int subjectLength, const char16_t* body, int bodyLength, std::uint32_t, std::int32_t,
                    std::int32_t, std::int32_t) {
  auto& texts = *static_cast<std::map<Field, std::string>*>(context);
  const auto utf8 = [](const char16_t* text, int length) {
    return text == nullptr ? std::string() : *win::ToNarrow(std::u16string_view(text, length), win::CP_UTF8);
  };
  texts[Field::RuleName] = utf8(name, nameLength);
  texts[Field::RuleFrom] = utf8(from, fromLength);
  texts[Field::RuleSendTo] = utf8(sendTo, sendToLength);
  texts[Field::RuleSubject] = utf8(subject, subjectLength);
  texts[Field::RuleBody] = utf8(body, bodyLength);
  return 0;
}

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

constexpr const char* kExchangeSignatureTag = "0x601D001E";
constexpr const char* kExchangeRulesTag = "0x60050102";
constexpr const char* kExchangeOverrideTag = "0x6016001E";

std::vector<RoadMail> roadMails() {
  return {
      {"Notes", [] { return std::make_unique<World>(); }, kLogOn, kLogOn,
       [](ProgramWorld& world) {
         std::map<std::string, std::string> items = static_cast<World&>(world).accountBytes();
         return std::map<Field, std::string>{
             {Field::Signature, items["Signature"]},        {Field::RuleName, items["FilterNames"]},
             {Field::RuleFrom, items["FilterFroms"]},       {Field::RuleSendTo, items["FilterSendTos"]},
             {Field::RuleSubject, items["FilterSubjects"]}, {Field::RuleBody, items["FilterBodies"]}};
       },
       [](ProgramWorld& world) {
         const World& notes = static_cast<World&>(world);
         const json signature = notes.accountValue("Signature");
         return std::map<Field, std::string>{
             {Field::Signature, signature.is_string() ? signature.get<std::string>() : std::string()},
             {Field::RuleName, firstOf(notes.accountValue("FilterNames"))},
             {Field::RuleFrom, firstOf(notes.accountValue("FilterFroms"))},
             {Field::RuleSendTo, firstOf(notes.accountValue("FilterSendTos"))},
             {Field::RuleSubject, firstOf(notes.accountValue("FilterSubjects"))},
             {Field::RuleBody, firstOf(notes.accountValue("FilterBodies"))}};
       },
       false, false},
      {"Exchange", [] { return std::make_unique<ExchangeWorld>(); }, kExchangeLogOn,
       "wait 108 for the main dialog\n",
       [](ProgramWorld& world) {
         std::map<std::string, std::string> props = static_cast<ExchangeWorld&>(world).configurationBytes();
         // The rule set is one property, whose header holds what becomes of mail
         // no rule matches: each rule field is compared in the rules after it.
         const std::string& rules = props[kExchangeRulesTag];
         std::map<Field, std::string> bytes{{Field::Signature, props[kExchangeSignatureTag]}};
         for (const Field field : kFields)
           if (field != Field::Signature)
             bytes[field] = rules.substr(std::min<std::size_t>(rules.size(), qvconfig::kFilterHeaderBytes));
         return bytes;
       },
       [](ProgramWorld& world) {
         const json config = static_cast<ExchangeWorld&>(world).configuration();
         std::map<Field, std::string> texts;
         for (const Field field : kFields) texts[field] = "";
         texts[Field::Signature] = config.value(kExchangeSignatureTag, "");
         const std::vector<std::uint8_t> blob = fromHex(config.value(kExchangeRulesTag, ""));
         bool forward = false;
         (void)qvconfig::readFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size()), &collectRoadRule,
                                        &texts, &forward);
         return texts;
       },
       true, true},
  };
}

// Whether the mail system stores the field's text in the locale the test runs in.
bool storesInThisLocale(const RoadMail& mail, Field field, const RoadText& row) {
  return utf8Locale() || row.western || (field != Field::Signature && mail.rulesHoldAnyLetters);
}

// The script that types the row into every text field and applies: the
// signature, a new rule with every text condition, and on Exchange the
// override address, which a valid address holds only in ASCII: it is refused
// and the address the user had stays.
std::string typeEverything(const RoadMail& mail, const RoadText& row) {
  std::string script = "type 1011 " + typedLines(row.signature) +
                       "\npage 2\nclick 1016\nwait 114\n"
                       "type 1052 " +
                       row.text + "\n";
  for (const Field field : {Field::RuleFrom, Field::RuleSendTo, Field::RuleSubject, Field::RuleBody}) {
    const auto [check, edit] = ruleControls(field);
    script += "click " + std::to_string(check) + "\ntype " + std::to_string(edit) + " " + row.text + "\n";
  }
  script += "click 1\nwait 108\n";
  if (mail.offersOverrideAddress) script += "page 4\nclick 1034\ntype 1033 " + row.text + "\n";
  script += "click 1001\n";
  if (mail.offersOverrideAddress) script += "answer ok\n";
  return script + kClose;
}

// The script that reads every field back (the rule in its editor) and
// applies a change on each page beside the texts: redirection switched off,
// mail that no rule matches not forwarded (the rule set is written again),
// mail redirected from the selected folders.
std::string readBackAndApplyBeside() {
  return std::string("show\npage 2\nclick 1017\nwait 114\nclick 2\nwait 108\n") +
         "page 1\nclick 1009\nanswer ok\n"
         "page 2\nclick 1022\n"
         "page 4\nclick 1042\n"
         "click 1001\n" +
         kClose;
}

// What the transcript shows of a field holding the row's text.
std::string shownAs(Field field, const RoadText& row) {
  if (field == Field::Signature) {
    std::string shown = "Signature: (lines)";
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = row.signature.find('\n', start);
      shown += "\n                     | " + row.signature.substr(start, end - start);
      if (end == std::string::npos) return shown;
      start = end + 1;
    }
  }
  if (field == Field::RuleName) return "[1052]  edit     Filter name: \"" + row.text + "\"";
  return "[" + std::to_string(ruleControls(field).second) + "]  edit     \"" + row.text + "\"";
}

const char* const kTextNotHeldEnd =
    "\" holds characters that this computer's character set cannot store. Nothing was applied. Please change "
    "the text and apply again (a program started in a UTF-8 locale stores them).";

// The C locale: each text of the row the code page cannot hold, typed into
// its field alone, is refused naming the field; nothing reaches the store.
void expectRefusedFieldByField(ProgramWorld& world, const RoadMail& mail, const RoadText& row) {
  std::string script = mail.nextLogOn;
  std::vector<std::string> refused;
  for (const Field field : kFields) {
    if (field == Field::Signature || storesInThisLocale(mail, field, row)) continue;
    script +=
        "page 2\nclick 1016\nwait 114\ntype 1052 " + (field == Field::RuleName ? row.text : "Rule") + "\n";
    const auto [check, edit] = ruleControls(field == Field::RuleName ? Field::RuleSubject : field);
    script += "click " + std::to_string(check) + "\ntype " + std::to_string(edit) + " " +
              (field == Field::RuleName ? "s" : row.text) +
              "\nclick 1\nwait 108\nclick 1001\nanswer ok\nclick 1018\nanswer yes\n";
    refused.push_back(fieldName(field));
  }
  // The signature last: the close then asks about it, and it is not applied.
  script +=
      "page 1\ntype 1011 " + typedLines(row.signature) + "\nclick 1001\nanswer ok\n" + kClose + "answer no\n";
  refused.push_back(fieldName(Field::Signature));

  const std::map<Field, std::string> before = mail.storedBytes(world);
  const ProgramRun run = world.run(script);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  std::vector<std::string> told;
  for (const std::string& box : boxesShown(run.transcript))
    if (box.rfind("The text in \"", 0) == 0) told.push_back(box);
  ASSERT_EQ(told.size(), refused.size()) << run.transcript;
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_EQ(told[i], "The text in \"" + refused[i] + kTextNotHeldEnd);
  EXPECT_EQ(mail.storedBytes(world), before);
}

// One row on one mail system's pages.
void walkThePages(const RoadMail& mail, const RoadText& row) {
  const std::unique_ptr<ProgramWorld> world = mail.make();
  // The first session's logon writes the rule lists of an account that had none.
  ASSERT_EQ(world->run(std::string(mail.logOn) + kClose).exitCode, 0);

  const bool everyFieldStores = utf8Locale() || row.western;
  if (!everyFieldStores) expectRefusedFieldByField(*world, mail, row);

  // Typed and applied: by this user, or where the C locale refuses a text,
  // by the same user at a desktop in a UTF-8 locale.
  if (!everyFieldStores) world->useLocale({"LC_ALL=C.UTF-8"});
  const ProgramRun typed = world->run(std::string(mail.nextLogOn) + typeEverything(mail, row));
  ASSERT_EQ(typed.exitCode, 0) << typed.transcript;
  const std::vector<std::string> typedBoxes = boxesShown(typed.transcript);
  if (mail.offersOverrideAddress) {
    ASSERT_EQ(typedBoxes.size(), 1u) << typed.transcript;
    EXPECT_EQ(typedBoxes[0], "Please enter a valid mail address.");
    EXPECT_EQ(static_cast<ExchangeWorld&>(*world).configuration().value(kExchangeOverrideTag, ""),
              "jane.doe@acme.example");
  } else {
    EXPECT_TRUE(typedBoxes.empty()) << typed.transcript;
  }
  const std::map<Field, std::string> texts = mail.storedTexts(*world);
  for (const Field field : kFields)
    EXPECT_EQ(texts.at(field), field == Field::Signature ? joinedLines(row.signature) : row.text)
        << fieldName(field);
  const std::map<Field, std::string> stored = mail.storedBytes(*world);

  // The program closed and started in this locale: each field shows its
  // text as stored where the code page holds it, and the Apply beside
  // another change stores every text as it was, byte for byte.
  if (!everyFieldStores) world->useLocale({"LC_ALL=C"});
  const ProgramRun again = world->run(std::string(mail.nextLogOn) + readBackAndApplyBeside());
  ASSERT_EQ(again.exitCode, 0) << again.transcript;
  for (const Field field : kFields) {
    if (!storesInThisLocale(mail, field, row)) continue;
    EXPECT_TRUE(has(again.transcript, shownAs(field, row))) << fieldName(field) << "\n" << again.transcript;
  }
  for (const std::string& box : boxesShown(again.transcript)) {
    if (box.rfind("The text in \"", 0) == 0 && !everyFieldStores) continue;
    EXPECT_EQ(box, "New mail will no longer be sent to your device.") << again.transcript;
  }
  const std::map<Field, std::string> storedAgain = mail.storedBytes(*world);
  for (const Field field : kFields) EXPECT_EQ(storedAgain.at(field), stored.at(field)) << fieldName(field);
}

// One test per mail system (and locale), each within a test's time limit:
// a row's runs take tens of seconds in the sanitizer build on a busy machine.
class TextRoadE2e : public ::testing::TestWithParam<std::size_t> {
 protected:
  [[nodiscard]] RoadMail mail() const { return roadMails().at(GetParam()); }
};

TEST_P(TextRoadE2e, ThePagesTexts) {
  for (const RoadText& row : roadTexts()) {
    SCOPED_TRACE(std::string(row.name) + (utf8Locale() ? ", UTF-8" : ", C locale"));
    walkThePages(mail(), row);
  }
}

// The longest name of a rule file the Filters page takes (its file dialogs'
// limit, in characters).
constexpr std::size_t kRuleFileNameLimit = 259;

std::size_t utf16Length(const std::string& text) { return win::ToWide(text, win::CP_UTF8)->size(); }

// Where the row's rule file goes: a file named with the row's text in a
// folder of the world; for the row at the limit a path of the longest name,
// its folders and its name made of accented letters, each name within the
// 255 bytes the file system holds in one (2 bytes a letter in UTF-8).
std::string ruleFilePath(const ProgramWorld& world, const RoadText& row) {
  std::string path = (world.programFolder().parent_path() / "rules").string();
  if (!row.atTheLimit) return path + "/" + row.text + ".kfi";
  const std::string extension = ".kfi";
  constexpr std::size_t kFolder = 100;       // letters, 200 bytes in UTF-8
  constexpr std::size_t kLongestName = 110;  // 216 + 4 bytes, and the export's temporary beside it
  while (kRuleFileNameLimit - utf16Length(path) > 1 + kLongestName) path += "/" + accentedLetters(kFolder);
  return path + "/" + accentedLetters(kRuleFileNameLimit - utf16Length(path) - 1 - extension.size()) +
         extension;
}

// The files under a folder (named as the file system holds them).
std::vector<std::string> filesUnder(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

// One row's rule file on one mail system.
void walkTheRuleFile(const RoadMail& mail, const RoadText& row) {
  const std::unique_ptr<ProgramWorld> world = mail.make();
  ASSERT_EQ(world->run(std::string(mail.logOn) + kClose).exitCode, 0);
  const std::string path = ruleFilePath(*world, row);
  ASSERT_LE(utf16Length(path), kRuleFileNameLimit);
  const std::filesystem::path rules = world->programFolder().parent_path() / "rules";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const bool held = utf8Locale() || row.western;
  const std::string exportRules =
      "page 2\nclick 1016\nwait 114\ntype 1052 Rule\nclick 1060\ntype 1061 s\nclick 1\nwait 108\n"
      "click 1023\nfile " +
      path + "\n";

  // Exported: the file is the one named, as the file dialogs list it; or, in
  // the C locale, a name the code page cannot hold is refused naming it.
  const std::string refusal =
      "The file name \"" + path +
      "\" holds characters that this computer's character set cannot store, so the file "
      "cannot be opened. Please choose another name (a program started in a UTF-8 locale "
      "can use this one).";
  const ProgramRun exported = world->run(std::string(mail.nextLogOn) + exportRules +
                                         (held ? "" : "answer ok\n") + kClose + "answer no\n");
  ASSERT_EQ(exported.exitCode, 0) << exported.transcript;
  const std::vector<std::string> exportBoxes = boxesShown(exported.transcript);
  if (!held) {
    // The box, then the close's question.
    EXPECT_EQ(exportBoxes.size(), 2u) << exported.transcript;
    EXPECT_EQ(exportBoxes.front(), refusal) << exported.transcript;
    EXPECT_TRUE(filesUnder(rules).empty());
    // A desktop in a UTF-8 locale exports the rules under the name.
    world->useLocale({"LC_ALL=C.UTF-8"});
    ASSERT_EQ(world->run(std::string(mail.nextLogOn) + exportRules + kClose + "answer no\n").exitCode, 0);
    world->useLocale({"LC_ALL=C"});
  } else {
    EXPECT_EQ(exportBoxes.size(), 1u) << exported.transcript;  // the close's question
  }
  ASSERT_EQ(filesUnder(rules), std::vector<std::string>{path});

  // The program closed and started: imported from the name and applied; or
  // refused as the export was, and the rules stay.
  const std::string importRules = "page 2\nclick 1024\nfile " + path + "\n";
  const ProgramRun imported = world->run(std::string(mail.nextLogOn) + importRules +
                                         (held ? "click 1001\n" : "answer ok\n") + kClose);
  ASSERT_EQ(imported.exitCode, 0) << imported.transcript;
  const std::map<Field, std::string> stored = mail.storedTexts(*world);
  if (!held) {
    EXPECT_EQ(boxesShown(imported.transcript), std::vector<std::string>{refusal}) << imported.transcript;
    EXPECT_EQ(stored.at(Field::RuleName), "");
  } else {
    EXPECT_TRUE(boxesShown(imported.transcript).empty()) << imported.transcript;
    EXPECT_EQ(stored.at(Field::RuleName), "Rule");
    EXPECT_EQ(stored.at(Field::RuleSubject), "s");
  }
}

// The name of a rule file, typed into the Filters page's Export and Import:
// the rules exported under the name, the program closed and started, the
// rules imported from it and applied. In the C locale a name the code page
// cannot hold is refused by both with a box naming it (the name in the code
// page, with '?', would be another file): no file is written, and the file
// a desktop in a UTF-8 locale exported under the name is not read.
TEST_P(TextRoadE2e, TheRuleFileNames) {
  for (const RoadText& row : roadTexts()) {
    SCOPED_TRACE(std::string(row.name) + (utf8Locale() ? ", UTF-8" : ", C locale"));
    walkTheRuleFile(mail(), row);
  }
}

INSTANTIATE_TEST_SUITE_P(MailSystems, TextRoadE2e, ::testing::Values(std::size_t{0}, std::size_t{1}),
                         [](const auto& info) { return std::string(roadMails().at(info.param).name); });

// The line of a registry value in the world's HKCU.reg, as stored.
std::string registryValue(const ProgramWorld& world, const std::string& name) {
  const std::string text = win::testing::readFile(world.registryFolder() / "HKCU.reg");
  const std::size_t at = text.find("\"" + name + "\"=");
  return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

// The longest password a Notes logon, and its login dialog, take, in
// characters.
constexpr std::size_t kLongestNotesPassword = 63;

// A Notes name part made of the row's letters (a server is named by them).
std::string lettersOf(const std::string& text) {
  std::string letters;
  for (const char c : text)
    if (!std::ispunct(static_cast<unsigned char>(c))) letters += c;
  return letters;
}

// A path of the longest a Notes dialog takes (259 characters), its folders
// made of accented letters, ending with `name`.
std::string pathAtTheLimit(std::string path, const std::string& name) {
  constexpr std::size_t kFolder = 100;
  while (kRuleFileNameLimit - utf16Length(path) > 1 + kFolder + 1 + utf16Length(name))
    path += "/" + accentedLetters(kFolder);
  return path + "/" + accentedLetters(kRuleFileNameLimit - utf16Length(path) - 2 - utf16Length(name)) + "/" +
         name;
}

// The Notes logon's texts of one row: the ID file's password, the server
// (the account's databases on a server named with the row's letters, the
// registry naming another), and a notes.ini in a folder named with the row's
// text. Typed into the login dialog, the program closed and started: the
// logon takes them whole, the login and settings dialogs show them as
// stored, and the settings dialog's OK beside another change (the login
// dialog always shown) leaves them as the registry held them.
void walkTheNotesLogon(const RoadText& row) {
  const std::string server = "CN=" + lettersOf(row.text) + "/O=Acme";
  const std::string password = row.atTheLimit ? accentedLetters(kLongestNotesPassword) : row.text;
  World world(Seed::Demo, World::demoProfile(), {}, [&](json& fixture) {
    std::string text = fixture.dump();
    for (std::size_t at = 0; (at = text.find("\"CN=Mail1/O=Acme\"", at)) != std::string::npos;)
      text.replace(at, 17, json(server).dump());
    fixture = json::parse(text);
    fixture["servers"] = {"CN=Mail1/O=Acme", server};
    fixture["idFiles"][0]["password"] = password;
  });
  const std::string base = (world.programFolder().parent_path() / "ini").string();
  const std::string ini =
      row.atTheLimit ? pathAtTheLimit(base, "notes.ini") : base + "/" + row.text + "/notes.ini";
  std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
  std::filesystem::copy_file(world.notesData() / "notes.ini", ini);
  const std::string idFile = win::testing::readFile(world.notesData() / "user.id");
  const std::string typeEverything = "wait 104\ntype 1001 " + password + "\nclick 1015\ntype 1009 " + server +
                                     "\ntype 1013 " + ini + "\nclick 1\n";
  const bool held = utf8Locale() || row.western;

  if (!held) {
    // Each refused in turn by its box naming it (in the code page, Notes
    // would get another file, password or server), the dialog staying open:
    // the notes.ini, the password, and the server; then Cancel. Nothing is
    // stored.
    const std::string before = registryValue(world, "NotesServer") + registryValue(world, "NotesINI");
    const std::string stored = (world.notesData() / "notes.ini").string();
    const ProgramRun refused =
        world.run("wait 104\nclick 1015\ntype 1013 " + ini + "\ntype 1001 x\nclick 1\nanswer ok\ntype 1013 " +
                  stored + "\ntype 1001 " + password + "\nclick 1\nanswer ok\ntype 1009 " + server +
                  "\ntype 1001 x\nclick 1\nanswer ok\nclick 2\n");
    EXPECT_EQ(refused.exitCode, 1) << refused.transcript;
    const std::vector<std::string> boxes = boxesShown(refused.transcript);
    ASSERT_EQ(boxes.size(), 3u) << refused.transcript;
    EXPECT_EQ(
        boxes[0],
        "The path in \"notes.ini\" holds characters that this computer's character set cannot store, so "
        "Notes would look for another file. Please start the program in a UTF-8 locale to use this "
        "notes.ini.");
    EXPECT_EQ(
        boxes[1],
        "The password holds characters that this computer's character set cannot store, so Notes would get "
        "another password. Please start the program in a UTF-8 locale to use this password.");
    EXPECT_EQ(
        boxes[2],
        "The server name in \"Server\" holds characters that this computer's character set cannot store, "
        "so Notes would look for another server. Please start the program in a UTF-8 locale to use this "
        "server.");
    EXPECT_EQ(registryValue(world, "NotesServer") + registryValue(world, "NotesINI"), before);
    // Nor the server's '?' form in the server history.
    const std::string lossyServer = *win::ToNarrow(*win::ToWide(server, win::CP_UTF8), win::CP_WINDOWS_1252);
    EXPECT_EQ(win::testing::readFile(world.registryFolder() / "HKCU.reg").find(lossyServer),
              std::string::npos);
    // A desktop in a UTF-8 locale logs on with them.
    world.useLocale({"LC_ALL=C.UTF-8"});
  }
  const ProgramRun typed = world.run(typeEverything + "wait 108\n" + kClose);
  ASSERT_EQ(typed.exitCode, 0) << typed.transcript;
  EXPECT_TRUE(boxesShown(typed.transcript).empty()) << typed.transcript;
  const std::string storedServer = registryValue(world, "NotesServer");
  const std::string storedIni = registryValue(world, "NotesINI");
  EXPECT_EQ(storedServer, "\"NotesServer\"=\"" + server + "\"");
  EXPECT_EQ(storedIni, "\"NotesINI\"=\"" + ini + "\"");

  if (!held) {
    // In the C locale the dialog cannot show them; its OK refuses them and
    // leaves them as the registry holds them.
    world.useLocale({"LC_ALL=C"});
    const ProgramRun kept = world.run("wait 104\ntype 1001 " + password + "\nclick 1\nanswer ok\nclick 2\n");
    EXPECT_EQ(kept.exitCode, 1) << kept.transcript;
    EXPECT_EQ(registryValue(world, "NotesServer"), storedServer);
    EXPECT_EQ(registryValue(world, "NotesINI"), storedIni);
    EXPECT_EQ(win::testing::readFile(world.notesData() / "user.id"), idFile);
    return;
  }
  const ProgramRun again = world.run("wait 104\ntype 1001 " + password +
                                     "\nclick 1015\nclick 1\nwait 108\n"
                                     "page 4\nclick 1037\nwait 105\nclick 1024\nclick 1\nanswer ok\n" +
                                     kClose);
  ASSERT_EQ(again.exitCode, 0) << again.transcript;
  for (const std::string& shown :
       {"[1009]  combo    Server: \"" + server + "\"", "[1013]  edit     notes.ini: \"" + ini + "\"",
        "[1018]  combo    Server: \"" + server + "\"", "[1022]  edit     notes.ini: \"" + ini + "\""})
    EXPECT_TRUE(has(again.transcript, shown)) << shown << "\n" << again.transcript;
  EXPECT_EQ(registryValue(world, "NotesServer"), storedServer);
  EXPECT_EQ(registryValue(world, "NotesINI"), storedIni);
  EXPECT_EQ(win::testing::readFile(world.notesData() / "user.id"), idFile);
}

TEST(TextRoadLogonE2e, TheNotesLogonTexts) {
  for (const RoadText& row : roadTexts()) {
    SCOPED_TRACE(std::string(row.name) + (utf8Locale() ? ", UTF-8" : ", C locale"));
    walkTheNotesLogon(row);
  }
}

// Runs QVConfig and hands it `script` once the main dialog is shown. A
// logon that asks for a profile (the stored one not found) takes the one
// MAPI offers when `chooseIfAsked`, else it is cancelled at once rather than
// waited on; the run's transcript says which.
ProgramRun runOnceLoggedOn(ProgramWorld& world, const std::string& script, bool chooseIfAsked) {
  bool asked = false;
  const auto send = [](int& input, const std::string& commands, bool last) {
    EXPECT_EQ(::write(input, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    if (!last) return;
    ::close(input);
    input = -1;
  };
  return world.runPiped([&](int& input, const std::string& transcript) {
    if (!asked && has(transcript, "(dialog 7101) ==")) {
      asked = true;
      send(input, "click " + std::string(chooseIfAsked ? "1" : "2") + "\n", !chooseIfAsked);
    } else if (has(transcript, "(dialog 108) ==")) {
      send(input, script, true);
    }
  });
}

const char* const kChooseTheProfile =
    "page 4\nclick 1037\nwait 101\nclick 1002\nselect 1003 0\nclick 1\nanswer ok\n";

// The Exchange logon's text of one row: the MAPI profile, named with the
// row's text. Chosen in MAPI's chooser and in the plug-in's profile settings
// as the one to log on with, the program closed and started: the logon takes
// it whole without asking, the profile settings show it as stored, and the
// Apply of another change leaves it as the registry held it. In the C locale
// a name the code page cannot hold is stored as it is named, or not at all:
// the profile settings refuse it with a box naming it (the logon could not
// hand it to MAPI), and MAPI asks for it at every start; once a desktop in a
// UTF-8 locale stored it, the profile settings in C show it whole and an
// Apply leaves it so.
void walkTheExchangeLogon(const RoadText& row) {
  ExchangeWorld world(ExchangeSeed::Demo, ExchangeWorld::demoProfile(),
                      [&](json& fixture) { fixture["profiles"][0]["name"] = row.text; });
  const std::string named = "\"ProfileName\"=\"" + row.text + "\"";
  const bool held = utf8Locale() || row.western;
  const ProgramRun chosen =
      world.run(std::string(kExchangeLogOn) + kChooseTheProfile + (held ? "" : "click 2\n") + kClose);
  ASSERT_EQ(chosen.exitCode, 0) << chosen.transcript;
  if (!held) {
    EXPECT_EQ(boxesShown(chosen.transcript),
              std::vector<std::string>{
                  "The profile name \"" + row.text +
                  "\" holds characters that this computer's character set cannot store, so the mail system "
                  "would not find the profile. Nothing was stored. Please choose another profile, or let the "
                  "mail system ask for one (a program started in a UTF-8 locale can use this one)."})
        << chosen.transcript;
    const std::string stored = registryValue(world, "ProfileName");
    EXPECT_TRUE(stored.empty() || stored == named) << stored;
    // A desktop in a UTF-8 locale chooses it.
    world.useLocale({"LC_ALL=C.UTF-8"});
    ASSERT_EQ(runOnceLoggedOn(world, kChooseTheProfile + std::string(kClose), true).exitCode, 0);
    world.useLocale({"LC_ALL=C"});
  }
  // A profile named otherwise would be asked for, or logged on with, next time.
  ASSERT_EQ(registryValue(world, "ProfileName"), named) << chosen.transcript;

  // Held, it is logged on with without asking; in C, MAPI asks for it.
  const ProgramRun again = runOnceLoggedOn(
      world, "page 4\nclick 1037\nwait 101\nclick 2\nclick 1042\nclick 1001\n" + std::string(kClose), !held);
  EXPECT_EQ(again.exitCode, 0) << again.transcript;
  EXPECT_EQ(dialogShown(again.transcript, 7101), !held) << again.transcript;
  EXPECT_TRUE(has(again.transcript, "[1003]  combo    \"" + row.text + "\"")) << again.transcript;
  EXPECT_EQ(registryValue(world, "ProfileName"), named);
}

// In both locales: a profile's name is taken whole by the logon and the
// profile settings, and in the C locale one the code page cannot hold is
// refused by the profile settings and never stored with '?'.
TEST(TextRoadLogonE2e, TheExchangeLogonTexts) {
  for (const RoadText& row : roadTexts()) {
    SCOPED_TRACE(std::string(row.name) + (utf8Locale() ? ", UTF-8" : ", C locale"));
    walkTheExchangeLogon(row);
  }
}

}  // namespace
}  // namespace qve2e
