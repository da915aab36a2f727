// Calendar documents and their state documents over the stand-in's
// databases: the state overlay, the stored items, reference ids, folders.
#include <gtest/gtest.h>

#include <cstring>

#include "calendar_fixture.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/reference_ids.h"
#include "qvnotes/time_date.h"

namespace qvnotes::test {
namespace {

// Checks CalendarDocument, which pairs a mail note in one database with a state note of the same
// UNID in another, and CalStateDoc, the state half on its own. Each test saves an appointment with
// makeAppointment and reopens it with OpenWithState. It then reads through the pair, where items
// in the state note override the mail note's, or drives saves, deletes, copies and UNID changes
// that must keep both halves in step. folderCount reads the $Alarms folder of the mail database to
// show whether a save filed the note there. The checksum hook installed by installInstanceChecksum
// is set on the class, not on one document, so TearDown resets it before the next test.
bool sameUnid(const notes::UNID& a, const notes::UNID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class CalendarDocumentTest : public CalendarFixture {
 protected:
  void SetUp() override {
    CalendarFixture::SetUp();
    ASSERT_EQ(notes::NSFDbOpen("mail.nsf", &_mail), notes::NOERROR);
    ASSERT_EQ(notes::NSFDbOpen("state.nsf", &_stateDb), notes::NOERROR);
  }
  void TearDown() override {
    CalendarDocument::installInstanceChecksum(nullptr);
    notes::NSFDbClose(_mail);
    notes::NSFDbClose(_stateDb);
    CalendarFixture::TearDown();
  }
  // A saved appointment; its UNID in *unid.
  void makeAppointment(notes::UNID* unid, const std::function<void(CalendarDocument&)>& fill = {}) {
    // ASSERT is allowed because the helper returns void; a failure leaves only the helper. The
    // appointment gets Subject Review and runs one hour from 15:00, and fill runs before Save, so
    // it may override any of these.
    CalendarDocument doc(_mail, _stateDb);
    ASSERT_EQ(doc.Create(), notes::NOERROR);
    ASSERT_TRUE(doc.SetSubject(u"Review"));
    ASSERT_TRUE(doc.SetStartDateTime(at(2006, 7, 1, 15)));
    ASSERT_TRUE(doc.SetEndDateTime(at(2006, 7, 1, 16)));
    if (fill) fill(doc);
    ASSERT_EQ(doc.Save(), notes::NOERROR);
    ASSERT_TRUE(doc.GetUNID(unid));
  }
  notes::DWORD folderCount() {
    notes::NOTEID folder = 0;
    // Any failure looking up or counting the folder fails the test, and the count stays 0.
    EXPECT_EQ(notes::NIFFindDesignNote(_mail, "$Alarms", 0x7FFF, &folder), notes::NOERROR);
    notes::DWORD count = 0;
    EXPECT_EQ(notes::FolderDocCount(_mail, _mail, folder, 0, &count), notes::NOERROR);
    return count;
  }

  notes::DBHANDLE _mail = 0;
  notes::DBHANDLE _stateDb = 0;
};

TEST_F(CalendarDocumentTest, CreateCarriesTheStateDocumentAndReopeningFindsIt) {
  notes::UNID unid;
  makeAppointment(&unid);
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  std::string form;
  EXPECT_TRUE(doc.GetForm(&form));
  EXPECT_EQ(form, "Appointment");
  // A non-zero note id shows that the saved state note was attached rather than a new one created.
  ASSERT_NE(doc.GetStateDoc().noteId(), 0u);  // the saved state note, not a new one
  notes::UNID stateUnid;
  ASSERT_TRUE(doc.GetStateDoc().GetUNID(&stateUnid));
  EXPECT_TRUE(sameUnid(stateUnid, unid));
  std::u16string stateForm;
  EXPECT_EQ(doc.GetStateDoc().GetTextPropertyW("Form", &stateForm), notes::NOERROR);
  EXPECT_EQ(stateForm, u"fCalItem");
  std::uint32_t id = 0;
  ASSERT_TRUE(doc.GetReferenceID(&id, 0));
  // The reference id of a note without $REF is generateReferenceId of its UNID alone.
  EXPECT_EQ(id, generateReferenceId(unid, nullptr, nullptr));

  CalendarDocument again(_mail, _stateDb);
  ASSERT_EQ(again.OpenWithState(unid), notes::NOERROR);
  // A second open attaches the same state note.
  EXPECT_EQ(again.GetStateDoc().noteId(), doc.GetStateDoc().noteId());
}

TEST_F(CalendarDocumentTest, TheStateOverlay) {
  notes::UNID unid;
  makeAppointment(&unid, [](CalendarDocument& d) {
    ASSERT_TRUE(d.SetAlarm(1));
    ASSERT_EQ(d.SetCompositePropertyW("Body", u"mail body"), notes::NOERROR);
  });
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  CalStateDoc& state = doc.GetStateDoc();
  // Subject, $Alarm and Body written to the state note override the mail note's values when read
  // through doc; Body comes back through GetDescription.
  ASSERT_EQ(state.SetTextPropertyW("Subject", u"Repaired"), notes::NOERROR);
  ASSERT_EQ(state.SetNumberProperty("$Alarm", std::int32_t{0}), notes::NOERROR);
  ASSERT_EQ(state.SetCompositePropertyW("Body", u"state body"), notes::NOERROR);
  std::u16string text;
  ASSERT_TRUE(doc.GetSubject(&text));
  EXPECT_EQ(text, u"Repaired");
  EXPECT_FALSE(doc.GetAlarm());
  ASSERT_TRUE(doc.GetDescription(&text));
  EXPECT_EQ(text, u"state body");
  // A write goes to the mail note and lifts the state's value.
  ASSERT_TRUE(doc.SetSubject(u"Moved"));
  ASSERT_TRUE(doc.GetSubject(&text));
  EXPECT_EQ(text, u"Moved");
  // After SetSubject, the state note has no Subject item, so reads reach the mail note's value.
  EXPECT_EQ(state.ItemIsPresent("Subject"), 0u);
  // SetAlarm(1) likewise overrides the state's $Alarm of 0.
  ASSERT_TRUE(doc.SetAlarm(1));
  EXPECT_TRUE(doc.GetAlarm());
}

TEST_F(CalendarDocumentTest, AMultiLineSubjectIsStoredWhole) {
  // Formerly only the first line reached the item.
  notes::UNID unid;
  makeAppointment(&unid,
                  [](CalendarDocument& d) { ASSERT_TRUE(d.SetSubject(u"Plan\r\nsecond line\nthird")); });
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  std::u16string subject;
  ASSERT_TRUE(doc.GetSubject(&subject));
  // Only checks that each line is present, not which line separators are kept.
  EXPECT_NE(subject.find(u"Plan"), std::u16string::npos);
  EXPECT_NE(subject.find(u"second line"), std::u16string::npos);
  EXPECT_NE(subject.find(u"third"), std::u16string::npos);
}

TEST_F(CalendarDocumentTest, StateItemsKeepTheirStoredForms) {
  notes::UNID unid;
  makeAppointment(&unid);
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  CalStateDoc& state = doc.GetStateDoc();
  // Only indexes 0 and 2 are set. ReferenceID holds the index-0 id, and ReferenceIDLst holds the
  // whole list, with the gap at index 1 filled by 0 and each id stored as its signed 32-bit
  // pattern.
  ASSERT_TRUE(state.SetReferenceID(0x89D6A774u, 0));
  ASSERT_TRUE(state.SetReferenceID(0xB02AEB04u, 2));
  notes::NUMBER stored = 0;
  ASSERT_TRUE(notes::NSFItemGetNumber(state.noteHandle(), "ReferenceID", &stored));
  // 0x89D6A774 read as unsigned is 2312546164; as a signed 32-bit value it would be negative.
  EXPECT_EQ(stored, 2312546164.0);  // unsigned
  std::list<std::int32_t> list;
  ASSERT_TRUE(state.GetNumberListProperty("ReferenceIDLst", &list));
  EXPECT_EQ(list, (std::list<std::int32_t>{static_cast<std::int32_t>(0x89D6A774u), 0,
                                           static_cast<std::int32_t>(0xB02AEB04u)}));
  std::uint32_t id = 0;
  ASSERT_TRUE(state.GetReferenceID(&id, 0));
  EXPECT_EQ(id, 0x89D6A774u);
  ASSERT_TRUE(state.GetReferenceID(&id, 2));
  EXPECT_EQ(id, 0xB02AEB04u);
  EXPECT_FALSE(state.GetReferenceID(&id, 3));  // never past the list's end
  // A failed read sets id to 0 rather than keeping the earlier value.
  EXPECT_EQ(id, 0u);

  // Setting index 3 pads indexes 0 to 2 with 0, giving four entries.
  ASSERT_TRUE(state.SetQVHSequence(7, 3));
  std::list<std::uint32_t> sequence;
  ASSERT_TRUE(state.GetQVHSequence(&sequence));
  EXPECT_EQ(sequence, (std::list<std::uint32_t>{0, 0, 0, 7}));
  std::uint32_t value = 99;
  // Index 4 is past the four entries: the call returns false and value is zeroed from 99.
  EXPECT_FALSE(state.GetQVHSequence(&value, 4));
  EXPECT_EQ(value, 0u);
  // No device sequence has been stored, so even index 0 fails.
  EXPECT_FALSE(state.GetDeviceSequence(&value, 0));
}

TEST_F(CalendarDocumentTest, NotesSequenceAndProcessing) {
  notes::UNID unid;
  makeAppointment(&unid);
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  CalStateDoc& state = doc.GetStateDoc();
  notes::ORIGINATORID oid;
  ASSERT_TRUE(doc.GetOID(&oid));
  EXPECT_TRUE(state.UpdateNotesSequence(doc, false));  // nothing recorded yet
  // The sequence is unchanged and the second argument is false, so there is nothing to update.
  EXPECT_FALSE(state.UpdateNotesSequence(doc, false));
  // With true, the call reports an update even though the sequence has not changed.
  EXPECT_TRUE(state.UpdateNotesSequence(doc, true));
  std::int32_t sequence = 0;
  ASSERT_TRUE(state.GetNotesSequence(&sequence));
  // The recorded value is the OID sequence plus one.
  EXPECT_EQ(static_cast<std::uint32_t>(sequence), oid.Sequence + 1);
  // Preset to non-zero values, so the checks show that GetNotesSequenceTime wrote zeroes.
  notes::TIMEDATE time{{1, 1}};
  ASSERT_TRUE(state.GetNotesSequenceTime(&time));
  EXPECT_EQ(time.Innards[0], 0u);
  EXPECT_EQ(time.Innards[1], 0u);

  // The hook returns 0x1000 plus the instance index, so the stored list shows which instance
  // indexes SetAsProcessed visited.
  CalendarDocument::installInstanceChecksum(
      [](CalendarDocument&, std::uint16_t index) { return 0x1000u + index; });
  // With no CalendarDateTime list yet, only index 0 is summed: {0x1000}.
  state.SetAsProcessed(doc, false);
  std::list<std::uint32_t> sums;
  ASSERT_TRUE(state.GetCzechSum(&sums));
  EXPECT_EQ(sums, std::list<std::uint32_t>{0x1000u});
  ASSERT_TRUE(doc.SetCalendarDateTime(at(2006, 7, 1, 15)));
  // Two CalendarDateTime values give indexes 0 and 1: {0x1000, 0x1001}.
  ASSERT_TRUE(doc.SetTimeListProperty("CalendarDateTime", {at(2006, 7, 1, 15), at(2006, 7, 8, 15)}));
  state.SetAsProcessed(doc, false);
  ASSERT_TRUE(state.GetCzechSum(&sums));
  EXPECT_EQ(sums, (std::list<std::uint32_t>{0x1000u, 0x1001u}));
}

TEST_F(CalendarDocumentTest, ReferenceIdsOfASeries) {
  notes::UNID parent;
  makeAppointment(&parent);
  auto instance = [&](const notes::TIMEDATE& date, notes::UNID* unid) {
    makeAppointment(unid, [&](CalendarDocument& d) {
      ASSERT_TRUE(d.SetRef(parent));
      ASSERT_TRUE(d.SetTimeListProperty("RepeatInstanceDates", {date}));
    });
  };
  notes::UNID first, second, again;
  instance(at(2006, 7, 1, 15), &first);
  instance(at(2006, 7, 8, 15), &second);
  // again repeats first's instance date in a new document.
  instance(at(2006, 7, 1, 15), &again);
  auto idOf = [&](const notes::UNID& unid) {
    CalendarDocument d(_mail, _stateDb);
    EXPECT_EQ(d.OpenWithState(unid), notes::NOERROR);
    return d.GenerateReferenceId(0);
  };
  EXPECT_NE(idOf(first), idOf(second));
  // The same occurrence keeps its id when its document is made again.
  EXPECT_EQ(idOf(first), idOf(again));
  // The mask keeps bit 31 and bits 0 and 1; an instance id has bit 31 set and both low bits clear.
  EXPECT_EQ(idOf(first) & 0x80000003u, 0x80000000u);

  CalendarDocument single(_mail, _stateDb);
  ASSERT_EQ(single.OpenWithState(parent), notes::NOERROR);
  // The parent has no $REF, and its id does not depend on the index.
  EXPECT_EQ(single.GenerateReferenceId(0), single.GenerateReferenceId(5));
  // Lacking $REF is not a null ref: IsRefNull turns true only once $REF holds the zero UNID, as
  // below.
  EXPECT_FALSE(single.IsRefNull());

  // The parent's id through its state document.
  std::uint32_t parentId = 0;
  ASSERT_TRUE(single.GetReferenceID(&parentId, 0));
  // The child reads the parent's id from the parent's saved state note, so this save must come
  // before the child's lookup.
  ASSERT_EQ(single.SaveStateInfo(), notes::NOERROR);
  CalendarDocument child(_mail, _stateDb);
  ASSERT_EQ(child.OpenWithState(first), notes::NOERROR);
  std::uint32_t viaParent = 0;
  ASSERT_TRUE(child.GetParentReferenceID(&viaParent));
  EXPECT_EQ(viaParent, parentId);

  // $REF of two entries, or of the zero UNID.
  ASSERT_EQ(child.SetRefList("$REF", {parent, first}, 4), notes::NOERROR);
  notes::UNID ref;
  // With two entries GetRef fails, and IsRefNull stays false.
  EXPECT_FALSE(child.GetRef(&ref));
  EXPECT_FALSE(child.IsRefNull());
  ASSERT_TRUE(child.SetRef(notes::UNID{}));
  EXPECT_TRUE(child.IsRefNull());
}

TEST_F(CalendarDocumentTest, DurationAcrossMidnight) {
  notes::UNID unid;
  makeAppointment(&unid, [](CalendarDocument& d) {
    ASSERT_TRUE(d.SetStartDateTime(at(2006, 7, 1, 23)));
    // An end of 01:00 on the same day as a 23:00 start is taken as the next morning: 2 hours, 7200
    // seconds.
    ASSERT_TRUE(d.SetEndDateTime(at(2006, 7, 1, 1)));
  });
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  EXPECT_EQ(doc.GetDuration(), 7200);
  // The state's start wins over the mail note's.
  notes::TIMEDATE earlier = at(2006, 7, 1, 22);
  ASSERT_EQ(doc.GetStateDoc().SetTimeProperty("StartDateTime", &earlier), notes::NOERROR);
  // 22:00 to 01:00 is 3 hours, 10800 seconds.
  EXPECT_EQ(doc.GetDuration(), 10800);
}

TEST_F(CalendarDocumentTest, AlarmsFolderFollowsTheSave) {
  notes::UNID unid;
  makeAppointment(&unid);
  EXPECT_EQ(folderCount(), 0u);
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  // With an alarm and a CalendarDateTime, Save files the note in $Alarms; deleting $Alarm and
  // saving again takes it out.
  ASSERT_TRUE(doc.SetAlarm(1));
  ASSERT_TRUE(doc.SetCalendarDateTime(at(2006, 7, 1, 15)));
  ASSERT_EQ(doc.Save(), notes::NOERROR);
  EXPECT_EQ(folderCount(), 1u);
  ASSERT_EQ(doc.ItemDelete("$Alarm"), notes::NOERROR);
  ASSERT_EQ(doc.Save(), notes::NOERROR);
  EXPECT_EQ(folderCount(), 0u);
  // Removing a note that is not in the folder counts as done.
  EXPECT_TRUE(doc.RemoveFromFolder("$Alarms"));
  // The no-op removal also leaves status at NOERROR.
  EXPECT_EQ(doc.status(), notes::NOERROR);
}

TEST_F(CalendarDocumentTest, AnEntryWhoseStateCannotBeSavedFailsItsSave) {
  notes::UNID unid;
  makeAppointment(&unid);
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  ASSERT_TRUE(doc.SetAlarm(1));
  ASSERT_TRUE(doc.SetCalendarDateTime(at(2006, 7, 1, 15)));
  // The mail note is stored, its state document is not.
  notes::testing::failCall("NSFNoteUpdate", notes::ERR_INJECTED_FAULT, 1, 1);
  // Save returns the injected error.
  EXPECT_EQ(doc.Save(), notes::ERR_INJECTED_FAULT);
  notes::testing::clearFaults();
  // The error stays in status after the faults are cleared.
  EXPECT_EQ(doc.status(), notes::ERR_INJECTED_FAULT);
  EXPECT_EQ(folderCount(), 0u);  // nothing goes on from a half-stored entry
  // A clean second save stores both notes and files the entry in $Alarms.
  ASSERT_EQ(doc.Save(), notes::NOERROR);
  EXPECT_EQ(folderCount(), 1u);
}

TEST_F(CalendarDocumentTest, DeleteTakesTheStateDocumentFirst) {
  notes::UNID unid;
  makeAppointment(&unid);
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  ASSERT_EQ(doc.Delete(), notes::NOERROR);
  NotesDocument mail(_mail);
  NotesDocument state(_stateDb);
  // After Delete, neither database opens a note by that UNID.
  EXPECT_NE(mail.Open(&unid, nullptr, nullptr), notes::NOERROR);
  EXPECT_NE(state.Open(&unid, nullptr, nullptr), notes::NOERROR);
}

TEST_F(CalendarDocumentTest, ResetUnidRewritesOrigAndApptUnid) {
  notes::UNID unid;
  makeAppointment(&unid, [](CalendarDocument& d) {
    // $Orig starts as the zero UNID and ApptUNID as placeholder text; ResetUNID must rewrite both
    // to the new UNID.
    ASSERT_EQ(d.SetRefList("$Orig", {notes::UNID{}}, 4), notes::NOERROR);
    ASSERT_EQ(d.SetTextProperty("ApptUNID", "old"), notes::NOERROR);
  });
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  ASSERT_TRUE(doc.ResetUNID());
  notes::UNID fresh;
  ASSERT_TRUE(doc.GetUNID(&fresh));
  EXPECT_FALSE(sameUnid(fresh, unid));
  std::list<notes::UNID> orig;
  ASSERT_EQ(doc.GetRefList("$Orig", &orig), notes::NOERROR);
  ASSERT_EQ(orig.size(), 1u);
  EXPECT_TRUE(sameUnid(orig.front(), fresh));
  std::string text;
  ASSERT_EQ(doc.GetTextProperty("ApptUNID", &text), notes::NOERROR);
  // ApptUNID holds the new UNID as unidToText writes it.
  EXPECT_EQ(text, unidToText(fresh));
  notes::UNID stateUnid;
  ASSERT_TRUE(doc.GetStateDoc().GetUNID(&stateUnid));
  EXPECT_TRUE(sameUnid(stateUnid, fresh));
  // The state note takes the new UNID but has not been stored yet, so its note id is 0.
  EXPECT_EQ(doc.GetStateDoc().noteId(), 0u);
}

TEST_F(CalendarDocumentTest, NoticesAndInstances) {
  notes::UNID mineId, noticeId;
  makeAppointment(&mineId, [](CalendarDocument& d) {
    ASSERT_TRUE(d.SetTimeListProperty("RepeatInstanceDates", {at(2006, 7, 8, 15)}));
  });
  makeAppointment(&noticeId, [](CalendarDocument& d) { ASSERT_TRUE(d.SetForm("Notice")); });
  CalendarDocument mine(_mail, _stateDb);
  CalendarDocument notice(_mail, _stateDb);
  ASSERT_EQ(mine.OpenWithState(mineId), notes::NOERROR);
  ASSERT_EQ(notice.OpenWithState(noticeId), notes::NOERROR);
  std::string stateForm;
  ASSERT_EQ(notice.GetStateDoc().GetTextProperty("Form", &stateForm), notes::NOERROR);
  // A Notice's state note gets form fMailItem, where an appointment's gets fCalItem.
  EXPECT_EQ(stateForm, "fMailItem");
  EXPECT_TRUE(mine.NoticeAppliesToInstance(notice));  // no $CSVersion 2
  ASSERT_EQ(notice.SetTextProperty("$CSVersion", "2"), notes::NOERROR);
  struct Case {
    const char* which;
    notes::TIMEDATE theirs;
    bool applies;
  };
  // mine has one instance on the 8th. RescheduleWhich 0 and 2 apply only when the notice's date is
  // the same; 3 applies to an earlier date, the 1st, but not a later one, the 15th; 1 applies to
  // the 1st as well.
  const Case cases[] = {
      {"0", at(2006, 7, 8, 15), true},  {"0", at(2006, 7, 1, 15), false}, {"2", at(2006, 7, 8, 15), true},
      {"2", at(2006, 7, 1, 15), false}, {"3", at(2006, 7, 1, 15), true},  {"3", at(2006, 7, 15, 15), false},
      {"1", at(2006, 7, 1, 15), true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(notice.SetTextProperty("RescheduleWhich", c.which), notes::NOERROR);
    ASSERT_TRUE(notice.SetTimeListProperty("RepeatInstanceDates", {c.theirs}));
    EXPECT_EQ(mine.NoticeAppliesToInstance(notice), c.applies) << c.which;
  }
  for (const char* type : {"I", "L"}) {
    ASSERT_EQ(notice.SetTextProperty("NoticeType", type), notes::NOERROR);
    EXPECT_TRUE(notice.IsInviteNotice());
  }
  ASSERT_EQ(notice.SetTextProperty("NoticeType", "S"), notes::NOERROR);
  // NoticeType S alone is not a cancel; with OrgStatus 5 it is.
  EXPECT_FALSE(notice.IsCancelNotice());
  ASSERT_EQ(notice.SetTextProperty("OrgStatus", "5"), notes::NOERROR);
  EXPECT_TRUE(notice.IsCancelNotice());
}

TEST_F(CalendarDocumentTest, ChildrenOfARepeatParent) {
  notes::UNID parent, child;
  makeAppointment(
      &parent, [](CalendarDocument& d) { ASSERT_EQ(d.SetTextProperty("OrgRepeat", "1"), notes::NOERROR); });
  makeAppointment(&child, [&](CalendarDocument& d) {
    ASSERT_EQ(d.SetTextProperty("OrgRepeat", "1"), notes::NOERROR);
    ASSERT_TRUE(d.SetRef(parent));
  });
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(parent), notes::NOERROR);
  // OrgRepeat 1 without $REF makes the base; the child with $REF to it is an instance.
  EXPECT_TRUE(doc.IsCalRecurBase());
  EXPECT_FALSE(doc.IsCalRecurInstance());
  std::list<notes::NOTEID> children;
  ASSERT_TRUE(doc.GetChildNoteIDList(&children));
  ASSERT_EQ(children.size(), 1u);
  CalendarDocument instance(_mail, _stateDb);
  ASSERT_EQ(instance.OpenWithState(child), notes::NOERROR);
  EXPECT_TRUE(instance.IsCalRecurInstance());
  EXPECT_EQ(children.front(), instance.noteId());
  std::list<notes::NOTEID> byUnid;
  ASSERT_TRUE(GetChildNoteIDListByUNID(_mail, parent, &byUnid));
  EXPECT_EQ(byUnid, children);

  // Only a note opened with its response table answers from it.
  std::list<notes::NOTEID> opened;
  // doc was opened without its response table, so this call fails.
  EXPECT_FALSE(doc.GetOpenedChildNoteIDList(&opened));
  CalendarDocument withTable(_mail, _stateDb);
  ASSERT_EQ(withTable.OpenWithStateAndResponses(parent), notes::NOERROR);
  EXPECT_TRUE(withTable.IsCalRecurBase());
  ASSERT_TRUE(withTable.GetOpenedChildNoteIDList(&opened));
  EXPECT_EQ(opened, children);
}

TEST_F(CalendarDocumentTest, CopyIntoAnotherDatabase) {
  notes::UNID unid;
  makeAppointment(&unid);
  notes::DBHANDLE archive = 0;
  ASSERT_EQ(notes::NSFDbOpen("archive.nsf", &archive), notes::NOERROR);
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  // CopyToDatabase detaches doc from the mail note: its note id becomes 0, and the next Save
  // creates a note with a new UNID in archive.
  ASSERT_EQ(doc.CopyToDatabase(archive), notes::NOERROR);
  EXPECT_EQ(doc.noteId(), 0u);
  ASSERT_EQ(doc.Save(), notes::NOERROR);
  notes::UNID copy;
  ASSERT_TRUE(doc.GetUNID(&copy));
  EXPECT_FALSE(sameUnid(copy, unid));
  NotesDocument inArchive(archive);
  ASSERT_EQ(inArchive.Open(&copy, nullptr, nullptr), notes::NOERROR);
  std::u16string subject;
  ASSERT_EQ(inArchive.GetTextPropertyW("Subject", &subject), notes::NOERROR);
  EXPECT_EQ(subject, u"Review");
  NotesDocument original(_mail);
  // The original is still in the mail database.
  ASSERT_EQ(original.Open(&unid, nullptr, nullptr), notes::NOERROR);
  // The copy has a state document of its own.
  CalStateDoc state(_stateDb);
  EXPECT_EQ(state.Open(copy), notes::NOERROR);

  // Compared with the original: an equal Subject and an item missing from both give 0, and a
  // changed Subject gives 1.
  EXPECT_EQ(doc.CompareProperty(original.noteHandle(), "Subject"), 0);
  EXPECT_EQ(doc.CompareProperty(original.noteHandle(), "NoSuchItem"), 0);
  ASSERT_TRUE(doc.SetSubject(u"Other"));
  EXPECT_EQ(doc.CompareProperty(original.noteHandle(), "Subject"), 1);
  EXPECT_EQ(doc.CompareProperty(original.noteHandle(), "Form"), 0);
  // doc is closed before the archive database it now belongs to.
  doc.Close();
  notes::NSFDbClose(archive);
}

TEST_F(CalendarDocumentTest, DocumentListsAndFormats) {
  // clearDocumentList takes raw pointers of both document kinds; the test checks only that the
  // vector ends up empty.
  std::vector<NotesDocument*> list{new CalendarDocument(_mail, _stateDb), new CalStateDoc(_stateDb)};
  clearDocumentList(list);
  EXPECT_TRUE(list.empty());
  notes::UNID unid;
  makeAppointment(&unid);
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  EXPECT_TRUE(doc.IsCalDoc46());  // no $CSVersion
  ASSERT_EQ(doc.SetTextProperty("$CSVersion", "2"), notes::NOERROR);
  EXPECT_FALSE(doc.IsCalDoc46());
  EXPECT_EQ(doc.GetRecurFirstDayOfWeek(), 6);  // 1 July 2006 was a Saturday
  // A state RecurWeekStart overrides the start day: 0x101 yields 1.
  ASSERT_EQ(doc.GetStateDoc().SetNumberProperty("RecurWeekStart", std::int32_t{0x101}), notes::NOERROR);
  EXPECT_EQ(doc.GetRecurFirstDayOfWeek(), 1);

  // Preloaded with one entry, so the check shows that GetRelatedDate empties the list when no date
  // is stored.
  std::list<notes::TIMEDATE> related{notes::TIMEDATE{{1, 2}}};
  EXPECT_FALSE(doc.GetRelatedDate(&related));
  EXPECT_TRUE(related.empty());
  ASSERT_TRUE(doc.SetRelatedDate(at(2006, 7, 8, 15)));
  notes::TIMEDATE one;
  // After one SetRelatedDate, index 0 exists and index 1 does not.
  EXPECT_TRUE(doc.GetRelatedDate(&one, 0));
  EXPECT_FALSE(doc.GetRelatedDate(&one, 1));
  ASSERT_TRUE(doc.GetRelatedDate(&related));
  EXPECT_EQ(related.size(), 1u);
  // Adding to a folder that does not exist returns false.
  EXPECT_FALSE(doc.AddToFolder("No such folder"));
}

TEST_F(CalendarDocumentTest, OpenByNoteIdsShareAndRename) {
  notes::UNID unid;
  makeAppointment(&unid);
  CalendarDocument first(_mail, _stateDb);
  ASSERT_EQ(first.OpenWithState(unid), notes::NOERROR);
  const notes::NOTEID mailId = first.noteId();
  const notes::NOTEID stateId = first.GetStateDoc().noteId();

  CalendarDocument byIds(_mail, _stateDb);
  // A note can be opened by both ids, or with state id 0 to have the state note found. An unknown
  // state id fails and leaves no note handle.
  ASSERT_EQ(byIds.Open(mailId, stateId), notes::NOERROR);
  EXPECT_EQ(byIds.GetStateDoc().noteId(), stateId);
  CalendarDocument found(_mail, _stateDb);
  ASSERT_EQ(found.Open(mailId, 0), notes::NOERROR);
  EXPECT_EQ(found.GetStateDoc().noteId(), stateId);
  CalendarDocument missing(_mail, _stateDb);
  EXPECT_NE(missing.Open(mailId, 0x7FFF0), notes::NOERROR);
  EXPECT_EQ(missing.noteHandle(), 0u);  // never half attached

  CalendarDocument shared(_mail, _stateDb);
  // Use shares first's handles for both halves; from a plain NotesDocument, the state note is
  // looked up again.
  shared.Use(first);
  EXPECT_EQ(shared.noteHandle(), first.noteHandle());
  EXPECT_EQ(shared.GetStateDoc().noteHandle(), first.GetStateDoc().noteHandle());
  CalendarDocument fromPlain(_mail, _stateDb);
  fromPlain.Use(static_cast<const NotesDocument&>(first));
  EXPECT_EQ(fromPlain.GetStateDoc().noteId(), stateId);

  notes::UNID chosen{{{1, 2}}, {{3, 4}}};
  // SetUNID resets the note id to 0, and the state note takes the same UNID.
  first.SetUNID(chosen);
  EXPECT_EQ(first.noteId(), 0u);
  notes::UNID now;
  ASSERT_TRUE(first.GetUNID(&now));
  EXPECT_TRUE(sameUnid(now, chosen));
  ASSERT_TRUE(first.GetStateDoc().GetUNID(&now));
  EXPECT_TRUE(sameUnid(now, chosen));
}

TEST_F(CalendarDocumentTest, AFailedStateDeleteKeepsTheMailNote) {
  notes::UNID unid;
  makeAppointment(&unid);
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  notes::testing::failCall("NSFNoteDelete");
  // A failed NSFNoteDelete makes Delete fail, and the mail note can still be opened by its UNID.
  EXPECT_NE(doc.Delete(), notes::NOERROR);
  notes::testing::clearFaults();
  NotesDocument mail(_mail);
  EXPECT_EQ(mail.Open(&unid, nullptr, nullptr), notes::NOERROR);
}

TEST_F(CalendarDocumentTest, ProcessingAfterASaveRecordsTheBumpedSequence) {
  notes::UNID unid;
  makeAppointment(&unid);
  CalendarDocument doc(_mail, _stateDb);
  ASSERT_EQ(doc.OpenWithState(unid), notes::NOERROR);
  notes::ORIGINATORID before;
  ASSERT_TRUE(doc.GetOID(&before));
  doc.SetAsProcessed(true);
  std::int32_t recorded = 0;
  ASSERT_TRUE(doc.GetStateDoc().GetNotesSequence(&recorded));
  notes::ORIGINATORID after;
  ASSERT_TRUE(doc.GetOID(&after));
  // The recorded value is the OID sequence read after the call plus one, and the sequence never
  // drops below its earlier value.
  EXPECT_EQ(static_cast<std::uint32_t>(recorded), after.Sequence + 1);
  EXPECT_GE(after.Sequence, before.Sequence);
}

}  // namespace
}  // namespace qvnotes::test
