// Meeting attendees and their status over the stand-in's mail and state
// databases: removed invitees, the latest counted reply of each invitee,
// delegations, the series' invitees of a repeating meeting, and the user's
// own reply on a notice.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "calendar_fixture.h"
#include "kvn/calendar_record.h"
#include "notes/nsfdb.h"
#include "qvnotes/attendee_status.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/notes_names.h"
#include "qvnotes/ota_cal_doc.h"
#include "qvnotes/time_date.h"

namespace qvnotes::test {
namespace {

// Builds meeting and notice notes in the fixture's mail and state databases, then checks what
// CalendarDocument reports about attendees. Each test saves notes with make, which creates an
// Appointment of $CSVersion 2, lets a callback fill in items and returns the UNID. meeting adds
// AppointmentType 3, SequenceNum 2 and the three name lists, and response saves a Notice tied to
// its meeting by SetRef. statusOf reopens a note with its state and reads GetAttendeeStatus, and
// byName folds the result into a map keyed by lowercase name, so tests compare sets without
// depending on order or case. SetUp must open both databases before any helper runs.
const std::u16string kA = u"CN=Amy Ash/O=Acme";
const std::u16string kB = u"CN=Bob Birch/O=Acme";
const std::u16string kC = u"CN=Cay Cedar/O=Acme";
const std::u16string kD = u"CN=Dan Dove/O=Acme";
const std::u16string kE = u"CN=Eve Elm/O=Acme";

// Holds handles to mail.nsf and state.nsf for the length of one test; every CalendarDocument built
// here takes both, and the second is where GetStateDoc reads and writes.
class AttendeesTest : public CalendarFixture {
 protected:
  using Fill = std::function<void(CalendarDocument&)>;

  void SetUp() override {
    CalendarFixture::SetUp();
    // An ASSERT failing in SetUp skips the test body, so the helpers never run with a zero handle.
    ASSERT_EQ(notes::NSFDbOpen("mail.nsf", &_mail), notes::NOERROR);
    ASSERT_EQ(notes::NSFDbOpen("state.nsf", &_stateDb), notes::NOERROR);
  }
  void TearDown() override {
    // The handles are closed before CalendarFixture::TearDown runs, the reverse of SetUp's order.
    notes::NSFDbClose(_mail);
    notes::NSFDbClose(_stateDb);
    CalendarFixture::TearDown();
  }

  // A saved document of the newer format; its UNID.
  notes::UNID make(const Fill& fill) {
    // Uses EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
    // value; a failed step marks the test failed but the UNID is still returned.
    CalendarDocument doc(_mail, _stateDb);
    EXPECT_EQ(doc.Create(), notes::NOERROR);
    EXPECT_TRUE(doc.SetForm("Appointment"));
    // $CSVersion 2 marks the newer format; the older-format test deletes this item in its callback
    // to get the other kind.
    EXPECT_EQ(doc.SetTextProperty("$CSVersion", "2"), notes::NOERROR);
    // fill runs after the defaults above, so it can override Form or delete any item set here.
    fill(doc);
    EXPECT_EQ(doc.Save(), notes::NOERROR);
    notes::UNID unid{};
    EXPECT_TRUE(doc.GetUNID(&unid));
    return unid;
  }
  notes::UNID meeting(const AttendeeList::Names& required, const AttendeeList::Names& optional,
                      const AttendeeList::Names& uninvited, const Fill& more = {}) {
    // AppointmentType 3 plus a SequenceNum is what statusOf needs for a meeting; the plain note
    // below with type 0 yields an empty list, and one without SequenceNum fails. An empty name
    // list is left unset rather than stored as an empty item, and more runs last so it can change
    // anything set here.
    return make([&](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("AppointmentType", "3"), notes::NOERROR);
      EXPECT_EQ(d.SetNumberProperty("SequenceNum", std::int32_t{2}), notes::NOERROR);
      if (!required.empty()) {
        EXPECT_EQ(d.SetTextListPropertyW("RequiredAttendees", required, false), notes::NOERROR);
      }
      if (!optional.empty()) {
        EXPECT_EQ(d.SetTextListPropertyW("OptionalAttendees", optional, false), notes::NOERROR);
      }
      if (!uninvited.empty()) {
        EXPECT_EQ(d.SetTextListPropertyW("Uninvited", uninvited, false), notes::NOERROR);
      }
      if (more) more(d);
    });
  }
  // Saves a Notice whose $REF points at parent, sent by principal with the given NoticeType,
  // posted at noon on day `day` of the month that every test uses, so a larger day means a later
  // reply. sequence defaults to the meeting's 2; a lower value makes the reply stale. A non-empty
  // delegee names who the reply hands the invitation to.
  void response(const notes::UNID& parent, const std::u16string& principal, const char* type, int day,
                std::int32_t sequence = 2, const std::u16string& delegee = u"") {
    make([&](CalendarDocument& d) {
      EXPECT_TRUE(d.SetForm("Notice"));
      EXPECT_TRUE(d.SetRef(parent));
      EXPECT_EQ(d.SetTextPropertyW("Principal", principal), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("NoticeType", type), notes::NOERROR);
      // PostedDate, not the order of saving, decides which of two replies counts.
      notes::TIMEDATE posted = at(2006, 7, day, 12);
      EXPECT_EQ(d.SetTimeProperty("PostedDate", &posted), notes::NOERROR);
      EXPECT_EQ(d.SetNumberProperty("SequenceNum", sequence), notes::NOERROR);
      if (!delegee.empty()) {
        EXPECT_EQ(d.SetTextPropertyW("Delegee", delegee), notes::NOERROR);
      }
    });
  }
  // Opens the note together with its state document; if GetAttendeeStatus fails, the failure is
  // recorded and the list comes back empty.
  AttendeeStatusList statusOf(const notes::UNID& unid) {
    CalendarDocument doc(_mail, _stateDb);
    EXPECT_EQ(doc.OpenWithState(unid), notes::NOERROR);
    AttendeeStatusList list;
    EXPECT_TRUE(doc.GetAttendeeStatus(&list));
    return list;
  }
  // Two entries whose names differ only in case share one key, and the status of the later entry
  // in the list overwrites the earlier one.
  static std::map<std::u16string, int> byName(const AttendeeStatusList& list) {
    std::map<std::u16string, int> out;
    // The first insertion's spelling names the attendee.
    for (const AttendeeStatus& a : list) out[toLowerWide(a.name)] = a.status;
    return out;
  }

