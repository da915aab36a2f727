/*
 * Tests how the plug-in's filter slot turns a rule blob into the Account document's ten parallel
 * text lists and back again. Blobs come from the rule writer, through enumerateRules and blobOf,
 * or are built by hand with putU32, putText and putRecord. Each blob goes to table().setFilters
 * and is stored by commitSettings. The tests then check documentEntries, or they reopen and
 * compare filters() with the blob sent, decoding it through readFilterBlob and collectRule where
 * needed. Other tests seed the lists as JSON with textList and check the blob the session reads
 * from them, with the native code page pinned to Windows-1252 where the texts' encoding matters.
 */
#include <map>
#include <string>
#include <vector>

#include "kvn/filter_blob.h"
#include "plugin_fixture.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"

namespace qvnotes::test {
namespace {

// One rule as fed to the writer: only these four fields are set, and the remaining fields of
// FilterRule are left empty.
struct Rule {
  std::u16string name;
  std::u16string subject;
  std::int32_t action;
  bool status;
};

// Enumeration callback for buildFilterBlob, with context a std::vector<Rule>. It sets
// forwardByDefault to true, so every blob from blobOf says unmatched mail is forwarded. The first
// nonzero code from set or deliver stops the loop and is returned.
int enumerateRules(void* context, qvconfig::FilterRecordCallback add, void* cursor, bool* forwardByDefault) {
  *forwardByDefault = true;
  for (const Rule& r : *static_cast<std::vector<Rule>*>(context)) {
    qvconfig::FilterRule rule;
    rule.status = r.status;
    // The null pointers with zero lengths leave from, send-to, body and the other texts out, and
    // the zero numbers leave their fields out too; action goes in as the last argument.
    if (int code =
            rule.set(r.name.c_str(), static_cast<int>(r.name.size()), nullptr, 0, nullptr, 0,
                     r.subject.c_str(), static_cast<int>(r.subject.size()), nullptr, 0, 0, 0, 0, r.action);
        code != 0) {
      return code;
    }
    if (int code = rule.deliver(add, cursor); code != 0) return code;
  }
  return 0;
}

// The rules are taken by value, so &rules stays valid for the whole call. A nonzero result only
// records a test failure, and the test goes on with whatever blob holds.
std::vector<std::uint8_t> blobOf(std::vector<Rule> rules) {
  std::vector<std::uint8_t> blob;
  EXPECT_EQ(qvconfig::buildFilterBlob(&enumerateRules, &rules, &collectBlob, &blob), 0);
  return blob;
}

// The parts of a read rule the tests check: status as the reader's byte, the name, and recipients
// as a bit set (TO 1, CC 2, BCC 4, checked below).
struct ReadRule {
  std::uint8_t status;
  std::u16string name;
  std::uint32_t recipients;
};
// Callback for readFilterBlob. The name is built from pointer and length, so it needs no
// terminator; the other texts and the three trailing numbers are ignored, and returning 0 lets
// reading go on.
int collectRule(void* ctx, std::uint8_t status, const char16_t* name, int nameLength, const char16_t*, int,
                const char16_t*, int, const char16_t*, int, const char16_t*, int, std::uint32_t recipients,
                std::int32_t, std::int32_t, std::int32_t) {
  static_cast<std::vector<ReadRule>*>(ctx)->push_back({status, std::u16string(name, nameLength), recipients});
  return 0;
}

class FilterSlotTest : public PluginFixture {};

using Entries = std::vector<std::string>;

// The second rule is off, so its status is stored as "NO" and its action code differs from the
// first's.
TEST_F(FilterSlotTest, BlobRoundTripsThroughTheAccountLists) {
  beginSession();
  std::vector<std::uint8_t> blob = blobOf({{u"Budget mail", u"Budget", 3, true}, {u"Off", u"x", 0, false}});
  ASSERT_EQ(table().setFilters(blob.data(), static_cast<int>(blob.size())), 0);
  ASSERT_EQ(table().commitSettings(false), 0);

  // Both items come from the forwardByDefault the enumeration set to true.
  EXPECT_EQ(documentText("ForwardToHandheldByDefault"), "1");
  EXPECT_EQ(documentText("ForwardToHandheldByDefaultFlag"), "1");
  EXPECT_EQ(documentEntries("FilterStatuses"), (Entries{"YES", "NO"}));
  EXPECT_EQ(documentEntries("FilterNames"), (Entries{"Budget mail", "Off"}));
  // enumerateRules leaves From out, and each absent text is stored as "~", so every list still has
  // one entry per rule.
  EXPECT_EQ(documentEntries("FilterFroms"), (Entries{"~", "~"}));
  EXPECT_EQ(documentEntries("FilterSubjects"), (Entries{"Budget", "x"}));
  EXPECT_EQ(documentEntries("FilterActions"), (Entries{"Fn", "Fno"}));

  // After reopening, the blob is rebuilt from the stored lists, and it must match the one sent
  // byte for byte.
  reopen();
  EXPECT_EQ(filters(), blob);
}

// The native code page pinned to Windows-1252 in any locale, before the
// plug-in is loaded (it takes its code page then).
class FilterSlotIn1252Test : public FilterSlotTest {
  // Held as a member so the pin lasts for the fixture's whole life.
  const win::testing::AnsiCodePagePin _windows1252;
};

// The Account lists hold the texts in the native code page (1252 here): a
// text it holds goes in whole, one it cannot hold is refused, never stored
// with '?' in its place, and the rules stored before stay.
TEST_F(FilterSlotIn1252Test, TextsTheNativeCodePageCannotHoldAreRefused) {
  beginSession();
  // é and € both exist in Windows-1252, so this rule is held and stored.
  std::vector<std::uint8_t> held = blobOf({{u"caf\u00E9 \u20AC", u"s", 1, true}});
  ASSERT_EQ(table().setFilters(held.data(), static_cast<int>(held.size())), 0);
  ASSERT_EQ(table().commitSettings(false), 0);
  // Ω is not in 1252: once it is in the name, once only in the subject, so every text is checked,
  // not just the name.
  for (const Rule& unheld : {Rule{u"\u03A9 caf\u00E9", u"s", 1, true}, Rule{u"Greek", u"\u03A9", 1, true}}) {
    std::vector<std::uint8_t> blob = blobOf({unheld});
    EXPECT_EQ(table().setFilters(blob.data(), static_cast<int>(blob.size())), kvn::kFilterTextNotHeld);
  }
  // This commit must still hold only the first set, because each refused setFilters left the
  // stored rules alone.
  ASSERT_EQ(table().commitSettings(false), 0);
  reopen();
  std::vector<std::uint8_t> back = filters();
  std::vector<ReadRule> rules;
  bool forward = false;
  ASSERT_EQ(qvconfig::readFilterBlob(back.data(), static_cast<std::int32_t>(back.size()), &collectRule,
                                     &rules, &forward),
            0);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].name, u"caf\u00E9 \u20AC");
}

