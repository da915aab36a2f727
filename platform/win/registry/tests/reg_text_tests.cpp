// The .reg text format on its own: what it reads, what it writes, and the
// line-numbered errors for text it refuses.
#include <gtest/gtest.h>

#include "../reg_text.h"
#include "registry_test_support.h"

namespace win::registry {
namespace {

using regtest::bytesOf;

// Walks the path one sub-key at a time from root, then looks up the value by name. A missing key
// or value throws, so the test fails instead of dereferencing null. The returned reference points
// into root's tree and lives only as long as it does.
const Value& valueAt(const Key& root, std::initializer_list<std::u16string_view> path,
                     std::u16string_view name) {
  const Key* key = &root;
  for (auto p : path) {
    key = key->findSubKey(p);
    if (!key) throw std::runtime_error("missing key");
  }
  const Value* v = key->findValue(name);
  if (!v) throw std::runtime_error("missing value");
  return *v;
}

TEST(RegText, ReadsEveryFormAsOtherToolsWriteIt) {
  // CRLF endings, a UTF-8 mark, a comment, a wrapped hex value, lower- and
  // upper-case hex, a short dword, and a section that only names a parent.
  std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; settings of the program\r\n"
      "[HKEY_CURRENT_USER\\Software\\Korvane]\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig]\r\n"
      "@=\"default\"\r\n"
      "\"Path\"=\"C:\\\\Notes \\\"data\\\"\"\r\n"
      "\"Count\"=dword:A\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  FF\r\n"
      "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      "\"Big\"=hex(b):01,00,00,00,00,00,00,80\r\n"
      "\"Odd\"=hex(1234):\r\n"
      "\"Caf\xC3\xA9\"=\"\xE2\x82\xAC\"\r\n";
  // The second argument names the hive root that every section must lie under; another root is
  // refused, as the table of refused texts below shows.
  ParsedHive hive = parseHive(text, "HKEY_CURRENT_USER");
  // The streamed message is evaluated only when the assertion fails, that is when error is set.
  ASSERT_FALSE(hive.error) << hive.error->line << ": " << hive.error->message;
  const Key& root = *hive.root;
  auto path = {std::u16string_view(u"Software"), std::u16string_view(u"Korvane"),
               std::u16string_view(u"QVConfig")};

  EXPECT_EQ(valueAt(root, path, u"").data, bytesOf(u"default"));
  EXPECT_EQ(valueAt(root, path, u"Path").data, bytesOf(u"C:\\Notes \"data\""));
  EXPECT_EQ(valueAt(root, path, u"Count").type, 4u);
  // "dword:A" has a single upper-case digit: it is read as 10 and stored as four little-endian
  // bytes.
  EXPECT_EQ(valueAt(root, path, u"Count").data, (std::vector<BYTE>{10, 0, 0, 0}));
  EXPECT_EQ(valueAt(root, path, u"Blob").type, 3u);
  // A trailing backslash continues the value on the next line; the leading spaces there are
  // skipped, so 01,02 and FF join into three bytes.
  EXPECT_EQ(valueAt(root, path, u"Blob").data, (std::vector<BYTE>{1, 2, 0xFF}));
  EXPECT_EQ(valueAt(root, path, u"Expand").type, 2u);
  // hex(2) is type 2. Its eight bytes are the UTF-16 text "%A%" with its NUL, taken as they are
  // and not expanded.
  EXPECT_EQ(valueAt(root, path, u"Expand").data, bytesOf(u"%A%"));
  EXPECT_EQ(valueAt(root, path, u"Big").type, 11u);
  // Any hex(n) gives type n read in hex, here 0x1234, and an empty list after the colon gives
  // empty data.
  EXPECT_EQ(valueAt(root, path, u"Odd").type, 0x1234u);
  EXPECT_TRUE(valueAt(root, path, u"Odd").data.empty());
  // The UTF-8 name "Café" is found under "CAFÉ", so name lookup ignores case beyond ASCII too.
  EXPECT_EQ(valueAt(root, path, u"CAFÉ").data, bytesOf(u"€"));
}

TEST(RegText, ReadsUtf16FilesWithTheirMark) {
  std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"\u00e9\"\r\n";
  std::string bytes = "\xFF\xFE";
  // Lays out each UTF-16 unit low byte first, after the FF FE mark, as a little-endian UTF-16 file
  // holds it.
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  ParsedHive hive = parseHive(bytes, "HKEY_LOCAL_MACHINE");
  ASSERT_FALSE(hive.error);
  EXPECT_EQ(valueAt(*hive.root, {u"A"}, u"x").data, bytesOf(u"\u00e9"));
}

TEST(RegText, WritesReadableTextAndFallsBackToHexWhenTextWouldLoseBytes) {
  Key root(u"HKEY_CURRENT_USER");
  Key& k = root.ensureSubKey(u"Software").ensureSubKey(u"Q");
  root.ensureSubKey(u"Empty");
  k.setValue(u"", 1, bytesOf(u"d"));
  k.setValue(u"Quote\"Back\\", 1, bytesOf(u"a\"b\\c"));
  k.setValue(u"N", 4, {0x0a, 0, 0, 0});
  // Without the terminating NUL a quoted string could not give back the same bytes, so the
  // expected text writes hex(1).
  k.setValue(u"NoNul", 1, bytesOf(u"ab", false));
  // A line break inside the data cannot go in a quoted value, because the reader refuses "\n" as
  // an unknown escape, so this too is written as hex(1).
  k.setValue(u"Lines", 1, bytesOf(u"a\nb"));
  // A dword value that is not 4 bytes long cannot be written as dword:, so it becomes hex(4).
  k.setValue(u"Dword8", 4, {1, 0, 0, 0, 0, 0, 0, 0});
  k.setValue(u"Bin", 3, {0xDE, 0xAD});
  k.setValue(u"Multi", 7, bytesOf(std::u16string(u"a\0b\0", 4)));

  std::string expected =
      "Windows Registry Editor Version 5.00\n"
      "; Quorvel registry hive, written whole: its last line is \"; end of hive\"\n"
      "\n"
      "[HKEY_CURRENT_USER\\Empty]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Q]\n"
      "@=\"d\"\n"
      "\"Quote\\\"Back\\\\\"=\"a\\\"b\\\\c\"\n"
      "\"N\"=dword:0000000a\n"
      "\"NoNul\"=hex(1):61,00,62,00\n"
      "\"Lines\"=hex(1):61,00,0a,00,62,00,00,00\n"
      "\"Dword8\"=hex(4):01,00,00,00,00,00,00,00\n"
      "\"Bin\"=hex:de,ad\n"
      "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
      "\n"
      "; end of hive\n";
  std::string written = writeHive(root, "HKEY_CURRENT_USER");
  EXPECT_EQ(written, expected);

  // And every value reads back byte for byte.
  ParsedHive again = parseHive(written, "HKEY_CURRENT_USER");
  ASSERT_FALSE(again.error);
  // Lower-case names find the keys because lookup ignores case.
  const Key* q = again.root->findSubKey(u"software")->findSubKey(u"q");
  ASSERT_NE(q, nullptr);
  // Same count and same order, then each value compared field by field.
  ASSERT_EQ(q->values().size(), k.values().size());
  for (std::size_t i = 0; i < k.values().size(); ++i) {
    EXPECT_EQ(q->values()[i].name, k.values()[i].name);
    EXPECT_EQ(q->values()[i].type, k.values()[i].type);
    EXPECT_EQ(q->values()[i].data, k.values()[i].data);
  }
}

TEST(RegText, LongValuesWrapAndReadBack) {
  Key root(u"HKEY_CURRENT_USER");
  // 300 bytes at three characters each would make a line of about 900 characters, so the writer
  // must wrap them.
  std::vector<BYTE> big(300);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i);
  root.ensureSubKey(u"K").setValue(u"Big", 3, big);
  std::string text = writeHive(root, "HKEY_CURRENT_USER");
  std::size_t start = 0;
  while (start < text.size()) {
    // This relies on every written line ending in '\n': if one did not, end would be npos and the
    // length check would fail.
    std::size_t end = text.find('\n', start);
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    start = end + 1;
  }
  ParsedHive again = parseHive(text, "HKEY_CURRENT_USER");
  ASSERT_FALSE(again.error);
  EXPECT_EQ(again.root->findSubKey(u"K")->findValue(u"Big")->data, big);
}

TEST(RegText, RefusedTextNamesItsLine) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n";
  struct Case {
    std::string text;
    std::size_t line;
    std::string what;
  } cases[] = {
      {"REGEDIT4\n", 1, "first line"},
      {head + "\"x\"=dword:0000000g\n", 4, "hex digit"},
      {head + "\"x\"=dword:123456789\n", 4, "1 to 8"},
      // Cut short: inside a value or just before its line end.
      {head + "\"x\"=dwo", 4, "ends inside a line"},
      {head + "\"x\"=dword:0000", 4, "ends inside a line"},
      {head + "\"x\"=hex:01,0", 4, "ends inside a line"},
      {head + "\"x\"=hex:01,\\\n  02", 5, "ends inside a line"},
      {head + "\"x\"=\"whole\"", 4, "ends inside a line"},
      {head + "[HKEY_CURRENT_USER\\B]", 4, "ends inside a line"},
      {"Windows Registry Editor Version 5.00", 1, "ends inside a line"},
      {head + "\"x\"=hex:01,02,\\\n", 4, "file ends inside"},
      {head + "\"x\"=hex:01,,02\n", 4, "separated by commas"},
      {head + "\"x\"=hex:01,\n", 4, "ends with a comma"},
      {head + "\"x\"=\"open\n", 4, "closing"},
      {head + "\"x\"=\"a\\n\"\n", 4, "unknown escape"},
      {head + "\"x\"\n", 4, "expected '='"},
      {head + "\"x\"=-\n", 4, "deletion"},
      {head + "just words\n", 4, "unexpected text"},
      {head + "[HKEY_LOCAL_MACHINE\\B]\n", 4, "not under HKEY_CURRENT_USER"},
      {head + "[HKEY_CURRENT_USER\\B\n", 4, "closing ']'"},
      {head + "[HKEY_CURRENT_USER\\\\B]\n", 4, "empty name"},
      {head + "[-HKEY_CURRENT_USER\\B]\n", 4, "deletion"},
      {"Windows Registry Editor Version 5.00\n\"x\"=dword:1\n", 2, "before any"},
      {head + "\"x\"=\"\xC3\"\n", 4, "UTF-8"},
  };
  // Every refused text yields no root at all, never a partial tree.
  for (const Case& c : cases) {
    ParsedHive hive = parseHive(c.text, "HKEY_CURRENT_USER");
    ASSERT_TRUE(hive.error) << c.text;
    EXPECT_EQ(hive.error->line, c.line) << c.text;
    EXPECT_NE(hive.error->message.find(c.what), std::string::npos) << c.text << " -> " << hive.error->message;
    EXPECT_FALSE(hive.root);
  }
}

