// Repeat series in the stand-in's mail and state databases: a parent with
// its rule and instance documents (responses naming it), on a manual clock
// set to 2026-01-01 00:00 UTC. Times are written as wall time of zone 35
// (the client's zone in the calendar fixture).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "calendar_fixture.h"
#include "notes/nsfdb.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/time_date.h"
#include "win/clock.h"

namespace qvnotes::test {

// 2026-01-01 00:00:00 UTC on the FILETIME scale.
inline constexpr std::uint64_t kNow2026 = 134116992000000000ull;

// Wall time of zone 35 as a GMT TIMEDATE.
inline notes::TIMEDATE local(int year, int month, int day, int hour, int minute = 0) {
  TimeDate v(static_cast<std::uint32_t>((hour * 60 + minute) * 60) * 100u, 0);
  v.SetJulianDay(dateToJulian(year, month, day));
  v.SetZoneByIndex(35);
  v.FromLocalTime();
  return v.toTIMEDATE();
}

inline notes::TIMEDATE plusMinutes(const notes::TIMEDATE& value, int minutes) {
  TimeDate v(value);
  v.AddMinutes(minutes);
  return v.toTIMEDATE();
}

inline bool sameTime(const notes::TIMEDATE& a, const notes::TIMEDATE& b) {
  return TimeDate(a) == TimeDate(b);
}

class SeriesFixture : public CalendarFixture {
 protected:
  using Fill = std::function<void(CalendarDocument&)>;

  void SetUp() override {
    CalendarFixture::SetUp();
    _clock->setSystemTime(kNow2026);
    ASSERT_EQ(notes::NSFDbOpen("mail.nsf", &_mail), notes::NOERROR);
    ASSERT_EQ(notes::NSFDbOpen("state.nsf", &_stateDb), notes::NOERROR);
  }
  void TearDown() override {
    notes::NSFDbClose(_mail);
    notes::NSFDbClose(_stateDb);
    CalendarFixture::TearDown();
  }

  // A saved calendar document (newer format unless `fill` removes
  // $CSVersion); its UNID.
  notes::UNID make(const Fill& fill) {
    CalendarDocument doc(_mail, _stateDb);
    EXPECT_EQ(doc.Create(), notes::NOERROR);
    EXPECT_EQ(doc.SetTextProperty("$CSVersion", "2"), notes::NOERROR);
    fill(doc);
    EXPECT_EQ(doc.Save(), notes::NOERROR);
    notes::UNID unid{};
    EXPECT_TRUE(doc.GetUNID(&unid));
    return unid;
  }

  static void times(CalendarDocument& d, const notes::TIMEDATE& start, int minutes) {
    const notes::TIMEDATE end = plusMinutes(start, minutes);
    EXPECT_TRUE(d.SetStartDateTime(start));
    EXPECT_TRUE(d.SetEndDateTime(end));
  }

  // A repeat parent: the rule's unit and adjust entries, one hour long.
  notes::UNID parent(const notes::TIMEDATE& start, const std::string& unit,
                     const std::list<std::string>& adjust = {}, const Fill& more = {}) {
    return make([&](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("OrgRepeat", "1"), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("AppointmentType", "0"), notes::NOERROR);
      EXPECT_TRUE(d.SetSubject(u"Standup"));
      times(d, start, 60);
      EXPECT_EQ(d.SetTextProperty("RepeatUnit", unit), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("RepeatInterval", "1"), notes::NOERROR);
      if (!adjust.empty()) {
        EXPECT_EQ(d.SetTextListProperty("RepeatAdjust", adjust, true), notes::NOERROR);
      }
      if (more) more(d);
    });
  }

  // An instance document of the parent: its dates and their repeat dates.
  notes::UNID instance(const notes::UNID& parentUnid, const std::list<notes::TIMEDATE>& dates,
                       const std::list<notes::TIMEDATE>& repeatDates, const Fill& more = {}) {
    return make([&](CalendarDocument& d) {
      EXPECT_EQ(d.SetTextProperty("OrgRepeat", "1"), notes::NOERROR);
      EXPECT_EQ(d.SetTextProperty("AppointmentType", "0"), notes::NOERROR);
      EXPECT_TRUE(d.SetRef(parentUnid));
      EXPECT_TRUE(d.SetSubject(u"Standup"));
      times(d, dates.front(), 60);
      EXPECT_TRUE(d.SetTimeListProperty("CalendarDateTime", dates));
      EXPECT_TRUE(d.SetTimeListProperty("RepeatInstanceDates", repeatDates));
      if (more) more(d);
    });
  }
  notes::UNID instance(const notes::UNID& parentUnid, const notes::TIMEDATE& date, const Fill& more = {}) {
    return instance(parentUnid, {date}, {date}, more);
  }

  std::unique_ptr<CalendarDocument> open(const notes::UNID& unid) {
    auto doc = std::make_unique<CalendarDocument>(_mail, _stateDb);
    EXPECT_EQ(doc->OpenWithState(unid), notes::NOERROR);
    return doc;
  }

  std::shared_ptr<win::ManualClock> _clock = std::make_shared<win::ManualClock>();
  win::ScopedClock _scopedClock{_clock};
  notes::DBHANDLE _mail = 0;
  notes::DBHANDLE _stateDb = 0;
};

}  // namespace qvnotes::test
