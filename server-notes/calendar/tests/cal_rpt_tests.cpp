// Series reconciliation over the stand-in's mail and state databases: the
// flags of each occurrence, the parent's working items, the majority vote,
// duplicates and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "qvnotes/cal_rpt.h"
#include "series_fixture.h"

namespace qvnotes::test {
namespace {

// Fixture that runs a plain CalRpt over one series and copies the parent's working lists from
// memory into _items for the assertions.
class CalRptTest : public SeriesFixture {
 protected:
  // Reconciles the series of `member`; the records, or nothing on failure.
  // The reconciliation stays for inspection: its parent holds in memory
  // what the device view saves later.
  std::vector<RepeatInstance> reconcile(const notes::UNID& member, bool repair = false,
                                        int* result = nullptr) {
    std::unique_ptr<CalendarDocument> doc = open(member);
    // A new CalRpt on each call replaces the last one, so parent() and the document lists always
    // belong to the latest run.
    _rpt = std::make_unique<CalRpt>(_mail, _stateDb);
    RepeatInstanceList out;
    int r = _rpt->Reconcile(*doc, &out, repair);
    if (result != nullptr) *result = r;
    // When there is no parent, _items is not updated and keeps the values from an earlier call.
    if (_rpt->parent() != nullptr) {
      for (const char* item : {"tmpExcludeList2", "tmpIncludeList", "tmpChildList"}) {
        std::list<notes::TIMEDATE> list;
        // A missing list is stored as empty, so a test can assert that it is empty.
        if (!_rpt->parent()->GetTimeListProperty(item, &list)) list.clear();
        _items[item] = list;
      }
      // If tmpRepeatEndDate is absent, the zero TIMEDATE is stored, which keeps front() usable.
      notes::TIMEDATE end{};
      (void)_rpt->parent()->GetTimeProperty("tmpRepeatEndDate", &end);
      _items["tmpRepeatEndDate"] = {end};
    }
    return {out.begin(), out.end()};
  }

  std::unique_ptr<CalRpt> _rpt;
  std::map<std::string, std::list<notes::TIMEDATE>> _items;
};

TEST_F(CalRptTest, AMatchingSeriesIsRegular) {
  // A hidden parent's subject checksums like the plain one.
  notes::UNID p = parent(local(2026, 1, 5, 9), "D", {}, [](CalendarDocument& d) {
    EXPECT_TRUE(d.SetSubject(u"Do Not Delete - Repeat parent for Standup"));
  });
  // Three instances on the rule's dates must give records with no flags, each with a document and
  // a nonzero reference id. The exclude and include lists must be empty, and the end date must be
  // the last occurrence, 7 January.
  for (int day : {5, 6, 7}) instance(p, local(2026, 1, day, 9));
  int result = 0;
  std::vector<RepeatInstance> out = reconcile(p, false, &result);
  ASSERT_EQ(result, 1);
  ASSERT_EQ(out.size(), 3u);
  int day = 5;
  for (const RepeatInstance& r : out) {
    EXPECT_EQ(r.flags, 0u);
    EXPECT_TRUE(sameTime(r.date, local(2026, 1, day++, 9)));
    EXPECT_NE(r.document, nullptr);
    EXPECT_NE(r.referenceId, 0u);
  }
  EXPECT_TRUE(_items["tmpExcludeList2"].empty());
  EXPECT_TRUE(_items["tmpIncludeList"].empty());
  EXPECT_TRUE(sameTime(_items["tmpRepeatEndDate"].front(), local(2026, 1, 7, 9)));
}

TEST_F(CalRptTest, AnInstanceMovedToTheNextDayIsAnException) {
  // Every Tuesday; the second Tuesday's occurrence moved to Wednesday.
  notes::UNID p = parent(local(2026, 1, 6, 9), "W", {"2"});
  instance(p, local(2026, 1, 6, 9));
  // The instance is dated 14 January but keyed to its rule date, 13 January.
  instance(p, {local(2026, 1, 14, 9)}, {local(2026, 1, 13, 9)});
  instance(p, local(2026, 1, 20, 9));
  std::vector<RepeatInstance> out = reconcile(p);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].flags, 0u);
  // The moved occurrence is an exception that is also included, and its record carries the new
  // date. The new date goes into tmpExcludeList2 and the original date into tmpChildList.
  EXPECT_EQ(out[1].flags, RepeatInstance::kException | RepeatInstance::kIncluded);
  EXPECT_TRUE(sameTime(out[1].date, local(2026, 1, 14, 9)));
  EXPECT_EQ(out[2].flags, 0u);
  ASSERT_EQ(_items["tmpExcludeList2"].size(), 1u);
  EXPECT_TRUE(sameTime(_items["tmpExcludeList2"].front(), local(2026, 1, 14, 9)));
  ASSERT_EQ(_items["tmpChildList"].size(), 1u);
  EXPECT_TRUE(sameTime(_items["tmpChildList"].front(), local(2026, 1, 13, 9)));
  EXPECT_TRUE(_items["tmpIncludeList"].empty());
}