// A copy cut short right after a line end holds only whole lines, each of
// which parses: only the writer's end line tells it from a smaller hive.
TEST(RegText, AWrittenHiveCutAfterAnyLineEndIsRefused) {
  Key root(u"HKEY_CURRENT_USER");
  Key& k = root.ensureSubKey(u"Software").ensureSubKey(u"Q");
  // Five dword values named "1" to "5", each holding 1.
  for (char16_t n = u'1'; n <= u'5'; ++n) k.setValue(std::u16string(1, n), 4, {1, 0, 0, 0});
  k.setValue(u"Long", 3, std::vector<BYTE>(100, 0xAB));  // continued over three lines
  const std::string whole = writeHive(root, "HKEY_CURRENT_USER");
  ParsedHive full = parseHive(whole, "HKEY_CURRENT_USER");
  ASSERT_FALSE(full.error) << full.error->message;
  EXPECT_EQ(full.root->findSubKey(u"Software")->findSubKey(u"Q")->values().size(), 6u);

  std::size_t lines = 0;
  // The loop visits each '\n' except the last byte of the file, so every cut ends on a line end
  // but none is the whole hive. lines counts the lines the cut keeps.
  for (std::size_t end = whole.find('\n'); end + 1 < whole.size(); end = whole.find('\n', end + 1)) {
    ++lines;
    const std::string cut = whole.substr(0, end + 1);
    ParsedHive hive = parseHive(cut, "HKEY_CURRENT_USER");
    if (lines == 1) {
      // Only the header: nothing tells it from an empty hive written by hand.
      EXPECT_FALSE(hive.error);
      continue;
    }
    ASSERT_TRUE(hive.error) << cut;
    EXPECT_FALSE(hive.root);
    // A continued value cut between its lines is caught as that already.
    if (hive.error->message.find("ends inside a continued value") != std::string::npos) continue;
    EXPECT_NE(hive.error->message.find("cut short"), std::string::npos) << hive.error->message;
    // The error names the line just after the cut, where more text or the end line was due.
    EXPECT_EQ(hive.error->line, lines + 1) << cut;
  }
  // At least nine cuts were tried, so the loop did not stop early.
  EXPECT_GT(lines, 8u);

  // Whatever follows the end line (a hand edit) is read as usual.
  ParsedHive added = parseHive(whole + "[HKEY_CURRENT_USER\\Added]\n", "HKEY_CURRENT_USER");
  ASSERT_FALSE(added.error) << added.error->message;
  EXPECT_NE(added.root->findSubKey(u"Added"), nullptr);
}

