/*
 * Tests the password hook that answers Notes password requests, and the helpers that find and
 * probe the profiles database. The fixture opens a Notes session for each test. Request builds an
 * EM_GETPASSWORD record whose buffer is pre-filled with guard bytes, so a test can see how far the
 * answer wrote. Cases cover buffer limits, wiping of the stored and translated password, the
 * 63-character limit counted in characters, and probing an ID that has no password.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "notes/errors.h"
#include "notes/lmbcs.h"
#include "qvnotes/password_hook.h"
#include "session_fixture.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"
#include "win/testing/wipe_recorder.h"

namespace qvnotes::test {
namespace {

class PasswordHookTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    seedDefault();
    ASSERT_EQ(openNotesSession(nullptr, nullptr), 0);
  }
};

// A password request whose caller offers `room` bytes, with guard bytes after.
struct Request {
  // Filling with 'G' and starting length at 0xFFFF lets tests see both what was written and that
  // nothing went past it.
  explicit Request(notes::WORD room) {
    std::memset(buffer, 'G', sizeof buffer);
    args.MaxPwdLen = room;
    args.retLength = &length;
    args.retPassword = buffer;
    record.EId = notes::EM_GETPASSWORD;
    record.Ap = &args;
  }
  char buffer[300];
  notes::WORD length = 0xFFFF;
  notes::EMGETPASSWORDARGS args;
  notes::EMRECORD record;
};

TEST_F(PasswordHookTest, AnswersOnlyPasswordRequestsAndStaysInsideTheBuffer) {
  Request other(32);
  other.record.EId = 12;
  // Any other event id, or a null record, is passed on with ERR_EM_CONTINUE.
  EXPECT_EQ(answerPasswordRequest(&other.record, "pw"), notes::ERR_EM_CONTINUE);
  EXPECT_EQ(passwordHookProc(nullptr), notes::ERR_EM_CONTINUE);

  Request fits(32);
  EXPECT_EQ(answerPasswordRequest(&fits.record, "secret"), notes::ERR_BSAFE_EXTERNAL_PASSWORD);
  EXPECT_EQ(fits.length, 6);
  EXPECT_STREQ(fits.buffer, "secret");

  Request small(4);
  // Room 4 holds three characters and the NUL, so the password is cut to "sec" and the fifth byte
  // keeps its guard.
  EXPECT_EQ(answerPasswordRequest(&small.record, "secret"), notes::ERR_BSAFE_EXTERNAL_PASSWORD);
  EXPECT_EQ(small.length, 3);
  EXPECT_STREQ(small.buffer, "sec");
  EXPECT_EQ(small.buffer[4], 'G');
}

TEST_F(PasswordHookTest, ThePasswordAndItsTranslatedCopyAreWiped) {
  // wipesOf counts the wipes of memory that held the given text.
  win::testing::WipeRecorder wipes;
  SecurityExt hook;
  ASSERT_TRUE(hook.registerPasswordHook("hunter2-pw"));
  Request request(32);
  EXPECT_EQ(passwordHookProc(&request.record), notes::ERR_BSAFE_EXTERNAL_PASSWORD);
  EXPECT_EQ(wipes.wipesOf("hunter2-pw"), 1u);  // the copy translated for the caller
  EXPECT_TRUE(hook.deregisterPasswordHook());
  EXPECT_EQ(wipes.wipesOf("hunter2-pw"), 2u);  // and the one the hook kept
}

TEST_F(PasswordHookTest, RefusedPasswordLeavesNothingRegistered) {
  int handles = notes::testing::openHandleCount();
  {
    SecurityExt hook;
    // 64 characters are one too many: nothing is registered and the handle count returns to where
    // it started.
    EXPECT_FALSE(hook.registerPasswordHook(std::string(64, 'p').c_str()));
    EXPECT_FALSE(hook.isRegistered());
    EXPECT_EQ(notes::testing::openHandleCount(), handles);  // the address-book list is freed too

    ASSERT_TRUE(hook.registerPasswordHook(std::string(63, 'p').c_str()));
    EXPECT_TRUE(hook.isRegistered());
    Request request(255);
    EXPECT_EQ(passwordHookProc(&request.record), notes::ERR_BSAFE_EXTERNAL_PASSWORD);
    // All 63 characters reach a caller offering 255 bytes.
    EXPECT_EQ(request.length, 63);
    EXPECT_TRUE(hook.deregisterPasswordHook());
    Request wiped(255);
    // After deregistering, the hook answers with an empty password.
    passwordHookProc(&wiped.record);
    EXPECT_EQ(wiped.length, 0);
  }
  EXPECT_EQ(notes::testing::openHandleCount(), handles);
}

// Characters, not bytes: in UTF-8, 63 accented letters (126 bytes) are
// kept whole and handed to Notes; 64 are refused.
TEST_F(PasswordHookTest, HoldsAPasswordOf63CharactersInAnyCodePage) {
  // Pins the ANSI code page to UTF-8 for this test, so each ö takes two bytes.
  const win::testing::AnsiCodePagePin utf8(win::CP_UTF8);
  std::string password;
  for (int i = 0; i < 63; ++i) password += "\xC3\xB6";  // ö
  SecurityExt hook;
  EXPECT_FALSE(hook.registerPasswordHook((password + "\xC3\xB6").c_str()));
  EXPECT_FALSE(hook.isRegistered());
  ASSERT_TRUE(hook.registerPasswordHook(password.c_str()));
  std::string lmbcs(300, '\0');
  // The expected answer is the password translated from the native code page to LMBCS, the form
  // handed to Notes.
  const notes::WORD length = notes::OSTranslate(notes::OS_TRANSLATE_NATIVE_TO_LMBCS, password.data(),
                                                static_cast<notes::WORD>(password.size()), lmbcs.data(), 300);
  lmbcs.resize(length);
  Request request(255);
  EXPECT_EQ(passwordHookProc(&request.record), notes::ERR_BSAFE_EXTERNAL_PASSWORD);
  EXPECT_EQ(std::string(request.buffer, request.length), lmbcs);
  EXPECT_TRUE(hook.deregisterPasswordHook());
}

TEST_F(PasswordHookTest, ProbeNeedsNoPasswordForAnUnprotectedId) {
  EXPECT_TRUE(probeProfilesWithoutPassword(kServer));
  EXPECT_FALSE(probeProfilesWithoutPassword("CN=Nowhere/O=Acme"));
  // A 300-character name yields no profiles path, so the probe fails.
  EXPECT_FALSE(probeProfilesWithoutPassword(std::string(300, 'S')));  // no path for such a name
  EXPECT_TRUE(probePasswordEmpty());
}

TEST_F(PasswordHookTest, TheProfilesPathIsBuiltForEveryCaller) {
  // For the fixture's server the path is kProfilesPath; an over-long name gives nullopt.
  EXPECT_EQ(profilesDatabasePath(kServer), std::string(kProfilesPath));
  EXPECT_EQ(profilesDatabasePath(std::string(300, 'S')), std::nullopt);
}

}  // namespace
}  // namespace qvnotes::test