  notes::DBHANDLE _mail = 0;
  notes::DBHANDLE _stateDb = 0;
};

TEST_F(AttendeesTest, InviteesLessTheRemovedOnesInOrder) {
  // kB is both required and uninvited. The expected list is kA then kC, required before optional,
  // with kB dropped, and neither has replied, so the reply time is 0.
  AttendeeStatusList list = statusOf(meeting({kA, kB}, {kC}, {kB}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, NormalizeName(kA));
  EXPECT_EQ(list[1].name, NormalizeName(kC));
  EXPECT_EQ(list[0].status, kStatusNoReply);
  EXPECT_EQ(list[1].replyTime, 0);

  // Same invitee but AppointmentType 0 and no SequenceNum: the attendee status is empty.
  notes::UNID plain = make([](CalendarDocument& d) {
    EXPECT_EQ(d.SetTextProperty("AppointmentType", "0"), notes::NOERROR);
    EXPECT_EQ(d.SetTextListPropertyW("RequiredAttendees", {kA}, false), notes::NOERROR);
  });
  EXPECT_TRUE(statusOf(plain).empty());
}

TEST_F(AttendeesTest, TheLatestCountedReplyWins) {
  // Runs twice, saving the refusal before and then after the acceptance, so the result must come
  // from PostedDate and not from the order of the notes.
  for (bool refusalFirst : {false, true}) {
    SCOPED_TRACE(refusalFirst ? "refusal listed first" : "acceptance listed first");
    notes::UNID m = meeting({kA, kB, kD}, {}, {kE});
    if (refusalFirst) response(m, kA, "R", 4);
    response(m, u"cn=amy ash/o=acme", "A", 3);   // Monday; the same person in other case
    if (!refusalFirst) response(m, kA, "R", 4);  // Tuesday
    response(m, kB, "A", 3, 1);                  // an older sequence: ignored
    response(m, kD, "D", 3, 2, kC);              // delegated to c
    response(m, kE, "A", 5);                     // removed: ignored
    std::map<std::u16string, int> got = byName(statusOf(m));
    // kA: the refusal on day 4 beats the acceptance on day 3 in both orders. kB: its only reply
    // has sequence 1, below the meeting's 2, so it counts as no reply. kD: the delegation counts
    // as declined and adds kC with no reply. kE: uninvited, so its reply adds no entry.
    std::map<std::u16string, int> want = {{toLowerWide(kA), kStatusDeclined},
                                          {toLowerWide(kB), kStatusNoReply},
                                          {toLowerWide(kD), kStatusDeclined},
                                          {toLowerWide(kC), kStatusNoReply}};
    EXPECT_EQ(got, want);
  }
}

// Every kind of reply in one meeting, from the response notes to the
// attendee tags of the handheld's record.
TEST_F(AttendeesTest, DeclinedTentativeAcceptedAndSilentInOneMeeting) {
  // Four invitees with replies R, P and A, and kD silent.
  notes::UNID m = meeting({kA, kB, kC, kD}, {}, {});
  response(m, kA, "R", 3);
  response(m, kB, "P", 3);
  response(m, kC, "A", 3);
  const std::map<std::u16string, int> want = {{toLowerWide(kA), kStatusDeclined},
                                              {toLowerWide(kB), kStatusTentative},
                                              {toLowerWide(kC), kStatusAccepted},
                                              {toLowerWide(kD), kStatusNoReply}};
  EXPECT_EQ(byName(statusOf(m)), want);

  // The same meeting read through OTACalDoc; each attendee's status code passes through
  // attendeeStatusIndex and then attendeeTag.
  OTACalDoc view(_mail, _stateDb);
  ASSERT_EQ(view.Open(m, 0), notes::NOERROR);
  std::optional<std::vector<HashAttendee>> attendees = view.GetAttendees();
  ASSERT_TRUE(attendees.has_value());
  std::map<std::u16string, int> tags;
  for (const HashAttendee& a : *attendees) {
    tags[toLowerWide(NormalizeName(a.text))] = kvn::cical::attendeeTag(attendeeStatusIndex(a.statusCode));
  }
  // The expected tags follow the statuses above: kA declined, kB tentative, kC accepted, kD no
  // reply.
  const std::map<std::u16string, int> wantTags = {
      {toLowerWide(kA), 0x08}, {toLowerWide(kB), 0x09}, {toLowerWide(kC), 0x07}, {toLowerWide(kD), 0x0A}};
  EXPECT_EQ(tags, wantTags);
}

TEST_F(AttendeesTest, AddStatusKeepsTheLaterReply) {
  AttendeeStatusList list;
  // An empty name adds nothing.
  addAttendeeStatus(list, u"", kStatusAccepted, 5);
  EXPECT_TRUE(list.empty());
  addAttendeeStatus(list, kA, kStatusAccepted, 5);
  // Names match regardless of case. A reply replaces the stored one only when its time is strictly
  // later: 5 after 5 keeps Accepted, 4 keeps it, and 6 below replaces it with Tentative.
  addAttendeeStatus(list, u"cn=amy ash/o=acme", kStatusDeclined, 5);  // same time: kept
  addAttendeeStatus(list, kA, kStatusTentative, 4);                   // earlier: kept
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].status, kStatusAccepted);
  addAttendeeStatus(list, kA, kStatusTentative, 6);
  EXPECT_EQ(list[0].status, kStatusTentative);
}

