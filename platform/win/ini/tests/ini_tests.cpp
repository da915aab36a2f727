// Profile files through the Windows calls: the lookup and buffer rules,
// edits that keep the rest of the file, encodings and refused input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "win/codepage.h"
#include "win/ini.h"
#include "win/testing/temp_folder.h"

namespace {

using namespace win;

// Each test gets a fresh temporary folder holding the path of notes.ini in narrow and UTF-16 form.
// put writes raw bytes there, contents reads them back unchanged, and get reads one value through
// the wide call.
class IniFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    _folder.emplace("qvini");
    _dir = _folder->path();
    _path = (_dir / "notes.ini").string();
    // Widens each byte to one UTF-16 unit, so the wide path names the same file only while the
    // temporary path is ASCII.
    _wpath = std::u16string(_path.begin(), _path.end());
  }
  void TearDown() override { _folder.reset(); }
  void put(const std::string& bytes) {
    // Binary and trunc make the file hold exactly the given bytes, with no line-end translation
    // and nothing left from an earlier put.
    std::ofstream out(_path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string contents() const {
    std::ifstream in(_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::u16string get(const char16_t* app, const char16_t* key, const char16_t* dflt = nullptr) {
    WCHAR buf[256];
    DWORD n = GetPrivateProfileStringW(app, key, dflt, buf, 256, _wpath.c_str());
    // Builds the string from the returned length, so the terminating NUL is not part of the
    // result.
    return std::u16string(buf, n);
  }

  std::optional<win::testing::TempFolder> _folder;
  std::filesystem::path _dir;
  std::string _path;
  std::u16string _wpath;
};

// Covers blanks around key and value, double and single quotes, an empty value, a line without
// '=', and a second section whose name differs from the first only in case.
const std::string kNotesIni =
    "; client settings\n"
    "[Notes]\n"
    "KeyFileName=user.id\n"
    "  Directory =  /data/notes  \n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Empty=\n"
    "NoEquals\n"
    "\n"
    "[Other]\n"
    "A=1\n"
    "[notes]\n"
    "KeyFileName=second.id\n";

TEST_F(IniFiles, ReadRules) {
  put(kNotesIni);
  struct Case {
    const char16_t* app;
    const char16_t* key;
    const char16_t* dflt;
    DWORD size;
    std::u16string expected;  // the buffer up to the returned length plus its NULs
    DWORD returned;
  } cases[] = {
      {u"notes", u"KEYFILENAME", nullptr, 64, u"user.id", 7},  // any case; the first section counts
      {u"Notes", u"Directory", nullptr, 64, u"/data/notes", 11},
      {u"Notes", u"Quoted", nullptr, 64, u"  spaced  ", 10},
      {u"Notes", u"Single", nullptr, 64, u"x", 1},
      {u"Notes", u"Empty", u"dflt", 64, u"", 0},  // present, so not the default
      {u"Notes", u"NoEquals", u"dflt", 64, u"", 0},
      {u"Notes", u"Missing", u"dflt  ", 64, u"dflt", 4},  // trailing blanks of the default go
      {u"Missing", u"Key", nullptr, 64, u"", 0},
      {u"Notes", u"KeyFileName", nullptr, 4, u"use", 3},  // cut to size - 1
      {u"Notes", u"Missing", u"default", 3, u"de", 2},
      {nullptr, nullptr, nullptr, 64, std::u16string(u"Notes\0Other\0notes\0\0", 19), 18},
      {nullptr, nullptr, nullptr, 10, std::u16string(u"Notes\0Ot\0\0", 10), 8},  // size - 2
      {u"notes", nullptr, nullptr, 64,
       std::u16string(u"KeyFileName\0Directory\0Quoted\0Single\0Empty\0NoEquals\0\0", 52), 51},
      {u"Other", nullptr, nullptr, 4, std::u16string(u"A\0\0", 3), 2},
      {u"Other", nullptr, nullptr, 2, std::u16string(u"\0\0", 2), 0},
      {u"Missing", nullptr, nullptr, 64, std::u16string(u"\0\0", 2), 0},
  };
  // Each case reads into a buffer of size units and checks both the count and the written units.
  for (const Case& c : cases) {
    WCHAR buf[64];
    // Prefilling with '#' shows that every NUL the case compares was written by the call, not left
    // in the buffer.
    std::fill(std::begin(buf), std::end(buf), u'#');
    DWORD n = GetPrivateProfileStringW(c.app, c.key, c.dflt, buf, c.size, _wpath.c_str());
    std::string label =
        c.app ? std::string(c.app, c.app + std::char_traits<char16_t>::length(c.app)) : "(null)";
    label += "/";
    label += c.key ? std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)) : "(null)";
    EXPECT_EQ(n, c.returned) << label;
    // A key lookup is checked with one terminating NUL after the text. A list (null key) already
    // carries its double NUL in expected. For size 10 the names list is "Notes\0" plus "Ot\0\0":
    // the count is 8, that is size - 2.
    EXPECT_EQ(std::u16string(buf, c.expected.size() + (c.key ? 1 : 0)),
              c.key ? c.expected + u'\0' : c.expected)
        << label;
  }

  WCHAR names[64];
  // 18 is "Notes\0Other\0notes\0", three names of five letters, each with its NUL.
  EXPECT_EQ(GetPrivateProfileSectionNamesW(names, 64, _wpath.c_str()), 18u);
  char narrowNames[8];
  // The narrow call keeps the size - 2 rule: an 8-byte buffer gives 6.
  EXPECT_EQ(GetPrivateProfileSectionNamesA(narrowNames, 8, _path.c_str()), 6u);
  EXPECT_EQ(std::string(narrowNames, 8),
            std::string("Notes\0\0\0", 8));  // "Notes\0" then the cut "" and two NULs
}

TEST_F(IniFiles, MissingFileGivesTheDefault) {
  WCHAR buf[16];
  std::u16string missing = _wpath + u".none";
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"fallback", buf, 16, missing.c_str()), 8u);
  EXPECT_EQ(std::u16string(buf), u"fallback");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetPrivateProfileSectionNamesW(buf, 16, missing.c_str()), 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"K", 42, missing.c_str()), 42u);
  // Reading a missing file returns the default and must not create it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(_path + ".none")));
}

