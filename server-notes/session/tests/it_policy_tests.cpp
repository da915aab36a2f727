/*
 * Runs the session's IT policy handling against the seeded Notes fixture. Opening a profile reads
 * the policy note and decodes its desktop and device values into ITPolicyInfo. It also writes the
 * desktop choice into the Account document. The tests further check that a failed read is retried
 * on the next load and that a too-short desktop value is refused while the rest of the policy
 * stays. They also check that receipt can be recorded from another thread and that the location's
 * mail file matches the account.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "notes/errors.h"
#include "qvnotes/notes_thread.h"
#include "session_fixture.h"

namespace qvnotes::test {
namespace {

class ITPolicyTest : public SessionFixture {};

TEST_F(ITPolicyTest, PolicyIsReadAndAppliedToTheAccount) {
  seedDefault();
  NotesSession* session = openProfile();
  const ITPolicyInfo& policy = session->getITPolicyInfo();
  EXPECT_EQ(policy.present, 1);
  EXPECT_EQ(policy.displayName, "Sales policy");
  EXPECT_EQ(policy.desktop.message, "Read-me");
  EXPECT_EQ(policy.desktop.saveSentItems, 0);
  const std::uint8_t* device = nullptr;
  std::uint32_t length = 0;
  ASSERT_TRUE(policy.getDevicePolicy(&device, &length));
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(device[1], 2);
  // The first read committed the policy's choice: "1" keeps no copy in Sent Items.
  EXPECT_EQ(accountText("DontSaveInSentItems"), "1");
}

TEST_F(ITPolicyTest, AFailedPolicyReadIsTriedAgain) {
  seedDefault();
  NotesSession* session = openProfile();
  // Re-arm: a change in the database makes the next load read the policy.
  setNoteText(kProfilesPath, kPolicyNoteId, "ITPolicyDisplayName", "Changed");
  // Only the first load fails: the next call opens the note and picks up the changed name.
  notes::testing::failCall("NSFNoteOpen");
  EXPECT_FALSE(session->loadITPolicy());
  EXPECT_EQ(session->itPolicy().present, 0);
  EXPECT_TRUE(session->loadITPolicy());
  EXPECT_EQ(session->itPolicy().displayName, "Changed");
  EXPECT_EQ(session->itPolicy().desktop.saveSentItems, 0);
}

TEST_F(ITPolicyTest, TooShortPolicyValuesAreRefused) {
  seed(sessionFixtureJson(accountItems(kUser, "")));
  ASSERT_EQ(openNotesSession(nullptr, nullptr), 0);
  // Replace the desktop policy by a value holding only a 1-byte type word.
  notes::DBHANDLE db = 0;
  notes::NOTEHANDLE note = 0;
  ASSERT_EQ(notes::NSFDbOpen(kProfilesPath, &db), notes::NOERROR);
  ASSERT_EQ(notes::NSFNoteOpen(db, kPolicyNoteId, 0, &note), notes::NOERROR);
  // 21 is the length of the item name.
  notes::NSFItemDelete(note, "ITPolicyDesktopPolicy", 21);
  const char shortValue[1] = {0x0E};
  ASSERT_EQ(notes::NSFItemAppend(note, 0, "ITPolicyDesktopPolicy", 21, notes::TYPE_USERDATA, shortValue, 0),
            notes::NOERROR);
  ASSERT_EQ(notes::NSFNoteUpdate(note, 0), notes::NOERROR);
  notes::NSFNoteClose(note);
  notes::NSFDbClose(db);

  // The open reports kDirectivesRejected, yet the policy stays present with no desktop bytes and
  // saveSentItems at its default of 1.
  EXPECT_EQ(openUserProfile(kServer, "", false), kDirectivesRejected);
  const ITPolicyInfo& policy = currentSession()->itPolicy();
  EXPECT_EQ(policy.present, 1);
  EXPECT_TRUE(policy.desktopPolicyBytes().empty());
  EXPECT_EQ(policy.desktop.saveSentItems, 1);
}

TEST_F(ITPolicyTest, DeliveryIsRecordedFromAnyThread) {
  seedDefault();
  NotesSession* session = openProfile();
  // The flag passed in is what lands in ITPolicyDeviceInjectionStatus: false stores 0 and true
  // stores 1.
  std::thread worker([&] { EXPECT_EQ(session->recordITPolicyReceived(1706779800u, false), 0); });
  worker.join();
  EXPECT_EQ(noteNumber(kProfilesPath, session->accountNoteId(), "ITPolicyDeviceInjectionStatus"), 0.0);
  ASSERT_EQ(session->recordITPolicyReceived(1706779800u, true), 0);
  EXPECT_EQ(noteNumber(kProfilesPath, session->accountNoteId(), "ITPolicyDeviceInjectionStatus"), 1.0);
  EXPECT_NE(accountText("ITPolicyReceivedTime"), "<none>");

  closeNotesSession();
  // A session built on nullptr after closing has nothing to write to and returns kNotesFailure.
  NotesSession closed(nullptr);
  EXPECT_EQ(closed.recordITPolicyReceived(1, true), kNotesFailure);
}

TEST_F(ITPolicyTest, LocationMailFileMatchesTheAccount) {
  seedDefault();
  NotesSession* session = openProfile();
  std::string server;
  std::string file;
  ASSERT_EQ(session->findLocationMailFile(&server, &file), 0);
  EXPECT_EQ(server, kServer);
  EXPECT_EQ(file, "mail\\jdoe.nsf");
  notes::DBHANDLE mail = 0;
  // The check hands back an open handle to the mail database, which the test must close.
  EXPECT_EQ(session->checkMailFileMatchesLocation(&mail), 0);
  EXPECT_NE(mail, 0u);
  notes::NSFDbClose(mail);
}

}  // namespace
}  // namespace qvnotes::test
