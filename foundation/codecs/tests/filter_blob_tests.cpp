/*
 * Tests the filter blob codec: the checks on options and fields, validation of whole blobs, the
 * writer, the reader, and the file save and load helpers. Helpers build a blob by hand as a
 * 14-byte header followed by records, each record being 0x03, a little-endian u32 length, tagged
 * fields and a closing 0x04. The writer tests feed FilterRule values through an enumerator
 * callback and collect the result with keepBlob. Reader tests rebuild rules through a collect
 * callback, so each round trip goes writer, validator, reader and then FilterRule::set.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kvn/filter_blob.h"
#include "win/testing/temp_folder.h"

namespace qvconfig {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The header is six fixed bytes, then default flags 1 and a zero u32, with no records: 14 bytes in
// all. Changing byte 3 makes the blob invalid.
const Bytes kEmptyHeader = {0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0};

void putU32(Bytes& b, std::uint32_t v) {
  // Writes the value least significant byte first, so 0x102 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A blob with one record made of the given field bytes.
Bytes blobWith(const Bytes& fields, std::uint32_t defaultFlags = 1) {
  // Example: kStatus, kName, kSubject and kForward take 2 + 6 + 7 + 9 = 24 field bytes. The record
  // is then 03, a length of 24, the fields and 04.
  Bytes b = {0x01, 0x00, 0x00, 0x01, 0x00, 0x02};
  putU32(b, defaultFlags);
  putU32(b, 0);
  b.push_back(0x03);
  putU32(b, static_cast<std::uint32_t>(fields.size()));
  b.insert(b.end(), fields.begin(), fields.end());
  b.push_back(0x04);
  return b;
}

Bytes textField(std::uint8_t tag, const std::string& bytes) {
  // Text fields are a tag, a u32 byte count and the raw bytes, with no terminator.
  Bytes f = {tag};
  putU32(f, static_cast<std::uint32_t>(bytes.size()));
  f.insert(f.end(), bytes.begin(), bytes.end());
  return f;
}

Bytes u32Field(std::uint8_t tag, std::uint32_t v) {
  Bytes f = {tag};
  putU32(f, v);
  return f;
}

Bytes actionField(std::uint32_t flags, std::uint32_t value) {
  // Tag 33 carries two u32 values: the flag set, then a value that only some flag sets allow.
  Bytes f = {33};
  putU32(f, flags);
  putU32(f, value);
  return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// These four fields make one minimal valid rule: status 1, name "R", subject "hi" and an action
// with flags 1 and value 0.
const Bytes kStatus = {32, 1};
const Bytes kName = textField(34, "R");
const Bytes kSubject = textField(37, "hi");
const Bytes kForward = actionField(1, 0);

bool valid(const Bytes& blob) {
  return validateFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size()));
}

TEST(FilterOptions, OnlyKnownFlagSetsAndValueWithFlag4) {
  // Only the sets 0, 1, 3, 5 and 7 are known. A nonzero value is also accepted only when bit 4 is
  // set, which leaves just 5 and 7.
  for (std::uint32_t flags = 0; flags < 9; ++flags) {
    const bool known = flags == 0 || flags == 1 || flags == 3 || flags == 5 || flags == 7;
    EXPECT_EQ(isValidFilterOptions(FilterOptions{flags, 0}), known) << flags;
    EXPECT_EQ(isValidFilterOptions(FilterOptions{flags, 7}), known && (flags & 4)) << flags;
  }
}

TEST(FilterFieldSize, FitsOrNot) {
  const Bytes field = {3, 0, 0, 0, 'a', 'b', 'c'};
  // The size is the 4-byte length plus 3 text bytes, which is 7. A limit of 6 or 3 cannot hold it
  // and gives -1.
  EXPECT_EQ(filterFieldSize(7, field.data()), 7);
  EXPECT_EQ(filterFieldSize(6, field.data()), -1);
  EXPECT_EQ(filterFieldSize(3, field.data()), -1);
  const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF};
  // A length of 0xFFFFFFFF does not fit even the largest int limit.
  EXPECT_EQ(filterFieldSize(0x7FFFFFFF, huge.data()), -1);
}

TEST(FilterBlobValidation, Cases) {
  struct Case {
    const char* what;
    Bytes blob;
    bool expected;
  };
  // A valid record needs a status, a non-empty name and an action, plus at least one usable
  // criterion. An empty subject does not count, while types, importance or mood alone do. Each tag
  // may appear only once. Types must be below 8, importance below 4 and mood at most 4, and any
  // unknown tag or overrunning text fails the whole blob.
  const Case cases[] = {
      {"empty header", kEmptyHeader, true},
      {"one rule", blobWith(cat({kStatus, kName, kSubject, kForward})), true},
      {"fields in any order", blobWith(cat({kForward, kSubject, kName, kStatus})), true},
      {"default flags 2", blobWith(cat({kStatus, kName, kSubject, kForward}), 2), false},
      {"default flags 4", blobWith(cat({kStatus, kName, kSubject, kForward}), 4), false},
      {"default flags 6", blobWith(cat({kStatus, kName, kSubject, kForward}), 6), false},
      {"action flags 2", blobWith(cat({kStatus, kName, kSubject, actionField(2, 0)})), false},
      {"action 5 with value 7", blobWith(cat({kStatus, kName, kSubject, actionField(5, 7)})), true},
      {"action 1 with value 7", blobWith(cat({kStatus, kName, kSubject, actionField(1, 7)})), false},
      {"no status", blobWith(cat({kName, kSubject, kForward})), false},
      {"no action", blobWith(cat({kStatus, kName, kSubject})), false},
      {"no name", blobWith(cat({kStatus, kSubject, kForward})), false},
      {"empty name", blobWith(cat({kStatus, textField(34, ""), kSubject, kForward})), false},
      {"only an empty subject", blobWith(cat({kStatus, kName, textField(37, ""), kForward})), false},
      {"types 0 and importance 2", blobWith(cat({kStatus, kName, Bytes{36, 0}, u32Field(40, 2), kForward})),
       true},
      {"types 8", blobWith(cat({kStatus, kName, Bytes{36, 8}, kForward})), false},
      {"importance 4", blobWith(cat({kStatus, kName, u32Field(40, 4), kForward})), false},
      {"mood 4", blobWith(cat({kStatus, kName, u32Field(39, 4), kForward})), true},
      {"mood 5", blobWith(cat({kStatus, kName, u32Field(39, 5), kForward})), false},
      {"two from fields", blobWith(cat({kStatus, kName, textField(35, "a"), textField(35, "b"), kForward})),
       false},
      {"unknown tag 42", blobWith(cat({kStatus, kName, kSubject, kForward, Bytes{42, 0}})), false},
      {"text longer than record", blobWith(cat({kStatus, kName, kForward, Bytes{37, 9, 0, 0, 0, 'x'}})),
       false},
  };
  // Each case carries its label so a failure names it.
  for (const auto& c : cases) EXPECT_EQ(valid(c.blob), c.expected) << c.what;

  // Framing faults of an otherwise good blob.
  const Bytes good = blobWith(cat({kStatus, kName, kSubject, kForward}));
  // These variants cover the framing faults: the closing byte missing, the closing byte wrong, a
  // zero-length record, a trailing byte, a changed byte 3, a header one byte short, null data, and
  // a blob over kMaxFilterBlobBytes.
  Bytes noEnd(good.begin(), good.end() - 1);
  EXPECT_FALSE(valid(noEnd));
  Bytes badEnd = good;
  badEnd.back() = 0x05;
  EXPECT_FALSE(valid(badEnd));
  Bytes zeroLength = kEmptyHeader;
  zeroLength.insert(zeroLength.end(), {0x03, 0, 0, 0, 0, 0x04});
  EXPECT_FALSE(valid(zeroLength));
  Bytes trailing = good;
  trailing.push_back(0x03);
  EXPECT_FALSE(valid(trailing));
  Bytes badVersion = kEmptyHeader;
  badVersion[3] = 2;
  EXPECT_FALSE(valid(badVersion));
  EXPECT_FALSE(valid(Bytes(kEmptyHeader.begin(), kEmptyHeader.end() - 1)));
  EXPECT_FALSE(validateFilterBlob(nullptr, 14));
  Bytes tooLong = kEmptyHeader;
  tooLong.resize(kMaxFilterBlobBytes + 1);
  EXPECT_FALSE(valid(tooLong));
}

// Collects the rules the reader hands out.
struct Collected {
  std::vector<FilterRule> rules;
  // -1 never stops. Otherwise collect returns 77 once that many rules are held, and readFilterBlob
  // hands 77 back to its caller.
  int stopAfter = -1;
};

int collect(void* context, std::uint8_t status, const char16_t* name, int nameLength, const char16_t* from,
            int fromLength, const char16_t* sendTo, int sendToLength, const char16_t* subject,
            int subjectLength, const char16_t* body, int bodyLength, std::uint32_t types,
            std::int32_t importance, std::int32_t mood, std::int32_t action) {
  auto* c = static_cast<Collected*>(context);
  // The check runs before the rule is added, so stopAfter 1 keeps exactly one rule.
  if (c->stopAfter >= 0 && static_cast<int>(c->rules.size()) == c->stopAfter) return 77;
  FilterRule rule;
  // Any nonzero status byte counts as enabled.
  rule.status = status != 0;
  // set must accept every rule the reader passes on. Otherwise the round-trip tests would compare
  // half-filled rules.
  EXPECT_EQ(rule.set(name, nameLength, from, fromLength, sendTo, sendToLength, subject, subjectLength, body,
                     bodyLength, types, importance, mood, action),
            kFilterOk);
  c->rules.push_back(rule);
  return 0;
}

// The rules to write, handed to buildFilterBlob's enumerator.
struct RuleList {
  std::vector<FilterRule> rules;
  // Sets the default flags: true writes 1 and false writes 0, as the empty-set test shows.
  bool forward = false;
};

// Hands each rule to the writer's add callback through the shared cursor, and stops at the first
// result that is not kFilterOk.
int enumerateRules(void* context, FilterRecordCallback add, void* cursor, bool* forwardByDefault) {
  auto* list = static_cast<RuleList*>(context);
  *forwardByDefault = list->forward;
  for (const auto& rule : list->rules) {
    if (const int result = rule.deliver(add, cursor); result != kFilterOk) return result;
  }
  return kFilterOk;
}

int keepBlob(void* context, const std::uint8_t* blob, int length) {
  // Replaces the vector's contents, so a blob that is never delivered leaves the caller's vector
  // untouched.
  static_cast<Bytes*>(context)->assign(blob, blob + length);
  return 0;
}

FilterRule makeRule(std::u16string name, std::u16string subject = u"", std::int32_t action = 1) {
  FilterRule rule;
  rule.name = std::move(name);
  // An empty subject leaves subjectText unset, so the rule has no subject field at all.
  if (!subject.empty()) rule.subjectText = std::move(subject);
  rule.action = action;
  return rule;
}

Bytes build(const RuleList& list, int* result = nullptr) {
  Bytes blob;
  // The const_cast is only there to fit the void* context. enumerateRules only reads the list.
  const int r = buildFilterBlob(&enumerateRules, const_cast<RuleList*>(&list), &keepBlob, &blob);
  if (result != nullptr) *result = r;
  return blob;
}

TEST(FilterBlobWriter, EmptySetIsTheHeader) {
  RuleList list;
  // With forward false the flags word is 0. With forward true the blob equals kEmptyHeader.
  EXPECT_EQ(build(list), (Bytes{0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0}));
  list.forward = true;
  const Bytes blob = build(list);
  EXPECT_EQ(blob, kEmptyHeader);
  Collected got;
  bool forward = false;
  EXPECT_EQ(readFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size()), &collect, &got, &forward),
            kFilterOk);
  EXPECT_TRUE(got.rules.empty());
  EXPECT_TRUE(forward);
}

TEST(FilterBlobWriter, FieldOrderAndCodings) {
  FilterRule rule = makeRule(u"R", u"s", 4);
  rule.status = false;
  rule.fromAddresses = u"f";
  rule.sendToAddresses = u"t";
  rule.bodyText = u"b";
  rule.recipientTypes = 5;
  rule.importance = 1;  // low
  rule.moodStamp = 3;
  RuleList list{{rule}, false};
  // The writer orders fields as status, name, from (35), send-to (41), subject (37), body (38),
  // types (36, one byte), importance (40), mood (39) and action (33), whatever order they were set
  // in. Importance 1 is written as 3, and action 4 as flags 7 with value 0.
  const Bytes expected = blobWith(
      cat({Bytes{32, 0}, textField(34, "R"), textField(35, "f"), textField(41, "t"), textField(37, "s"),
           textField(38, "b"), Bytes{36, 5}, u32Field(40, 3), u32Field(39, 3), actionField(7, 0)}),
      0);
  EXPECT_EQ(build(list), expected);
}

TEST(FilterBlobWriter, RoundTripsTextsAndMappings) {
  struct Case {
    std::int32_t action, importance;
    std::u16string name;
  };
  // The cases cover each action from 0 to 4 and importances 0 to 3. The names use text inside and
  // outside Windows-1252, including a surrogate pair.
  const Case cases[] = {{0, 1, u"low \u20AC"},
                        {1, 2, u"normal"},
                        {2, 3, u"\u4E2D\u6587"},
                        {3, 0, u"\u00E9t\u00E9"},
                        {4, 0, u"pair \U0001F600"}};
  for (const auto& c : cases) {
    FilterRule rule = makeRule(c.name, u"subject \u4E2D", c.action);
    rule.importance = c.importance;
    rule.moodStamp = 2;
    // A second rule checks that reading goes on past the first record. Forward true checks that
    // the default flags come back.
    RuleList list{{rule, makeRule(u"second", u"x")}, true};
    const Bytes blob = build(list);
    ASSERT_TRUE(valid(blob));
    Collected got;
    bool forward = false;
    ASSERT_EQ(readFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size()), &collect, &got, &forward),
              kFilterOk);
    ASSERT_EQ(got.rules.size(), 2u);
    const FilterRule& back = got.rules[0];
    EXPECT_EQ(back.name, c.name);
    EXPECT_EQ(back.subjectText, std::optional<std::u16string>(u"subject \u4E2D"));
    // An unset field stays unset after the round trip rather than coming back empty.
    EXPECT_FALSE(back.fromAddresses.has_value());
    EXPECT_EQ(back.action, c.action);
    EXPECT_EQ(back.importance, c.importance);
    EXPECT_EQ(back.moodStamp, 2);
    EXPECT_EQ(got.rules[1].name, u"second");
    EXPECT_TRUE(forward);
  }
}

TEST(FilterBlobWriter, EuroIsOneWindows1252ByteAndCjkTakesTheMarker) {
  RuleList euro{{makeRule(u"\u20AC", u"s")}, false};
  // The euro sign is written as the single byte 0x80.
  EXPECT_EQ(build(euro), blobWith(cat({kStatus, textField(34, "\x80"), textField(37, "s"), kForward}), 0));
  RuleList cjk{{makeRule(u"\u4E2D", u"s")}, false};
  EXPECT_EQ(
      build(cjk),
      blobWith(cat({kStatus, textField(34, std::string("\0\xE4\xB8\xAD", 4)), textField(37, "s"), kForward}),
               0));
}

TEST(FilterBlobWriter, ControlCharactersSurviveTheRoundTrip) {
  // U+0080 has no Windows-1252 byte that reads back as itself.
  RuleList list{{makeRule(u"a\u0080", u"s")}, false};
  const Bytes blob = build(list);
  Collected got;
  bool forward = false;
  ASSERT_EQ(readFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size()), &collect, &got, &forward),
            kFilterOk);
  EXPECT_EQ(got.rules.at(0).name, u"a\u0080");
}

TEST(FilterBlobWriter, ArgumentsAndRejections) {
  std::uint8_t buffer[256];
  FilterWriteCursor cursor{buffer, sizeof buffer};
  const char16_t* s = u"s";
  // Each bad argument is refused before anything is written: a null cursor, a null name, a zero
  // name length, a null from with length 3, a negative subject length, types 8, importance 4, mood
  // 5, or action 5.
  EXPECT_EQ(appendFilterRecord(nullptr, 1, u"n", 1, nullptr, 0, nullptr, 0, s, 1, nullptr, 0, 0, 0, 0, 1),
            kFilterBadArgument);
  EXPECT_EQ(appendFilterRecord(&cursor, 1, nullptr, 1, nullptr, 0, nullptr, 0, s, 1, nullptr, 0, 0, 0, 0, 1),
            kFilterBadArgument);
  EXPECT_EQ(appendFilterRecord(&cursor, 1, u"n", 0, nullptr, 0, nullptr, 0, s, 1, nullptr, 0, 0, 0, 0, 1),
            kFilterBadArgument);
  EXPECT_EQ(appendFilterRecord(&cursor, 1, u"n", 1, nullptr, 3, nullptr, 0, s, 1, nullptr, 0, 0, 0, 0, 1),
            kFilterBadArgument);
  EXPECT_EQ(appendFilterRecord(&cursor, 1, u"n", 1, nullptr, 0, nullptr, 0, s, -1, nullptr, 0, 0, 0, 0, 1),
            kFilterBadArgument);
  EXPECT_EQ(appendFilterRecord(&cursor, 1, u"n", 1, nullptr, 0, nullptr, 0, s, 1, nullptr, 0, 8, 0, 0, 1),
            kFilterBadArgument);
  EXPECT_EQ(appendFilterRecord(&cursor, 1, u"n", 1, nullptr, 0, nullptr, 0, s, 1, nullptr, 0, 0, 4, 0, 1),
            kFilterBadArgument);
  EXPECT_EQ(appendFilterRecord(&cursor, 1, u"n", 1, nullptr, 0, nullptr, 0, s, 1, nullptr, 0, 0, 0, 5, 1),
            kFilterBadArgument);
  EXPECT_EQ(appendFilterRecord(&cursor, 1, u"n", 1, nullptr, 0, nullptr, 0, s, 1, nullptr, 0, 0, 0, 0, 5),
            kFilterBadArgument);
  // A name of only spaces and a tab, or a rule with no criterion, is reported as invalid rather
  // than as a bad argument.
  EXPECT_EQ(appendFilterRecord(&cursor, 1, u"  \t", 3, nullptr, 0, nullptr, 0, s, 1, nullptr, 0, 0, 0, 0, 1),
            kFilterInvalid);
  EXPECT_EQ(
      appendFilterRecord(&cursor, 1, u"n", 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0, 1),
      kFilterInvalid);
  // None of the refused calls moved the cursor.
  EXPECT_EQ(cursor.position, buffer);

  // A record needing 29 bytes: one byte less room and nothing is written.
  FilterWriteCursor tight{buffer, 28};
  EXPECT_EQ(appendFilterRecord(&tight, 1, u"n", 1, nullptr, 0, nullptr, 0, s, 1, nullptr, 0, 0, 0, 0, 1),
            kFilterInvalid);
  EXPECT_EQ(tight.position, buffer);
  FilterWriteCursor exact{buffer, 29};
  EXPECT_EQ(appendFilterRecord(&exact, 1, u"n", 1, nullptr, 0, nullptr, 0, s, 1, nullptr, 0, 0, 0, 0, 1),
            kFilterOk);
  // An exact fit uses up the whole room, and the cursor's remaining count drops to 0.
  EXPECT_EQ(exact.remaining, 0);
}

TEST(FilterBlobWriter, FullBufferStopsTheBuildWithNoConsumerCall) {
  RuleList list;
  // 0x1FFF1 subject characters cannot fit in the writer's buffer.
  list.rules.push_back(makeRule(u"big", std::u16string(0x1FFF1, u'x')));
  Bytes blob = {0xEE};
  int result = 0;
  blob = build(list, &result);
  EXPECT_EQ(result, kFilterInvalid);
  // build starts from an empty vector, and keepBlob never ran, so it is still empty.
  EXPECT_TRUE(blob.empty());
  EXPECT_EQ(buildFilterBlob(nullptr, nullptr, &keepBlob, &blob), kFilterBadArgument);
}

TEST(FilterBlobReader, ResultsAndStops) {
  const Bytes blob = build(RuleList{{makeRule(u"a", u"s"), makeRule(u"b", u"s")}, false});
  bool forward = true;
  Collected got;
  // Null data or a null callback is refused before the blob is examined.
  EXPECT_EQ(readFilterBlob(nullptr, 14, &collect, &got, &forward), kFilterBadArgument);
  EXPECT_EQ(readFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size()), nullptr, &got, &forward),
            kFilterBadArgument);
  Bytes broken = blob;
  broken.pop_back();
  EXPECT_EQ(readFilterBlob(broken.data(), static_cast<std::int32_t>(broken.size()), &collect, &got, &forward),
            kFilterInvalid);
  // A truncated blob is rejected before any rule is passed to the callback.
  EXPECT_TRUE(got.rules.empty());
  // forward was set to true beforehand, so an unchanged true shows it was not written.
  EXPECT_TRUE(forward);  // untouched by an invalid blob

  got.stopAfter = 1;
  EXPECT_EQ(readFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size()), &collect, &got, &forward),
            77);
  ASSERT_EQ(got.rules.size(), 1u);
  EXPECT_EQ(got.rules[0].name, u"a");

  // Action 5 with a value reads as "do not forward".
  const Bytes odd = blobWith(cat({kStatus, kName, kSubject, actionField(5, 7)}));
  Collected oddRules;
  ASSERT_EQ(readFilterBlob(odd.data(), static_cast<std::int32_t>(odd.size()), &collect, &oddRules, &forward),
            kFilterOk);
  // Flags 5 with value 7 pass validation but are read back as action 0.
  EXPECT_EQ(oddRules.rules.at(0).action, 0);
}

class FilterFile : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, and the file lives inside it.
  win::testing::TempFolder _folder{"desktop_filter"};
  std::filesystem::path _path = _folder.path() / "filters.kfi";
};

TEST_F(FilterFile, SaveThenLoad) {
  const Bytes blob = build(RuleList{{makeRule(u"r", u"s")}, true});
  std::FILE* out = std::fopen(_path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // writeFilterFile and readFilterFile take the open FILE as their context.
  EXPECT_EQ(saveFilterBlobToFile(blob.data(), static_cast<std::int32_t>(blob.size()), &writeFilterFile, out),
            kFilterOk);
  ASSERT_EQ(std::fclose(out), 0);

  std::FILE* in = std::fopen(_path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  Bytes loaded;
  EXPECT_EQ(loadFilterBlobFromFile(&readFilterFile, in, &keepBlob, &loaded), kFilterOk);
  EXPECT_EQ(std::fclose(in), 0);
  EXPECT_EQ(loaded, blob);

  Bytes invalid = blob;
  invalid[0] = 9;
  // Nothing is written for these, so no file is needed.
  EXPECT_EQ(saveFilterBlobToFile(invalid.data(), static_cast<std::int32_t>(invalid.size()), &writeFilterFile,
                                 nullptr),
            kFilterInvalid);
  EXPECT_EQ(saveFilterBlobToFile(blob.data(), -1, &writeFilterFile, nullptr), kFilterBadArgument);
  EXPECT_EQ(saveFilterBlobToFile(blob.data(), static_cast<std::int32_t>(blob.size()), nullptr, nullptr),
            kFilterBadArgument);
  const auto failingWriter = [](void*, const std::uint8_t*, int) { return false; };
  // A writer returning false gives kFilterFileError.
  EXPECT_EQ(saveFilterBlobToFile(blob.data(), static_cast<std::int32_t>(blob.size()), failingWriter, nullptr),
            kFilterFileError);
}

TEST_F(FilterFile, OversizedUnreadableAndInvalidFiles) {
  Bytes loaded = {0xEE};
  // Both sizes, 0x20000 and one byte more, are rejected. Either a file error or an invalid blob is
  // accepted as the result.
  for (const std::size_t size : {std::size_t{0x20000}, std::size_t{0x20001}}) {
    Bytes big = kEmptyHeader;
    big.resize(size, 0);
    std::FILE* out = std::fopen(_path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(big.data(), 1, big.size(), out), big.size());
    ASSERT_EQ(std::fclose(out), 0);
    std::FILE* in = std::fopen(_path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const std::int32_t result = loadFilterBlobFromFile(&readFilterFile, in, &keepBlob, &loaded);
    EXPECT_EQ(std::fclose(in), 0);
    EXPECT_TRUE(result == kFilterFileError || result == kFilterInvalid) << size;
    // keepBlob never runs on failure, so the 0xEE marker stays.
    EXPECT_EQ(loaded, Bytes{0xEE});
  }
  const auto failingReader = [](void*, std::uint8_t*, int) { return -1; };
  EXPECT_EQ(loadFilterBlobFromFile(failingReader, nullptr, &keepBlob, &loaded), kFilterFileError);
  // A reader claiming more bytes than were asked for is treated as a file error.
  const auto tooMany = [](void*, std::uint8_t*, int size) { return size + 1; };
  EXPECT_EQ(loadFilterBlobFromFile(tooMany, nullptr, &keepBlob, &loaded), kFilterFileError);
  // A single 0x42 byte is read, and it fails validation.
  const auto garbage = [](void*, std::uint8_t* buffer, int) {
    buffer[0] = 0x42;
    return 1;
  };
  EXPECT_EQ(loadFilterBlobFromFile(garbage, nullptr, &keepBlob, &loaded), kFilterInvalid);
  EXPECT_EQ(loadFilterBlobFromFile(nullptr, nullptr, &keepBlob, &loaded), kFilterBadArgument);
  EXPECT_EQ(loaded, Bytes{0xEE});
}

TEST(FilterRule, SetChecksItsArguments) {
  FilterRule rule;
  rule.status = false;
  EXPECT_EQ(rule.set(nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0, 1),
            kFilterRuleRejected);
  EXPECT_EQ(rule.set(u"n", 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0, 1),
            kFilterRuleRejected);
  EXPECT_EQ(rule.set(u"n", 1, nullptr, 2, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0, 1),
            kFilterRuleRejected);
  // A negative from length is rejected even with a valid pointer.
  EXPECT_EQ(rule.set(u"n", 1, u"a", -1, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0, 1), kFilterRuleRejected);
  // Only nameLength characters are taken, so "name" with length 2 becomes "na". from with length 0
  // stays unset despite its pointer.
  EXPECT_EQ(rule.set(u"name", 2, u"abc", 0, u"to", 2, nullptr, 0, nullptr, 0, 3, 2, 1, 0), kFilterOk);
  EXPECT_EQ(rule.name, u"na");
  EXPECT_FALSE(rule.fromAddresses.has_value());
  EXPECT_EQ(rule.sendToAddresses, std::optional<std::u16string>(u"to"));
  // set does not write status, so the false set earlier is kept.
  EXPECT_FALSE(rule.status);  // kept
  EXPECT_EQ(rule.recipientTypes, 3u);
  EXPECT_EQ(rule.action, 0);
}

}  // namespace
}  // namespace qvconfig
