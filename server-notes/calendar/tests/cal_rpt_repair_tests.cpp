// Series repair over the stand-in's databases: the per-occurrence sync state
// after instance documents were recreated, a repeating invitation taken into
// the calendar (with and without repair), reschedule notices, and the
// RepeatIds that other people's mail supplies.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "notes/runtime.h"
#include "qvnotes/cal_rpt.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_db.h"
#include "qvnotes/reference_ids.h"
#include "series_fixture.h"

namespace qvnotes::test {
namespace {

// Fixture over the mail and state databases that SeriesFixture provides. Its helpers build series
// documents and run a CalRpt on one member. They keep that reconciliation and its records so tests
// can inspect them after the call.
class SeriesRepairTest : public SeriesFixture {
 protected:
  // Runs a formula search over the document notes of the mail database and returns the note ids it
  // finds. A failed search is recorded as a test failure, but the list is still returned, possibly
  // empty.
  std::list<notes::NOTEID> searchMail(const std::string& formula) {
    NotesDB db;
    db.Attach(_mail);
    std::list<notes::NOTEID> found;
    EXPECT_EQ(db.SearchByFormula(LmbcsText(formula), &found, notes::NOTE_CLASS_DOCUMENT), notes::NOERROR);
    return found;
  }
  // Counts mail documents whose $REF text equals the parent's UNID and that carry
  // CalendarDateTime, which are the series' instance documents. A notice that refers to the parent
  // without that item is not counted.
  std::size_t instancesOf(const notes::UNID& parentUnid) {
    return searchMail("@Text($REF) = \"" + unidToText(parentUnid) + "\" & @IsAvailable(CalendarDateTime)")
        .size();
  }
  // Opens `member` and reconciles its series, with or without repair. It copies the records into
  // _out and, if asked, copies the reported message numbers too. It returns Reconcile's result,
  // which these tests expect to be 1 on success and 0 on failure.
  int reconcile(const notes::UNID& member, bool repair, std::vector<int>* reports = nullptr) {
    std::unique_ptr<CalendarDocument> doc = open(member);
    // A fresh Reporting object on each call, so reports from an earlier run never carry into the
    // next one; it stays in _rpt for later inspection.
    _rpt = std::make_unique<Reporting>(_mail, _stateDb);
    RepeatInstanceList out;
    const int result = _rpt->Reconcile(*doc, &out, repair);
    _out.assign(out.begin(), out.end());
    if (reports != nullptr) *reports = _rpt->reports;
    return result;
  }
  // Returns an item's text, or "<absent>" when it cannot be read, so a removed item can be
  // compared as a plain string.
  std::string text(NotesDocument& doc, const char* item) {
    std::string value;
    if (doc.GetTextProperty(item, &value) != notes::NOERROR) value = "<absent>";
    return value;
  }
  // Gives `count` consecutive January 2026 days at `hour`, local time; for example, daily(5, 3)
  // gives 5, 6 and 7 January at 09:00.
  static std::list<notes::TIMEDATE> daily(int firstDay, int count, int hour = 9) {
    std::list<notes::TIMEDATE> dates;
    for (int i = 0; i < count; ++i) dates.push_back(local(2026, 1, firstDay + i, hour));
    return dates;
  }
  // Writes the calendar profile that the repair reads: whether alarms are on and the lead in
  // minutes. Later tests expect a lead of 15 to show up as an alarm offset of -15.
  void calendarProfile(const char* enableAlarms, std::int32_t lead) {
    NotesDocument profile(_mail);
    ASSERT_EQ(profile.ProfileOpen("calendarprofile", nullptr), notes::NOERROR);
    ASSERT_EQ(profile.SetTextProperty("EnableAlarms", enableAlarms), notes::NOERROR);
    ASSERT_EQ(profile.SetTextProperty("SetAlarmAppointment", "1"), notes::NOERROR);
    ASSERT_EQ(profile.SetTextProperty("AutoSetAlarms", "0"), notes::NOERROR);
    ASSERT_EQ(profile.SetNumberProperty("AppointmentLead", lead), notes::NOERROR);
    ASSERT_EQ(profile.Save(), notes::NOERROR);
  }
  // A repeating invitation that carries its dates and no instances; its
  // own first copy unless `orig` names another.
  notes::UNID invitation(const std::list<notes::TIMEDATE>& dates, bool older = false, const Fill& more = {}) {
    return make([&](CalendarDocument& d) {
      // With `older`, $CSVersion is removed; the RepeatIds test expects such a parent to be hidden
      // behind a subject prefix after repair.
      if (older) {
        EXPECT_EQ(d.ItemDelete("$CSVersion"), notes::NOERROR);
      }
      EXPECT_TRUE(d.SetForm("Notice"));
      EXPECT_EQ(d.SetTextProperty("NoticeType", "I"), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("OrgRepeat", "1"), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("AppointmentType", "0"), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("RepeatUnit", "D"), notes::NOERROR);
      EXPECT_TRUE(d.SetSubject(u"Planning"));
      // Start and end come from the first date, with a 60-minute duration; the other dates exist
      // only in RepeatDates, because no instance documents are made.
      times(d, dates.front(), 60);
      EXPECT_TRUE(d.SetTimeListProperty("RepeatDates", dates));
      notes::UNID own{};
      EXPECT_TRUE(d.GetUNID(&own));
      // $Orig names the document's own UNID; `more` runs after this, so a test can replace it, as
      // the refusal test does.
      EXPECT_EQ(d.SetRefList("$Orig", {own}, 4), notes::NOERROR);
      if (more) more(d);
    });
  }