TEST_F(AttendeesTest, AMeetingWithoutSequenceFails) {
  notes::UNID m = make([](CalendarDocument& d) {
    EXPECT_EQ(d.SetTextProperty("AppointmentType", "3"), notes::NOERROR);
    EXPECT_EQ(d.SetTextListPropertyW("RequiredAttendees", {kA}, false), notes::NOERROR);
    // The meeting is saved without SequenceNum.
    EXPECT_EQ(d.ItemDelete("SequenceNum"), notes::NOERROR);
  });
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(m), notes::NOERROR);
  // The list starts with one entry, so the test can show that a failed call clears it.
  AttendeeStatusList list{{kB, kStatusAccepted, 1}};
  EXPECT_FALSE(doc.GetAttendeeStatus(&list));
  EXPECT_TRUE(list.empty());
  // The reason for the failure is left in errorTrace, which is printed if the check fails.
  EXPECT_NE(doc.errorTrace().find("Missing sequence number"), std::string::npos) << doc.errorTrace();
}

TEST_F(AttendeesTest, SeriesInviteesFromTheParentAndEveryInstance) {
  // The parent invites kA. The instance on day 3 adds kB and kC; the one on day 10 invites kB and
  // uninvites kC. The expected series list is kA, kB, kC with nothing removed, so an invitee
  // removed in one instance stays in the series.
  notes::UNID parent = meeting({kA}, {}, {}, [](CalendarDocument& d) {
    EXPECT_EQ(d.SetTextProperty("OrgRepeat", "1"), notes::NOERROR);
  });
  auto instance = [&](const AttendeeList::Names& required, const AttendeeList::Names& uninvited, int day) {
    meeting(required, {}, uninvited, [&](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("OrgRepeat", "1"), notes::NOERROR);
      EXPECT_TRUE(d.SetRef(parent));
      EXPECT_TRUE(d.SetCalendarDateTime(at(2006, 7, day, 9)));
    });
  };
  instance({kB, kC}, {}, 3);
  instance({kB}, {kC}, 10);
  // A response note without CalendarDateTime is no instance.
  response(parent, kD, "A", 3);

  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(parent), notes::NOERROR);
  AttendeeList::Names required;
  AttendeeList::Names removed;
  ASSERT_TRUE(doc.GetRequiredAttendees(&required));
  ASSERT_TRUE(doc.GetRemoveAttendees(&removed));
  EXPECT_EQ(required, (AttendeeList::Names{kA, kB, kC}));
  EXPECT_TRUE(removed.empty());

  // Kept in the state document: stored by its save, read back from there.
  ASSERT_EQ(doc.SaveStateInfo(), notes::NOERROR);
  CalendarDocument again(_mail, _stateDb);
  ASSERT_EQ(again.OpenWithState(parent), notes::NOERROR);
  AttendeeList::Names stored;
  ASSERT_EQ(again.GetStateDoc().GetTextListPropertyW("RequiredAttendees", &stored, true), notes::NOERROR);
  EXPECT_EQ(stored, (AttendeeList::Names{kA, kB, kC}));
  // Uninvited is present in the state document even though GetRemoveAttendees returned nothing.
  EXPECT_NE(again.GetStateDoc().ItemIsPresent("Uninvited"), 0u);
}