TEST_F(IniFiles, IntRules) {
  put("[N]\nplain=12\nneg= -5\nmixed=12ab\nword=ab\nempty=\n");
  struct {
    const char16_t* key;
    UINT expected;
  } cases[] = {{u"plain", 12}, {u"neg", static_cast<UINT>(-5)}, {u"mixed", 12}, {u"word", 0}, {u"empty", 7},
               {u"missing", 7}};
  for (const auto& c : cases) {
    // The section "n" finds "[N]". " -5" skips the blank and wraps to a UINT. "12ab" keeps its
    // leading digits, "ab" gives 0, and an empty value falls back to 7 like a missing key.
    EXPECT_EQ(GetPrivateProfileIntW(u"n", c.key, 7, _wpath.c_str()), c.expected);
  }
  EXPECT_EQ(GetPrivateProfileIntA("N", "plain", 7, _path.c_str()), 12u);
}

TEST_F(IniFiles, EditsKeepEveryOtherLineAsItWas) {
  // CRLF endings, comments, a byte that is not text, and no final line end.
  put("; top comment\r\n"
      "[Notes]\r\n"
      "KeyFileName=user.id\r\n"
      "Odd=\x81\x8d\r\n"
      "; keep me\r\n"
      "\r\n"
      "[Other]\r\n"
      "A=1\r\n"
      "B=2");
  ::chmod(_path.c_str(), 0640);

  // Section and key match in any case, but the line keeps its stored spelling "KeyFileName".
  EXPECT_TRUE(WritePrivateProfileStringW(u"NOTES", u"keyfilename", u"new.id", _wpath.c_str()));
  // A new key goes after the section's last non-blank line, so it lands after "; keep me" and
  // before the blank line.
  EXPECT_TRUE(WritePrivateProfileStringW(u"Notes", u"Added", u"v", _wpath.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(u"Other", u"A", nullptr, _wpath.c_str()));
  // Appending after "B=2" also gives that last line the CRLF it lacked.
  EXPECT_TRUE(WritePrivateProfileStringW(u"Other", u"C", u"3", _wpath.c_str()));
  // A new section is added after a blank line, using the CRLF endings already in the file.
  EXPECT_TRUE(WritePrivateProfileStringW(u"New", u"k", u"v", _wpath.c_str()));
  // Deleting a section or key that is absent still reports success and leaves the file unchanged.
  EXPECT_TRUE(WritePrivateProfileStringW(u"Gone", nullptr, nullptr, _wpath.c_str()));  // nothing to delete
  EXPECT_TRUE(WritePrivateProfileStringW(u"Other", u"Missing", nullptr, _wpath.c_str()));

  EXPECT_EQ(contents(),
            "; top comment\r\n"
            "[Notes]\r\n"
            "KeyFileName=new.id\r\n"
            "Odd=\x81\x8d\r\n"
            "; keep me\r\n"
            "Added=v\r\n"
            "\r\n"
            "[Other]\r\n"
            "B=2\r\n"
            "C=3\r\n"
            "\r\n"
            "[New]\r\n"
            "k=v\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A null key removes the whole section, matched in any case; other sections still read.
  EXPECT_TRUE(WritePrivateProfileStringW(u"other", nullptr, nullptr, _wpath.c_str()));
  EXPECT_EQ(get(u"Other", u"B", u"gone"), u"gone");
  EXPECT_EQ(get(u"New", u"K"), u"v");
  EXPECT_EQ(contents().find("[Other]"), std::string::npos);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_dir), std::filesystem::directory_iterator()),
            1);
}

