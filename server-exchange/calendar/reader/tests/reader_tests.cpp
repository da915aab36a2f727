// The calendar reader and the cursor over it, against seeded mailboxes.
#include <gtest/gtest.h>

#include <string>

#include "kvn/debug_logger.h"
#include "kvn/diag_log.h"
#include "mapi/testing.h"
#include "notes/testing/test_file_layer.h"
#include "qvexch/calendar_interface.h"
#include "qvexch/mapi_calendar.h"
#include "qvexch/mapi_kvn_calendar.h"
#include "reader_fixture.h"
#include "win/codepage.h"

namespace qvexch::test {
namespace {

using namespace mapi;

// One appointment as fixture JSON.
std::string appointment(const std::string& props, const std::string& extra = "",
                        const char* sender = "/o=Acme/ou=Site/cn=Recipients/cn=alee") {
  // Builds one appointment as fixture JSON: the sender goes into sentRepresenting, and props is
  // appended after the message-class entry and its comma. Props must therefore be non-empty for
  // the JSON to stay valid. Extra, such as a recipients or attachments list, becomes a sibling of
  // props and gets a leading comma only when it is non-empty. The default sender is alee's DN, so
  // the user is not the organizer unless a test passes kJaneDn.
  return std::string(R"({"sentRepresenting": ")") + sender +
         R"(", "props": {"PR_MESSAGE_CLASS_A": "IPM.Appointment", )" + props + "}" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

// A one-hour slot, 21:00 to 22:00 UTC on 2011-04-12. Most single appointments use it, and the
// meeting test checks both ends against it.
constexpr const char* kHour =
    R"("PidLidAppointmentStartWhole": "2011-04-12T21:00:00Z", "PidLidAppointmentEndWhole": "2011-04-12T22:00:00Z")";

// The weekly series of the published calendar protocol's example (twelve
// occurrences, one deleted), in Pacific time.
constexpr const char* kWeekly = R"("PR_SUBJECT_W": "Simple Recurrence",
  "PidLidAppointmentStartWhole": "2007-03-26T18:00:00Z", "PidLidAppointmentEndWhole": "2007-03-26T18:30:00Z",
  "PidLidLocation": "34/4639", "PidLidRecurring": true, "PidLidBusyStatus": 2, "PidLidResponseStatus": 1,
  "PidLidTimeZoneDescription": "(GMT-08:00) Pacific Time (US & Canada); Tijuana",
  "PidLidTimeZoneStruct": ["E0010000 00000000 C4FFFFFF", "0000 0000 0A00 0000 0500 0200 0000 0000 0000",
                           "0000 0000 0400 0000 0100 0200 0000 0000 0000"],
  "PidLidAppointmentRecur": ["0430 0430 0B20 0100 0000 C0210000 01000000 00000000 32000000",
    "22200000 0C000000 00000000", "01000000 A096BC0C 01000000 A096BC0C", "8020BC0C 20ADBC0C",
    "06300000 09300000 58020000 76020000", "00000000 00000000"])";

// One exception as an attachment with PR_ATTACH_METHOD 5 and an embedded message of the occurrence
// class. Only hidden ones count as occurrences: in the series test, the attachment built with
// hidden=false does not raise the count above 3.
std::string occurrence(const std::string& props, bool hidden = true) {
  return std::string(R"({"props": {"PR_ATTACH_METHOD": 5, "PR_ATTACHMENT_HIDDEN": )") +
         (hidden ? "true" : "false") +
         R"(}, "message": {"props": {"PR_MESSAGE_CLASS_A": "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}", )" +
         props + "}}}";
}

// What the cursor answers for one event.
struct Event {
  // All fields start at zero, so assertions such as zone 0 and related 0 compare against this
  // default wherever the event gives no value.
  std::uint32_t uid = 0, sequence = 0, revision = 0, start = 0, end = 0, related = 0, recurrenceId = 0;
  std::u16string summary, location;
  // Each flag records the boolean answer of its getter; trigger, bitmask, organizer and the rule
  // are only meaningful when their flag is true.
  bool hasTrigger = false, hasBitmask = false, hasOrganizer = false, hasRule = false;
  std::uint32_t trigger = 0;
  std::uint16_t bitmask = 0, zone = 0;
  std::uint8_t freeBusy = 0, sensitivity = 0, allDay = 0;
  std::u16string organizer, body;
  // Byte counts from the description: the part the reader keeps and the size before any cut.
  std::uint32_t bodyHeld = 0, bodyFull = 0;
  // Address and getType() value of each attendee, in the cursor's order; tests compare the whole
  // vector, so order matters.
  std::vector<std::pair<std::u16string, std::uint32_t>> attendees;
  // The series' exception dates, in list order; only their count is checked.
  std::vector<std::uint32_t> deleted;
};

