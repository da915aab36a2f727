// The demo's Exchange fixture read through the stand-in: its appointments,
// the recurrence blobs (the published calendar protocol's examples, read
// with an independent reader), exceptions as embedded messages, and a dump
// that loads back the same.
#include "mapi/fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mapi_fixture.h"
#include "recurrence_blob.h"

namespace mapi::test {
namespace {

// Reads the demo JSON under QV_SOURCE_DIR, or under the current directory when that variable is
// unset; a file that cannot be opened gives empty text.
std::string demoFixture() {
  const char* source = std::getenv("QV_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(source ? source : ".") / "tools/fixtures/exchange-demo.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a fresh temporary folder filled from the demo fixture, logs on explicitly with
// profile "Jane", opens the first store listed and then its calendar folder.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    _folder.emplace("qv-mapi-fixture");
    _dir = _folder->path();
    // QV_MAPI_DATA must point at the same data subfolder loadFixture fills, and is set before
    // MAPIInitialize and logon.
    setenv("QV_MAPI_DATA", (_dir / "data").c_str(), 1);
    std::string error;
    ASSERT_TRUE(fixture::loadFixture(demoFixture(), _dir / "data", &error)) << error;
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_EXPLICIT_PROFILE, _session.out()), S_OK);
    Ref<IMAPITable> stores;
    ASSERT_EQ(_session->GetMsgStoresTable(0, stores.out()), S_OK);
    Rows rows;
    ASSERT_EQ(HrQueryAllRows(stores.get(), nullptr, nullptr, nullptr, 0, rows.out()), S_OK);
    // The first row of the stores table is taken as the mailbox, with its entry id in the first
    // default column.
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    ASSERT_EQ(_session->OpenMsgStore(0, id.cb, id.lpb, nullptr, MDB_WRITE, _store.out()), S_OK);
    Ref<IMAPIFolder> top;
    // A null entry id opens the store's root folder, which carries PR_IPM_APPOINTMENT_ENTRYID for
    // the calendar.
    ASSERT_EQ(_store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, nullptr, top.unknown()), S_OK);
    Buffer<SPropValue> calendarId;
    ASSERT_EQ(HrGetOneProp(top.get(), PR_IPM_APPOINTMENT_ENTRYID, calendarId.out()), S_OK);
    ASSERT_EQ(_store->OpenEntry(calendarId->Value.bin.cb, calendarId->Value.bin.lpb, nullptr,
                                MAPI_BEST_ACCESS, nullptr, _calendar.unknown()),
              S_OK);
  }

  // TearDown runs before the members are destroyed, so the calendar, store and session are
  // released by hand, newest first, and their pointers cleared before MAPIUninitialize; the folder
  // goes last, once nothing holds it open.
  void TearDown() override {
    for (IUnknown* object : {static_cast<IUnknown*>(_calendar.p), static_cast<IUnknown*>(_store.p),
                             static_cast<IUnknown*>(_session.p)}) {
      if (object) object->Release();
    }
    _calendar.p = nullptr;
    _store.p = nullptr;
    _session.p = nullptr;
    MAPIUninitialize();
    _folder.reset();
  }

  // Resolves a named property id in the given set through the calendar, without the create flag,
  // and swaps in the wanted type; gives 0 if no tag array came back.
  ULONG named(LONG id, ULONG type, const win::GUID& set = PSETID_Appointment) {
    MAPINAMEID name{&set, MNID_ID, {}};
    name.Kind.lID = id;
    MAPINAMEID* names[] = {&name};
    Buffer<SPropTagArray> tags;
    EXPECT_EQ(_calendar->GetIDsFromNames(1, names, 0, tags.out()), S_OK);
    // CHANGE_PROP_TYPE keeps the id in the upper 16 bits of the returned tag and replaces only the
    // low type half.
    return tags.p ? CHANGE_PROP_TYPE(tags->aulPropTag[0], type) : 0;
  }

  // The appointment of the calendar with that subject, opened.
  IMessage* appointment(const char16_t* subject) {
    // Filters the calendar's contents to rows whose wide subject equals the text given, reading
    // only the entry id column.
    Ref<IMAPITable> contents;
    EXPECT_EQ(_calendar->GetContentsTable(0, contents.out()), S_OK);
    SPropValue value = wideProp(PR_SUBJECT_W, subject);
    SRestriction bySubject;
    bySubject.rt = RES_PROPERTY;
    bySubject.res.resProperty = {RELOP_EQ, PR_SUBJECT_W, &value};
    SizedPropTagArray<1> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    Rows rows;
    EXPECT_EQ(HrQueryAllRows(contents.get(), columns.get(), &bySubject, nullptr, 0, rows.out()), S_OK);
    // No match and several matches both give nullptr; the caller owns the opened message, and the
    // tests hold it in a Ref.
    if (!rows.p || rows->cRows != 1) return nullptr;
    IMessage* message = nullptr;
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    EXPECT_EQ(_calendar->OpenEntry(id.cb, id.lpb, &IID_IMessage, MAPI_MODIFY, nullptr,
                                   reinterpret_cast<IUnknown**>(&message)),
              S_OK);
    return message;
  }

  // Copies a binary property out of the returned buffer; a missing property fails the expectation
  // and gives an empty vector.
  std::vector<std::uint8_t> bytes(IMAPIProp* object, ULONG tag) {
    Buffer<SPropValue> value;
    EXPECT_EQ(HrGetOneProp(object, tag, value.out()), S_OK);
    if (!value.p) return {};
    return {value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb};
  }

  // Optional so that SetUp creates the folder and TearDown can delete it at a chosen point, after
  // MAPI is shut down.
  std::optional<win::testing::TempFolder> _folder;
  std::filesystem::path _dir;
  Ref<IMAPISession> _session;
  Ref<IMsgStore> _store;
  Ref<IMAPIFolder> _calendar;
};