  // Collects the message numbers CalRpt reports, in order, instead of acting on them; the document
  // and the severity are ignored.
  class Reporting : public CalRpt {
   public:
    using CalRpt::CalRpt;
    void ReportProblem(NotesDocument& /*document*/, int messageNumber, int /*severity*/) override {
      reports.push_back(messageNumber);
    }
    std::vector<int> reports;
  };
  // Kept from the last reconcile so that its instance and notice documents outlive the call.
  std::unique_ptr<Reporting> _rpt;
  std::vector<RepeatInstance> _out;
};

// State stored under a deleted instance document must be handed over, occurrence by occurrence, to
// the documents that now hold those dates. Whatever nobody claims stays with the old state.
TEST_F(SeriesRepairTest, RecreatedInstancesKeepTheSyncStateOfTheirOccurrences) {
  notes::UNID p = parent(local(2026, 1, 5, 9), "D");
  const std::list<notes::TIMEDATE> d = daily(5, 4);  // 5 .. 8 January
  // at(i) picks the i-th of the four dates, so at(0) is 5 January and at(3) is 8 January.
  auto at = [&](int i) { return *std::next(d.begin(), i); };
  // The state an earlier run stored for 5, 6 and 7 January under a
  // document the client has since replaced; its id list is short.
  notes::UNID old = instance(p, {at(0), at(1), at(2)}, {at(0), at(1), at(2)});
  {
    // The old state gets three entries per list, one for each date, but only a single reference
    // id; so the second and third occurrences have no stored id.
    std::unique_ptr<CalendarDocument> doc = open(old);
    CalStateDoc& state = doc->GetStateDoc();
    ASSERT_TRUE(state.SetTimeListProperty("RepeatInstanceDates", {at(0), at(1), at(2)}));
    ASSERT_TRUE(state.SetTimeListProperty("RelatedDate", {at(0), at(1), at(2)}));
    ASSERT_TRUE(state.SetQVHSequence(std::list<std::uint32_t>{3, 4, 5}));
    ASSERT_TRUE(state.SetDeviceSequence({7, 8, 9}));
    ASSERT_TRUE(state.SetReferenceID(std::list<std::uint32_t>{0x80000104u}));
    ASSERT_TRUE(state.SetCzechSum({0x51, 0x52, 0x53}));
    // The state is saved first. The mail note is then opened by note id and deleted once doc is
    // closed, which leaves a saved state with no mail document.
    ASSERT_EQ(doc->SaveStateInfo(), notes::NOERROR);
    NotesDocument mailNote(_mail);
    ASSERT_EQ(mailNote.Open(doc->noteId()), notes::NOERROR);
    doc->Close();
    ASSERT_EQ(mailNote.Delete(), notes::NOERROR);
  }
  // The new document takes over 5 and 6 January. The 7th is left unclaimed, and the 8th goes to a
  // document that has no earlier state.
  notes::UNID again = instance(p, {at(0), at(1)}, {at(0), at(1)});
  notes::UNID fresh = instance(p, at(3));

  ASSERT_EQ(reconcile(p, true), 1);
  // Reads one document's state lists into a map. "dates" keeps only the count of
  // RepeatInstanceDates, filled with zeros, so every entry can be a list of uint32.
  auto lists = [&](const notes::UNID& unid) {
    CalStateDoc state(_stateDb);
    EXPECT_EQ(state.Open(unid), notes::NOERROR);
    std::map<std::string, std::list<std::uint32_t>> out;
    EXPECT_TRUE(state.GetQVHSequence(&out["qvh"]));
    EXPECT_TRUE(state.GetDeviceSequence(&out["device"]));
    EXPECT_TRUE(state.GetReferenceID(&out["ids"]));
    EXPECT_TRUE(state.GetCzechSum(&out["sums"]));
    std::list<notes::TIMEDATE> dates;
    EXPECT_TRUE(state.GetTimeListProperty("RepeatInstanceDates", &dates));
    out["dates"].assign(dates.size(), 0);
    return out;
  };
  auto kept = lists(again);
  // The first two entries move over unchanged: qvh 3 and 4, device 7 and 8, sums 0x51 and 0x52.
  // The first id was stored; the second position had none.
  EXPECT_EQ(kept["qvh"], (std::list<std::uint32_t>{3, 4}));
  EXPECT_EQ(kept["device"], (std::list<std::uint32_t>{7, 8}));
  EXPECT_EQ(kept["sums"], (std::list<std::uint32_t>{0x51, 0x52}));
  ASSERT_EQ(kept["ids"].size(), 2u);
  EXPECT_EQ(kept["ids"].front(), 0x80000104u);
  EXPECT_NE(kept["ids"].back() & 0x80000000u, 0u);  // none was stored: a new one

  auto made = lists(fresh);
  // An occurrence with no earlier state starts with zero sequences and sums and gets a nonzero id.
  EXPECT_EQ(made["qvh"], (std::list<std::uint32_t>{0}));
  EXPECT_EQ(made["device"], (std::list<std::uint32_t>{0}));
  EXPECT_EQ(made["sums"], (std::list<std::uint32_t>{0}));
  ASSERT_EQ(made["ids"].size(), 1u);
  EXPECT_NE(made["ids"].front(), 0u);

  // The old state keeps only the occurrence nobody took over.
  auto stale = lists(old);
  // After the hand-over, the old state holds only the third entry of each list: 5, 9 and 0x53.
  EXPECT_EQ(stale["dates"].size(), 1u);
  EXPECT_EQ(stale["qvh"], (std::list<std::uint32_t>{5}));
  EXPECT_EQ(stale["device"], (std::list<std::uint32_t>{9}));
  EXPECT_EQ(stale["sums"], (std::list<std::uint32_t>{0x53}));
}

// A repair stores only the occurrence states it changes: over an unchanged
// series nothing; a state that lost its id list, or its parent link, again.
TEST_F(SeriesRepairTest, ARepairStoresOnlyTheOccurrenceStatesThatChanged) {
  notes::UNID p = parent(local(2026, 1, 5, 9), "D");
  notes::UNID first = instance(p, local(2026, 1, 5, 9));
  notes::UNID second = instance(p, local(2026, 1, 6, 9));
  // The OID sequence of a state document serves as a save counter here: a save raises it, so an
  // unchanged sequence means nothing was stored.
  auto sequence = [&](const notes::UNID& unid) {
    CalStateDoc state(_stateDb);
    EXPECT_EQ(state.Open(unid), notes::NOERROR);
    notes::ORIGINATORID oid{};
    EXPECT_TRUE(state.GetOID(&oid));
    return oid.Sequence;
  };
  ASSERT_EQ(reconcile(p, true), 1);
  const std::uint32_t firstStored = sequence(first);
  const std::uint32_t secondStored = sequence(second);
  // A second repair over the same, already repaired series must leave both sequences where they
  // were.
  ASSERT_EQ(reconcile(p, true), 1);
  EXPECT_EQ(sequence(first), firstStored);
  EXPECT_EQ(sequence(second), secondStored);

  // Damages one state in each of two ways: the first loses $REF, its parent link, and the second
  // loses ReferenceIDLst. These saves raise the sequences themselves, so the baseline is read
  // again afterwards.
  for (auto [unid, item] : {std::pair{first, "$REF"}, std::pair{second, "ReferenceIDLst"}}) {
    CalStateDoc state(_stateDb);
    ASSERT_EQ(state.Open(unid), notes::NOERROR);
    ASSERT_EQ(state.ItemDelete(item), notes::NOERROR);
    ASSERT_EQ(state.Save(), notes::NOERROR);
  }
  const std::uint32_t firstEdited = sequence(first);
  const std::uint32_t secondEdited = sequence(second);
  // The repair must store both again: the sequences rise, the link names p, and the id list holds
  // one entry for the single occurrence.
  ASSERT_EQ(reconcile(p, true), 1);
  EXPECT_GT(sequence(first), firstEdited);
  EXPECT_GT(sequence(second), secondEdited);
  CalStateDoc state(_stateDb);
  ASSERT_EQ(state.Open(first), notes::NOERROR);
  std::list<notes::UNID> link;
  ASSERT_EQ(state.GetRefList("$REF", &link), notes::NOERROR);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(std::memcmp(&link.front(), &p, sizeof p), 0);
  ASSERT_EQ(state.Open(second), notes::NOERROR);
  std::list<std::uint32_t> ids;
  EXPECT_TRUE(state.GetReferenceID(&ids));
  EXPECT_EQ(ids.size(), 1u);
}

TEST_F(SeriesRepairTest, AnInvitationIsTakenIntoTheCalendarOnlyByTheRepair) {
  calendarProfile("1", 15);
  notes::UNID p = invitation(daily(5, 3));

  // Without repair the series is worked out in memory: the mail file
  // stays as it was.
  ASSERT_EQ(reconcile(p, false), 1);
  // Records worked out without repair carry no flags, and no instance document is written.
  ASSERT_EQ(_out.size(), 3u);
  for (const RepeatInstance& r : _out) EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(instancesOf(p), 0u);
  {
    std::unique_ptr<CalendarDocument> doc = open(p);
    EXPECT_EQ(text(*doc, "NoticeType"), "I");
    EXPECT_EQ(text(*doc, "Form"), "Notice");
    EXPECT_EQ(doc->ItemIsPresent("$Alarm"), 0u);
  }

  // The bulk load saves the instances, with their state, and the parent.
  ASSERT_EQ(reconcile(p, true), 1);
  EXPECT_EQ(_out.size(), 3u);
  std::unique_ptr<CalendarDocument> doc = open(p);
  // After repair the invitation has become an appointment: NoticeType A, form Appointment, and the
  // alarm on with an offset of -15 taken from the profile lead.
  EXPECT_EQ(text(*doc, "NoticeType"), "A");
  EXPECT_EQ(text(*doc, "Form"), "Appointment");
  EXPECT_EQ(text(*doc, "$CSFlags"), "c");
  EXPECT_TRUE(doc->GetAlarm());
  std::int32_t offset = 0;
  ASSERT_TRUE(doc->GetAlarmOffset(&offset));
  EXPECT_EQ(offset, -15);
  // $NoPurge must be the end of the last occurrence: 7 January at 09:00 plus the 60-minute
  // duration gives 10:00.
  notes::TIMEDATE noPurge{};
  ASSERT_TRUE(doc->GetTimeProperty("$NoPurge", &noPurge));
  EXPECT_TRUE(sameTime(noPurge, local(2026, 1, 7, 10)));
  ASSERT_EQ(instancesOf(p), 3u);
  // Every mail document that refers to p must have a state document under its own UNID.
  for (notes::NOTEID id : searchMail("@Text($REF) = \"" + unidToText(p) + "\"")) {
    CalendarDocument instanceDoc(_mail, _stateDb);
    // The qualified call uses NotesDocument's open by note id.
    ASSERT_EQ(instanceDoc.NotesDocument::Open(id), notes::NOERROR);
    notes::UNID unid{};
    ASSERT_TRUE(instanceDoc.GetUNID(&unid));
    CalStateDoc state(_stateDb);
    EXPECT_EQ(state.Open(unid), notes::NOERROR);
  }

  // Now a series with instances: nothing more is made.
  ASSERT_EQ(reconcile(p, true), 1);
  EXPECT_EQ(instancesOf(p), 3u);
}

TEST_F(SeriesRepairTest, ASeriesThatCannotBeSavedLeavesTheInvitationAsItWas) {
  calendarProfile("1", 15);
  // Each save writes the mail note, then its state note: the instances
  // come first, then the parent.
  for (int skip : {2, 6}) {
    // The injected NSFNoteUpdate fault hits the save named in the trace. Reconcile must return 0,
    // and the mail file must show no instances and an unchanged NoticeType.
    SCOPED_TRACE(skip == 2 ? "the second instance fails" : "the parent fails");
    notes::UNID p = invitation(daily(5, 3));
    notes::testing::failCall("NSFNoteUpdate", notes::ERR_INJECTED_FAULT, 1, skip);
    EXPECT_EQ(reconcile(p, true), 0);
    // Faults are cleared before the checks, so the checks and the retry run without injection.
    notes::testing::clearFaults();
    EXPECT_EQ(instancesOf(p), 0u);
    {
      std::unique_ptr<CalendarDocument> doc = open(p);
      EXPECT_EQ(text(*doc, "NoticeType"), "I");
    }
    // The next run takes it in whole.
    ASSERT_EQ(reconcile(p, true), 1);
    EXPECT_EQ(instancesOf(p), 3u);
  }
}

TEST_F(SeriesRepairTest, AlarmsFollowTheCalendarProfile) {
  // With alarms off in the profile, the $Alarm and -30 offset that the invitation carried must be
  // gone from the parent after repair.
  calendarProfile("0", 15);
  notes::UNID p = invitation(daily(5, 2), false, [](CalendarDocument& d) {
    EXPECT_TRUE(d.SetAlarm(1));
    EXPECT_TRUE(d.SetAlarmOffset(-30));
  });
  ASSERT_EQ(reconcile(p, true), 1);
  std::unique_ptr<CalendarDocument> doc = open(p);
  EXPECT_EQ(doc->ItemIsPresent("$Alarm"), 0u);
  EXPECT_EQ(doc->ItemIsPresent("$AlarmOffset"), 0u);
}

TEST_F(SeriesRepairTest, AnInvitationThatIsNotItsOwnFirstCopyIsRefused) {
  calendarProfile("1", 15);
  // With $Orig naming another series' parent, the invitation is not its own first copy. The test
  // expects kNotOwnFirstCopy then kParentNotOpened, a result of 0 and no instances.
  notes::UNID other = parent(local(2026, 1, 5, 9), "D");
  notes::UNID p = invitation(daily(5, 3), false, [&](CalendarDocument& d) {
    EXPECT_EQ(d.SetRefList("$Orig", {other}, 4), notes::NOERROR);
  });
  std::vector<int> reports;
  EXPECT_EQ(reconcile(p, true, &reports), 0);
  EXPECT_EQ(reports, (std::vector<int>{CalRpt::kNotOwnFirstCopy, CalRpt::kParentNotOpened}));
  EXPECT_EQ(instancesOf(p), 0u);
}

TEST_F(SeriesRepairTest, ARescheduleNoticeKeepsTheOccurrencesItNames) {
  calendarProfile("1", 15);
  const std::list<notes::TIMEDATE> ten = daily(5, 10);  // 5 .. 14 January
  // `which` is the RescheduleWhich value, `kept` is how many occurrences the built document holds,
  // and `firstDay` is the January day of its first one.
  struct Case {
    const char* which;
    std::size_t kept;
    int firstDay;
  };
  // The fourth occurrence (8 January) moved to 15:00.
  for (const Case& c : {Case{"3", 7, 8}, Case{"0", 1, 8}, Case{"2", 4, 5}, Case{"1", 10, 5}}) {
    SCOPED_TRACE(c.which);
    notes::UNID p = invitation(ten);
    // The notice refers to p and names the fourth occurrence by its original 09:00 date, with new
    // times of 15:00 for an hour.
    make([&](CalendarDocument& n) {
      EXPECT_TRUE(n.SetForm("Notice"));
      EXPECT_TRUE(n.SetRef(p));
      EXPECT_EQ(n.SetTextProperty("NoticeType", "I"), notes::NOERROR);
      EXPECT_EQ(n.SetTextProperty("RescheduleWhich", c.which), notes::NOERROR);
      EXPECT_TRUE(n.SetTimeListProperty("ParentRepeatInstanceDates", ten));
      EXPECT_TRUE(n.SetTimeListProperty("ParentRepeatDates", ten));
      const notes::TIMEDATE fourth = local(2026, 1, 8, 9);
      EXPECT_EQ(n.SetTimeProperty("RepeatInstanceDates", &fourth), notes::NOERROR);
      times(n, local(2026, 1, 8, 15), 60);
    });
    // Even without repair, the reconciliation offers exactly one instance document, built from the
    // notice.
    ASSERT_EQ(reconcile(p, false), 1);
    ASSERT_EQ(_rpt->instanceDocuments().size(), 1u);
    CalendarDocument& n = *_rpt->instanceDocuments().front();
    std::list<notes::TIMEDATE> dates;
    std::list<notes::TIMEDATE> keys;
    ASSERT_TRUE(n.GetCalendarDateTime(&dates));
    ASSERT_TRUE(n.GetTimeListProperty("RepeatInstanceDates", &keys));
    ASSERT_EQ(dates.size(), c.kept);
    ASSERT_EQ(keys.size(), c.kept);
    EXPECT_TRUE(sameTime(keys.front(), local(2026, 1, c.firstDay, 9)));
    const int movedAt = 8 - c.firstDay;
    EXPECT_TRUE(sameTime(*std::next(dates.begin(), movedAt), local(2026, 1, 8, 15)));
    EXPECT_EQ(text(n, "RescheduleWhich"), "<absent>");
    EXPECT_EQ(text(n, "NoticeType"), "A");
  }
}

TEST_F(SeriesRepairTest, RepeatIdsFromOtherPeoplesMailAreCheckedBeforeUse) {
  calendarProfile("1", 15);
  // An ordinary memo whose UNID is offered as a RepeatId; it must stay untouched and must not be
  // taken as an instance.
  notes::UNID memo = make([](CalendarDocument& d) {
    EXPECT_TRUE(d.SetForm("Memo"));
    EXPECT_TRUE(d.SetSubject(u"Keep me"));
  });
  // A freshly generated OID gives a UNID that no document has yet. Its text is lowercased to check
  // that such an id is still accepted.
  notes::ORIGINATORID oid;
  ASSERT_EQ(notes::NSFDbGenerateOID(_mail, &oid), notes::NOERROR);
  const notes::UNID good{oid.File, oid.Note};
  std::string lower = unidToText(good);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The ids offered are the lowercased good one, one with embedded quotes and formula text, a
  // short one, and the memo's UNID.
  const std::list<std::string> ids = {lower, "00\" & @IsAvailable(Form) & \"00", "0123", unidToText(memo)};
  notes::UNID p = invitation(daily(5, 4), true, [&](CalendarDocument& d) {
    EXPECT_EQ(d.SetTextListProperty("RepeatIds", ids, true), notes::NOERROR);
  });
  // A notice that answers the occurrence under the good id.
  make([&](CalendarDocument& n) {
    EXPECT_TRUE(n.SetForm("Notice"));
    EXPECT_TRUE(n.SetRef(good));
    EXPECT_EQ(n.SetTextProperty("NoticeType", "U"), notes::NOERROR);
    const notes::TIMEDATE delivered = local(2026, 1, 2, 9);
    EXPECT_EQ(n.SetTimeProperty("DeliveredDate", &delivered), notes::NOERROR);
  });

  ASSERT_EQ(reconcile(p, true), 1);
  // Four dates give four instance documents. The first takes the good id; the fourth, offered the
  // memo's UNID, must get a different one.
  ASSERT_EQ(_rpt->instanceDocuments().size(), 4u);
  std::vector<std::string> made;
  for (CalendarDocument* doc : _rpt->instanceDocuments()) {
    notes::UNID unid{};
    ASSERT_TRUE(doc->GetUNID(&unid));
    made.push_back(unidToText(unid));
  }
  EXPECT_EQ(made[0], unidToText(good));
  EXPECT_NE(made[3], unidToText(memo));
  // The notice filed under the good id counts as a notice of the series.
  EXPECT_EQ(_rpt->noticeDocuments().size(), 1u);
  // The memo whose UNID was offered is untouched.
  std::unique_ptr<CalendarDocument> kept = open(memo);
  EXPECT_EQ(text(*kept, "Form"), "Memo");
  // The older format hides the parent behind a prefix.
  std::unique_ptr<CalendarDocument> doc = open(p);
  std::u16string subject;
  ASSERT_TRUE(doc->GetSubject(&subject));
  EXPECT_EQ(subject, u"Do Not Delete - Repeat parent for Planning");
  EXPECT_EQ(instancesOf(p), 4u);
}

}  // namespace
}  // namespace qvnotes::test