// Copies every answer for the cursor's current item into an Event, so it must only run after
// next() returned true. Only getUID must succeed; the other plain getters' results are ignored and
// leave the zero defaults where they write nothing.
Event take(const MailServer::Calendar& c) {
  Event e;
  EXPECT_TRUE(c.getUID(&e.uid));
  c.getSequence(&e.sequence);
  c.getRevision(&e.revision);
  c.getDateTimeStart(&e.start);
  c.getDateTimeEnd(&e.end);
  c.getRelatedToID(&e.related);
  c.getRecurrenceID(&e.recurrenceId);
  c.getSummary(&e.summary);
  c.getLocation(&e.location);
  e.hasTrigger = c.getTrigger(&e.trigger);
  e.hasBitmask = c.getBitmask(&e.bitmask);
  c.getTimezoneIndex(&e.zone);
  c.getFreeBusy(&e.freeBusy);
  c.getSensitivity(&e.sensitivity);
  c.getAllDay(&e.allDay);
  std::unique_ptr<MailServer::Organizer> organizer;
  // The assignment inside the condition records whether there is an organizer; the address is read
  // only then.
  if ((e.hasOrganizer = c.getOrganizer(&organizer))) organizer->getAddress(&e.organizer);
  std::unique_ptr<MailServer::Description> description;
  // Without a description, body stays empty and both sizes stay 0, which the "none" body case
  // relies on.
  if (c.getDescription(&description)) {
    description->getText(&e.body);
    e.bodyHeld = description->getHeldSize();
    e.bodyFull = description->getFullSize();
  }
  std::unique_ptr<MailServer::AttendeeList> attendees;
  if (c.getAttendees(&attendees)) {
    for (int i = 0; i < attendees->count(); ++i) {
      const MailServer::Attendee* a = nullptr;
      // A failed item is reported but does not stop the loop.
      EXPECT_TRUE(attendees->item(i, &a));
      std::u16string address;
      a->getAddress(&address);
      e.attendees.emplace_back(address, a->getType());
    }
  }
  std::unique_ptr<MailServer::ExceptionDateList> dates;
  if (c.getExceptionDates(&dates)) {
    for (int i = 0; i < dates->count(); ++i) {
      std::uint32_t d = 0;
      dates->item(i, &d);
      e.deleted.push_back(d);
    }
  }
  std::unique_ptr<MailServer::RecurrenceRule> rule;
  // The rule's contents are not read; only whether a rule exists is kept.
  e.hasRule = c.getRecurrenceRule(&rule);
  return e;
}

// Fixture that seeds a mailbox, logs on and opens the calendar cursor through the mail-session
// wrapper.
class ReaderTest : public ReaderFixture {
 protected:
  // Faults are cleared before the base tear-down so an injected failure cannot reach the next
  // test; the 31/32-attendee test calls this by hand between rounds.
  void TearDown() override {
    mapi::testing::clearFaults();
    ReaderFixture::TearDown();
  }
  // Attaches the wrapper to the current MAPI session each time, so a walk made after a re-logon
  // uses the new session. Returns null when set-up fails, as the sync-state test expects.
  std::unique_ptr<MailServer::Calendar> calendar(std::uint32_t windowStart = 0) {
    _mailSession.attach(_session.get());
    return createMAPICalendar(&_mailSession, windowStart, 0);
  }
  // Every event the cursor hands out in one walk.
  std::vector<Event> walk(std::uint32_t windowStart = 0, int* falseAnswers = nullptr) {
    // Each walk creates and destroys its own calendar, so a second walk is a fresh load that sees
    // the records the first one saved.
    auto c = calendar(windowStart);
    EXPECT_NE(c, nullptr);
    std::vector<Event> events;
    if (!c) return events;
    int misses = 0;
    // next() is called exactly getAppointmentCount() times. The count includes items the cursor
    // then refuses, for example ones outside the window, so a false answer is counted as a miss
    // instead of ending the loop. In the window test, 5 seeded items give 1 event and 4 misses.
    for (int i = 0; i < c->getAppointmentCount(); ++i) {
      if (c->next())
        events.push_back(take(*c));
      else
        ++misses;
    }
    // Once all counted items are used up, next() must answer false.
    EXPECT_FALSE(c->next()) << "the walk ends after the counted items";
    if (falseAnswers != nullptr) *falseAnswers = misses;
    return events;
  }
  // Kept across walks and re-attached by calendar() before each one.
  MailServer::Session _mailSession;
};

TEST(ReaderUtilities, PrivateProfileNameKeepsLettersAndDigitsWithin63Characters) {
  // Each character that is not a letter or digit becomes 'a': "EX-1" gives "EXa1" and "Jane
  // O'Neil" gives "JaneaOaNeil". The time digits follow.
  EXPECT_EQ(MAPIKVNCalendar::privateProfileName("EX-1", "Jane O'Neil", 1262304000),
            "QuorvelProfileEXa1JaneaOaNeil1262304000");
  const std::string longName =
      MAPIKVNCalendar::privateProfileName("EXCH1", std::string(60, 'x').c_str(), 1262304000);
  // The name is capped at 63 characters. "QuorvelProfile" (14) plus "EXCH1" (5) leaves 44, so 16
  // of the 60 x's are dropped along with every time digit.
  EXPECT_EQ(longName, "QuorvelProfileEXCH1" + std::string(44, 'x')) << "the time digits are cut off too";
}

TEST(ReaderUtilities, StripLineFeedsDropsLineFeedsOnly) {
  // The buffer takes 8 bytes, the four UTF-16 units "A\r\nB", and leaves out the terminator.
  const char16_t text[] = u"A\r\nB";
  kvn::Buffer source(text, 8);
  kvn::Buffer target;
  std::uint32_t removed = 0;
  MAPIKVNCalendar::StripLineFeeds(source, target, &removed);
  // One unit goes, so 8 bytes become 6 and removed reports 2. Removed counts bytes, not
  // characters, and the '\r' stays.
  EXPECT_EQ(target.size(), 6);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(target.data()), 3), u"A\rB");
}