TEST_F(Fixture, TheDailyPatternWithDeletionsReadsAsDocumented) {
  // Every three days from 4/7/2011 until 5/4/2011, 8:00 to 8:30; the
  // instances of 4/19 and 4/22 deleted.
  Ref<IMessage> message(appointment(u"Stand-up every three days"));
  ASSERT_NE(message.get(), nullptr);
  // The recurrence is a named binary property, parsed by readRecurrenceBlob rather than by the
  // store's own code.
  auto blob = readRecurrenceBlob(bytes(message.get(), named(PidLidAppointmentRecur, PT_BINARY)));
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->recurFrequency, 0x200A);  // daily
  EXPECT_EQ(blob->patternType, 0);
  // The period is counted in minutes: 3 days of 1440 minutes each gives 4320.
  EXPECT_EQ(blob->period, 3u * 1440u);
  EXPECT_EQ(blob->endType, 0x2021u);  // ends by a date
  // The pattern dates stay at midnight; the time of day lives in the offsets, 8 × 60 = 480 and 480
  // + 30 = 510.
  EXPECT_EQ(minutesText(blob->startDate), "2011-04-07 00:00");
  EXPECT_EQ(minutesText(blob->endDate), "2011-05-04 00:00");
  ASSERT_EQ(blob->deletedInstanceDates.size(), 2u);
  EXPECT_EQ(minutesText(blob->deletedInstanceDates[0]), "2011-04-19 00:00");
  EXPECT_EQ(minutesText(blob->deletedInstanceDates[1]), "2011-04-22 00:00");
  EXPECT_EQ(blob->startTimeOffset, 8u * 60u);
  EXPECT_EQ(blob->endTimeOffset, 8u * 60u + 30u);
  EXPECT_TRUE(blob->exceptions.empty());

  auto zone = bytes(message.get(), named(PidLidTimeZoneStruct, PT_BINARY));
  ASSERT_EQ(zone.size(), 48u);
  // The two low bytes of the little-endian bias give 480 minutes, eight hours.
  EXPECT_EQ(zone[0] | (zone[1] << 8), 480);  // Pacific bias
  EXPECT_EQ(zone[16], 10);                   // standard date: October (after the year words)
}