// Files without the writer's mark, as a person or another tool writes them,
// read as they always did, blank and comment lines anywhere.
TEST(RegText, FilesWithoutTheWritersMarkNeedNoEndLine) {
  const std::string text =
      "Windows Registry Editor Version 5.00\n"
      "; my own settings\n"
      "\n"
      "[HKEY_CURRENT_USER\\A]\n"
      "\"x\"=dword:00000001\n";
  // The text itself, the text with a trailing blank line, and the text cut just after the section
  // line all parse without an end line.
  for (const std::string& t : {text, text + "\n", text.substr(0, text.find("\"x\""))}) {
    ParsedHive hive = parseHive(t, "HKEY_CURRENT_USER");
    ASSERT_FALSE(hive.error) << t << " -> " << hive.error->message;
    EXPECT_NE(hive.root->findSubKey(u"A"), nullptr);
  }
}

// Even the header line is optional: an empty string gives a root with no sub-keys.
TEST(RegText, EmptyFileIsAnEmptyHive) {
  ParsedHive hive = parseHive("", "HKEY_CURRENT_USER");
  ASSERT_FALSE(hive.error);
  EXPECT_TRUE(hive.root->subKeys().empty());
}

TEST(RegText, Utf8CarriesLoneSurrogatesInNames) {
  std::u16string odd = u"a";
  // 0xD800 is a lead surrogate with no trail, which well-formed UTF-16 never holds alone. It must
  // survive toUtf8 and fromUtf8 unchanged.
  odd += static_cast<char16_t>(0xD800);
  auto back = fromUtf8(toUtf8(odd));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, odd);
  EXPECT_FALSE(fromUtf8("\xC0\x80"));  // over-long form
  EXPECT_FALSE(fromUtf8("\xE2\x82"));  // cut short
}

}  // namespace
}  // namespace win::registry
