// Instance documents made from a repeat parent, in both formats: runs of
// all-day occurrences, UNIDs from RepeatIds, subjects, moved alarms and the
// sync lists carried into the instances.
#include <gtest/gtest.h>

#include <vector>

#include "notes/runtime.h"
#include "qvnotes/instance_documents.h"
#include "qvnotes/reference_ids.h"
#include "series_fixture.h"

namespace qvnotes::test {
namespace {

// Builds repeat parents through SeriesFixture and collects the instance documents the code under
// test makes into _out, which TearDown frees before the fixture's own teardown.
class InstanceDocumentsTest : public SeriesFixture {
 protected:
  // Daily dates from 5 January 2026.
  static std::list<notes::TIMEDATE> daily(int count) {
    std::list<notes::TIMEDATE> dates;
    // Each call starts from 9:00 on 5 January 2026 and steps one day, so daily(500) always yields
    // the same 500 dates and tests can index into a fresh copy.
    TimeDate d(local(2026, 1, 5, 9));
    for (int i = 0; i < count; ++i) {
      dates.push_back(d.toTIMEDATE());
      d.AddDays(1);
    }
    return dates;
  }
  // Makes a parent whose start is the first date, so dates must not be empty; with older set,
  // deleting $CSVersion gives the older format, and the optional fill runs last so it can add to
  // or override the items set here.
  notes::UNID repeating(const std::list<notes::TIMEDATE>& dates, const char* type, bool older,
                        const Fill& more = {}) {
    return parent(dates.front(), "D", {}, [&](CalendarDocument& d) {
      if (older) {
        EXPECT_EQ(d.ItemDelete("$CSVersion"), notes::NOERROR);
      }
      EXPECT_EQ(d.SetTextProperty("AppointmentType", type), notes::NOERROR);
      EXPECT_TRUE(d.SetTimeListProperty("RepeatDates", dates));
      if (more) more(d);
    });
  }
  // A failed read is recorded as a test failure and the possibly empty list is still returned, so
  // callers' size checks then fail too.
  static std::list<notes::TIMEDATE> datesOf(CalendarDocument& doc) {
    std::list<notes::TIMEDATE> dates;
    EXPECT_TRUE(doc.GetCalendarDateTime(&dates));
    return dates;
  }