// Initialize creates a private profile and session; destroying the reader must log that session
// off once and delete the profile, while the caller's session keeps working.
TEST_F(ReaderTest, LoadsThroughItsOwnProfileAndEndsOnlyThatSession) {
  seed(appointment(kHour));
  logon();
  mapi::testing::clearFaults();
  {
    MAPIKVNCalendar reader;
    ASSERT_TRUE(reader.Initialize(_session.get(), "HKEY_CURRENT_USER", 0, 0));
    EXPECT_TRUE(reader.ownsSession());
    EXPECT_STREQ(reader.userName(), "Jane Doe");
    EXPECT_EQ(reader.userSmtpAddress(), "jane.doe@acme.example");
    EXPECT_EQ(reader.GetAppointmentCount(), 1u);
  }
  // The reader's destructor at the closing brace is what triggers this single Logoff.
  EXPECT_EQ(mapi::testing::callCount("IMAPISession::Logoff"), 1) << "the private session is logged off";
  MapiRef<IMAPITable> stores;
  EXPECT_EQ(_session->GetMsgStoresTable(0, stores.out()), S_OK) << "the user's session still works";
  MapiRef<IProfAdmin> admin;
  MapiRef<IMAPITable> profiles;
  ULONG count = 0;
  ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
  ASSERT_EQ(admin->GetProfileTable(0, profiles.out()), S_OK);
  ASSERT_EQ(profiles->GetRowCount(0, &count), S_OK);
  // Only one profile remains after the reader is gone, so the private one did not survive.
  EXPECT_EQ(count, 1u) << "the private profile is deleted again";
}

// Calling initialize twice on the same object must replace the list of entry ids: one seeded item
// gives a count of 1 and exactly one true answer from next().
TEST_F(ReaderTest, InitializingAgainStartsAFreshListOfAppointments) {
  seed(appointment(kHour));
  logon();
  _mailSession.attach(_session.get());
  MAPICalendar c;
  ASSERT_TRUE(c.initialize(&_mailSession, 0, 0));
  ASSERT_TRUE(c.initialize(&_mailSession, 0, 0));
  EXPECT_EQ(c.getAppointmentCount(), 1);
  EXPECT_TRUE(c.next());
  EXPECT_FALSE(c.next()) << "the entry ids were not appended twice";
}

TEST_F(ReaderTest, WithoutAPrivateProfileItUsesTheUsersSessionAndLeavesItOpen) {
  seed(appointment(kHour));
  logon();
  mapi::testing::clearFaults();
  // With profile creation failing, Initialize still succeeds, but it reads through the caller's
  // session. ownsSession() is then false, and the destructor must not log off.
  mapi::testing::injectFault("IProfAdmin::CreateProfile", MAPI_E_CALL_FAILED);
  {
    MAPIKVNCalendar reader;
    ASSERT_TRUE(reader.Initialize(_session.get(), "HKEY_CURRENT_USER", 0, 0));
    EXPECT_FALSE(reader.ownsSession());
    EXPECT_EQ(reader.GetAppointmentCount(), 1u);
  }
  EXPECT_EQ(mapi::testing::callCount("IMAPISession::Logoff"), 0);
  MapiRef<IMAPITable> stores;
  EXPECT_EQ(_session->GetMsgStoresTable(0, stores.out()), S_OK);
}

TEST_F(ReaderTest, AReceivedMeetingBecomesOneEventWithItsPeopleAndResponses) {
  // A meeting from alee with a reminder delta of 15, busy status 2, sensitivity 2, response status
  // 3 and a body containing "\r\n". It has six recipients: the user (jdoe), the organizer, a
  // tracked user, an SMTP person, an SMTP distribution list (display type 5) and an X400 address.
  seed(appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "Review", "PidLidLocation": "",
        "PidLidReminderSet": true, "PidLidReminderDelta": 15, "PidLidBusyStatus": 2, "PR_SENSITIVITY": 2,
        "PidLidResponseStatus": 3, "PR_BODY_W": "a\r\nb")",
                   R"("recipients": [
        {"user": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe"},
        {"user": "/o=Acme/ou=Site/cn=Recipients/cn=alee", "props": {"PR_RECIPIENT_TRACKSTATUS": 3}},
        {"user": "/o=Acme/ou=Site/cn=Recipients/cn=bbrown", "props": {"PR_RECIPIENT_TRACKSTATUS": 4}},
        {"props": {"PR_ADDRTYPE_A": "smtp", "PR_EMAIL_ADDRESS_A": "carl@example.org", "PR_DISPLAY_NAME_W": "Carl",
                   "PR_DISPLAY_TYPE": 0, "PR_RECIPIENT_TRACKSTATUS": 2}},
        {"props": {"PR_ADDRTYPE_A": "SMTP", "PR_EMAIL_ADDRESS_A": "team@example.org", "PR_DISPLAY_NAME_W": "Team",
                   "PR_DISPLAY_TYPE": 5}},
        {"props": {"PR_ADDRTYPE_A": "X400", "PR_EMAIL_ADDRESS_A": "c=US;s=Old", "PR_DISPLAY_NAME_W": "Old",
                   "PR_DISPLAY_TYPE": 0, "PR_RECIPIENT_TRACKSTATUS": 5}}])"));
  logon();
  const auto events = walk();
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  EXPECT_NE(e.uid, 0u);
  // A first load starts the sequence at 1 and the revision at 0.
  EXPECT_EQ(e.sequence, 1u);
  EXPECT_EQ(e.revision, 0u);
  EXPECT_EQ(e.start, utc("2011-04-12T21:00:00Z"));
  EXPECT_EQ(e.end, utc("2011-04-12T22:00:00Z"));
  EXPECT_EQ(e.summary, u"Review");
  EXPECT_TRUE(e.hasTrigger);
  EXPECT_EQ(e.trigger, 15u);
  EXPECT_EQ(e.freeBusy, 2);
  EXPECT_EQ(e.sensitivity, 2);
  EXPECT_EQ(e.body, u"a\rb") << "line feeds are stripped";
  // Nothing is cut, so no bitmask is reported.
  EXPECT_FALSE(e.hasBitmask);
  EXPECT_TRUE(e.hasOrganizer);
  // The organizer address comes from the sentRepresenting DN (alee) resolved to SMTP.
  EXPECT_EQ(e.organizer, u"ann.lee@acme.example");
  // The user keeps the meeting's own response (3: accepted), the organizer
  // is left out, the distribution list too; an unresolved address falls
  // back to type:address.
  const std::vector<std::pair<std::u16string, std::uint32_t>> expected = {{u"jane.doe@acme.example", 1},
                                                                          {u"bob.brown@acme.example", 2},
                                                                          {u"carl@example.org", 3},
                                                                          {u"X400:c=US;s=Old", 0}};
  // The numbers traced from this data are: the user's response 3 gives 1, tracking status 4 gives
  // 2, status 2 gives 3, and status 5 gives 0.
  EXPECT_EQ(e.attendees, expected);
  EXPECT_EQ(e.zone, 0) << "a single appointment has no zone index";
}

