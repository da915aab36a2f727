// Names: cleaning, the normal form, attendee lists and directory lookups
// against the client's directory of the fixture.
#include <gtest/gtest.h>

#include "calendar_fixture.h"
#include "qvnotes/notes_names.h"
#include "win/codepage.h"

namespace qvnotes::test {
namespace {

using namespace std::string_literals;

TEST(NotesText, CrlfToNul) {
  EXPECT_EQ(crlfToNul(u"a\r\nb\nc\rd"), u"a\0b\0c\rd"s);
  EXPECT_EQ(crlfToNul(u"a\r\nb\nc\rd").size(), 7u);
  EXPECT_EQ(crlfToNul(static_cast<const char16_t*>(nullptr)), u"");
  EXPECT_EQ(crlfToNul(u"\r"), u"\r");
  EXPECT_EQ(crlfToNul(u"\n\n"), u"\0\0"s);
}

TEST(NotesText, CaseHelpers) {
  EXPECT_EQ(toLowerString("AbC-\xC9"), "abc-\xC9");
  EXPECT_EQ(toLowerWide(u"AbC\U0001F600"), u"abc\U0001F600");
  EXPECT_TRUE(containsNoCase(u"CN=Jane/O=Acme", u"cn="));
  EXPECT_TRUE(containsNoCase(u"anything", u""));
  EXPECT_FALSE(containsNoCase(u"Jane", u"cn="));
  EXPECT_TRUE(equalsAsciiNoCase(u"JANE@acme.COM", u"jane@ACME.com"));
  EXPECT_FALSE(equalsAsciiNoCase(u"jane", u"jane "));
}

TEST(NotesNames, Clean) {
  struct Case {
    std::u16string in, out;
  };
  const Case cases[] = {
      {u"'Jane Doe'", u"Jane Doe"},
      {u"\"Jane Doe'", u"Jane Doe"},  // the quotes need not match
      {u"\"Jane Doe", u"\"Jane Doe"},
      {u"Jane Doe/Acme@AcmeMail", u"Jane Doe/Acme"},
      {u"CN=Jane Doe/O=Acme@AcmeMail", u"CN=Jane Doe/O=Acme"},
      {u"cn=Jane@AcmeMail", u"cn=Jane"},
      {u"jane.doe@acme.com", u"jane.doe@acme.com"},
      {u"\"jane.doe@acme.com\"", u"jane.doe@acme.com"},
      {u"''", u"''"},
      {u"ab", u"ab"},
      {u"Jane\0Doe"s, u"Jane"},
  };
  for (const Case& c : cases) {
    std::u16string name = c.in;
    cleanNotesName(name);
    EXPECT_EQ(name, c.out);
  }
}

class NotesNamesTest : public CalendarFixture {};

TEST_F(NotesNamesTest, NormalForms) {
  EXPECT_EQ(NormalizeName(u"cn=jane doe/o=acme"), u"cn=jane doe/o=acme");
  EXPECT_EQ(NormalizeName(u"Jane Doe/Sales/Acme"), u"CN=Jane Doe/OU=Sales/O=Acme");
  EXPECT_EQ(NormalizeName(u"'Jane Doe/Sales/Acme@AcmeMail'"), u"CN=Jane Doe/OU=Sales/O=Acme");
  // Flat names and addresses the directory knows become its full name.
  EXPECT_EQ(NormalizeName(u"jdoe"), u"CN=Jane Doe/OU=Sales/O=Acme");
  EXPECT_EQ(NormalizeName(u"jane.doe@acme.com"), u"CN=Jane Doe/OU=Sales/O=Acme");
  // A quoted address is looked up without its quotes.
  EXPECT_EQ(NormalizeName(u"\"jane.doe@acme.com\""), u"CN=Jane Doe/OU=Sales/O=Acme");
  EXPECT_EQ(NormalizeName(u"nobody@nowhere.org"), u"nobody@nowhere.org");
}

TEST_F(NotesNamesTest, AttendeeList) {
  AttendeeList list({u"CN=JANE DOE/OU=SALES/O=ACME", u"john.roe@acme.com", u"guest@other.org", u"jroe"});
  EXPECT_TRUE(list.Contains(u"Jane Doe/Sales/Acme"));
  EXPECT_TRUE(list.Contains(u"'GUEST@other.org'"));
  EXPECT_FALSE(list.Contains(u"Jane Doe/Acme"));
  // The first of two entries for one person goes.
  list.Remove(u"John Roe/Acme");
  EXPECT_EQ(list.names(), (AttendeeList::Names{u"CN=JANE DOE/OU=SALES/O=ACME", u"guest@other.org", u"jroe"}));
  list.RemoveAll({u"jroe", u"nobody"});
  EXPECT_EQ(list.names(), (AttendeeList::Names{u"CN=JANE DOE/OU=SALES/O=ACME", u"guest@other.org"}));

  AttendeeList other({u"jdoe", u"mlow"});
  list.RetainOnly(other);
  EXPECT_EQ(list.names(), (AttendeeList::Names{u"CN=JANE DOE/OU=SALES/O=ACME"}));
  EXPECT_TRUE(list.Find(u"someone") == list.names().end());
}

// Names differing only in the case of a letter, the first and the last of the
// alphabet included, are one person; the signs next to the letters in the
// character table are no letters and tell names apart.
TEST_F(NotesNamesTest, NamesDifferingOnlyInTheCaseOfALetterAreOnePerson) {
  AttendeeList list({u"CN=Zoe Zander/OU=Sales/O=Acme", u"zed.azure@acme.com"});
  for (const char16_t* same : {u"cn=zoe zander/ou=sales/o=acme", u"CN=ZOE ZANDER/OU=SALES/O=ACME",
                               u"ZED.AZURE@ACME.COM", u"Zed.Azure@Acme.Com"}) {
    EXPECT_TRUE(list.Contains(same)) << win::ToNarrow(same, win::CP_UTF8).value_or("");
  }
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  };
  const Case cases[] = {
      {u"A", u"a", true},  {u"Z", u"z", true},  {u"AZ", u"az", true}, {u"@", u"`", false},
      {u"[", u"{", false}, {u"Z", u"{", false}, {u"z", u"[", false},  {u"A", u"`", false},
  };
  for (const Case& c : cases) {
    const std::string shown = win::ToNarrow(std::u16string(c.a) + u" " + c.b, win::CP_UTF8).value_or("");
    EXPECT_EQ(equalsAsciiNoCase(c.a, c.b), c.same) << shown;
    EXPECT_EQ(equalsAsciiNoCase(c.b, c.a), c.same) << shown;
  }
}

TEST_F(NotesNamesTest, DirectoryName) {
  std::u16string address, common;
  EXPECT_EQ(lookupDirectoryName(u"Jane Doe/Sales/Acme@AcmeMail", &address, &common), 0);
  EXPECT_EQ(address, u"jane.doe@acme.com");
  EXPECT_EQ(common, u"Jane Doe");
  // A full name labelled in lower case; no Internet address.
  EXPECT_EQ(lookupDirectoryName(u"mlow", &address, &common), 0);
  EXPECT_EQ(address, u"mlow");
  EXPECT_EQ(common, u"Max Low");

  struct Case {
    std::u16string name, kept;
  };
  const Case misses[] = {{u"Ann Lee", u"Ann Lee"}, {u"'nobody'", u"nobody"}, {u"\"\"\"", u"\""}};
  for (const Case& c : misses) {
    EXPECT_EQ(lookupDirectoryName(c.name, &address, &common), kNoSingleEntry);
    EXPECT_EQ(address, c.kept);
    EXPECT_EQ(common, c.kept);
  }
  EXPECT_EQ(lookupDirectoryName(u"", &address, &common), kNoSingleEntry);
  // A server that does not answer: its status, the name kept.
  notes::STATUS status = lookupDirectoryEntry(u"jdoe", u"CN=Gone/O=Acme", &address, &common);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, kNoSingleEntry);
  EXPECT_EQ(address, u"jdoe");
}