// Declared here and defined further down, before the test that first uses it.
std::string textList(const char* name, const std::vector<std::string>& values);

// The ten parallel lists, one entry per rule at the same index in each; the loops below check they
// stay in step.
constexpr const char* kRuleLists[] = {
    "FilterStatuses", "FilterNames",          "FilterFroms",       "FilterSendTos",    "FilterSubjects",
    "FilterBodies",   "FilterRecipientTypes", "FilterImportances", "FilterMoodStamps", "FilterActions"};

// A text in LMBCS's Unicode group, three bytes a character: a form that
// another program may store, where the plug-in's own conversion picks
// another.
std::string unicodeGroupLmbcs(const std::u16string& text) {
  // Each UTF-16 unit becomes 0x14 then its high byte then its low byte, so u"С" (0x0421) gives 14
  // 04 21.
  std::string lmbcs;
  for (char16_t unit : text) {
    lmbcs += '\x14';
    lmbcs += static_cast<char>(unit >> 8);
    lmbcs += static_cast<char>(unit & 0xFF);
  }
  return lmbcs;
}

// A rule stored in letters the native code page (1252 here) lacks, by
// another program or a desktop in a UTF-8 locale: the program gets its texts
// whole, and a set sent back with a rule added leaves every byte of it as
// stored. A text of it changed is refused like a typed one.
TEST_F(FilterSlotTest, ARuleInLettersTheCodePageLacksStaysAsStoredWhenARuleIsAdded) {
  // A test of the C locale's Windows-1252, in whatever locale it runs.
  const win::testing::AnsiCodePagePin windows1252;
  // Each JSON fragment begins with a comma, so the fragments can be joined one after another into
  // the item list.
  std::string items = R"(, {"name": "ForwardToHandheldByDefaultFlag", "type": "text", "value": "1"},
                          {"name": "ForwardToHandheldByDefault", "type": "text", "value": "1"})";
  items += textList("FilterStatuses", {"YES", "NO"});
  items += textList("FilterNames", {"Счета Ивана", "Plain"});
  items += textList("FilterFroms", {"иван@пример.рф", "~"});
  items += textList("FilterSendTos", {"~", "~"});
  items += textList("FilterSubjects", {"Ωμέγα 営業部", "s"});
  items += textList("FilterBodies", {"Größe", "~"});
  items += textList("FilterRecipientTypes", {"~", "TO"});
  items += textList("FilterImportances", {"H", "~"});
  items += textList("FilterMoodStamps", {"~", "~"});
  items += textList("FilterActions", {"Fn", "Fno"});
  seed(sessionFixtureJson(accountItems(kUser, items)));
  _accountId = kPolicyNoteId + 4;
  // Overwrites the stored names so the first is in the three-byte Unicode-group form, not the form
  // the plug-in would write itself.
  setDocumentEntries("FilterNames", {unicodeGroupLmbcs(u"Счета Ивана"), "Plain"});
  ASSERT_EQ(table().sessionBegin(kParent, &localeLoader, "Sent from my handheld"), 0);
  // The pin was set before sessionBegin, because the plug-in takes its code page then.
  ASSERT_EQ(win::GetACP(), 1252u) << "the test runs in the C locale";

  // Snapshot of all ten lists before the add, to compare with the first two entries after it.
  std::map<std::string, Entries> before;
  for (const char* item : kRuleLists) before[item] = documentEntries(item);
  std::vector<std::uint8_t> blob = filters();
  std::vector<ReadRule> rules;
  bool forward = false;
  ASSERT_EQ(qvconfig::readFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size()), &collectRule,
                                     &rules, &forward),
            0);
  ASSERT_EQ(rules.size(), 2u);
  // The name comes back whole even though 1252 lacks every one of its letters.
  EXPECT_EQ(rules[0].name, u"Счета Ивана");

  // The set as the program sends it back with a rule added after the two.
  const std::vector<std::uint8_t> added = blobOf({{u"Added", u"news", 1, true}});
  // Only the record part of the second blob is appended, skipping its kFilterHeaderBytes header,
  // so the first blob's header and its two records stay first.
  blob.insert(blob.end(), added.begin() + qvconfig::kFilterHeaderBytes, added.end());
  ASSERT_EQ(table().setFilters(blob.data(), static_cast<int>(blob.size())), 0);
  ASSERT_EQ(table().commitSettings(false), 0);
  // Each list gains a third entry, while the first two keep their stored bytes; they are not
  // re-encoded through 1252.
  for (const char* item : kRuleLists) {
    Entries entries = documentEntries(item);
    ASSERT_EQ(entries.size(), 3u) << item;
    entries.pop_back();
    EXPECT_EQ(entries, before[item]) << item;
  }
  EXPECT_EQ(documentEntries("FilterNames").back(), "Added");

  // Its name changed: a text the lists did not hold, which 1252 cannot.
  std::vector<std::uint8_t> renamed = blobOf({{u"Счета Ивана 2", u"s", 1, true}});
  // The changed text is neither in the lists nor expressible in 1252, so it is refused like a
  // typed one.
  EXPECT_EQ(table().setFilters(renamed.data(), static_cast<int>(renamed.size())), kvn::kFilterTextNotHeld);
}