TEST_F(ReaderTest, AMeetingTheUserOrganisedHasNoOrganizerAndLeavesTheUserOut) {
  // kJaneDn makes the user the organizer. Then no organizer is reported, jdoe is dropped from the
  // attendees, and alee's tracking status 2 gives type 3.
  seed(appointment(std::string(kHour) + R"(, "PidLidResponseStatus": 1)",
                   R"("recipients": [{"user": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe"},
                                      {"user": "/o=Acme/ou=Site/cn=Recipients/cn=alee", "props": {"PR_RECIPIENT_TRACKSTATUS": 2}}])",
                   kJaneDn));
  logon();
  const auto events = walk();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].hasOrganizer);
  EXPECT_EQ(events[0].attendees,
            (std::vector<std::pair<std::u16string, std::uint32_t>>{{u"ann.lee@acme.example", 3}}));
}

TEST_F(ReaderTest, TheUsersOwnAddressIsComparedWhole) {
  // The third seed argument gives jdoe this SMTP address, as the check below confirms. The user is
  // recognised only if the whole address matches.
  const std::string longAddress = "jane.doe.from.the.handheld.department@acme.example";
  seed(appointment(std::string(kHour) + R"(, "PidLidResponseStatus": 3)",
                   R"("recipients": [{"user": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe"}])"),
       "", longAddress);
  logon();
  const auto events = walk();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].attendees.size(), 1u);
  EXPECT_EQ(events[0].attendees[0].first, std::u16string(longAddress.begin(), longAddress.end()));
  EXPECT_EQ(events[0].attendees[0].second, 1u) << "recognised as the user: the meeting's own response";
}

TEST_F(ReaderTest, ThirtyTwoAttendeesAreCutTo31AndAPlaceholder) {
  // 31 attendees fit; the 32nd is replaced by a placeholder, and bitmask 2 flags the cut. A cut
  // body sets bitmask 1, as the body tests show.
  for (int n : {31, 32}) {
    SCOPED_TRACE(n);
    std::string recipients;
    for (int i = 0; i < n; ++i) {
      // Every recipient is a plain SMTP person (display type 0) with a distinct address. The user
      // is the organizer and appears nowhere, so no recipient is dropped for being the user, the
      // organizer or a list.
      recipients += (i ? "," : "") +
                    std::string(R"({"props": {"PR_ADDRTYPE_A": "SMTP", "PR_EMAIL_ADDRESS_A": "p)") +
                    std::to_string(i) + R"(@x.org", "PR_DISPLAY_NAME_W": "P", "PR_DISPLAY_TYPE": 0}})";
    }
    // A fresh mailbox for each round, so the 32 recipients are not added to the 31 seeded before.
    TearDown();
    SetUp();
    seed(appointment(std::string(kHour) + R"(, "PidLidResponseStatus": 1)",
                     "\"recipients\": [" + recipients + "]", kJaneDn));
    logon();
    const auto events = walk();
    ASSERT_EQ(events.size(), 1u);
    const Event& e = events[0];
    if (n == 31) {
      EXPECT_EQ(e.attendees.size(), 31u);
      EXPECT_FALSE(e.hasBitmask);
    } else {
      ASSERT_EQ(e.attendees.size(), 32u);
      EXPECT_EQ(e.attendees.back().first, u"[Truncated]");
      EXPECT_EQ(e.bitmask, 2);
    }
  }
}

TEST_F(ReaderTest, ASecondLoadKeepsTheReferenceIdAndRaisesTheSequence) {
  seed(appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "Review")"));
  logon();
  const auto first = walk();
  // Walks of one item: its uid from the first walk must come back unchanged, and its sequence must
  // go from 1 to 2.
  const auto second = walk();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].uid, first[0].uid);
  EXPECT_EQ(first[0].sequence, 1u);
  EXPECT_EQ(second[0].sequence, 2u);
}

TEST_F(ReaderTest, IdenticalAppointmentsGetDistinctNonZeroReferenceIds) {
  const std::string same = appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "Twin")");
  // Three byte-identical items would share a content hash, so the reader must still hand out three
  // different non-zero ids.
  seed(same + "," + same + "," + same);
  logon();
  const auto events = walk();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_NE(events[0].uid, events[1].uid);
  EXPECT_NE(events[1].uid, events[2].uid);
  EXPECT_NE(events[0].uid, events[2].uid);
  for (const Event& e : events) EXPECT_NE(e.uid, 0u);
  const auto again = walk();
  ASSERT_EQ(again.size(), 3u);
  // Each twin finds its own saved record on the second load rather than all three matching the
  // first, so every sequence becomes 2.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(again[i].sequence, 2u) << "each twin finds its own record";
}