TEST_F(IniFiles, WritingCreatesTheFileAndSection) {
  EXPECT_TRUE(WritePrivateProfileStringA("Notes", "Directory", "/data", _path.c_str()));
  // A file created by a write has LF endings and no byte order mark.
  EXPECT_EQ(contents(), "[Notes]\nDirectory=/data\n");
  char buf[16];
  EXPECT_EQ(GetPrivateProfileStringA("notes", "directory", "", buf, sizeof buf, _path.c_str()), 5u);
  EXPECT_STREQ(buf, "/data");
}

// Each case would add a line, a section or a key the reader would parse differently. All are
// refused, and the file must stay byte for byte the same.
TEST_F(IniFiles, InputThatWouldBreakTheFileIsRefused) {
  put("[S]\nk=v\n");
  struct {
    const char16_t* app;
    const char16_t* key;
    const char16_t* value;
  } cases[] = {
      {u"S", u"k", u"v\nInjected=1"}, {u"S", u"a=b", u"v"}, {u"S]x", u"k", u"v"},
      {u"S", u"[T]", u"v"},           {u"S", u";c", u"v"},  {u"S\r\n[T", u"k", u"v"},
      {nullptr, u"k", u"v"},          {u"S", u"  ", u"v"},
  };
  for (const auto& c : cases) {
    // Clearing the error first shows that the refused call set ERROR_INVALID_PARAMETER itself.
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(c.app, c.key, c.value, _wpath.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", nullptr));
  EXPECT_EQ(contents(), "[S]\nk=v\n");
}

TEST_F(IniFiles, NarrowFilesAreInTheAnsiCodePage) {
  // The byte checks below hold only for code page 1252.
  ASSERT_EQ(GetACP(), 1252u);
  // Narrow text is written as its bytes: \xE9 and \x80 reach the file unchanged.
  EXPECT_TRUE(WritePrivateProfileStringA("S", "Caf\xE9", "\x80 5", _path.c_str()));
  EXPECT_EQ(contents(), "[S]\nCaf\xE9=\x80 5\n");
  EXPECT_EQ(get(u"s", u"CAF\u00c9"), u"\u20ac 5");
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"Name", u"Z\u00fcrich", _wpath.c_str()));
  EXPECT_NE(contents().find("Name=Z\xFCrich\n"), std::string::npos);

  // A character the code page cannot hold is refused, not turned into '?'.
  std::string before = contents();
  // Omega has no byte in 1252, so the write fails with ERROR_NO_UNICODE_TRANSLATION and no line is
  // added.
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"Greek", u"\u03a9", _wpath.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(contents(), before);
}

TEST_F(IniFiles, UnicodeFilesStayUnicode) {
  std::u16string text = u"[S]\r\nk=\u03a9\r\n";
  // A file that starts with FF FE is read as UTF-16.
  put("\xFF\xFE" + Utf16ToBytes(text, false));
  EXPECT_EQ(get(u"S", u"k"), u"\u03a9");
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"j", u"\u4e2d", _wpath.c_str()));
  // The rewrite keeps the byte order mark, UTF-16 and CRLF endings.
  EXPECT_EQ(contents(), "\xFF\xFE" + Utf16ToBytes(u"[S]\r\nk=\u03a9\r\nj=\u4e2d\r\n", false));

  // A UTF-8 byte order mark makes values read as UTF-8. A rewrite keeps the mark and LF endings
  // and encodes Omega as CE A9.
  put("\xEF\xBB\xBF[S]\nk=\xE2\x82\xAC\n");
  EXPECT_EQ(get(u"S", u"k"), u"\u20ac");
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"\u03a9", _wpath.c_str()));
  EXPECT_EQ(contents(), "\xEF\xBB\xBF[S]\nk=\xCE\xA9\n");
}

TEST_F(IniFiles, WritingThroughALinkReplacesTheLinkedFile) {
  put("[S]\nk=v\n");
  std::filesystem::path link = _dir / "link.ini";
  // The write goes through the link to the target file, and the link itself stays a link.
  std::filesystem::create_symlink(_path, link);
  std::u16string wlink = link.u16string();
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"w", wlink.c_str()));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(), "[S]\nk=w\n");
}

}  // namespace