// With no rules, the blob is the 14-byte header alone, and the lists keep one empty entry instead
// of none.
TEST_F(FilterSlotTest, AnEmptySetLeavesListsOfOneEmptyEntryAndReadsBackAsTheHeader) {
  beginSession();
  std::vector<std::uint8_t> blob = blobOf({});
  ASSERT_EQ(blob.size(), 14u);
  ASSERT_EQ(table().setFilters(blob.data(), static_cast<int>(blob.size())), 0);
  ASSERT_EQ(table().commitSettings(false), 0);
  EXPECT_EQ(documentEntries("FilterNames"), (Entries{""}));
  reopen();
  EXPECT_EQ(filters(), blob);
}

TEST_F(FilterSlotTest, RefusedBlobsLeaveTheRulesAlone) {
  beginSession();
  std::vector<std::uint8_t> blob = blobOf({{u"Keep", u"k", 1, true}});
  ASSERT_EQ(table().setFilters(blob.data(), static_cast<int>(blob.size())), 0);
  std::vector<std::uint8_t> broken = blob;
  // Offset 16 is the second byte of the record's four-byte little-endian length (after the 14-byte
  // header and the one-byte tag), so the length changes by 0x4000.
  broken[16] ^= 0x40;  // the record's length no longer matches
  // A malformed blob, a null pointer and a negative length all answer 17.
  EXPECT_EQ(table().setFilters(broken.data(), static_cast<int>(broken.size())), 17);
  EXPECT_EQ(table().setFilters(nullptr, 4), 17);
  EXPECT_EQ(table().setFilters(blob.data(), -1), 17);
  std::vector<std::uint8_t> huge(30720, 0);
  // A 30720-byte buffer answers 10, not 17, so the size is checked before the contents, which here
  // are all zero.
  EXPECT_EQ(table().setFilters(huge.data(), 30720), 10);
  // None of the refused calls replaced the rule stored first.
  EXPECT_EQ(filters(), blob);
}