TEST_F(AttendeesTest, OlderFormatInstancesTakeTheParentsInvitees) {
  // Deleting $CSVersion gives the older format that these instances use.
  auto olderFormat = [](CalendarDocument& d) {
    EXPECT_EQ(d.ItemDelete("$CSVersion"), notes::NOERROR);
    EXPECT_EQ(d.SetTextProperty("OrgRepeat", "1"), notes::NOERROR);
  };
  notes::UNID parent = meeting({kA, kB}, {kC}, {kB}, olderFormat);
  notes::UNID child = meeting({kD}, {}, {}, [&](CalendarDocument& d) {
    olderFormat(d);
    EXPECT_TRUE(d.SetRef(parent));
  });
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(child), notes::NOERROR);
  AttendeeList all;
  ASSERT_TRUE(doc.GetAllAttendees(all));
  // The child's own kD is ignored; it takes the parent's required and optional invitees less the
  // uninvited kB, leaving kA and kC.
  EXPECT_EQ(all.names(), (AttendeeList::Names{kA, kC}));

  // Instances whose references lead round in a circle end with no invitees.
  notes::UNID first = meeting({kA}, {}, {}, olderFormat);
  notes::UNID second = meeting({kB}, {}, {}, [&](CalendarDocument& d) {
    olderFormat(d);
    EXPECT_TRUE(d.SetRef(first));
  });
  CalendarDocument loop(_mail, _stateDb);
  ASSERT_EQ(loop.OpenWithState(first), notes::NOERROR);
  // first now refers to second, which refers back to first; CalcRequiredAttendees returns false
  // instead of following the references forever.
  ASSERT_TRUE(loop.SetRef(second));
  ASSERT_EQ(loop.Save(), notes::NOERROR);
  AttendeeList required;
  AttendeeList optional;
  EXPECT_FALSE(loop.CalcRequiredAttendees(required, optional));
}

TEST_F(AttendeesTest, TheUsersOwnReplyOnANotice) {
  struct Case {
    const char* type;
    const char* priority;
    std::size_t size;
    int myStatus;
  };
  for (const Case& c :
       {Case{"A", "2", 2, kStatusTentative}, Case{"A", "1", 2, kStatusAccepted}, Case{"I", "2", 1, 0}}) {
    SCOPED_TRACE(c.type);
    // meeting() sets up the invitees and then the callback turns the note into a Notice, because
    // more runs after the meeting's items.
    notes::UNID notice = meeting({kA}, {}, {}, [&](CalendarDocument& d) {
      EXPECT_TRUE(d.SetForm("Notice"));
      EXPECT_EQ(d.SetTextPropertyW("$BusyName", kE), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("NoticeType", c.type), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("$BusyPriority", c.priority), notes::NOERROR);
    });
    CalendarDocument doc(_mail, _stateDb);
    ASSERT_EQ(doc.OpenWithState(notice), notes::NOERROR);
    AttendeeStatusList list;
    ASSERT_TRUE(doc.GetMyStatusW(&list));
    ASSERT_EQ(list.size(), c.size);
    if (c.size == 2) {
      EXPECT_EQ(list[0].name, NormalizeName(kE));
      EXPECT_EQ(list[0].status, c.myStatus);
    }
    EXPECT_EQ(list.back().name, NormalizeName(kA));
  }
}

}  // namespace
}  // namespace qvnotes::test
