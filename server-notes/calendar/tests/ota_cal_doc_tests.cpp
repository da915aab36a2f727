// The device view of calendar documents over the stand-in's mail and state
// databases: times and all-day ends, texts, attendees, the alarm lead.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "calendar_fixture.h"
#include "notes/nsfdb.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/instance_documents.h"
#include "qvnotes/ota_cal_doc.h"
#include "qvnotes/time_date.h"
#include "state_write_batch.h"

namespace qvnotes::test {
namespace {

// Seconds from kJulianUnixEpoch to the given wall time, with no zone applied: whole days times
// 86400 plus the hour and minute. The cases compare it with GetStartTime and GetEndTime, so an
// hour of 4 here means 04:00 in the same scale the view reports.
std::uint32_t unix(int year, int month, int day, int hour, int minute = 0) {
  return (dateToJulian(year, month, day) - kJulianUnixEpoch) * 86400u +
         static_cast<std::uint32_t>(hour * 3600 + minute * 60);
}

using Fill = std::function<void(CalendarDocument&)>;

// Each test opens both databases fresh and keeps at most one view, in _view. A reference returned
// by entry or timed stays valid only until the next call to either.
class OTACalDocTest : public CalendarFixture {
 protected:
  void SetUp() override {
    CalendarFixture::SetUp();
    // Every expected GMT value below depends on this zone. For example, local midnight starting 3
    // May in daylight time is unix(2006, 5, 3, 4).
    setDesktopZone("Eastern Standard Time", 35);
    // Installs a process-wide checksum hook. TearDown removes it, so a test that fails midway does
    // not leave it in place for later suites.
    OTACalDoc::installChecksum();
    ASSERT_EQ(notes::NSFDbOpen("mail.nsf", &_mail), notes::NOERROR);
    ASSERT_EQ(notes::NSFDbOpen("state.nsf", &_stateDb), notes::NOERROR);
  }
  void TearDown() override {
    // The view is released before the database handles it was opened over are closed.
    _view.reset();
    CalendarDocument::installInstanceChecksum(nullptr);
    notes::NSFDbClose(_mail);
    notes::NSFDbClose(_stateDb);
    CalendarFixture::TearDown();
  }

  // A saved appointment of the given type from start to end, opened in a view.
  OTACalDoc& entry(const char* type, notes::TIMEDATE start, notes::TIMEDATE end, const Fill& fill = {}) {
    notes::UNID unid{};
    {
      // Scoped so the document is saved and destroyed before the view reopens it by UNID.
      CalendarDocument doc(_mail, _stateDb);
      EXPECT_EQ(doc.Create(), notes::NOERROR);
      EXPECT_EQ(doc.SetTextProperty("AppointmentType", type), notes::NOERROR);
      EXPECT_EQ(doc.SetTextProperty("$CSVersion", "2"), notes::NOERROR);
      EXPECT_TRUE(doc.SetSubject(u"Review"));
      EXPECT_TRUE(doc.SetStartDateTime(start));
      EXPECT_TRUE(doc.SetEndDateTime(end));
      EXPECT_TRUE(doc.SetCalendarDateTime(start));
      // Runs after the defaults, so a fill can override them. chaired and the meeting case replace
      // AppointmentType this way.
      if (fill) fill(doc);
      EXPECT_EQ(doc.Save(), notes::NOERROR);
      EXPECT_TRUE(doc.GetUNID(&unid));
    }
    // Replaces any earlier view. This is why callers use the returned reference at once, as in
    // timed().GetSubject().
    _view = std::make_unique<OTACalDoc>(_mail, _stateDb);
    EXPECT_EQ(_view->Open(unid, 0), notes::NOERROR);
    return *_view;
  }
  // A one-hour timed appointment on 1 Jul 2006, 15:00 to 16:00 in the at()/unix() scale. Its fill
  // lambdas add or change single items.
  OTACalDoc& timed(const Fill& fill = {}) { return entry("0", at(2006, 7, 1, 15), at(2006, 7, 1, 16), fill); }

  // Turns the document into a repeat parent. Both the series cases and the hidden-subject case
  // depend on this marking.
  static void repeatParent(CalendarDocument& d, const char* unit, const char* interval) {
    EXPECT_EQ(d.SetTextProperty("OrgRepeat", "1"), notes::NOERROR);
    EXPECT_EQ(d.SetTextProperty("RepeatUnit", unit), notes::NOERROR);
    EXPECT_EQ(d.SetTextProperty("RepeatInterval", interval), notes::NOERROR);
  }