TEST_F(ReaderTest, ANewIdThatARecordAlreadyHoldsMovesOn) {
  // The content hash of this appointment is 0xBD930C68; another item holds it.
  seed(appointment(R"("PR_SUBJECT_W": "A", "PidLidAppointmentStartWhole": "2010-01-01T00:00:00Z",
                       "PidLidAppointmentEndWhole": "2010-01-01T01:00:00Z")",
                   "", kJaneDn),
       R"({"path": "QuorvelHandheldInfo/QuorvelCalSyncState", "messages": [
           {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.SyncRoot", "0x62030003": -5, "0x62060003": 0,
                      "0x62070003": 1, "0x620B0003": 2, "0x620C0040": "2009-01-01T00:00:00Z"}},
           {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.CalSync", "0x62030003": -1114436504,
                      "0x62040003": -1114436504, "0x62010102": "0A0B0C"}}]})");
  logon();
  const auto events = walk();
  ASSERT_EQ(events.size(), 1u);
  // The taken id 0xBD930C68 is stepped to the next value, and the item still counts as new, so its
  // sequence is 1.
  EXPECT_EQ(events[0].uid, 0xBD930C69u);
  EXPECT_EQ(events[0].sequence, 1u);
}

TEST_F(ReaderTest, AppointmentsOutsideTheWindowOrTheHandheldsYearsAreLeftOut) {
  // The window starts at 2011-04-01T09:00:00Z. "ends before" ends one second earlier and is out;
  // "ends at" ends exactly at the window start and is kept, so an end equal to the start still
  // counts.
  seed(appointment(R"("PR_SUBJECT_W": "ends before", "PidLidAppointmentStartWhole": "2011-04-01T08:00:00Z",
                       "PidLidAppointmentEndWhole": "2011-04-01T08:59:59Z")") +
       "," + appointment(R"("PR_SUBJECT_W": "ends at", "PidLidAppointmentStartWhole": "2011-04-01T08:00:00Z",
                       "PidLidAppointmentEndWhole": "2011-04-01T09:00:00Z")") +
       "," + appointment(R"("PR_SUBJECT_W": "far", "PidLidAppointmentStartWhole": "2040-04-01T08:00:00Z",
                       "PidLidAppointmentEndWhole": "2040-04-01T09:00:00Z")") +
       "," + appointment(R"("PR_SUBJECT_W": "alarm", "PidLidReminderSet": true, )" + std::string(kHour)) +
       "," +
       appointment(R"("PR_SUBJECT_W": "no end", "PidLidAppointmentStartWhole": "2011-04-01T08:00:00Z")"));
  logon();
  int misses = 0;
  // Four of the five items answer false from next(); only "ends at" becomes an event.
  const auto events = walk(utc("2011-04-01T09:00:00Z"), &misses);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].summary, u"ends at");
  EXPECT_EQ(misses, 4);

  // SyncAll turns the window test off.
  writeRegistry("HKCU",
                "[HKEY_CURRENT_USER\\Software\\Korvane\\Quorvel\\Synchronize]\n\"SyncAll\"=dword:00000001\n");
  // With SyncAll set, one more item passes; three stay out, so the flag lifts only the window
  // test.
  EXPECT_EQ(walk(utc("2011-04-01T09:00:00Z"), &misses).size(), 2u);
  EXPECT_EQ(misses, 3);
}

TEST_F(ReaderTest, ASeriesWithChangedOccurrencesYieldsTheSeriesThenEachOccurrence) {
  // The attachments are: a moved occurrence with its own subject and times, an occurrence that
  // only turns its reminder off, an occurrence that is not hidden, and a plain attachment (method
  // 1) with data.
  seed(appointment(
      kWeekly,
      "\"attachments\": [" +
          occurrence(R"("PR_SUBJECT_W": "Moved", "PidLidAppointmentStartWhole": "2007-04-16T19:00:00Z",
                                  "PidLidAppointmentEndWhole": "2007-04-16T19:30:00Z",
                                  "PidLidExceptionReplaceTime": "2007-04-16T17:00:00Z")") +
          "," +
          occurrence(R"("PidLidExceptionReplaceTime": "2007-04-23T17:00:00Z", "PidLidReminderSet": false)") +
          "," + occurrence(R"("PR_SUBJECT_W": "shown")", false) +
          R"(, {"props": {"PR_ATTACH_METHOD": 1, "PR_ATTACH_DATA_BIN": "41"}}])",
      kJaneDn));
  logon();
  {
    MAPIKVNCalendar reader;
    ASSERT_TRUE(reader.Initialize(_session.get(), "HKEY_CURRENT_USER", 0, 0));
    // The unhidden occurrence and the plain attachment add nothing to the count.
    EXPECT_EQ(reader.GetAppointmentCount(), 3u) << "the series and its two hidden occurrences";
  }
  const auto events = walk();
  // The walk yields the series first, then its occurrences in attachment order.
  ASSERT_EQ(events.size(), 3u);
  const Event& series = events[0];
  EXPECT_TRUE(series.hasRule);
  EXPECT_EQ(series.zone, 4) << "Pacific by its hash and its display name";
  EXPECT_EQ(series.deleted.size(), 1u);
  // The series itself relates to no other item; its occurrences carry its uid in related.
  EXPECT_EQ(series.related, 0u);

  const Event& moved = events[1];
  EXPECT_EQ(moved.summary, u"Moved");
  EXPECT_EQ(moved.start, utc("2007-04-16T19:00:00Z"));
  // The recurrence id is the occurrence's PidLidExceptionReplaceTime, the start it replaces, not
  // its new start.
  EXPECT_EQ(moved.recurrenceId, utc("2007-04-16T17:00:00Z"));
  EXPECT_EQ(moved.related, series.uid);
  EXPECT_EQ(moved.location, u"34/4639") << "inherited from the series";
  EXPECT_FALSE(moved.hasRule);

  const Event& kept = events[2];
  EXPECT_EQ(kept.summary, u"Simple Recurrence");
  // An occurrence without its own subject or times takes the series' values.
  EXPECT_EQ(kept.start, series.start) << "no start of its own: the series'";
  EXPECT_EQ(kept.related, series.uid);
  EXPECT_NE(kept.uid, moved.uid);

  const auto again = walk();
  ASSERT_EQ(again.size(), 3u);
  // A second load finds each occurrence's record again and raises its sequence by one.
  EXPECT_EQ(again[1].uid, moved.uid) << "found by the series' key and the replaced start";
  EXPECT_EQ(again[1].sequence, moved.sequence + 1);
  EXPECT_EQ(again[2].uid, kept.uid);
}