TEST_F(CalRptTest, AChangedInstanceIsAnExceptionUnlessItIsLongPast) {
  // Every Monday from 5 January; today is 20 February, so the past limit
  // is 21 January.
  _clock->setSystemTime(kNow2026 + 50ull * 86400 * 10000000);
  notes::UNID p = parent(local(2026, 1, 5, 9), "W", {"1"});
  // Days count from 31 December 2025, so 12 is 12 January, 40 is 9 February and 54 is 23 February;
  // the Mondays run from day 5 to day 61, nine in all.
  const std::list<int> changed = {12, 40, 54};  // days since 31 December
  for (int day = 5; day <= 61; day += 7) {
    const bool edited = std::find(changed.begin(), changed.end(), day) != changed.end();
    instance(p, local(2026, 1, day, 9), [edited](CalendarDocument& d) {
      if (edited) {
        EXPECT_TRUE(d.SetSubject(u"Standup (moved room)"));
      }
    });
  }
  std::vector<RepeatInstance> out = reconcile(p);
  ASSERT_EQ(out.size(), 9u);
  std::list<notes::TIMEDATE> exceptions;
  for (const RepeatInstance& r : out) {
    // Turns each record's date back into the same day count through Julian day numbers.
    const int day = static_cast<int>(TimeDate(r.date).GetJulianDay() - dateToJulian(2025, 12, 31));
    SCOPED_TRACE(day);
    // 12 January falls before the 21 January limit, so its changed instance is expected to be
    // excluded rather than treated as an exception; 9 and 23 February are exceptions.
    if (day == 12) {
      EXPECT_EQ(r.flags, RepeatInstance::kExcluded);
    } else if (day == 40 || day == 54) {
      EXPECT_EQ(r.flags, RepeatInstance::kException | RepeatInstance::kIncluded);
      exceptions.push_back(r.date);
    } else {
      EXPECT_EQ(r.flags, 0u);
    }
  }
  // A past exception keeps its place in the series on the handheld.
  ASSERT_EQ(_items["tmpExcludeList2"].size(), 2u);
  EXPECT_TRUE(sameTime(_items["tmpExcludeList2"].front(), exceptions.front()));
  // Both exceptions also appear in tmpChildList.
  EXPECT_EQ(_items["tmpChildList"].size(), 2u);
}

