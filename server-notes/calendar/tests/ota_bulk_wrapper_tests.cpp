// The appointment walk over seeded mail and state databases: plain entries
// and repeat series (the parent with its rule, then its exceptions), the
// order the walk meets them in, and the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qvnotes/ota_bulk_wrapper.h"
#include "qvnotes/ota_cal_doc.h"
#include "series_fixture.h"
#include "win/debug.h"

namespace qvnotes::test {
namespace {

struct Sent {
  notes::NOTEID noteId;
  std::uint16_t index;
  bool parent;
  std::u16string subject;
};

class WalkTest : public SeriesFixture {
 protected:
  std::vector<Sent> walk(std::int32_t windowStart, int* finalCount = nullptr) {
    OTACBulkWrapper walker;
    EXPECT_EQ(walker.Init(_mail, _stateDb, windowStart, 0), notes::NOERROR);
    std::vector<Sent> sent;
    for (int guard = 0; guard < 100; ++guard) {
      OTACalDoc* view = walker.GetNextCalDoc();
      if (view == nullptr) break;
      sent.push_back({view->GetNoteID(), view->GetInstanceIndex(), view->IsCalRecurBase(),
                      view->GetSubject().value_or(u"")});
      if (view->IsCalRecurBase()) {
        _recurrence = view->GetRecurrence();
        _excluded = view->GetExcludedDates();
      }
    }
    if (finalCount != nullptr) *finalCount = walker.count();
    return sent;
  }
  notes::UNID plain(const char16_t* subject, const notes::TIMEDATE& start) {
    return make([&](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("AppointmentType", "0"), notes::NOERROR);
      EXPECT_TRUE(d.SetSubject(subject));
      times(d, start, 30);
      EXPECT_TRUE(d.SetCalendarDateTime(start));
    });
  }
  notes::NOTEID noteIdOf(const notes::UNID& unid) { return open(unid)->noteId(); }

  std::optional<RepeatBlock> _recurrence;
  std::vector<std::uint32_t> _excluded;
};

TEST_F(WalkTest, ASeriesGoesOutOnceAsItsParentThenItsExceptions) {
  // Every Tuesday; the second Tuesday's occurrence moved to Wednesday.
  notes::UNID p = parent(local(2026, 1, 6, 9), "W", {"2"});
  instance(p, local(2026, 1, 6, 9));
  notes::UNID moved = instance(p, {local(2026, 1, 14, 9)}, {local(2026, 1, 13, 9)});
  instance(p, local(2026, 1, 20, 9));
  plain(u"Dentist", local(2026, 1, 8, 15));

  int count = 0;
  std::vector<Sent> sent = walk(-1, &count);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].noteId, noteIdOf(p));
  EXPECT_TRUE(sent[0].parent);
  EXPECT_EQ(sent[0].index, 0u);
  EXPECT_EQ(sent[1].noteId, noteIdOf(moved));
  EXPECT_FALSE(sent[1].parent);
  EXPECT_EQ(sent[2].subject, u"Dentist");
  EXPECT_EQ(count, 3);  // what went out; the instance documents were skipped

  // The parent carries the rule and the moved date.
  ASSERT_TRUE(_recurrence.has_value());
  EXPECT_EQ(_recurrence->unit, 2u);
  EXPECT_EQ(_recurrence->weekdayMask, 0x04u);
  EXPECT_EQ(_recurrence->end, ToUnixTime(local(2026, 1, 20, 9)));
  EXPECT_EQ(_excluded, std::vector<std::uint32_t>{ToUnixTime(local(2026, 1, 14, 9))});
}

TEST_F(WalkTest, AnInstanceMetBeforeItsParentSendsTheSeriesThere) {
  // The instances are older notes than their parent: the walk meets one first.
  const notes::UNID parentUnid{{{0x01234567u, 0x89ABCDEFu}}, {{0x11111111u, 0x22222222u}}};
  instance(parentUnid, local(2026, 1, 5, 9));
  instance(parentUnid, local(2026, 1, 6, 9));
  notes::UNID p = parent(local(2026, 1, 5, 9), "D", {}, [&](CalendarDocument& d) { d.SetUNID(parentUnid); });
  ASSERT_EQ(std::memcmp(&p, &parentUnid, sizeof p), 0);

  // The walk's trace goes to the debugger output while something takes it.
  std::string trace;
  win::DebugOutputSink previous = win::SetDebugOutputSink([&](std::string_view line) { trace += line; });
  std::vector<Sent> sent = walk(-1);
  win::SetDebugOutputSink(previous);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].noteId, noteIdOf(p));
  EXPECT_TRUE(sent[0].parent);
  EXPECT_EQ(sent[0].subject, u"Standup");
  EXPECT_NE(trace.find(" [OTACalDoc2] OTACBulkWrapper GetNextCalDoc 0x"), std::string::npos) << trace;
  EXPECT_NE(trace.find("is child to 89ABCDEF01234567"), std::string::npos) << trace;
}

TEST_F(WalkTest, WhatEndedBeforeTheWindowStaysBehind) {
  notes::UNID p = parent(local(2025, 6, 2, 9), "D");
  instance(p, local(2025, 6, 2, 9));
  instance(p, local(2025, 6, 3, 9));
  plain(u"Old", local(2025, 6, 2, 15));
  plain(u"New", local(2026, 1, 8, 15));
  const auto windowStart = static_cast<std::int32_t>(ToUnixTime(local(2025, 12, 1, 0)));
  std::vector<Sent> sent = walk(windowStart);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subject, u"New");
  EXPECT_EQ(walk(-1).size(), 3u);
}

// An entry that ends exactly when the window starts is still in it; one
// that ends a minute earlier is not. The same holds for a series by the
// end of its last occurrence.
TEST_F(WalkTest, AnEntryEndingExactlyAtTheWindowStartIsSent) {
  plain(u"Ends at the start", local(2026, 1, 7, 9, 30));
  plain(u"Ends a minute before", local(2026, 1, 7, 9, 29));
  plain(u"Starts at the start", local(2026, 1, 7, 10));
  notes::UNID p = parent(local(2026, 1, 6, 9), "D");
  instance(p, local(2026, 1, 6, 9));
  instance(p, local(2026, 1, 7, 9));  // ends at 10:00

  const auto start = static_cast<std::int32_t>(ToUnixTime(local(2026, 1, 7, 10)));
  std::vector<std::u16string> subjects;
  for (const Sent& s : walk(start)) subjects.push_back(s.subject);
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects,
            (std::vector<std::u16string>{u"Ends at the start", u"Standup", u"Starts at the start"}));

  subjects.clear();
  for (const Sent& s : walk(start + 60)) subjects.push_back(s.subject);
  EXPECT_EQ(subjects, (std::vector<std::u16string>{u"Starts at the start"}));
}

}  // namespace
}  // namespace qvnotes::test