  notes::DBHANDLE _mail = 0;
  notes::DBHANDLE _stateDb = 0;
  std::unique_ptr<OTACalDoc> _view;
};

TEST_F(OTACalDocTest, EndsOfAllDayKindsAndOfStoredEndsBeforeTheirStart) {
  struct Case {
    const char* name;
    const char* type;
    notes::TIMEDATE start;
    notes::TIMEDATE end;
    std::uint32_t wantStart;
    std::uint32_t wantEnd;
    Fill fill;
  };
  // Each case shows a rule for the end. All-day ends at local midnight after the last day. A
  // stored end before the start keeps its clock time on the start's day, or the next day if that
  // is still earlier: 23:00 with 01:00 gives 4 Jul 01:00. A reminder ends at its start. An
  // anniversary or daily all-day series lasts one day, while a weekly series keeps its stored last
  // day.
  const Case cases[] = {
      // 3 to 5 May, all day: local midnight at the start of 6 May (04:00 GMT in daylight time).
      {"all-day event",
       "2",
       at(2006, 5, 3, 4),
       at(2006, 5, 5, 4),
       unix(2006, 5, 3, 4),
       unix(2006, 5, 6, 4),
       {}},
      // An all-day start stored at noon still starts at local midnight.
      {"all-day at noon",
       "2",
       at(2006, 5, 3, 16),
       at(2006, 5, 3, 17),
       unix(2006, 5, 3, 4),
       unix(2006, 5, 4, 4),
       {}},
      {"anniversary",
       "1",
       at(2006, 12, 24, 5),
       at(2007, 2, 1, 5),
       unix(2006, 12, 24, 5),
       unix(2006, 12, 25, 5),
       {}},
      {"end before start",
       "0",
       at(2006, 7, 3, 15),
       at(2006, 6, 1, 16),
       unix(2006, 7, 3, 15),
       unix(2006, 7, 3, 16),
       {}},
      {"end earlier that day",
       "0",
       at(2006, 7, 3, 23),
       at(2006, 7, 3, 1),
       unix(2006, 7, 3, 23),
       unix(2006, 7, 4, 1),
       {}},
      {"reminder",
       "4",
       at(2006, 7, 3, 15),
       at(2006, 7, 3, 18),
       unix(2006, 7, 3, 15),
       unix(2006, 7, 3, 15),
       {}},
      // A daily all-day series whose stored end lies three days on still lasts one day.
      {"daily all-day series", "2", at(2006, 5, 3, 4), at(2006, 5, 6, 4), unix(2006, 5, 3, 4),
       unix(2006, 5, 4, 4), [](CalendarDocument& d) { repeatParent(d, "D", "1"); }},
      {"weekly all-day series", "2", at(2006, 5, 3, 4), at(2006, 5, 6, 4), unix(2006, 5, 3, 4),
       unix(2006, 5, 7, 4), [](CalendarDocument& d) { repeatParent(d, "W", "1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OTACalDoc& view = entry(c.type, c.start, c.end, c.fill);
    EXPECT_EQ(view.GetStartTime(), c.wantStart);
    EXPECT_EQ(view.GetEndTime(), c.wantEnd);
    // Only types "1" and "2" count as all day, whatever their times.
    EXPECT_EQ(view.IsAllDay(), std::string(c.type) == "1" || std::string(c.type) == "2");
  }
}

TEST_F(OTACalDocTest, TimesTheHandheldCannotHoldAreAbsent) {
  OTACalDoc& late = entry("0", at(2040, 1, 1, 15), at(2040, 1, 1, 16));
  // A start past the range the handheld holds yields no value at all rather than a clipped one.
  EXPECT_EQ(late.GetStartTime(), std::nullopt);
  EXPECT_EQ(late.GetEndTime(), std::nullopt);

  // A start on the last day the value holds with an end before it: there is
  // no later day to move the end to (this used to loop for ever).
  TimeDate top(100u, 0);
  // Both times sit on the largest Julian day the value takes. The end's first constructor argument
  // is 0 against the start's 100, which puts it earlier on that same day. Moving the end one day
  // forward is therefore impossible, and the view must report no end.
  top.SetJulianDay(0x3FFFFF);
  top.SetZoneByIndex(35);
  TimeDate earlier(0u, 0);
  earlier.SetJulianDay(0x3FFFFF);
  earlier.SetZoneByIndex(35);
  OTACalDoc& edge = entry("0", top.toTIMEDATE(), earlier.toTIMEDATE());
  EXPECT_EQ(edge.GetEndTime(), std::nullopt);
}

TEST_F(OTACalDocTest, TheFirstAndLastYearsTheHandheldHoldsAreKept) {
  struct Case {
    const char* name;
    notes::TIMEDATE start;
    notes::TIMEDATE end;
    std::optional<std::uint32_t> wantStart;
    std::optional<std::uint32_t> wantEnd;
  };
  const Case cases[] = {
      {"the last minute of 2037", at(2037, 12, 31, 23, 59), at(2038, 1, 1, 0), unix(2037, 12, 31, 23, 59),
       std::nullopt},
      {"the first minutes of 1970", at(1970, 1, 1, 0, 1), at(1970, 1, 1, 0, 2), unix(1970, 1, 1, 0, 1),
       unix(1970, 1, 1, 0, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OTACalDoc& view = entry("0", c.start, c.end);
    EXPECT_EQ(view.GetStartTime(), c.wantStart);
    EXPECT_EQ(view.GetEndTime(), c.wantEnd);
  }
}

TEST_F(OTACalDocTest, SubjectLocationAndOrganizer) {
  EXPECT_EQ(timed().GetSubject(), u"Review");
  // An empty subject reads as absent, not as an empty string.
  EXPECT_EQ(timed([](CalendarDocument& d) { EXPECT_TRUE(d.SetSubject(u"")); }).GetSubject(), std::nullopt);

  const std::u16string hidden = std::u16string(kHiddenParentPrefix) + u"Standup";
  auto hiddenSubject = [&](CalendarDocument& d) { EXPECT_TRUE(d.SetSubject(hidden)); };
  // The hidden-parent prefix is stripped only when the document is a repeat parent. A plain entry
  // shows it verbatim.
  EXPECT_EQ(timed(hiddenSubject).GetSubject(), hidden);
  EXPECT_EQ(timed([&](CalendarDocument& d) {
              hiddenSubject(d);
              repeatParent(d, "D", "1");
            }).GetSubject(),
            u"Standup");
  // Notices show their topic.
  EXPECT_EQ(timed([](CalendarDocument& d) {
              EXPECT_EQ(d.SetTextProperty("NoticeType", "I"), notes::NOERROR);
              EXPECT_EQ(d.SetTextPropertyW("Topic", u"Planning"), notes::NOERROR);
            }).GetSubject(),
            u"Planning");

  EXPECT_EQ(timed().GetLocation(), std::nullopt);
  EXPECT_EQ(timed([](CalendarDocument& d) {
              EXPECT_EQ(d.SetTextPropertyW("Room", u"Room 4"), notes::NOERROR);
            }).GetLocation(),
            u"Room 4");
  // Location wins over Room when both are set. Room is only the fallback.
  EXPECT_EQ(timed([](CalendarDocument& d) {
              EXPECT_EQ(d.SetTextPropertyW("Location", u"Lab"), notes::NOERROR);
              EXPECT_EQ(d.SetTextPropertyW("Room", u"Room 4"), notes::NOERROR);
            }).GetLocation(),
            u"Lab");

  auto chaired = [](const char* type, bool notice) {
    return [=](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("AppointmentType", type), notes::NOERROR);
      EXPECT_EQ(d.SetTextPropertyW("Chair", u"CN=John Roe/O=Acme"), notes::NOERROR);
      if (notice) {
        EXPECT_EQ(d.SetTextProperty("NoticeType", "I"), notes::NOERROR);
      }
    };
  };
  // The chair is reported only for type "3" that is also a notice. Either condition alone yields
  // nothing.
  EXPECT_EQ(timed(chaired("3", true)).GetChair(), u"CN=John Roe/O=Acme");
  EXPECT_EQ(timed(chaired("3", false)).GetChair(), std::nullopt);
  EXPECT_EQ(timed(chaired("0", true)).GetChair(), std::nullopt);
}

TEST_F(OTACalDocTest, BodyTakesStatusUpdateAndCommentsUpToItsLimit) {
  auto withBody = [](std::size_t length) {
    return [=](CalendarDocument& d) {
      EXPECT_EQ(d.SetCompositePropertyW("Body", std::u16string(length, u'x')), notes::NOERROR);
      EXPECT_EQ(d.SetCompositePropertyW("StatusUpdate", u"Moved to 3pm"), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("IncludeComment", "1"), notes::NOERROR);
      EXPECT_EQ(d.SetTextPropertyW("Comments", u"See you"), notes::NOERROR);
    };
  };
  // At exactly kMaxDeviceBody characters, the status update and comments are appended, each after
  // CRLF.
  OTACalDoc& atLimit = timed(withBody(kMaxDeviceBody));
  EXPECT_EQ(atLimit.GetBody(), std::u16string(kMaxDeviceBody, u'x') + u"\r\nMoved to 3pm\r\nSee you");
  EXPECT_EQ(atLimit.GetTruncationFlags(), std::nullopt);
  EXPECT_EQ(atLimit.GetStatusText(), u"Moved to 3pm\r\nSee you");

  // One character over, the body goes out alone and the truncation flags read 1.
  OTACalDoc& over = timed(withBody(kMaxDeviceBody + 1));
  EXPECT_EQ(over.GetBody(), std::u16string(kMaxDeviceBody + 1, u'x'));
  EXPECT_EQ(over.GetTruncationFlags(), 1);

  EXPECT_EQ(timed().GetBody(), std::nullopt);
  // An encrypted document sends the fixed kEncryptedBodyText in place of any body.
  EXPECT_EQ(timed([](CalendarDocument& d) {
              EXPECT_EQ(d.SetTextProperty("Encrypt", "1"), notes::NOERROR);
            }).GetBody(),
            std::u16string(kEncryptedBodyText));
}

TEST_F(OTACalDocTest, MeetingAttendeesAreCutAtThirtyTwo) {
  // With 2 names, both are sent. With 33, the list holds kMaxDeviceAttendees real names plus one
  // kTruncatedAttendeeText marker, and the flags read 2.
  for (std::size_t invited : {std::size_t{2}, std::size_t{33}}) {
    SCOPED_TRACE(invited);
    std::list<std::u16string> names;
    for (std::size_t i = 0; i < invited; ++i) {
      std::string n = "CN=Person " + std::to_string(i) + "/O=Acme";
      names.emplace_back(n.begin(), n.end());
    }
    OTACalDoc& view = timed([&](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("AppointmentType", "3"), notes::NOERROR);
      EXPECT_EQ(d.SetNumberProperty("SequenceNum", std::int32_t{1}), notes::NOERROR);
      EXPECT_EQ(d.SetTextListPropertyW("RequiredAttendees", names, false), notes::NOERROR);
    });
    std::optional<std::vector<HashAttendee>> attendees = view.GetAttendees();
    ASSERT_TRUE(attendees.has_value());
    ASSERT_EQ(attendees->size(), std::min<std::size_t>(invited, kMaxDeviceAttendees + 1));
    EXPECT_EQ(attendees->front().text, u"CN=Person 0/O=Acme");
    // Attendees with no recorded response carry kStatusNoReply.
    EXPECT_EQ(attendees->front().statusCode, kStatusNoReply);
    if (invited > kMaxDeviceAttendees) {
      EXPECT_EQ(attendees->back().text, kTruncatedAttendeeText);
      EXPECT_EQ(view.GetTruncationFlags(), 2);
    } else {
      EXPECT_EQ(view.GetTruncationFlags(), std::nullopt);
    }
  }
  EXPECT_EQ(timed().GetAttendees(), std::nullopt);  // not a meeting
}

TEST_F(OTACalDocTest, AlarmLeadIsInMinutesWhereverItComesFrom) {
  // A reminder time 30 minutes before the start: 30, as the offset case and
  // the profile lead send minutes (it used to go out as 1800 seconds).
  EXPECT_EQ(timed([](CalendarDocument& d) {
              EXPECT_TRUE(d.SetAlarm(1));
              // Start 15:00 and alarm 14:30 give a 30-minute lead.
              notes::TIMEDATE alarm = at(2006, 7, 1, 14, 30);
              EXPECT_EQ(d.SetTimeProperty("$AlarmTime", &alarm), notes::NOERROR);
            }).GetAlarm(),
            30u);
  EXPECT_EQ(timed([](CalendarDocument& d) {
              EXPECT_TRUE(d.SetAlarm(1));
              EXPECT_TRUE(d.SetAlarmOffset(-15));
            }).GetAlarm(),
            15u);
  // An offset without the alarm flag set gives no alarm.
  EXPECT_EQ(timed([](CalendarDocument& d) { EXPECT_TRUE(d.SetAlarmOffset(-15)); }).GetAlarm(), std::nullopt);

  // An invitation takes the lead from the user's calendar profile.
  auto invitation = [](CalendarDocument& d) {
    EXPECT_EQ(d.SetTextProperty("NoticeType", "I"), notes::NOERROR);
  };
  // Before any calendar profile exists, an invitation has no lead.
  EXPECT_EQ(timed(invitation).GetAlarm(), std::nullopt);
  NotesDocument profile(_mail);
  ASSERT_EQ(profile.ProfileOpen("calendarprofile", ""), notes::NOERROR);
  ASSERT_EQ(profile.SetTextProperty("EnableAlarms", "1"), notes::NOERROR);
  ASSERT_EQ(profile.SetTextProperty("SetAlarmAppointment", "1"), notes::NOERROR);
  ASSERT_EQ(profile.SetTextProperty("AutoSetAlarms", "1"), notes::NOERROR);
  // The invitation's lead comes from this value once the profile enables alarms for appointments.
  // Here that is 20.
  ASSERT_EQ(profile.SetNumberProperty("AppointmentLead", std::int32_t{20}), notes::NOERROR);
  ASSERT_EQ(profile.Save(), notes::NOERROR);
  EXPECT_EQ(timed(invitation).GetAlarm(), 20u);
}

TEST_F(OTACalDocTest, AMarkWhoseStateCannotBeStoredFails) {
  OTACalDoc& view = timed();
  notes::UNID unid{};
  ASSERT_TRUE(view.GetUNID(&unid));
  // Every note update now fails, so the state document cannot be written.
  notes::testing::failCall("NSFNoteUpdate", notes::ERR_DB_IO);
  EXPECT_FALSE(view.SetAsProcessed());
  // Faults are cleared before reopening, so the read below sees what is actually stored.
  notes::testing::clearFaults();
  OTACalDoc again(_mail, _stateDb);
  ASSERT_EQ(again.Open(unid, 0), notes::NOERROR);
  // Sequence 0 shows that the failed mark left nothing behind.
  EXPECT_EQ(again.GetQVHSequence(), 0u);
}

TEST_F(OTACalDocTest, AStateBatchWhoseCommitFailsSaysSo) {
  StateWriteBatch batch;
  batch.begin(_stateDb);
  ASSERT_TRUE(batch.isOpen());
  // Stops one entry short of a commit, so the next entryDone is the call that commits.
  for (int i = 1; i < StateWriteBatch::kEntriesPerCommit; ++i) ASSERT_TRUE(batch.entryDone()) << i;
  notes::testing::failCall("NSFTransactionCommit", notes::ERR_DB_IO);
  // The failed commit is reported through that entry's return value.
  EXPECT_FALSE(batch.entryDone());
  notes::testing::clearFaults();
  EXPECT_TRUE(batch.isOpen());  // the next entries go on in a new transaction
  batch.end();
}

TEST_F(OTACalDocTest, BusyPrivateAndMarkingAsSent) {
  // The two cases give 2 for a document without $BusyPriority and 0 for one storing "2".
  EXPECT_EQ(timed().GetBusyPriority(), 2);
  EXPECT_EQ(timed([](CalendarDocument& d) {
              EXPECT_EQ(d.SetTextProperty("$BusyPriority", "2"), notes::NOERROR);
            }).GetBusyPriority(),
            0);
  // A document counts as private unless $PublicAccess is "1".
  EXPECT_TRUE(timed().IsPrivate());
  EXPECT_FALSE(timed([](CalendarDocument& d) {
                 EXPECT_EQ(d.SetTextProperty("$PublicAccess", "1"), notes::NOERROR);
               }).IsPrivate());

  OTACalDoc& view = timed();
  std::optional<std::uint32_t> id = view.GetReferenceID();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(view.GetQVHSequence(), 0u);
  EXPECT_TRUE(view.SetAsProcessed());
  // Each successful mark raises the stored sequence by one, so two marks read back as 2.
  EXPECT_TRUE(view.SetAsProcessed());
  // What was stored survives a fresh view.
  notes::UNID unid{};
  ASSERT_TRUE(view.GetUNID(&unid));
  OTACalDoc again(_mail, _stateDb);
  ASSERT_EQ(again.Open(unid, 0), notes::NOERROR);
  EXPECT_EQ(again.GetQVHSequence(), 2u);
  // The reference ID stays the same across marking and reopening.
  EXPECT_EQ(again.GetReferenceID(), id);
  std::list<std::uint32_t> sums;
  // The checksum stored on the state document comes from the hook installed in SetUp. It holds one
  // non-zero value after marking.
  EXPECT_TRUE(again.GetCalendarDocument()->GetStateDoc().GetCzechSum(&sums));
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_NE(sums.front(), 0u);
}

}  // namespace
}  // namespace qvnotes::test