// Builds one textlist item for the seed JSON. The values are pasted in without escaping, so they
// must hold no quote or backslash.
std::string textList(const char* name, const std::vector<std::string>& values) {
  std::string json = R"(, {"name": ")" + std::string(name) + R"(", "type": "textlist", "value": [)";
  // Only entries after the first get a leading comma.
  for (std::size_t i = 0; i < values.size(); ++i) json += (i ? ", \"" : "\"") + values[i] + "\"";
  return json + "]}";
}

TEST_F(FilterSlotTest, IncompleteRulesAreLeftOutAndTheRestSurvives) {
  // Rule 2 has no action, so the desktop program would refuse it; rule 3's
  // status "yes" is not "YES"; the bodies list is short (no body for 2, 3).
  std::string items = R"(, {"name": "ForwardToHandheldByDefaultFlag", "type": "text", "value": "1"},
                          {"name": "ForwardToHandheldByDefault", "type": "text", "value": "0"})";
  items += textList("FilterStatuses", {"YES", "YES", "yes"});
  items += textList("FilterNames", {"Boss", "Broken", "Lower"});
  items += textList("FilterFroms", {"boss@acme.example", "~", "~"});
  items += textList("FilterSendTos", {"~", "~", "~"});
  items += textList("FilterSubjects", {"~", "s", "t"});
  items += textList("FilterBodies", {"~"});
  items += textList("FilterRecipientTypes", {"TOBCC", "~", "~"});
  items += textList("FilterImportances", {"H", "~", "~"});
  items += textList("FilterMoodStamps", {"~", "~", "~"});
  items += textList("FilterActions", {"Fh", "~", "Fn"});
  beginSession(items);
  std::vector<std::uint8_t> blob = filters();
  // The rules left out do not break the blob's layout.
  ASSERT_TRUE(qvconfig::validateFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size())));
  std::vector<ReadRule> rules;
  bool forward = true;
  ASSERT_EQ(qvconfig::readFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size()), &collectRule,
                                     &rules, &forward),
            0);
  // ForwardToHandheldByDefault "0" reaches the reader as false, even though the Flag item is "1".
  EXPECT_FALSE(forward);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, u"Boss");
  // "YES" reads back as status 1.
  EXPECT_EQ(rules[0].status, 1);
  EXPECT_EQ(rules[0].recipients, 5u);  // TO and BCC
  EXPECT_EQ(rules[1].name, u"Lower");
  // Lowercase "yes" keeps the rule but reads as status 0, not as incomplete.
  EXPECT_EQ(rules[1].status, 0);
  // The log names the left-out rule by its position and never by its name.
  EXPECT_NE(loggedText().find("LM_5192\tFilter rule 2 is incomplete and was left out."), std::string::npos);
  EXPECT_EQ(loggedText().find("Broken"), std::string::npos);
}