TEST_F(NotesNamesTest, InternetAddress) {
  std::u16string address;
  EXPECT_TRUE(lookupInternetAddress(u"jdoe@acme.com", &address));
  EXPECT_EQ(address, u"jane.doe@acme.com");
  // The directory's address is the one given (but for case).
  EXPECT_FALSE(lookupInternetAddress(u"sam@acme.com", &address));
  EXPECT_EQ(address, u"");
  // Two entries in the domain: no answer, the last candidate kept.
  EXPECT_FALSE(lookupInternetAddress(u"alee@", &address));
  EXPECT_EQ(address, u"ann.lee@globex.com");
  EXPECT_TRUE(lookupInternetAddress(u"alee@other.org", &address));
  EXPECT_EQ(address, u"ann@other.org");
  for (const char16_t* name : {u"jdoe", u"Jane Doe/Acme@acme.com", u"CN=jdoe@acme.com", u"nobody@acme.com"}) {
    EXPECT_FALSE(lookupInternetAddress(name, &address));
    EXPECT_EQ(address, u"");
  }
}

TEST_F(NotesNamesTest, FullName) {
  std::u16string full;
  EXPECT_EQ(lookupFullName(u"jroe", &full), 0);
  EXPECT_EQ(full, u"CN=John Roe/O=Acme");
  // Unknown as given, known through the entry of its short name.
  EXPECT_EQ(lookupFullName(u"jdoe@acme.com", &full), 0);
  EXPECT_EQ(full, u"CN=Jane Doe/OU=Sales/O=Acme");
  // The number of addresses followed is bounded; at the bound the name
  // stays as given.
  EXPECT_EQ(lookupFullNameWithin(u"jdoe@acme.com", &full, 0), kNoSingleEntry);
  EXPECT_EQ(full, u"jdoe@acme.com");
  EXPECT_EQ(lookupFullNameWithin(u"jdoe@acme.com", &full, 1), 0);
  EXPECT_EQ(lookupFullName(u"Ann Lee", &full), kNoSingleEntry);
  EXPECT_EQ(full, u"Ann Lee");
  EXPECT_EQ(lookupFullName(u"nobody@acme.com", &full), kNoSingleEntry);
  EXPECT_EQ(full, u"nobody@acme.com");
}

}  // namespace
}  // namespace qvnotes::test
