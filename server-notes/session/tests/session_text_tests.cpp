/*
 * Checks two text helpers. withoutSiblingAddin removes exact, case-sensitive QVNotes.dll entries
 * from a comma list and returns nothing when no entry matched, so the caller knows no write is
 * needed. accountSelectionFormula quotes a user name into an Account selection formula and refuses
 * names the formula cannot hold.
 */
#include <gtest/gtest.h>

#include "qvnotes/session_text.h"

namespace qvnotes {
namespace {

TEST(SiblingAddinTest, DropsExactEntriesOnly) {
  struct Case {
    const char* value;
    const char* expected;  // null: no write needed
  } cases[] = {
      {"QVNotes.dll", ""},
      {"A,QVNotes.dll,B", "A,B"},
      {"QVNotes.dll,B", "B"},
      {"A,QVNotes.dll", "A"},
      {"QVNotes.dll,A,QVNotes.dll", "A"},
      {"MyQVNotes.dll,Other.dll", nullptr},
      {"A,QVNotes.dllX,B", nullptr},
      {"qvnotes.dll", nullptr},
      {"A,B", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto edited = withoutSiblingAddin(c.value);
    if (c.expected == nullptr) {
      EXPECT_FALSE(edited.has_value()) << c.value;
    } else {
      ASSERT_TRUE(edited.has_value()) << c.value;
      EXPECT_EQ(*edited, c.expected) << c.value;
    }
  }
}

TEST(AccountFormulaTest, EscapesQuotesAndBackslashes) {
  EXPECT_EQ(accountSelectionFormula(u"CN=Jane Doe/O=Acme"),
            u"Form = \"Account\" & UserName = \"CN=Jane Doe/O=Acme\"");
  // Each quote and backslash in the name gets a backslash before it.
  EXPECT_EQ(accountSelectionFormula(u"CN=Jo \"JJ\" O\\Neil/O=Acme"),
            u"Form = \"Account\" & UserName = \"CN=Jo \\\"JJ\\\" O\\\\Neil/O=Acme\"");
  // Long names are not cut.
  std::u16string longName(600, u'x');
  // The fixed text around the name is 32 units, so a 600-unit name gives 632.
  EXPECT_EQ(accountSelectionFormula(longName)->size(), 600u + 32u);
}

TEST(AccountFormulaTest, RefusesNamesTheFormulaCannotHold) {
  // An empty name, a newline or an embedded NUL yields no formula; the explicit length 6 keeps the
  // NUL inside the string.
  EXPECT_FALSE(accountSelectionFormula(u""));
  EXPECT_FALSE(accountSelectionFormula(u"CN=A\nB"));
  EXPECT_FALSE(accountSelectionFormula(std::u16string(u"CN=A\0B", 6)));
}

}  // namespace
}  // namespace qvnotes