TEST_F(ReaderTest, BodiesAreHeldUpTo32000BytesWithoutLineFeeds) {
  // Bodies are UTF-16, two bytes per unit. 20000 units make 40000 bytes and are cut to 32000;
  // 16000 units make exactly the limit and are kept whole.
  const std::string longBody(20000, 'x');  // 40000 bytes
  const std::string exact(16000, 'y');     // 32000 bytes
  seed(appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "long", "PR_BODY_W": ")" + longBody + "\"") +
       "," + appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "exact", "PR_BODY_W": ")" + exact + "\"") +
       "," + appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "short", "PR_BODY_W": "a\nb")") + "," +
       appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "none")"));
  logon();
  const auto events = walk();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].bodyHeld, 32000u);
  EXPECT_EQ(events[0].bodyFull, 40000u);
  // A cut body sets bitmask 1.
  EXPECT_EQ(events[0].bitmask, 1) << "held only in part";
  EXPECT_EQ(events[1].bodyHeld, 32000u);
  EXPECT_EQ(events[1].bodyFull, 32000u);
  // Exactly 32000 bytes is not a cut, so no bitmask.
  EXPECT_FALSE(events[1].hasBitmask);
  EXPECT_EQ(events[2].body, u"ab");
  EXPECT_EQ(events[2].bodyHeld, 4u);
  // Both sizes are 4: "a\nb" is 6 bytes, and the full size is measured after the line feed is
  // dropped.
  EXPECT_EQ(events[2].bodyFull, 4u);
  EXPECT_TRUE(events[3].body.empty());
  EXPECT_EQ(events[3].bodyFull, 0u);
}

// The 32000 bytes are bytes of UTF-16: a cut that falls between the halves
// of a surrogate pair moves before the pair, so the text never ends in half
// a character; a pair that ends at the limit stays whole.
TEST_F(ReaderTest, ABodyCutNeverSplitsASurrogatePair) {
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  // "split": 15999 units end at byte 31998, so the pair would span bytes 31998 to 32001 across the
  // limit and is dropped whole, leaving 31998 bytes. Full size: 15999 + 2 + 4 units = 32010 bytes.
  seed(appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "split", "PR_BODY_W": ")" +
                   std::string(15999, 'x') + smile + "tail\"") +
       "," +
       appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "whole", "PR_BODY_W": ")" +
                   std::string(15998, 'y') + smile + "tail\""));
  logon();
  const auto events = walk();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].body, std::u16string(15999, u'x'));
  EXPECT_EQ(events[0].bodyHeld, 31998u);
  EXPECT_EQ(events[0].bodyFull, 32010u);
  EXPECT_EQ(events[0].bitmask, 1) << "held only in part";
  EXPECT_EQ(events[1].body, std::u16string(15998, u'y') + u"\U0001F600");
  EXPECT_EQ(events[1].bodyHeld, 32000u);
  EXPECT_EQ(events[1].bitmask, 1);
}

