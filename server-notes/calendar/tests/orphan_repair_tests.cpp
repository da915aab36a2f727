// Orphaned instance repair over the stand-in's mail and state databases: the
// age test, the null $REF, what holds the parent's UNID, the parent rebuilt
// from its instances, and the holiday strategy with its normalisation.
#include <gtest/gtest.h>

#include <string>

#include "notes/fixture.h"
#include "notes/nsfdb.h"
#include "notes/testing/test_file_layer.h"
#include "qvnotes/reference_ids.h"
#include "series_fixture.h"

namespace qvnotes::test {
namespace {

class OrphanRepairTest : public SeriesFixture {
 protected:
  notes::UNID freshUnid() {
    notes::ORIGINATORID oid;
    EXPECT_EQ(notes::NSFDbGenerateOID(_mail, &oid), notes::NOERROR);
    return notes::UNID{oid.File, oid.Note};
  }
  // Past the hour an ordinary instance must rest before it is repaired.
  void letItRest() { _clock->advance(2ull * 3600 * 1000); }

  bool repair(const notes::UNID& instanceUnid, CalendarDocument& parentObject) {
    std::unique_ptr<CalendarDocument> doc = open(instanceUnid);
    return doc->FindUnconnectedParent(parentObject);
  }
  std::string text(CalendarDocument& doc, const char* item) {
    std::string value;
    if (doc.GetTextProperty(item, &value) != notes::NOERROR) value = "<absent>";
    return value;
  }
  std::list<notes::TIMEDATE> timesOf(NotesDocument& doc, const char* item) {
    std::list<notes::TIMEDATE> values;
    if (!doc.GetTimeListProperty(item, &values)) values.clear();
    return values;
  }
  static void expectTimes(const std::list<notes::TIMEDATE>& got, const std::list<notes::TIMEDATE>& want) {
    ASSERT_EQ(got.size(), want.size());
    auto w = want.begin();
    for (const notes::TIMEDATE& g : got) EXPECT_TRUE(sameTime(g, *w++));
  }
};

TEST_F(OrphanRepairTest, TheParentIsRebuiltFromItsInstancesInRepeatDateOrder) {
  const notes::UNID missing = freshUnid();
  notes::UNID fifth = instance(missing, local(2026, 3, 5, 9));
  instance(missing, local(2026, 3, 3, 9));
  instance(missing, local(2026, 3, 4, 9));
  CalendarDocument parentObject(_mail, _stateDb);

  // Changed less than an hour ago: the client may still be writing it.
  EXPECT_FALSE(repair(fifth, parentObject));
  EXPECT_NE(parentObject.OpenWithState(missing), notes::NOERROR);

  letItRest();
  ASSERT_TRUE(repair(fifth, parentObject));
  notes::UNID unid{};
  ASSERT_TRUE(parentObject.GetUNID(&unid));
  EXPECT_EQ(unidToText(unid), unidToText(missing));
  EXPECT_TRUE(parentObject.IsCalRecurBase());
  EXPECT_EQ(text(parentObject, "FixedByQVH"), "Parent doc was missing, recreated from children");
  EXPECT_EQ(text(parentObject, "RepeatUnit"), "C");
  EXPECT_EQ(text(parentObject, "RepeatHow"), "F");
  EXPECT_EQ(text(parentObject, "ApptUNID"), unidToText(missing));
  EXPECT_EQ(text(parentObject, "Subject"), "Standup");
  const std::list<notes::TIMEDATE> ordered = {local(2026, 3, 3, 9), local(2026, 3, 4, 9),
                                              local(2026, 3, 5, 9)};
  expectTimes(timesOf(parentObject, "RepeatDates"), ordered);
  expectTimes(timesOf(parentObject, "RepeatInstanceDates"), ordered);
  expectTimes(timesOf(parentObject, "StartDateTime"), {local(2026, 3, 3, 9)});
  expectTimes(timesOf(parentObject, "EndDateTime"), {local(2026, 3, 3, 10)});
  expectTimes(timesOf(parentObject, "RepeatStartDate"), {local(2026, 3, 3, 9)});
  expectTimes(timesOf(parentObject, "RepeatUntil"), {local(2026, 3, 5, 9)});
  // Not the older database format: start and end times, no RepeatIds.
  EXPECT_NE(parentObject.ItemIsPresent("StartTime"), 0u);
  EXPECT_NE(parentObject.ItemIsPresent("EndTime"), 0u);
  EXPECT_EQ(parentObject.ItemIsPresent("RepeatIds"), 0u);
  std::list<notes::UNID> orig;
  ASSERT_EQ(parentObject.GetRefList("$Orig", &orig), notes::NOERROR);
  ASSERT_EQ(orig.size(), 1u);
  EXPECT_EQ(unidToText(orig.front()), unidToText(missing));
  // Its state document came along.
  EXPECT_NE(parentObject.GetStateDoc().noteHandle(), 0u);
}

TEST_F(OrphanRepairTest, AParentRebuiltInAnOlderDatabaseListsItsInstances) {
  std::string error;
  ASSERT_TRUE(notes::fixture::loadFixture(R"({"databases": [{"path": "mail4.nsf", "format": "v4"}]})",
                                          (_root / "notes").string(), &error))
      << error;
  notes::DBHANDLE older = 0;
  ASSERT_EQ(notes::NSFDbOpen("mail4.nsf", &older), notes::NOERROR);
  std::swap(_mail, older);
  const notes::UNID missing = freshUnid();
  notes::UNID first = instance(missing, local(2026, 3, 3, 9));
  notes::UNID second = instance(missing, local(2026, 3, 4, 9));
  letItRest();
  {
    CalendarDocument parentObject(_mail, _stateDb);
    ASSERT_TRUE(repair(first, parentObject));
    std::list<std::string> ids;
    ASSERT_EQ(parentObject.GetTextListProperty("RepeatIds", &ids, true), notes::NOERROR);
    EXPECT_EQ(ids, (std::list<std::string>{unidToText(first), unidToText(second)}));
    EXPECT_EQ(parentObject.ItemIsPresent("StartTime"), 0u);
    EXPECT_EQ(parentObject.ItemIsPresent("EndDate"), 0u);
    EXPECT_EQ(parentObject.ItemIsPresent("EndTime"), 0u);
  }
  std::swap(_mail, older);
  notes::NSFDbClose(older);
}

TEST_F(OrphanRepairTest, ANullRefGetsAFreshParent) {
  notes::UNID orphan = instance(notes::UNID{}, local(2026, 3, 3, 9));
  CalendarDocument parentObject(_mail, _stateDb);
  // A null $REF is repaired at once.
  ASSERT_TRUE(repair(orphan, parentObject));
  std::unique_ptr<CalendarDocument> doc = open(orphan);
  notes::UNID ref{};
  ASSERT_TRUE(doc->GetRef(&ref));
  EXPECT_FALSE(doc->IsRefNull());
  EXPECT_EQ(text(*doc, "FixedByQVH"), "$REF was NULL");
  notes::UNID parentUnid{};
  ASSERT_TRUE(parentObject.GetUNID(&parentUnid));
  EXPECT_EQ(unidToText(parentUnid), unidToText(ref));
  expectTimes(timesOf(parentObject, "RepeatDates"), {local(2026, 3, 3, 9)});
}

// On a disk that fills up, a repair that cannot be saved says so, and leaves
// nothing naming a parent that does not exist: the fresh $REF of an instance
// is stored with the parent it names or not at all, so the instance keeps its
// null $REF (repaired at once next time); an instance whose parent is missing
// still names that UNID.
TEST_F(OrphanRepairTest, ARepairThatCannotBeSavedSaysSoAndLeavesNoBrokenLink) {
  const notes::UNID missing = freshUnid();
  const notes::UNID nullRef = instance(notes::UNID{}, local(2026, 3, 3, 9));
  const notes::UNID orphan = instance(missing, local(2026, 3, 4, 9));
  letItRest();
  ASSERT_EQ(notes::NSFDbClose(_mail), notes::NOERROR);
  ASSERT_EQ(notes::NSFDbClose(_stateDb), notes::NOERROR);
  {
    using notes::test::TestFileLayer;
    TestFileLayer layer(TestFileLayer::Mode::FailingWrites);
    ASSERT_EQ(notes::NSFDbOpen("mail.nsf", &_mail), notes::NOERROR);
    ASSERT_EQ(notes::NSFDbOpen("state.nsf", &_stateDb), notes::NOERROR);
    struct Case {
      notes::UNID unid;
      bool wasNull;
    };
    for (const auto& [unid, wasNull] : {Case{nullRef, true}, Case{orphan, false}}) {
      SCOPED_TRACE(wasNull ? "null $REF" : "missing parent");
      int refused = 0;
      bool repaired = false;
      // The disk takes a little more on each attempt, until the repair fits.
      for (long long budget = 0; !repaired && budget < 512LL * 1024; budget += 1024) {
        SCOPED_TRACE(budget);
        CalendarDocument parentObject(_mail, _stateDb);
        std::unique_ptr<CalendarDocument> doc = open(unid);
        TestFileLayer::writeBudget(budget);
        repaired = doc->FindUnconnectedParent(parentObject);
        TestFileLayer::writeBudget(-1);
        std::unique_ptr<CalendarDocument> stored = open(unid);
        notes::UNID ref{};
        ASSERT_TRUE(stored->GetRef(&ref));
        CalendarDocument named(_mail, _stateDb);
        if (repaired) {
          ASSERT_EQ(named.OpenWithState(ref), notes::NOERROR);
          EXPECT_TRUE(named.IsCalRecurBase());
          continue;
        }
        ++refused;
        EXPECT_TRUE(doc->RepairNotSaved());
        if (wasNull) {
          EXPECT_TRUE(stored->IsRefNull());
          EXPECT_EQ(text(*stored, "FixedByQVH"), "<absent>");
        } else {
          // No document at the UNID, or a whole parent whose state document
          // alone could not be stored.
          EXPECT_EQ(unidToText(ref), unidToText(missing));
          if (named.OpenWithState(ref) == notes::NOERROR) {
            EXPECT_TRUE(named.IsCalRecurBase());
          }
        }
      }
      EXPECT_TRUE(repaired);
      EXPECT_GT(refused, 0);
    }
    notes::NSFDbClose(_mail);
    notes::NSFDbClose(_stateDb);
  }
  ASSERT_EQ(notes::NSFDbOpen("mail.nsf", &_mail), notes::NOERROR);
  ASSERT_EQ(notes::NSFDbOpen("state.nsf", &_stateDb), notes::NOERROR);
}

TEST_F(OrphanRepairTest, WhatHoldsTheParentUnidDecides) {
  // A document of another kind: left alone, no repair.
  notes::UNID memo = make([](CalendarDocument& d) {
    EXPECT_TRUE(d.SetForm("Memo"));
    EXPECT_TRUE(d.SetSubject(u"Lunch?"));
  });
  notes::UNID held = instance(memo, local(2026, 3, 3, 9));
  letItRest();
  CalendarDocument parentObject(_mail, _stateDb);
  EXPECT_FALSE(repair(held, parentObject));
  std::unique_ptr<CalendarDocument> still = open(memo);
  EXPECT_EQ(text(*still, "Form"), "Memo");

  // A document without a form: deleted and replaced by the rebuilt parent.
  notes::UNID formless = make([](CalendarDocument& d) { EXPECT_EQ(d.ItemDelete("Form"), notes::NOERROR); });
  notes::UNID orphan = instance(formless, local(2026, 3, 3, 9));
  letItRest();
  ASSERT_TRUE(repair(orphan, parentObject));
  EXPECT_EQ(text(parentObject, "Form"), "Appointment");
  EXPECT_EQ(text(parentObject, "FixedByQVH"), "Parent doc was missing, recreated from children");
}

class HolidayRepairTest : public OrphanRepairTest {
 protected:
  // A holiday instance (all day from 23:30 to 02:00 wall time) naming
  // `parentUnid`, with its subject and dates.
  notes::UNID holiday(const notes::UNID& parentUnid, const std::u16string& subject,
                      const std::list<notes::TIMEDATE>& dates) {
    return instance(parentUnid, dates, dates, [&](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("HolidayGroup", "Holidays"), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("AppointmentType", "1"), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("RepeatUnit", "Y"), notes::NOERROR);
      EXPECT_TRUE(d.SetSubject(subject));
      const notes::TIMEDATE end = plusMinutes(dates.front(), 150);
      EXPECT_TRUE(d.SetEndDateTime(end));
    });
  }
  notes::UNID holidayParent(const std::u16string& subject, const std::list<notes::TIMEDATE>& dates) {
    return parent(dates.front(), "YD", {}, [&](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("RepeatHow", "F"), notes::NOERROR);
      EXPECT_TRUE(d.SetSubject(subject));
      EXPECT_TRUE(d.SetTimeListProperty("RepeatInstanceDates", dates));
    });
  }
};