TEST_F(Fixture, TheWeeklyPatternsExceptionIsItsEmbeddedMessage) {
  // Every Monday, Thursday and Friday 10:00 to 10:30, 12 occurrences; the
  // Monday 4/16/2007 occurrence moved to 11:00 with its own subject and
  // location.
  Ref<IMessage> message(appointment(u"Simple Recurrence"));
  ASSERT_NE(message.get(), nullptr);
  auto blob = readRecurrenceBlob(bytes(message.get(), named(PidLidAppointmentRecur, PT_BINARY)));
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->recurFrequency, 0x200B);  // weekly
  ASSERT_EQ(blob->patternSpecific.size(), 1u);
  // With Sunday as bit 0, Monday 0x02, Thursday 0x10 and Friday 0x20 sum to 0x32.
  EXPECT_EQ(blob->patternSpecific[0], 0x32u);  // Monday | Thursday | Friday
  EXPECT_EQ(blob->endType, 0x2022u);           // after a count
  EXPECT_EQ(blob->occurrenceCount, 12u);
  // 10:00 is 10 × 60 = 600 minutes after midnight.
  EXPECT_EQ(blob->startTimeOffset, 600u);
  ASSERT_EQ(blob->modifiedInstanceDates.size(), 1u);
  // The modified date is the day at midnight, while the exception carries both its new time and
  // its original time.
  EXPECT_EQ(minutesText(blob->modifiedInstanceDates[0]), "2007-04-16 00:00");
  ASSERT_EQ(blob->exceptions.size(), 1u);
  const RecurrenceException& moved = blob->exceptions[0];
  EXPECT_EQ(minutesText(moved.startDateTime), "2007-04-16 11:00");
  EXPECT_EQ(minutesText(moved.originalStartDate), "2007-04-16 10:00");
  EXPECT_EQ(moved.subject, "Simple Recurrence with exceptions");
  EXPECT_EQ(moved.wideSubject, u"Simple Recurrence with exceptions");
  EXPECT_EQ(moved.location, "34/4141");

  // The attachment table lists the hidden embedded message and the file.
  Ref<IMAPITable> attachments;
  ASSERT_EQ(message->GetAttachmentTable(0, attachments.out()), S_OK);
  SizedPropTagArray<3> columns;
  columns.aulPropTag[0] = PR_ATTACH_NUM;
  columns.aulPropTag[1] = PR_ATTACH_METHOD;
  columns.aulPropTag[2] = PR_ATTACHMENT_HIDDEN;
  Rows rows;
  ASSERT_EQ(HrQueryAllRows(attachments.get(), columns.get(), nullptr, nullptr, 0, rows.out()), S_OK);
  ASSERT_EQ(rows->cRows, 2u);
  // Row 0 is the exception: attach method 5 (ATTACH_EMBEDDED_MSG) and hidden set to 1; row 1 is
  // the file.
  EXPECT_EQ(rows->aRow[0].lpProps[1].Value.l, 5);
  EXPECT_EQ(rows->aRow[0].lpProps[2].Value.b, 1);
  Ref<IAttach> attach;
  ASSERT_EQ(
      message->OpenAttach(static_cast<ULONG>(rows->aRow[0].lpProps[0].Value.l), nullptr, 0, attach.out()),
      S_OK);
  Ref<IMessage> exception;
  // The embedded message is reached through PR_ATTACH_DATA_OBJ, opened as an IMessage.
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, exception.unknown()), S_OK);
  // The embedded message answers the store's named-property ids.
  Buffer<SPropValue> replaced;
  // named() resolves ids against the calendar, so this shows the embedded message accepts the same
  // named-property tags.
  ASSERT_EQ(HrGetOneProp(exception.get(), named(PidLidExceptionReplaceTime, PT_SYSTIME), replaced.out()),
            S_OK);
  Buffer<SPropValue> location;
  ASSERT_EQ(HrGetOneProp(exception.get(), named(PidLidLocation, PT_UNICODE), location.out()), S_OK);
  EXPECT_EQ(std::u16string(location->Value.lpszW), u"34/4141");
  Buffer<SPropValue> noEntryId;
  // An embedded message has no entry id of its own, so the lookup must report MAPI_E_NOT_FOUND.
  EXPECT_EQ(HrGetOneProp(exception.get(), PR_ENTRYID, noEntryId.out()), MAPI_E_NOT_FOUND);

  // The visible file attachment carries its bytes.
  Ref<IAttach> file;
  ASSERT_EQ(message->OpenAttach(static_cast<ULONG>(rows->aRow[1].lpProps[0].Value.l), nullptr, 0, file.out()),
            S_OK);
  EXPECT_EQ(bytes(file.get(), PR_ATTACH_DATA_BIN),
            (std::vector<std::uint8_t>{'A', 'g', 'e', 'n', 'd', 'a', '\r', '\n'}));
}