TEST_F(ReaderTest, ASeriesWithoutZoneGetsOneAndItsEndIsWrittenOnce) {
  std::string weekly = kWeekly;
  const auto from = weekly.find(R"("PidLidTimeZoneDescription")");
  const auto to = weekly.find(R"("PidLidAppointmentRecur")");
  // Erases everything from the zone description up to the recurrence blob, so the series keeps its
  // rule but has neither zone description nor zone struct.
  weekly.erase(from, to - from);
  seed(appointment(weekly, "", kJaneDn));
  logon();
  ASSERT_EQ(walk().size(), 1u);

  MapiRef<IMAPITable> table;
  ASSERT_EQ(_calendar->GetContentsTable(0, table.out()), S_OK);
  MAPINAMEID ids[3];
  MAPINAMEID* names[3];
  // The reader is expected to have written the zone struct, the zone description and the clip end
  // into the appointment.
  const LONG wanted[3] = {PidLidTimeZoneStruct, PidLidTimeZoneDescription, PidLidClipEnd};
  for (int i = 0; i < 3; ++i) {
    ids[i].lpguid = &PSETID_Appointment;
    ids[i].Kind.lID = wanted[i];
    names[i] = &ids[i];
  }
  MapiBuffer<SPropTagArray> named;
  ASSERT_EQ(_calendar->GetIDsFromNames(3, names, 0, named.out()), S_OK);
  SizedPropTagArray<4> columns;
  // GetIDsFromNames returns tags without a usable type, so each one gets the type it is read with.
  columns.aulPropTag[0] = CHANGE_PROP_TYPE(named->aulPropTag[0], PT_BINARY);
  columns.aulPropTag[1] = CHANGE_PROP_TYPE(named->aulPropTag[1], PT_STRING8);
  columns.aulPropTag[2] = CHANGE_PROP_TYPE(named->aulPropTag[2], PT_SYSTIME);
  // The change key shows whether the message was saved again between the two reads.
  columns.aulPropTag[3] = PR_CHANGE_KEY;
  // Each read opens a new contents table, so the second read sees what the second walk left
  // behind.
  auto read = [&](MapiRows& rows) {
    MapiRef<IMAPITable> t;
    ASSERT_EQ(_calendar->GetContentsTable(0, t.out()), S_OK);
    ASSERT_EQ(HrQueryAllRows(t.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
    ASSERT_EQ(rows.count(), 1u);
  };
  MapiRows first;
  read(first);
  // A column comes back with the requested tag only when the property exists; a missing one comes
  // back with an error type.
  EXPECT_EQ(first[0].lpProps[0].ulPropTag, columns.aulPropTag[0]) << "the desktop's zone is written";
  EXPECT_EQ(first[0].lpProps[0].Value.bin.cb, 48u);
  EXPECT_EQ(first[0].lpProps[1].ulPropTag, columns.aulPropTag[1]);
  ASSERT_EQ(first[0].lpProps[2].ulPropTag, columns.aulPropTag[2]) << "the series end is written";

  ASSERT_EQ(walk().size(), 1u);
  MapiRows second;
  read(second);
  // The change keys are equal, so the second walk finds the zone and the clip end already in place
  // and writes nothing.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second[0].lpProps[3].Value.bin.lpb),
                        second[0].lpProps[3].Value.bin.cb),
            std::string(reinterpret_cast<const char*>(first[0].lpProps[3].Value.bin.lpb),
                        first[0].lpProps[3].Value.bin.cb))
      << "a second load writes nothing into the appointment";
}

TEST_F(ReaderTest, OccurrencesInheritPeopleAndFlagsFromTheirSeries) {
  // Both recipients are kept on the series, because the organizer is the user (kJaneDn).
  const std::string people = R"("recipients": [
      {"user": "/o=Acme/ou=Site/cn=Recipients/cn=alee", "props": {"PR_RECIPIENT_TRACKSTATUS": 3}},
      {"user": "/o=Acme/ou=Site/cn=Recipients/cn=bbrown", "props": {"PR_RECIPIENT_TRACKSTATUS": 4}}])";
  const std::string threeInvited = R"("recipients": [
      {"user": "/o=Acme/ou=Site/cn=Recipients/cn=alee"}, {"user": "/o=Acme/ou=Site/cn=Recipients/cn=bbrown"},
      {"props": {"PR_ADDRTYPE_A": "SMTP", "PR_EMAIL_ADDRESS_A": "carl@example.org", "PR_DISPLAY_NAME_W": "Carl",
                 "PR_DISPLAY_TYPE": 0}}])";
  // An occurrence with no recipients; it turns all-day off and its reminder off.
  const std::string copied =
      R"({"props": {"PR_ATTACH_METHOD": 5, "PR_ATTACHMENT_HIDDEN": true}, "message": {"props": {
      "PidLidExceptionReplaceTime": "2007-04-16T17:00:00Z", "PidLidAppointmentSubType": false,
      "PidLidReminderSet": false}}})";
  // An occurrence with its own three recipients and a to-attendees string. Only ann and carl are
  // named in it, in other case, with padding and an empty entry.
  const std::string filtered =
      R"({"props": {"PR_ATTACH_METHOD": 5, "PR_ATTACHMENT_HIDDEN": true}, "message": {"props": {
      "PidLidExceptionReplaceTime": "2007-04-23T17:00:00Z", "PidLidToAttendeesString": "ann lee;  ; CARL "}, )" +
      threeInvited + "}}";
  seed(appointment(std::string(kWeekly) + R"(, "PidLidAppointmentSubType": true, "PidLidReminderSet": true,
                       "PidLidReminderDelta": 30)",
                   people + R"(, "attachments": [)" + copied + "," + filtered + "]", kJaneDn));
  logon();
  const auto events = walk();
  ASSERT_EQ(events.size(), 3u);
  const auto& series = events[0];
  // PidLidAppointmentSubType true on the series gives allDay 1.
  EXPECT_EQ(series.allDay, 1);
  EXPECT_EQ(series.trigger, 30u);
  ASSERT_EQ(series.attendees.size(), 2u);

  const auto& copy = events[1];
  EXPECT_EQ(copy.attendees, series.attendees) << "an empty recipient table takes the series' attendees";
  EXPECT_EQ(copy.allDay, 1) << "an all-day series makes its occurrences all-day";
  EXPECT_FALSE(copy.hasTrigger) << "the occurrence turned its reminder off";

  const auto& only = events[2];
  EXPECT_EQ(only.attendees, (std::vector<std::pair<std::u16string, std::uint32_t>>{
                                {u"ann.lee@acme.example", 0}, {u"carl@example.org", 0}}))
      << "only the invited names, in any case";
  EXPECT_EQ(only.trigger, 30u) << "no reminder of its own: the series'";
}