TEST_F(FilterSlotTest, ASetTooLargeKeepsItsCompleteRules) {
  std::vector<std::string> status(300, "YES");
  std::vector<std::string> names;
  std::vector<std::string> absent(300, "~");
  // 300 subjects of 100 characters are 30000 bytes of subject text alone; with the names and other
  // fields, the set outgrows the 30720-byte limit.
  std::vector<std::string> subjects(300, std::string(100, 's'));
  std::vector<std::string> actions(300, "Fnh");
  names.reserve(300);
  for (int i = 0; i < 300; ++i) names.push_back("Rule " + std::to_string(i));
  std::string items = R"(, {"name": "ForwardToHandheldByDefaultFlag", "type": "text", "value": "1"})";
  items += textList("FilterStatuses", status) + textList("FilterNames", names) +
           textList("FilterFroms", absent) + textList("FilterSendTos", absent) +
           textList("FilterSubjects", subjects) + textList("FilterBodies", absent) +
           textList("FilterRecipientTypes", absent) + textList("FilterImportances", absent) +
           textList("FilterMoodStamps", absent) + textList("FilterActions", actions);
  beginSession(items);
  std::vector<std::uint8_t> blob = filters();
  ASSERT_GT(blob.size(), 14u);
  // Rules are dropped whole, so the blob stays under the limit and still validates, and LM_5191
  // records the cut.
  EXPECT_LT(blob.size(), 30720u);
  EXPECT_TRUE(qvconfig::validateFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size())));
  EXPECT_NE(loggedText().find("LM_5191"), std::string::npos);
}