  // Owns the documents the instance calls append; it must be cleared between calls in one test,
  // since the calls add to it and the size checks count from empty.
  std::vector<CalendarDocument*> _out;
  void TearDown() override {
    clearDocumentList(_out);
    SeriesFixture::TearDown();
  }
};

TEST_F(InstanceDocumentsTest, AllDayEventsGoInRunsOf228) {
  struct Case {
    const char* type;
    std::vector<std::size_t> runs;
  };
  // Type "0" expects one document per date, 500 runs of 1; type "2" splits the same 500 dates into
  // 228 + 228 + 44.
  std::vector<std::size_t> timed(500, 1);
  for (const Case& c : {Case{"2", {228, 228, 44}}, Case{"0", timed}}) {
    SCOPED_TRACE(c.type);
    std::unique_ptr<CalendarDocument> p = open(repeating(daily(500), c.type, false));
    ASSERT_TRUE(p->CreateInstanceDocuments(u"CN=Jane Doe/OU=Sales/O=Acme", _out));
    ASSERT_EQ(_out.size(), c.runs.size());
    notes::UNID parentUnid{};
    ASSERT_TRUE(p->GetUNID(&parentUnid));
    std::size_t first = 0;
    for (std::size_t i = 0; i < _out.size(); ++i) {
      CalendarDocument& doc = *_out[i];
      std::list<notes::TIMEDATE> dates = datesOf(doc);
      ASSERT_EQ(dates.size(), c.runs[i]);
      // first is the sum of the earlier runs, so run i starts at that index: in the "2" case the
      // second document starts 228 days after 5 January.
      EXPECT_TRUE(sameTime(dates.front(), *std::next(daily(500).begin(), static_cast<long>(first))));
      first += c.runs[i];
      notes::UNID ref{};
      ASSERT_TRUE(doc.GetRef(&ref));
      EXPECT_EQ(unidToText(ref), unidToText(parentUnid));
      // The rule stays with the parent.
      EXPECT_EQ(doc.ItemIsPresent("RepeatDates"), 0u);
      EXPECT_EQ(doc.ItemIsPresent("RepeatUnit"), 0u);
      std::list<std::uint32_t> ids;
      // The state document holds one reference id per occurrence, so the count matches the run
      // length.
      ASSERT_TRUE(doc.GetStateDoc().GetReferenceID(&ids));
      EXPECT_EQ(ids.size(), c.runs[i]);
      // Stops after four documents; the "2" case has only three and ends on its own.
      if (i > 2) break;  // the timed case: the first few say enough
    }
    // Empties _out so the next case's size check counts only its own documents.
    clearDocumentList(_out);
  }
}

// A parent without RepeatDates is no error: both calls succeed and add nothing.
TEST_F(InstanceDocumentsTest, NothingToMakeWithoutRepeatDates) {
  std::unique_ptr<CalendarDocument> p = open(parent(local(2026, 1, 5, 9), "D"));
  EXPECT_TRUE(p->CreateInstanceDocuments(u"", _out));
  EXPECT_TRUE(p->CreateInstancesFromRepeatDates(u"", _out));
  EXPECT_TRUE(_out.empty());
}

TEST_F(InstanceDocumentsTest, SyncListsShorterThanTheDatesArePadded) {
  // Not a repeat parent: the copies carry its sync state along.
  notes::UNID single = repeating(daily(3), "0", false, [](CalendarDocument& d) {
    EXPECT_EQ(d.ItemDelete("OrgRepeat"), notes::NOERROR);
  });
  {
    std::unique_ptr<CalendarDocument> doc = open(single);
    // One sequence against three dates: the copies get 5, then 0 for each date past the list.
    ASSERT_TRUE(doc->GetStateDoc().SetQVHSequence(std::list<std::uint32_t>{5}));
    ASSERT_TRUE(doc->GetStateDoc().SetTimeListProperty("RelatedDate", {local(2025, 12, 1, 0)}));
    ASSERT_EQ(doc->SaveStateInfo(), notes::NOERROR);
  }
  std::unique_ptr<CalendarDocument> p = open(single);
  ASSERT_TRUE(p->CreateInstanceDocuments(u"", _out));
  ASSERT_EQ(_out.size(), 3u);
  const std::vector<std::uint32_t> sequences = {5, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    // Starts at 99 so a getter that reports success without writing still fails the check.
    std::uint32_t sequence = 99;
    ASSERT_TRUE(_out[i]->GetQVHSequence(&sequence, 0));
    EXPECT_EQ(sequence, sequences[i]);
    notes::TIMEDATE related{};
    ASSERT_TRUE(_out[i]->GetRelatedDate(&related, 0));
    // Past the short related-date list an occurrence relates to its date.
    EXPECT_TRUE(sameTime(related, i == 0 ? local(2025, 12, 1, 0) : datesOf(*_out[i]).front()));
  }
}

TEST_F(InstanceDocumentsTest, OlderFormatInstancesTakeTheirUnidsAndAMovedAlarm) {
  // Fifteen minutes before the first 9:00 start; each instance keeps that offset from its own
  // date.
  const notes::TIMEDATE alarm = local(2026, 1, 5, 8, 45);
  auto hidden = [&](CalendarDocument& d) {
    // The instances are expected to carry only the trailing word of this subject.
    EXPECT_TRUE(d.SetSubject(u"Do Not Delete - Repeat parent for Review"));
    EXPECT_EQ(d.SetTimeProperty("$AlarmTime", &alarm), notes::NOERROR);
  };
  const std::list<notes::TIMEDATE> dates = {local(2026, 1, 5, 9), local(2026, 1, 12, 9),
                                            local(2026, 1, 19, 9)};

  // Without RepeatIds the parent learns the new UNIDs, in date order.
  std::unique_ptr<CalendarDocument> p = open(repeating(dates, "0", true, hidden));
  ASSERT_TRUE(p->CreateInstancesFromRepeatDates(u"CN=Jane Doe/OU=Sales/O=Acme", _out));
  ASSERT_EQ(_out.size(), 3u);
  std::list<std::string> ids;
  // RepeatIds now holds one UNID text per instance, in the same order as _out.
  ASSERT_EQ(p->GetTextListProperty("RepeatIds", &ids, true), notes::NOERROR);
  ASSERT_EQ(ids.size(), 3u);
  auto id = ids.begin();
  for (CalendarDocument* doc : _out) {
    notes::UNID unid{};
    ASSERT_TRUE(doc->GetUNID(&unid));
    // Advances through ids in step with _out, so order as well as content is checked.
    EXPECT_EQ(unidToText(unid), *id++);
    std::u16string subject;
    ASSERT_TRUE(doc->GetSubject(&subject));
    EXPECT_EQ(subject, u"Review");
  }
  // Seven days after the parent's start, the alarm seven days later too.
  notes::TIMEDATE moved{};
  ASSERT_TRUE(_out[1]->GetTimeProperty("$AlarmTime", &moved));
  EXPECT_TRUE(sameTime(moved, local(2026, 1, 12, 8, 45)));
  std::u16string busyName;
  ASSERT_TRUE(_out[1]->GetBusyName(&busyName));
  EXPECT_EQ(busyName, u"CN=Jane Doe/OU=Sales/O=Acme");
  clearDocumentList(_out);

  // With RepeatIds the instances take them; shorter than the dates: the
  // rest get new UNIDs.
  const std::list<std::string> given = {"0123456789ABCDEF0123456789ABCDEF",
                                        "FEDCBA9876543210FEDCBA9876543210"};
  // Two given ids for three dates: the first two instances use them in order.
  std::unique_ptr<CalendarDocument> q = open(repeating(dates, "0", true, [&](CalendarDocument& d) {
    hidden(d);
    EXPECT_EQ(d.SetTextListProperty("RepeatIds", given, true), notes::NOERROR);
  }));
  ASSERT_TRUE(q->CreateInstancesFromRepeatDates(u"", _out));
  ASSERT_EQ(_out.size(), 3u);
  std::vector<std::string> made;
  for (CalendarDocument* doc : _out) {
    notes::UNID unid{};
    ASSERT_TRUE(doc->GetUNID(&unid));
    made.push_back(unidToText(unid));
  }
  EXPECT_EQ(made[0], given.front());
  EXPECT_EQ(made[1], given.back());
  // The third instance gets a UNID distinct from both given ones.
  EXPECT_NE(made[2], made[0]);
  EXPECT_NE(made[2], made[1]);
}

TEST_F(InstanceDocumentsTest, AGivenUnidThatCannotBeLookedUpIsNotUsed) {
  // The mail file may hold a note under that id that it cannot read now: a
  // new instance under the id would replace it, so it gets a new one.
  const std::list<std::string> given = {"0123456789ABCDEF0123456789ABCDEF"};
  std::unique_ptr<CalendarDocument> p = open(repeating(daily(2), "0", true, [&](CalendarDocument& d) {
    EXPECT_EQ(d.SetTextListProperty("RepeatIds", given, true), notes::NOERROR);
  }));
  // Every open by UNID fails with ERR_DB_IO, so the given id cannot be checked against the mail
  // file.
  notes::testing::failCall("NSFNoteOpenByUNID", notes::ERR_DB_IO, 1000);
  const bool created = p->CreateInstancesFromRepeatDates(u"", _out);
  // Faults are cleared before any ASSERT can return early and leave them armed for later tests.
  notes::testing::clearFaults();
  ASSERT_TRUE(created);
  ASSERT_EQ(_out.size(), 2u);
  notes::UNID unid{};
  ASSERT_TRUE(_out[0]->GetUNID(&unid));
  EXPECT_NE(unidToText(unid), given.front());
}

TEST(UnidText, OnlyThirtyTwoHexadecimalDigitsParse) {
  notes::UNID unid{};
  // Lower-case digits parse; the text form comes back in upper case.
  ASSERT_TRUE(parseUnidText("07060504030201000f0e0d0c0b0a0908", &unid));
  EXPECT_EQ(unidToText(unid), "07060504030201000F0E0D0C0B0A0908");
  // Rejected in turn: empty text, 16 digits, 33 digits, a space among 32 characters, and text that
  // is not all hexadecimal.
  for (const char* bad : {"", "0706050403020100", "07060504030201000F0E0D0C0B0A09080",
                          "0706050403020100 F0E0D0C0B0A0908", "x\" | @True | \"0000000000000000000000"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseUnidText(bad, &unid));
  }
}

}  // namespace
}  // namespace qvnotes::test