TEST_F(Fixture, RecurringAppointmentsWithAttachmentsAreFoundByRestriction) {
  Ref<IMAPITable> contents;
  ASSERT_EQ(_calendar->GetContentsTable(0, contents.out()), S_OK);
  // PR_HASATTACH and the named PidLidRecurring must both equal true; the recurring tag comes from
  // named() with PT_BOOLEAN.
  SPropValue yes = boolProp(PR_HASATTACH, true);
  SPropValue recurring = boolProp(named(PidLidRecurring, PT_BOOLEAN), true);
  SRestriction both[2];
  both[0].rt = RES_PROPERTY;
  both[0].res.resProperty = {RELOP_EQ, PR_HASATTACH, &yes};
  both[1].rt = RES_PROPERTY;
  both[1].res.resProperty = {RELOP_EQ, recurring.ulPropTag, &recurring};
  SRestriction all;
  all.rt = RES_AND;
  // RES_AND points at the two-element array on the stack, which stays alive through the Restrict
  // call.
  all.res.resAnd = {2, both};
  ULONG count = 0;
  ASSERT_EQ(contents->GetRowCount(0, &count), S_OK);
  // The demo calendar holds eight appointments before the restriction is applied.
  EXPECT_EQ(count, 8u);
  ASSERT_EQ(contents->Restrict(&all, 0), S_OK);
  ASSERT_EQ(contents->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 2u);  // the published example's weekly series and the team meeting
}

TEST_F(Fixture, ADumpLoadsBackTheSame) {
  std::string first;
  std::string error;
  // Dump, load the dump into a second folder and dump that again; equal text shows the dump
  // reloads into data that dumps the same.
  ASSERT_TRUE(fixture::dumpDataFolder(_dir / "data", &first, &error)) << error;
  EXPECT_NE(first.find("\"PidLidAppointmentRecur\""), std::string::npos);
  ASSERT_TRUE(fixture::loadFixture(first, _dir / "copy", &error)) << error;
  std::string second;
  ASSERT_TRUE(fixture::dumpDataFolder(_dir / "copy", &second, &error)) << error;
  EXPECT_EQ(first, second);

  // A mailbox name that climbs out of the target folder is refused with its own message.
  std::string bad = R"({"mailboxes": [{"name": "../escape"}]})";
  EXPECT_FALSE(fixture::loadFixture(bad, _dir / "other", &error));
  EXPECT_NE(error.find("bad mailbox name"), std::string::npos);
  // A number given for a wide-text property is refused.
  bad = R"({"users": [{"dn": "/o=x/cn=a", "name": "A", "mailbox": "a"}],
            "mailboxes": [{"name": "a", "folders": [{"path": "X", "props": {"PR_SUBJECT_W": 5}}]}]})";
  EXPECT_FALSE(fixture::loadFixture(bad, _dir / "other", &error));
  EXPECT_NE(error.find("needs a text"), std::string::npos);
}

