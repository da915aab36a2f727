// Texts between the loaded module and the mailbox in the ANSI code page of
// the user's locale: 1252 (the C locale) and 65001 (a UTF-8 locale). The
// module reads its code page when loaded, as the program's does at start.
#include <stdlib.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "loaded_plugin_fixture.h"
#include "win/codepage.h"

namespace qvexch::test {
namespace {

using qvlog::testing::loggedText;

constexpr mapi::ULONG kSignature = 0x601D001E;

class AnsiTextTest : public ExchangePluginTest, public ::testing::WithParamInterface<win::UINT> {
 protected:
  void SetUp() override {
    ::setenv("QV_ANSI_CODEPAGE", std::to_string(GetParam()).c_str(), 1);
    // This program's own MAPI, which the checks read the mailbox through.
    ASSERT_TRUE(win::SetAnsiCodePageForTesting(GetParam()));
    ExchangePluginTest::SetUp();
  }
  void TearDown() override {
    ExchangePluginTest::TearDown();
    ::unsetenv("QV_ANSI_CODEPAGE");
    win::SetAnsiCodePageForTesting(win::CP_WINDOWS_1252);
  }
};

// A signature stored by an Apply reads back whole after a restart (in UTF-8
// with a character outside the Basic Multilingual Plane: a surrogate pair in
// the mailbox, four bytes in the code page); an Apply of another setting
// leaves it as stored, and one that adds to it keeps what was read.
TEST_P(AnsiTextTest, ASignatureReadsBackWholeAfterARestartAndAnotherApplyKeepsIt) {
  const std::u16string wide = GetParam() == win::CP_UTF8
                                  ? u"Gr\u00FC\u00DFe \u2014 Jane \U0001F600 \u65E5\u672C"
                                  : u"Gr\u00FC\u00DFe \u2014 Jane";
  const std::string narrow = *win::ToNarrow(wide, GetParam());
  beginActivated();
  ASSERT_EQ(_t.setAutoSignature(narrow.c_str()), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << loggedText();
  EXPECT_EQ(storedWideText(kSignature), wide);

  restartProgram();
  ASSERT_EQ(_t.sessionBegin(kParent, &localeLoader, "Sent from my handheld"), 0);
  ASSERT_EQ(_t.refreshSettings(), 0) << loggedText();
  std::vector<std::string> texts;
  bool forced = true;
  ASSERT_EQ(_t.getAutoSignature(&collectText, &texts, &forced), 0);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], narrow);

  ASSERT_EQ(_t.setRedirectInboxOnly(true), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << loggedText();
  EXPECT_EQ(storedWideText(kSignature), wide);

  // The user adds to the signature as read: what was read is stored with it.
  ASSERT_EQ(_t.setAutoSignature((texts[0] + " (mobile)").c_str()), 0);
  ASSERT_EQ(_t.commitSettings(false), 0) << loggedText();
  EXPECT_EQ(storedWideText(kSignature), wide + u" (mobile)");
}

INSTANTIATE_TEST_SUITE_P(CodePages, AnsiTextTest, ::testing::Values(win::CP_WINDOWS_1252, win::CP_UTF8),
                         [](const ::testing::TestParamInfo<win::UINT>& info) {
                           return "CodePage" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace qvexch::test