TEST_F(HolidayRepairTest, AnExistingParentWithoutInstancesIsAdopted) {
  // Quotes, backslashes and a subject far past 511 characters still find
  // their candidates.
  for (const std::u16string& subject :
       {std::u16string(u"Saint \"Patrick's\" Day \\ Ireland"), u"Long " + std::u16string(600, u'x')}) {
    SCOPED_TRACE(std::string(subject.begin(), subject.begin() + 10));
    const std::list<notes::TIMEDATE> dates = {local(2026, 3, 17, 23, 30), local(2027, 3, 17, 23, 30)};
    // The first candidate already has instances; the second is taken.
    notes::UNID taken = holidayParent(subject, dates);
    notes::UNID busy = holidayParent(subject, dates);
    instance(busy, local(2026, 3, 17, 23, 30));
    holidayParent(subject, {local(2026, 3, 17, 23, 30)});  // other dates
    notes::UNID orphan = holiday(freshUnid(), subject, dates);
    CalendarDocument parentObject(_mail, _stateDb);
    ASSERT_TRUE(repair(orphan, parentObject));
    notes::UNID got{};
    ASSERT_TRUE(parentObject.GetUNID(&got));
    std::unique_ptr<CalendarDocument> doc = open(orphan);
    notes::UNID ref{};
    ASSERT_TRUE(doc->GetRef(&ref));
    EXPECT_EQ(unidToText(got), unidToText(taken));
    EXPECT_EQ(unidToText(ref), unidToText(taken));
  }
}