TEST_F(CalRptTest, WhenMostInstancesDifferTheParentTakesTheirValues) {
  // The parent alone was edited: its subject and time of day.
  notes::UNID p = parent(local(2026, 1, 5, 9), "D", {}, [](CalendarDocument& d) {
    EXPECT_TRUE(d.SetSubject(u"Standup (old)"));
    times(d, local(2026, 1, 5, 8), 30);
  });
  // Three instances at 09:00 for an hour outnumber the parent. In memory the parent takes subject
  // "Standup", a 09:00 start and 3600 seconds, while the mail item keeps the old subject.
  for (int day : {5, 6, 7}) instance(p, local(2026, 1, day, 9));
  std::vector<RepeatInstance> out = reconcile(p);
  ASSERT_EQ(out.size(), 3u);
  for (const RepeatInstance& r : out) EXPECT_EQ(r.flags, 0u);
  CalendarDocument* doc = _rpt->parent();
  std::u16string subject;
  ASSERT_TRUE(doc->GetSubject(&subject));
  EXPECT_EQ(subject, u"Standup");
  notes::TIMEDATE start{};
  ASSERT_TRUE(doc->GetStartDateTime(&start, 0));
  EXPECT_TRUE(sameTime(start, local(2026, 1, 5, 9)));
  EXPECT_EQ(doc->GetDuration(), 3600);
  // Only the state document changed.
  std::string mailSubject;
  ASSERT_EQ(doc->GetTextProperty("Subject", &mailSubject), notes::NOERROR);
  EXPECT_EQ(mailSubject, "Standup (old)");
}

// The parent takes an instance's values only when strictly more
// occurrences share them than share the parent's, and of two equally
// common edits the earlier one wins.
TEST_F(CalRptTest, ATiedVoteKeepsTheParentOrTheEarlierEdit) {
  struct Case {
    const char* name;
    const char16_t* parentSubject;
    const char16_t* early;
    const char16_t* late;
    const char16_t* wantSubject;
  };
  // In the first case the parent and the first two instances share a subject, a 2 to 2 tie, so the
  // parent keeps its own. In the second the parent matches no instance, each edit is shared by
  // two, and the earlier days' edit wins.
  const Case cases[] = {
      {"two as the parent, two edited", u"Standup", u"Standup", u"Standup (room 2)", u"Standup"},
      {"two and two edited differently", u"Standup (old)", u"Standup (room 2)", u"Standup (room 3)",
       u"Standup (room 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notes::UNID p = parent(local(2026, 1, 5, 9), "D", {},
                           [&](CalendarDocument& d) { EXPECT_TRUE(d.SetSubject(c.parentSubject)); });
    for (int day : {5, 6, 7, 8}) {
      // Days 5 and 6 take `early`, and days 7 and 8 take `late`.
      const char16_t* subject = day < 7 ? c.early : c.late;
      instance(p, local(2026, 1, day, 9), [&](CalendarDocument& d) { EXPECT_TRUE(d.SetSubject(subject)); });
    }
    ASSERT_EQ(reconcile(p).size(), 4u);
    std::u16string subject;
    ASSERT_TRUE(_rpt->parent()->GetSubject(&subject));
    EXPECT_EQ(subject, c.wantSubject);
  }
}

// Anniversaries and all-day entries repeat from local midnight, whatever
// time of day their documents hold.
TEST_F(CalRptTest, AnAnniversarySeriesMatchesAtLocalMidnight) {
  // Both appointment types "1" and "2" are tried. The records are expected at 00:00 on 5 January
  // 2026 and 2027, though the documents hold 09:00.
  for (const char* type : {"1", "2"}) {
    SCOPED_TRACE(type);
    auto allDay = [type](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("AppointmentType", type), notes::NOERROR);
    };
    notes::UNID p = parent(local(2026, 1, 5, 9), "YD", {}, allDay);
    instance(p, local(2026, 1, 5, 9), allDay);
    instance(p, local(2027, 1, 5, 9), allDay);
    std::vector<RepeatInstance> out = reconcile(p);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].flags, 0u);
    EXPECT_EQ(out[1].flags, 0u);
    EXPECT_TRUE(sameTime(out[0].date, local(2026, 1, 5, 0)));
    EXPECT_TRUE(sameTime(out[1].date, local(2027, 1, 5, 0)));
    EXPECT_TRUE(_items["tmpExcludeList2"].empty());
    EXPECT_TRUE(_items["tmpIncludeList"].empty());
  }
}