// The 14-byte header every user without stored filters starts with:
// version, then unmatched mail forwarded.
const std::vector<std::uint8_t> kForwardingDefault = {0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01,
                                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// A user with no stored lists gets the header with forwarding on, and both forwarding items are
// written as "1".
TEST_F(FilterSlotTest, UserWithoutStoredFiltersStartsWithTheForwardingDefault) {
  beginSession();
  EXPECT_EQ(filters(), kForwardingDefault);
  EXPECT_EQ(documentText("ForwardToHandheldByDefault"), "1");
  EXPECT_EQ(documentText("ForwardToHandheldByDefaultFlag"), "1");
}

// Blob records written by hand, so that fields the rule writer leaves out
// (an empty text) can be given.
void putU32(std::vector<std::uint8_t>* out, std::uint32_t value) {
  // Little-endian, low byte first: 5 gives 05 00 00 00.
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<std::uint8_t>(value >> shift));
}
// Writes the tag, a four-byte length and the bytes with no terminator; an empty text is just the
// tag and a length of 0.
void putText(std::vector<std::uint8_t>* out, std::uint8_t tag, const std::string& text) {
  out->push_back(tag);
  putU32(out, static_cast<std::uint32_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}
// The length counts only the fields, not the record tag or the end marker.
void putRecord(std::vector<std::uint8_t>* blob, const std::vector<std::uint8_t>& fields) {
  blob->push_back(qvconfig::kTagRecord);
  putU32(blob, static_cast<std::uint32_t>(fields.size()));
  blob->insert(blob->end(), fields.begin(), fields.end());
  blob->push_back(qvconfig::kTagRecordEnd);
}

TEST_F(FilterSlotTest, ImportanceCodesAndEmptyTextsAreStoredSoTheListsStayInStep) {
  beginSession();
  struct Case {
    std::uint32_t importance;  // 0: the field left out
    bool emptyTexts;           // from and body present with no text
    const char* importanceCode;
  };
  // Importance 1, 2 and 3 store H, N and L, and a missing field stores "~". The last case also
  // sends From and Body with empty texts, which must be stored as "~" like absent ones.
  const Case cases[] = {{1, false, "H"}, {2, false, "N"}, {3, false, "L"}, {0, true, "~"}};
  std::vector<std::uint8_t> blob = kForwardingDefault;
  for (const Case& c : cases) {
    // The status value is one byte right after its tag, not a four-byte number.
    std::vector<std::uint8_t> fields = {qvconfig::kTagStatus, 1};
    putText(&fields, qvconfig::kTagName, "Rule");
    if (c.emptyTexts) putText(&fields, qvconfig::kTagFrom, "");
    putText(&fields, qvconfig::kTagSubject, "s");
    if (c.emptyTexts) putText(&fields, qvconfig::kTagBody, "");
    if (c.importance != 0) {
      fields.push_back(qvconfig::kTagImportance);
      putU32(&fields, c.importance);
    }
    fields.push_back(qvconfig::kTagAction);
    putU32(&fields, 5);  // forward
    // The action field is two four-byte numbers; the second is 0 in every case here.
    putU32(&fields, 0);
    putRecord(&blob, fields);
  }
  ASSERT_EQ(table().setFilters(blob.data(), static_cast<int>(blob.size())), 0);
  ASSERT_EQ(table().commitSettings(false), 0);

  EXPECT_EQ(documentEntries("FilterImportances"), (Entries{"H", "N", "L", "~"}));
  // The empty From and Body texts become "~", the same as the absent ones, so every list keeps
  // four entries.
  EXPECT_EQ(documentEntries("FilterFroms"), (Entries{"~", "~", "~", "~"}));
  EXPECT_EQ(documentEntries("FilterBodies"), (Entries{"~", "~", "~", "~"}));
  EXPECT_EQ(documentEntries("FilterSubjects"), (Entries{"s", "s", "s", "s"}));
  for (const char* item :
       {"FilterStatuses", "FilterNames", "FilterFroms", "FilterSendTos", "FilterSubjects", "FilterBodies",
        "FilterRecipientTypes", "FilterImportances", "FilterMoodStamps", "FilterActions"})
    EXPECT_EQ(documentEntries(item).size(), std::size(cases)) << item;

  reopen();
  std::vector<std::uint32_t> importances;
  bool forward = false;
  std::vector<std::uint8_t> back = filters();
  ASSERT_EQ(
      qvconfig::readFilterBlob(
          back.data(), static_cast<int>(back.size()),
          [](void* ctx, std::uint8_t, const char16_t*, int, const char16_t*, int, const char16_t*, int,
             const char16_t*, int, const char16_t*, int, std::uint32_t, std::int32_t importance, std::int32_t,
             std::int32_t) {
            // Keeps only the importance argument from each rule.
            static_cast<std::vector<std::uint32_t>*>(ctx)->push_back(static_cast<std::uint32_t>(importance));
            return 0;
          },
          &importances, &forward),
      0);
  // The reader's scale: 3 high, 2 normal, 1 low, 0 none.
  EXPECT_EQ(importances, (std::vector<std::uint32_t>{3, 2, 1, 0}));
}

// Each recipient condition by its own code (CC and BCC apart, and with TO),
// and back: a code stored as another would filter other mail to the device.
TEST_F(FilterSlotTest, EveryRecipientCodeIsStoredByItsNameAndReadsBack) {
  // Codes in order of the bit set 1 to 7. For example, 6 is CC plus BCC, giving "CCBCC", and 7,
  // all three, gives "A".
  beginSession();
  const Entries codes = {"TO", "CC", "TOCC", "BCC", "TOBCC", "CCBCC", "A"};
  std::vector<std::uint8_t> blob = kForwardingDefault;
  for (std::uint8_t types = 1; types <= 7; ++types) {
    std::vector<std::uint8_t> fields = {qvconfig::kTagStatus, 1};
    putText(&fields, qvconfig::kTagName, "Rule " + std::to_string(types));
    fields.push_back(qvconfig::kTagRecipientTypes);
    // The recipient types are a single byte following the tag.
    fields.push_back(types);
    fields.push_back(qvconfig::kTagAction);
    putU32(&fields, 5);
    putU32(&fields, 0);
    putRecord(&blob, fields);
  }
  ASSERT_EQ(table().setFilters(blob.data(), static_cast<int>(blob.size())), 0);
  ASSERT_EQ(table().commitSettings(false), 0);
  EXPECT_EQ(documentEntries("FilterRecipientTypes"), codes);

  reopen();
  std::vector<std::uint8_t> back = filters();
  std::vector<ReadRule> rules;
  bool forward = false;
  ASSERT_EQ(qvconfig::readFilterBlob(back.data(), static_cast<std::int32_t>(back.size()), &collectRule,
                                     &rules, &forward),
            0);
  ASSERT_EQ(rules.size(), codes.size());
  // Each rule's recipients must read back as the bit set it was sent with, i + 1.
  for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i].recipients, i + 1) << codes[i];
  // The rebuilt blob equals the hand-made one byte for byte, so the writer leaves absent fields
  // out in the same way.
  EXPECT_EQ(back, blob);
}

}  // namespace
}  // namespace qvnotes::test
