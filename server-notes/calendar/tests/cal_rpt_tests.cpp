// Series reconciliation over the stand-in's mail and state databases: the
// flags of each occurrence, the parent's working items, the majority vote,
// duplicates and the failures.
#include <gtest/gtest.h>

#include <vector>

#include "qvnotes/cal_rpt.h"
#include "series_fixture.h"

namespace qvnotes::test {
namespace {

class CalRptTest : public SeriesFixture {
 protected:
  // Reconciles the series of `member`; the records, or nothing on failure.
  std::vector<RepeatInstance> reconcile(const notes::UNID& member, bool repair = false,
                                        int* result = nullptr) {
    std::unique_ptr<CalendarDocument> doc = open(member);
    CalRpt rpt(_mail, _stateDb);
    RepeatInstanceList out;
    int r = rpt.Reconcile(*doc, &out, repair);
    if (result != nullptr) *result = r;
    if (rpt.parent() != nullptr) {
      for (const char* item : {"tmpExcludeList2", "tmpIncludeList", "tmpChildList"}) {
        std::list<notes::TIMEDATE> list;
        if (!rpt.parent()->GetTimeListProperty(item, &list)) list.clear();
        _items[item] = list;
      }
      notes::TIMEDATE end{};
      (void)rpt.parent()->GetTimeProperty("tmpRepeatEndDate", &end);
      _items["tmpRepeatEndDate"] = {end};
    }
    return {out.begin(), out.end()};
  }

  std::map<std::string, std::list<notes::TIMEDATE>> _items;
};

TEST_F(CalRptTest, AMatchingSeriesIsRegular) {
  notes::UNID p = parent(local(2026, 1, 5, 9), "D");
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
  instance(p, {local(2026, 1, 14, 9)}, {local(2026, 1, 13, 9)});
  instance(p, local(2026, 1, 20, 9));
  std::vector<RepeatInstance> out = reconcile(p);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].flags, 0u);
  EXPECT_EQ(out[1].flags, RepeatInstance::kException | RepeatInstance::kIncluded);
  EXPECT_TRUE(sameTime(out[1].date, local(2026, 1, 14, 9)));
  EXPECT_EQ(out[2].flags, 0u);
  ASSERT_EQ(_items["tmpExcludeList2"].size(), 1u);
  EXPECT_TRUE(sameTime(_items["tmpExcludeList2"].front(), local(2026, 1, 14, 9)));
  ASSERT_EQ(_items["tmpChildList"].size(), 1u);
  EXPECT_TRUE(sameTime(_items["tmpChildList"].front(), local(2026, 1, 13, 9)));
  EXPECT_TRUE(_items["tmpIncludeList"].empty());
}

}  // namespace
}  // namespace qvnotes::test