TEST_F(CalRptTest, OccurrencesUpToTheEndOf2037AreKept) {
  notes::UNID p = parent(local(2036, 6, 1, 9), "YD");
  // Of three yearly instances, the 2038 one falls past the limit and is dropped, so the end date
  // becomes 1 June 2037.
  for (int year : {2036, 2037, 2038}) instance(p, local(year, 6, 1, 9));
  std::vector<RepeatInstance> out = reconcile(p);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(sameTime(out[1].date, local(2037, 6, 1, 9)));
  EXPECT_EQ(out[1].flags, 0u);
  EXPECT_TRUE(sameTime(_items["tmpRepeatEndDate"].front(), local(2037, 6, 1, 9)));
}

// Records the number, severity and UNID of the reported document for each report; a failed GetUNID
// leaves the zero UNID.
class ReportingCalRpt : public CalRpt {
 public:
  using CalRpt::CalRpt;
  void ReportProblem(NotesDocument& document, int messageNumber, int severity) override {
    notes::UNID unid{};
    (void)document.GetUNID(&unid);
    reports.push_back({messageNumber, severity, unid});
  }
  struct Report {
    int number;
    int severity;
    notes::UNID unid;
  };
  std::vector<Report> reports;
};

TEST_F(CalRptTest, NoticesAreKeptByKindInOrderOfDelivery) {
  notes::UNID p = parent(local(2026, 1, 5, 9), "D");
  instance(p, local(2026, 1, 5, 9));
  struct Notice {
    const char* type;
    const char* orgStatus;
    int deliveredDay;  // 0: none
    bool kept;
  };
  // Expected to be kept: U delivered on day 3, C on day 1 and S with OrgStatus 5 on day 2.
  // Expected to be dropped: S with OrgStatus 2, A, and the U without a delivery date.
  const std::vector<Notice> notices = {{"U", "", 3, true},   {"C", "", 1, true},  {"S", "5", 2, true},
                                       {"S", "2", 1, false}, {"A", "", 1, false}, {"U", "", 0, false}};
  for (const Notice& n : notices) {
    make([&](CalendarDocument& d) {
      EXPECT_TRUE(d.SetForm("Notice"));
      EXPECT_TRUE(d.SetRef(p));
      EXPECT_EQ(d.SetTextProperty("NoticeType", n.type), notes::NOERROR);
      if (*n.orgStatus != '\0') {
        EXPECT_EQ(d.SetTextProperty("OrgStatus", n.orgStatus), notes::NOERROR);
      }
      if (n.deliveredDay != 0) {
        const notes::TIMEDATE delivered = local(2026, 1, n.deliveredDay, 12);
        EXPECT_EQ(d.SetTimeProperty("DeliveredDate", &delivered), notes::NOERROR);
      }
    });
  }
  ASSERT_EQ(reconcile(p).size(), 1u);
  std::vector<std::string> kept;
  for (CalendarDocument* doc : _rpt->noticeDocuments()) {
    std::string type;
    ASSERT_EQ(doc->GetTextProperty("NoticeType", &type), notes::NOERROR);
    kept.push_back(type);
  }
  // The expected order C, S, U is also the delivery order, days 1, 2 and 3.
  EXPECT_EQ(kept, (std::vector<std::string>{"C", "S", "U"}));
}

TEST_F(CalRptTest, ASecondClaimOnARepeatDateIsDroppedAndReported) {
  notes::UNID p = parent(local(2026, 1, 5, 9), "D");
  instance(p, local(2026, 1, 5, 9));
  instance(p, local(2026, 1, 6, 9));
  // twin is dated 14:00 but claims the 6 January repeat date. Expected: two records and one
  // kDuplicateRepeatDate report at severity 2 naming twin.
  notes::UNID twin = instance(p, {local(2026, 1, 6, 14)}, {local(2026, 1, 6, 9)});
  std::unique_ptr<CalendarDocument> doc = open(p);
  ReportingCalRpt rpt(_mail, _stateDb);
  RepeatInstanceList out;
  ASSERT_EQ(rpt.Reconcile(*doc, &out, false), 1);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(rpt.reports.size(), 1u);
  EXPECT_EQ(rpt.reports[0].number, CalRpt::kDuplicateRepeatDate);
  EXPECT_EQ(rpt.reports[0].severity, 2);
  EXPECT_EQ(std::memcmp(&rpt.reports[0].unid, &twin, sizeof twin), 0);
}