// Values the store cannot hold as written are refused with their path and
// the reason before anything is written: nothing wraps, nothing rolls over.
TEST(FixtureValues, BadValuesAreNamedWithTheirPath) {
  win::testing::TempFolder folder("qv-mapi-bad-values");
  // Builds one user, one mailbox and a Calendar folder whose first message is empty, so that the
  // bad props sit at messages[1] and the error path must carry that index.
  auto message = [](const std::string& props) {
    return R"({"users": [{"dn": "/o=x/cn=a", "name": "A", "mailbox": "a"}],
               "mailboxes": [{"name": "a", "folders": [{"path": "Calendar", "messages": [{}, {"props": {)" +
           props + "}}]}]}]}";
  };
  // Every message-level error is prefixed with this path to the props object.
  const std::string at = "mailboxes[0].folders[0].messages[1].props.";
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {message(R"("PidLidBusyStatus": 4294967298)"),
       at + "PidLidBusyStatus: needs a whole number from -2147483648 to 2147483647"},
      {message(R"("PidLidBusyStatus": -2147483649)"), at + "PidLidBusyStatus: needs a whole number"},
      {message(R"("0x+0010003": 1)"), at + "0x+0010003: unknown property"},
      {message(R"("0xzzzzzzzz": 1)"), at + "0xzzzzzzzz: unknown property"},
      {message(R"("PSETID_Common:0x1FFFFFFFF:PT_LONG": 1)"),
       at + "PSETID_Common:0x1FFFFFFFF:PT_LONG: the id of a named property is 0x and 1 to 8 hex digits"},
      {message(R"("PSETID_Common:0xZZ:PT_LONG": 1)"), at + "PSETID_Common:0xZZ:PT_LONG: the id"},
      {message(R"("PidLidAppointmentStartWhole": "2024-02-30T10:00:00Z")"),
       at + "PidLidAppointmentStartWhole: no such time: 2024-02-30T10:00:00Z"},
      {message(R"("PidLidAppointmentStartWhole": "-024-02-01T10:00:00Z")"),
       at + "PidLidAppointmentStartWhole: time is not YYYY-MM-DDTHH:MM:SSZ"},
      {message(R"("PidLidAppointmentStartWhole": "2024-02-01T10:00:00Zjunk")"),
       at + "PidLidAppointmentStartWhole: time is not YYYY-MM-DDTHH:MM:SSZ"},
      {message(R"("PR_SUBJECT_W": 5)"), at + "PR_SUBJECT_W: needs a text"},
      {R"({"mailboxes": [{"name": "a", "folders": [{"messages": [{"created": 5}]}]}]})",
       "mailboxes[0].folders[0].messages[0].created: expected a text, found number"},
      {R"({"mailboxes": [{"name": "a", "folders": [{"messages": [{"recipients": [{"props": {"PR_RECIPIENT_TYPE": true}}]}]}]}]})",
       "mailboxes[0].folders[0].messages[0].recipients[0].props.PR_RECIPIENT_TYPE: needs a whole number"},
      {R"({"users": [{"dn": 7}]})", "users[0].dn: expected a text, found number"},
      {R"({"users": [{"dn": "/o=x/cn=a", "displayType": -1}]})",
       "users[0].displayType: needs a whole number from 0 to 4294967295"},
      {R"({"profiles": [{"name": "P", "default": "yes"}]})", "profiles[0].default: expected true or false"},
  };
  // n gives each case its own target folder, so files left by one case cannot affect the next.
  int n = 0;
  for (const auto& c : cases) {
    std::string error;
    const auto target = folder.path() / ("bad" + std::to_string(n++));
    EXPECT_FALSE(fixture::loadFixture(c.json, target, &error)) << c.json;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.json << "\ngave: " << error;
    // Neither the mailbox database nor the directory may exist, because validation must fail
    // before anything is written.
    EXPECT_FALSE(std::filesystem::exists(target / "mailboxes" / "a.db")) << c.json;
    EXPECT_FALSE(std::filesystem::exists(target / "directory.db")) << c.json;
  }
}

}  // namespace
}  // namespace mapi::test
