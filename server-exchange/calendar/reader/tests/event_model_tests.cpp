// The event property model and the calendar cursor's default objects.
#include <gtest/gtest.h>

#include "qvexch/calendar_interface.h"
#include "qvexch/kvn_event.h"

namespace qvexch {
namespace {

// The summary between the two attendees must be skipped. On an empty event find fails, current is
// null, and findNext without a cursor fails.
TEST(EventModel, FindAndFindNextVisitEachPropertyOfAnIdOnceInOrder) {
  KVNEvent e;
  EXPECT_FALSE(e.find(3));
  EXPECT_EQ(e.current(), nullptr);
  EXPECT_FALSE(e.findNext(3));

  e.add(KVNEvent::AttendeeProperty("a@x", u"A", 1, 0));
  e.add(KVNEvent::SummaryProperty(u"S"));
  e.add(KVNEvent::AttendeeProperty("b@x", u"B", 2, 0));
  std::vector<std::string> seen;
  // find starts the walk and findNext continues it until it returns false.
  for (bool ok = e.find(KVNEvent::AttendeeProperty::kId); ok;
       ok = e.findNext(KVNEvent::AttendeeProperty::kId))
    seen.emplace_back(static_cast<KVNEvent::AttendeeProperty*>(e.current())->address.toAnsiGuarded());
  EXPECT_EQ(seen, (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_EQ(e.current(), nullptr);
  EXPECT_FALSE(e.findNext(3)) << "a finished loop leaves no cursor";
}

// add stores a clone, so changing or destroying the local object leaves the stored copies alone.
// Copies made by the copy constructor must not share property objects.
TEST(EventModel, AddStoresIndependentClonesAndCopiesAreDeep) {
  KVNEvent e;
  {
    KVNEvent::AttendeeProperty local("a@x", u"A", 3, 0);
    e.add(local);
    e.add(local);
    local.address.assign(u"changed");
  }
  // Four bytes of u"hi", i.e. two UTF-16 units.
  kvn::Buffer body(u"hi", 4);
  e.add(KVNEvent::DescriptionProperty(body, 4, 4));
  e.add(KVNEvent::RecurrenceRuleProperty(1, 2, 0, 1, 0x3E, 0, 0, 0, 0));
  ASSERT_EQ(e.size(), 4u);
  EXPECT_STREQ(e.all<KVNEvent::AttendeeProperty>()[1]->address.toAnsiGuarded(), "a@x");

  KVNEvent copy(e);
  e.first<KVNEvent::AttendeeProperty>()->address.assign(u"z@x");
  e.first<KVNEvent::RecurrenceRuleProperty>()->dayMask = 1;
  EXPECT_STREQ(copy.first<KVNEvent::AttendeeProperty>()->address.toAnsiGuarded(), "a@x");
  EXPECT_EQ(copy.first<KVNEvent::RecurrenceRuleProperty>()->dayMask, 0x3Eu);
  EXPECT_EQ(copy.first<KVNEvent::DescriptionProperty>()->text.size(), 4);
  e.clear();
  EXPECT_EQ(copy.size(), 4u);

  const KVNEvent& self = copy;
  // Self-assignment must not clear the list first.
  copy = self;  // assigning a list to itself keeps it
  EXPECT_EQ(copy.size(), 4u);
  copy = e;
  EXPECT_TRUE(copy.empty());
  copy.add(KVNEvent::UIDProperty(7));
  // Relies on UIDProperty having id 1.
  ASSERT_TRUE(copy.find(1));
  EXPECT_EQ(static_cast<KVNEvent::UIDProperty*>(copy.current())->value, 7u);
}

// The calendar copies the event when it is added: later changes and clear() on series reach
// neither stored event.
TEST(EventModel, CalendarHoldsDeepCopiesOfItsEvents) {
  KVNEvent series;
  series.add(KVNEvent::UIDProperty(1));
  KVNCalendar cal;
  cal.add(KVNCalendar::CalendarEventProperty(series));
  series.add(KVNEvent::UIDProperty(2));
  cal.add(KVNCalendar::CalendarEventProperty(series));
  series.clear();
  auto events = cal.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->size(), 1u);
  EXPECT_EQ(events[1]->size(), 2u);
}

// getUID leaves its output untouched on failure, while getAllDay writes 0 first. A default rule
// has interval 1, frequency 0xFFFFFFFF and all other fields zero.
TEST(CalendarDefaults, AnswerThatEveryValueIsAbsent) {
  CalendarImpl c;
  EXPECT_FALSE(c.initialize(nullptr, 0, 0));
  EXPECT_EQ(c.getAppointmentCount(), 0);
  EXPECT_FALSE(c.next());
  // By default adjustEventCount returns its argument unchanged.
  EXPECT_EQ(c.adjustEventCount(17), 17);
  std::uint32_t n = 5;
  EXPECT_FALSE(c.getUID(&n));
  EXPECT_EQ(n, 5u);
  std::uint8_t allDay = 9;
  EXPECT_FALSE(c.getAllDay(&allDay));
  EXPECT_EQ(allDay, 0) << "getAllDay stores 0 before anything else";

  RecurrenceRuleImpl rule;
  EXPECT_EQ(rule.getInterval(), 1u);
  EXPECT_EQ(rule.getFrequency(), 0xFFFFFFFFu);
  EXPECT_EQ(rule.getCount() | rule.getDayMask() | rule.getType() | rule.getMonth() | rule.getDayOfMonth() |
                rule.getUntil(),
            0u);
  EXPECT_EQ(rule.getWeekOfMonth(), 0);
}

// item fails for a negative index, an index past the end and a null output pointer.
TEST(CalendarDefaults, ListsAnswerOnlyForIndexesInRange) {
  AttendeeListImpl attendees;
  attendees.add(std::make_unique<AttendeeImpl>());
  attendees.add(std::make_unique<AttendeeImpl>());
  const MailServer::Attendee* a = nullptr;
  EXPECT_EQ(attendees.count(), 2);
  EXPECT_TRUE(attendees.item(0, &a));
  EXPECT_TRUE(attendees.item(1, &a));
  EXPECT_FALSE(attendees.item(2, &a));
  EXPECT_FALSE(attendees.item(-1, &a));
  EXPECT_FALSE(attendees.item(0, nullptr));

  ExceptionDateListImpl dates;
  dates.add(100);
  std::uint32_t d = 0;
  EXPECT_TRUE(dates.item(0, &d));
  EXPECT_EQ(d, 100u);
  EXPECT_FALSE(dates.item(1, &d));
}

}  // namespace
}  // namespace qvexch