TEST_F(CalRptTest, FailuresAreReportedWithTheirNumbers) {
  struct Case {
    const char* name;
    std::function<notes::UNID()> series;
    int number;
  };
  // Each case must make Reconcile return 0, with exactly one report at severity 3.
  const std::vector<Case> cases = {
      {"parent missing",
       [&] {
         notes::ORIGINATORID oid;
         EXPECT_EQ(notes::NSFDbGenerateOID(_mail, &oid), notes::NOERROR);
         // The instance refers to a freshly generated UNID that no document has, so its parent
         // cannot be opened.
         return instance(notes::UNID{oid.File, oid.Note}, local(2026, 1, 5, 9));
       },
       CalRpt::kParentNotOpened},
      {"no instances, no invitation", [&] { return parent(local(2026, 1, 5, 9), "D"); },
       CalRpt::kParentNotOpened},
      {"rule unknown",
       [&] {
         // "Q" is a repeat unit the merge does not know, which is expected to give kMergeFailed.
         notes::UNID p = parent(local(2026, 1, 5, 9), "Q");
         instance(p, local(2026, 1, 5, 9));
         return p;
       },
       CalRpt::kMergeFailed},
      {"every date after 2037",
       [&] {
         // All dates lie in 2038, past the end-of-2037 limit, so no instance list is left.
         notes::UNID p = parent(local(2038, 1, 5, 9), "D");
         instance(p, local(2038, 1, 5, 9));
         return p;
       },
       CalRpt::kNoInstanceList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CalendarDocument> doc = open(c.series());
    ReportingCalRpt rpt(_mail, _stateDb);
    RepeatInstanceList out;
    EXPECT_EQ(rpt.Reconcile(*doc, &out, false), 0);
    ASSERT_EQ(rpt.reports.size(), 1u);
    EXPECT_EQ(rpt.reports[0].number, c.number);
    EXPECT_EQ(rpt.reports[0].severity, 3);
  }
}

TEST_F(CalRptTest, CustomDatesAreIncludedAroundTheStart) {
  // Both "C" and an empty unit are tried. The date at the start is unflagged, and the two later
  // dates are expected to be included, so tmpIncludeList holds two.
  for (const char* unit : {"C", ""}) {
    SCOPED_TRACE(unit);
    notes::UNID p = parent(local(2026, 1, 5, 9), unit);
    for (int day : {5, 9, 20}) instance(p, local(2026, 1, day, 9));
    std::vector<RepeatInstance> out = reconcile(p);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].flags, 0u);
    EXPECT_EQ(out[1].flags, RepeatInstance::kIncluded);
    EXPECT_EQ(out[2].flags, RepeatInstance::kIncluded);
    EXPECT_EQ(_items["tmpIncludeList"].size(), 2u);
    EXPECT_TRUE(_items["tmpExcludeList2"].empty());
  }
}

TEST_F(CalRptTest, ADateTheRuleGivesWithoutAnInstanceIsExcluded) {
  notes::UNID p = parent(local(2026, 1, 5, 9), "D");
  instance(p, local(2026, 1, 5, 9));
  instance(p, local(2026, 1, 7, 9));  // the 6th was deleted
  std::vector<RepeatInstance> out = reconcile(p);
  ASSERT_EQ(out.size(), 3u);
  // The rule date without an instance is excluded, has no document and is listed in
  // tmpExcludeList2.
  EXPECT_EQ(out[1].flags, RepeatInstance::kExcluded);
  EXPECT_EQ(out[1].document, nullptr);
  ASSERT_EQ(_items["tmpExcludeList2"].size(), 1u);
  EXPECT_TRUE(sameTime(_items["tmpExcludeList2"].front(), local(2026, 1, 6, 9)));
}

