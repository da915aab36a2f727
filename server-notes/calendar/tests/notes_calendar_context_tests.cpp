// The bulk-load context over an open session on a seeded data folder: what
// it opens and closes, a failing selection, and the directory lookups it
// makes for the people of the entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar_mail_json.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_calendar_context.h"
#include "qvnotes/notes_db.h"
#include "session_fixture.h"
#include "state_write_batch.h"

namespace qvnotes::test {
namespace {

class CalendarContextTest : public SessionFixture {
 protected:
  NotesSession& open(const std::string& mailNotes, const std::string& people = "") {
    seed(withCalendar(sessionFixtureJson(accountItems(kUser, "")), mailNotes, people));
    NotesSession* session = openProfile();
    EXPECT_NE(session, nullptr);
    return *session;
  }
};

const std::string kJohn = "CN=John Roe/O=Acme";
const std::string kStranger = "CN=Unknown Person/O=Acme";

TEST_F(CalendarContextTest, DatabasesCloseOnResetAndWithTheContext) {
  NotesSession& session =
      open(appointmentJson("Dentist", "2030-03-04T15:00:00.00Z", "2030-03-04T16:00:00.00Z"));
  const int before = notes::testing::openHandleCount();
  {
    NotesCalendarContext context;
    ASSERT_TRUE(context.start(session, -1));
    EXPECT_NE(context.mailDatabase(), 0u);
    EXPECT_NE(context.stateDatabase(), 0u);
    EXPECT_EQ(context.mailServerName(), u"CN=Mail1/O=Acme");
    ASSERT_TRUE(context.fillNext());
    EXPECT_EQ(context.getSubject(), u"Dentist");
    context.reset();
    EXPECT_EQ(notes::testing::openHandleCount(), before);
    EXPECT_FALSE(context.getReferenceId().has_value());  // the entry went with the load

    // A session that ends in the middle of a load takes the context with it.
    ASSERT_TRUE(context.start(session, -1));
    ASSERT_TRUE(context.fillNext());
    EXPECT_GT(notes::testing::openHandleCount(), before);
  }
  EXPECT_EQ(notes::testing::openHandleCount(), before);
}

TEST_F(CalendarContextTest, AFailedSelectionFailsTheStart) {
  NotesSession& session =
      open(appointmentJson("Dentist", "2030-03-04T15:00:00.00Z", "2030-03-04T16:00:00.00Z"));
  NotesCalendarContext context;
  notes::testing::failCall("NSFSearch");
  EXPECT_FALSE(context.start(session, -1));
  EXPECT_FALSE(context.isStarted());
  context.reset();
  ASSERT_TRUE(context.start(session, -1));
  EXPECT_EQ(context.getDocumentCount(), 1);
}

// A load starts twice (the count, then the first block): the second start on
// the unchanged mail file takes the first one's documents without searching,
// and any change to the file, or another window, searches again.
TEST_F(CalendarContextTest, OnlyAChangedMailFileOrWindowIsSearchedAgain) {
  NotesSession& session =
      open(appointmentJson("Dentist", "2030-03-04T15:00:00.00Z", "2030-03-04T16:00:00.00Z") + "," +
           appointmentJson("Lunch", "2030-03-05T12:00:00.00Z", "2030-03-05T13:00:00.00Z"));
  NotesCalendarContext context;
  ASSERT_TRUE(context.start(session, -1));
  EXPECT_EQ(context.getDocumentCount(), 2);
  context.reset();

  notes::testing::failCall("NSFSearch");  // fails whichever start searches next
  ASSERT_TRUE(context.start(session, -1));
  EXPECT_EQ(context.getDocumentCount(), 2);
  while (context.fillNext()) {
  }
  context.reset();  // marking entries as sent writes the sync database only
  ASSERT_TRUE(context.start(session, -1));
  context.reset();
  EXPECT_FALSE(context.start(session, 1893456000));  // another window
  context.reset();
  ASSERT_TRUE(context.start(session, -1));

  // A deleted entry changes the file.
  notes::NOTEID dentist = 0;
  {
    notes::DBHANDLE mail = context.mailDatabase();
    std::list<notes::NOTEID> ids;
    NotesDB db;
    db.Attach(mail);
    ASSERT_EQ(db.SearchByFormula(LmbcsText("Subject = \"Dentist\""), &ids, notes::NOTE_CLASS_DOCUMENT),
              notes::NOERROR);
    db.Attach(0);
    ASSERT_EQ(ids.size(), 1u);
    dentist = ids.front();
    ASSERT_EQ(notes::NSFNoteDelete(mail, dentist, 0), notes::NOERROR);
  }
  context.reset();
  notes::testing::failCall("NSFSearch");
  EXPECT_FALSE(context.start(session, -1));
  context.reset();
  ASSERT_TRUE(context.start(session, -1));
  EXPECT_EQ(context.getDocumentCount(), 1);
}

// An entry whose state cannot be stored fails the load (the plug-in stops it),
// where the end of the walk does not; a new load starts clean.
TEST_F(CalendarContextTest, AnEntryWhoseStateCannotBeStoredFailsTheLoad) {
  NotesSession& session =
      open(appointmentJson("Dentist", "2030-03-04T15:00:00.00Z", "2030-03-04T16:00:00.00Z") + "," +
           appointmentJson("Lunch", "2030-03-05T12:00:00.00Z", "2030-03-05T13:00:00.00Z"));
  NotesCalendarContext context;
  ASSERT_TRUE(context.start(session, -1));
  notes::testing::failCall("NSFNoteUpdate", notes::ERR_DB_IO);
  EXPECT_FALSE(context.fillNext());
  EXPECT_TRUE(context.hasFailed());
  notes::testing::clearFaults();
  context.reset();
  EXPECT_FALSE(context.hasFailed());

  ASSERT_TRUE(context.start(session, -1));
  while (!context.isLastEntry()) ASSERT_TRUE(context.fillNext());
  EXPECT_FALSE(context.fillNext());
  EXPECT_FALSE(context.hasFailed());
}

// The entries' state goes to the sync database in batches: a batch whose
// commit fails leaves its entries' state unstored, so the load fails there
// rather than going on as if they had been sent.
TEST_F(CalendarContextTest, AStateBatchThatCannotBeCommittedFailsTheLoad) {
  std::string entries;
  const int total = StateWriteBatch::kEntriesPerCommit;
  for (int i = 0; i < total; ++i) {
    const int month = 1 + i / 28 % 12;
    const int date = 1 + i % 28;
    const std::string day = std::to_string(2030 + i / 336) + (month < 10 ? "-0" : "-") +
                            std::to_string(month) + (date < 10 ? "-0" : "-") + std::to_string(date);
    if (i > 0) entries += ",";
    entries += appointmentJson("Entry " + std::to_string(i), day + "T15:00:00.00Z", day + "T16:00:00.00Z");
  }
  NotesSession& session = open(entries);
  NotesCalendarContext context;
  ASSERT_TRUE(context.start(session, -1));
  ASSERT_EQ(context.getDocumentCount(), total);
  notes::testing::failCall("NSFTransactionCommit", notes::ERR_DB_IO);
  int handedOut = 0;
  while (context.fillNext()) ++handedOut;
  notes::testing::clearFaults();
  EXPECT_TRUE(context.hasFailed());
  // Whenever the batch was due (after its entries, or earlier on a slow
  // disk), the entry that found it unstored was not handed out.
  EXPECT_LT(handedOut, total);
  context.reset();
}

// A load smaller than a batch stores its entries' state once, with its last
// entry: when that fails, the last entry is not handed out as sent and the
// load fails, where ending it would call every entry sent.
TEST_F(CalendarContextTest, TheLastEntryWhoseBatchCannotBeCommittedFailsTheLoad) {
  NotesSession& session =
      open(appointmentJson("Dentist", "2030-03-04T15:00:00.00Z", "2030-03-04T16:00:00.00Z") + "," +
           appointmentJson("Lunch", "2030-03-05T12:00:00.00Z", "2030-03-05T13:00:00.00Z"));
  NotesCalendarContext context;
  ASSERT_TRUE(context.start(session, -1));
  notes::testing::failCall("NSFTransactionCommit", notes::ERR_DB_IO);
  int handedOut = 0;
  while (context.fillNext()) ++handedOut;
  notes::testing::clearFaults();
  EXPECT_TRUE(context.hasFailed());
  EXPECT_EQ(handedOut, 1);
  context.reset();

  // The next load finds neither entry marked, and stores both.
  ASSERT_TRUE(context.start(session, -1));
  std::vector<std::uint32_t> sequences;
  while (context.fillNext()) sequences.push_back(context.getServerSequence().value_or(0));
  EXPECT_FALSE(context.hasFailed());
  EXPECT_EQ(sequences, (std::vector<std::uint32_t>{1, 1}));
  context.reset();
}

TEST_F(CalendarContextTest, AWindowStartOfZeroHasNoLowerBound) {
  NotesSession& session = open(appointmentJson("Old", "2006-07-01T15:00:00.00Z", "2006-07-01T16:00:00.00Z"));
  NotesCalendarContext context;
  for (std::int64_t start : {std::int64_t{0}, std::int64_t{-1}}) {
    ASSERT_TRUE(context.start(session, start));
    EXPECT_EQ(context.getDocumentCount(), 1) << start;
    context.reset();
  }
  ASSERT_TRUE(context.start(session, 1893456000));  // 2030-01-01
  EXPECT_EQ(context.getDocumentCount(), 0);
  EXPECT_FALSE(context.fillNext());
  EXPECT_TRUE(context.isLastEntry());
}

TEST_F(CalendarContextTest, EachPersonIsLookedUpOnceForTheLifeOfTheContext) {
  NotesSession& session = open(meetingJson("Planning", "2030-03-05T09:00:00.00Z", "2030-03-05T10:00:00.00Z",
                                           kJohn, {kJohn, kStranger}) +
                                   "," +
                                   meetingJson("Review", "2030-03-06T09:00:00.00Z", "2030-03-06T10:00:00.00Z",
                                               kJohn, {kStranger, kJohn}),
                               directoryPersonJson(kJohn, "jroe", "john.roe@acme.com"));
  NotesCalendarContext context;
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    ASSERT_TRUE(context.start(session, -1));
    while (!context.isLastEntry()) {
      ASSERT_TRUE(context.fillNext());
      std::optional<CalendarPersonRecord> chair = context.getOrganizer();
      ASSERT_TRUE(chair.has_value());
      EXPECT_EQ(chair->address, u"john.roe@acme.com");
      EXPECT_EQ(chair->name, u"John Roe");
      std::optional<std::vector<CalendarAttendeeRecord>> attendees = context.getAttendees();
      ASSERT_TRUE(attendees.has_value());
      ASSERT_EQ(attendees->size(), 2u);
      for (const CalendarAttendeeRecord& a : *attendees) {
        if (a.address == u"john.roe@acme.com") continue;
        // Not in the directory: its own text, twice.
        EXPECT_EQ(a.address, u"CN=Unknown Person/O=Acme");
        EXPECT_EQ(a.name, u"CN=Unknown Person/O=Acme");
      }
    }
    context.reset();
    EXPECT_EQ(context.directoryLookups(), 2u);
  }
}

}  // namespace
}  // namespace qvnotes::test