TEST_F(HolidayRepairTest, HolidayTimesMoveIntoTheDayAndLateDatesStay) {
  const notes::UNID missing = freshUnid();
  const std::list<notes::TIMEDATE> dates = {local(2030, 1, 1, 23, 30), local(2036, 1, 1, 23, 30),
                                            local(2040, 1, 1, 23, 30), local(2045, 1, 1, 23, 30)};
  notes::UNID orphan = holiday(missing, u"New Year", dates);
  notes::UNID late = holiday(missing, u"New Year", {local(2041, 1, 1, 12)});
  CalendarDocument parentObject(_mail, _stateDb);
  ASSERT_TRUE(repair(orphan, parentObject));

  std::unique_ptr<CalendarDocument> doc = open(orphan);
  EXPECT_EQ(text(*doc, "RepeatUnit"), "YD");
  // 23:30 becomes 04:00 of the next day, the end at 02:00 20:00 of the day
  // before; the dates after 2037 stay in the user's document.
  expectTimes(timesOf(*doc, "CalendarDateTime"),
              {local(2030, 1, 2, 4), local(2036, 1, 2, 4), local(2040, 1, 2, 4), local(2045, 1, 2, 4)});
  expectTimes(timesOf(*doc, "EndDateTime"), {local(2030, 1, 1, 20)});
  // An instance that lies wholly after 2037 is not deleted.
  std::unique_ptr<CalendarDocument> kept = open(late);
  EXPECT_EQ(text(*kept, "RepeatUnit"), "Y");
  // The rebuilt parent names every occurrence.
  EXPECT_EQ(timesOf(parentObject, "RepeatDates").size(), 5u);
}

TEST_F(HolidayRepairTest, AHolidayAfter2037IsNeitherRepairedNorDeleted) {
  notes::UNID orphan = holiday(freshUnid(), u"Far", {local(2040, 5, 1, 12)});
  CalendarDocument parentObject(_mail, _stateDb);
  EXPECT_FALSE(repair(orphan, parentObject));
  std::unique_ptr<CalendarDocument> doc = open(orphan);
  EXPECT_EQ(text(*doc, "Form"), "Appointment");
}

}  // namespace
}  // namespace qvnotes::test