TEST_F(CalRptTest, TheSameWallTimeMatchesAcrossTheDaylightSavingChange) {
  // Daylight-saving time begins on 8 March 2026 in zone 35.
  notes::UNID p = parent(local(2026, 3, 6, 9), "D");
  // Five days at 09:00 across the change, all expected without flags.
  for (int day = 6; day <= 10; ++day) instance(p, local(2026, 3, day, 9));
  std::vector<RepeatInstance> out = reconcile(p);
  ASSERT_EQ(out.size(), 5u);
  for (const RepeatInstance& r : out) EXPECT_EQ(r.flags, 0u);
}

TEST_F(CalRptTest, ARuleEnteredOnADayItDoesNotGiveMatchesItsInstances) {
  // Tuesdays and Thursdays, entered on a Monday: the Monday is no date of
  // the series.
  notes::UNID p = parent(local(2026, 1, 5, 9), "W", {"2", "4"});
  // Only the Tuesday and the Thursday have instances, and they are expected to match with nothing
  // excluded or included.
  instance(p, local(2026, 1, 6, 9));
  instance(p, local(2026, 1, 8, 9));
  std::vector<RepeatInstance> out = reconcile(p);
  ASSERT_EQ(out.size(), 2u);
  for (const RepeatInstance& r : out) EXPECT_EQ(r.flags, 0u);
  EXPECT_TRUE(_items["tmpExcludeList2"].empty());
  EXPECT_TRUE(_items["tmpIncludeList"].empty());
}

TEST_F(CalRptTest, TheSeriesInviteesComeFromTheParentAndEveryInstance) {
  const std::u16string a = u"CN=Amy Ash/O=Acme";
  const std::u16string b = u"CN=Bob Birch/O=Acme";
  const std::u16string c = u"CN=Cay Cedar/O=Acme";
  // Builds a fill that makes a meeting with the given required attendees and, if any, uninvited
  // names.
  auto meeting = [](const AttendeeList::Names& required, const AttendeeList::Names& uninvited) {
    return [=](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("AppointmentType", "3"), notes::NOERROR);
      EXPECT_EQ(d.SetTextListPropertyW("RequiredAttendees", required, false), notes::NOERROR);
      if (!uninvited.empty()) {
        EXPECT_EQ(d.SetTextListPropertyW("Uninvited", uninvited, false), notes::NOERROR);
      }
    };
  };
  // Invited on the parent, or invited or removed on every instance.
  notes::UNID p = parent(local(2026, 1, 5, 9), "D", {}, meeting({a}, {}));
  // Both instances invite a and b, in different orders, and remove c.
  instance(p, local(2026, 1, 5, 9), meeting({a, b}, {c}));
  instance(p, local(2026, 1, 6, 9), meeting({b, a}, {c}));
  // The state document of the parent must hold a, b and c as required attendees, c included though
  // only removed, and c as uninvited; the records stay unflagged.
  std::vector<RepeatInstance> out = reconcile(p);
  ASSERT_EQ(out.size(), 2u);
  for (const RepeatInstance& r : out) EXPECT_EQ(r.flags, 0u);  // the same invitees as the series
  CalendarDocument* doc = _rpt->parent();
  AttendeeList::Names required;
  AttendeeList::Names uninvited;
  ASSERT_EQ(doc->GetStateDoc().GetTextListPropertyW("RequiredAttendees", &required, true), notes::NOERROR);
  ASSERT_EQ(doc->GetStateDoc().GetTextListPropertyW("Uninvited", &uninvited, true), notes::NOERROR);
  EXPECT_EQ(required, (AttendeeList::Names{a, b, c}));
  EXPECT_EQ(uninvited, (AttendeeList::Names{c}));
}

}  // namespace
}  // namespace qvnotes::test