// What the reader logs on the diagnostic channel while one is in scope: the
// channel's writer (which the reader starts) is stopped, and the lines wait in
// its queue for the test.
class QueuedDiagLines {
 public:
  // Stops whichever writer is running and turns off the event log and debug file. The logger then
  // queues every line, and the outputs are reopened under these settings.
  QueuedDiagLines() {
    kvn::stopDebugLogger();
    auto& logger = kvn::debugLogger();
    logger.settings().eventLogEnabled = false;
    logger.settings().debugLogEnabled = false;
    logger.setQueueEverything(true);
    logger.openOutputs();
  }
  // Drains the queue first so no lines are left queued for the next user, then closes the outputs
  // and stops queuing. Copying is deleted because each instance changes the shared logger once on
  // the way in and once on the way out.
  ~QueuedDiagLines() {
    (void)texts();
    kvn::debugLogger().closeOutputs();
    kvn::debugLogger().setQueueEverything(false);
  }
  QueuedDiagLines(const QueuedDiagLines&) = delete;
  QueuedDiagLines& operator=(const QueuedDiagLines&) = delete;
  // Takes every queued event, converts it to UTF-8 (an empty line if conversion fails) and
  // releases it back to the queue. A second call returns only lines logged since the first.
  std::string texts() {
    std::string out;
    auto& queue = kvn::debugLogger().queue();
    while (kvn::LogEvent* event = queue.take()) {
      out += win::ToNarrow(event->view(), win::CP_UTF8).value_or("") + "\n";
      queue.release(event);
    }
    return out;
  }
};

// A walk's sync records are saved together when it ends. On a disk that has
// filled meanwhile they are lost together, and the log names that release
// with MAPI's full-disk code, not as damage or a disk error; the next walk
// with room sends the items as new and keeps their records.
TEST_F(ReaderTest, SyncRecordsLostToAFullDiskAreReportedAsAFullDisk) {
  seed(appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "One")") + ", " +
       appointment(std::string(kHour) + R"(, "PR_SUBJECT_W": "Two")"));
  logon();
  const char* const statePath = "QuorvelHandheldInfo/QuorvelCalSyncState";
  // Counts the CalSync records in the state folder. A folder that cannot be read counts as zero.
  auto records = [this, statePath] {
    int count = 0;
    auto rows = rowsOf(statePath, {PR_MESSAGE_CLASS});
    for (const auto& row : rows.value_or(std::vector<std::vector<SPropValue>>{})) {
      count +=
          row[0].ulPropTag == PR_MESSAGE_CLASS && std::string(row[0].Value.lpszA) == "KVN.Quorvel.CalSync";
    }
    return count;
  };
  std::string logged;
  {
    using Layer = notes::test::TestFileLayer;
    // Writes through this layer fail once the budget set by writeBudget runs out.
    Layer layer(Layer::Mode::FailingWrites);
    auto c = calendar();  // its own logon: a connection on the disk that fills
    ASSERT_NE(c, nullptr);
    // Created after the calendar, because the reader starts the writer and this constructor stops
    // it again, so the walk's lines stay queued.
    QueuedDiagLines diag;
    ASSERT_EQ(c->getAppointmentCount(), 2);
    // With a budget of 0, every save made during the walk fails.
    Layer::writeBudget(0);
    {
      // The records are saved together when this walk object goes out of scope at the closing
      // brace; the log line below names endWalk for that reason.
      const MailServer::Walk walk(*c);
      EXPECT_TRUE(c->next());
      EXPECT_TRUE(c->next());
    }
    // Back to -1 before the calendar is released; under this budget the later walk's saves
    // succeed.
    Layer::writeBudget(-1);
    c.reset();
    logged = diag.texts();
  }
  // 0x8004010d is the MAPI_E_NOT_ENOUGH_DISK code that the next test injects and finds in its own
  // log line.
  EXPECT_NE(logged.find("MAPIKVNCalendar::endWalk - HrReleaseStoreSaves (0x8004010d) failed for"),
            std::string::npos)
      << logged;
  EXPECT_EQ(records(), 0);

  const auto again = walk();
  ASSERT_EQ(again.size(), 2u);
  // Because no records were kept, both items come back as new with sequence 1, and this time both
  // records are saved.
  for (const Event& e : again) EXPECT_EQ(e.sequence, 1u);
  EXPECT_EQ(records(), 2);
}

// A calendar sync state that cannot be opened (its root record cannot be
// saved) fails the reader's set-up with that step's own line and the store's
// code, and no calendar is handed out.
TEST_F(ReaderTest, ASyncStateThatCannotBeOpenedFailsTheSetUpWithItsOwnLine) {
  seed(appointment(kHour));
  logon();
  // The channel starts again with the set-up, writing to a file of the test's.
  kvn::stopDebugLogger();
  const std::filesystem::path file = _root / "diag.txt";
  writeRegistry("HKCU", "[HKEY_CURRENT_USER\\Software\\Korvane\\Quorvel\\Synchronize]\n\"DebugLogFile\"=\"" +
                            file.string() +
                            "\"\n\"DebugLogLevel\"=dword:00000005\n\"EventLogEnabled\"=dword:00000000\n");
  // Every SaveChanges fails with not-enough-disk, so the sync state's root record cannot be saved.
  mapi::testing::injectFault("IMessage::SaveChanges", MAPI_E_NOT_ENOUGH_DISK);
  auto c = calendar();
  // Stopping the writer flushes the queued lines into the file before it is read.
  kvn::stopDebugLogger();  // what was queued is written
  EXPECT_EQ(c, nullptr);
  const std::string logged = win::testing::readFile(file);
  EXPECT_NE(logged.find(
                "MAPIKVNCalendar::Initialize(...) - CalendarSyncState::OpenStateDB (0x8004010d) failed for"),
            std::string::npos)
      << logged;
  writeRegistry("HKCU", "");
}

}  // namespace
}  // namespace qvexch::test
