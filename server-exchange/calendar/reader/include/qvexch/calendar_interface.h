// The calendar cursor the block producer walks: one event at a time (a
// series, then each of its changed occurrences), one accessor per event
// property, and small value objects for the structured ones. The defaults
// (`CalendarImpl`, `AttendeeImpl`, ...) answer that every value is absent;
// the MAPI implementation (qvexch/mapi_calendar.h) derives from them.
//
// Accessors answer true with the value stored, false when the event does not
// carry it (the out value is then left alone, except where stated) or when
// the out pointer is null. Texts are handed out as UTF-16 copies; objects as
// new values that belong to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapi/mapi.h"

namespace MailServer {

// Whether a calendar can be made for the logged-on session.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  virtual ~Session() = default;

  [[nodiscard]] virtual bool isCalendarSupported() const { return _calendarSupported; }
  // Keeps the plug-in's session (not owned) and allows calendars.
  void attach(mapi::IMAPISession* session) {
    _session = session;
    _calendarSupported = true;
  }
  [[nodiscard]] mapi::IMAPISession* mapiSession() const { return _session; }

 private:
  mapi::IMAPISession* _session = nullptr;
  bool _calendarSupported = false;
};

// A person on an event: address first, then display name.
class Attendee {
 public:
  virtual ~Attendee() = default;
  virtual bool getAddress(std::u16string* out) const = 0;
  virtual bool getName(std::u16string* out) const = 0;
  // The response as an index: 0 none, 1 accepted, 2 declined, 3 tentative.
  [[nodiscard]] virtual std::uint32_t getType() const = 0;
  // Always 0 in this plug-in.
  [[nodiscard]] virtual std::uint32_t getStatus() const = 0;
};

class Organizer {
 public:
  virtual ~Organizer() = default;
  virtual bool getAddress(std::u16string* out) const = 0;
  virtual bool getName(std::u16string* out) const = 0;
};

// The body: the text held (line feeds removed) and its sizes in bytes.
class Description {
 public:
  virtual ~Description() = default;
  // Bytes of body text held.
  [[nodiscard]] virtual std::uint32_t getHeldSize() const = 0;
  // Bytes of the whole stored body less the line feeds removed.
  [[nodiscard]] virtual std::uint32_t getFullSize() const = 0;
  virtual bool getText(std::u16string* out) const = 0;
};

// A repeat rule. `getType`: 1 daily, 2 weekly, 3 monthly, 4 yearly.
class RecurrenceRule {
 public:
  virtual ~RecurrenceRule() = default;
  [[nodiscard]] virtual std::uint32_t getCount() const = 0;
  [[nodiscard]] virtual std::uint32_t getDayMask() const = 0;
  [[nodiscard]] virtual std::uint32_t getType() const = 0;
  [[nodiscard]] virtual std::uint32_t getInterval() const = 0;
  [[nodiscard]] virtual std::uint32_t getMonth() const = 0;
  [[nodiscard]] virtual std::uint32_t getDayOfMonth() const = 0;
  [[nodiscard]] virtual std::uint32_t getFrequency() const = 0;
  // -1 stands for the last week.
  [[nodiscard]] virtual std::int16_t getWeekOfMonth() const = 0;
  // Seconds since 1970 UTC; 0 when the series has no end.
  [[nodiscard]] virtual std::uint32_t getUntil() const = 0;
};

// The attendees of one event, in event order. Items stay owned by the list.
class AttendeeList {
 public:
  virtual ~AttendeeList() = default;
  [[nodiscard]] virtual int count() const = 0;
  // False for a null out pointer or an index outside 0..count-1.
  virtual bool item(int index, const Attendee** out) const = 0;
  virtual void add(std::unique_ptr<Attendee> attendee) = 0;
};

// Deleted occurrences of a series: starts in seconds since 1970 UTC.
class ExceptionDateList {
 public:
  virtual ~ExceptionDateList() = default;
  [[nodiscard]] virtual int count() const = 0;
  virtual bool item(int index, std::uint32_t* out) const = 0;
  virtual void add(std::uint32_t date) = 0;
};

// The cursor over the user's calendar events. Times are seconds since 1970
// UTC.
class Calendar {
 public:
  Calendar() = default;
  Calendar(const Calendar&) = delete;
  Calendar& operator=(const Calendar&) = delete;
  virtual ~Calendar() = default;

  // Reads the calendar of the session for the window (start 0: no window).
  virtual bool initialize(Session* session, std::uint32_t start, std::uint32_t end) = 0;
  // Appointments plus their changed occurrences, as taken at initialize.
  [[nodiscard]] virtual int getAppointmentCount() const = 0;
  // Moves to the next event: true when there is one to read. An appointment
  // that cannot be read costs one false answer; the walk then goes on with
  // the next appointment, so callers loop getAppointmentCount() times.
  virtual bool next() = 0;
  // Returns count unchanged (kept for the producer's loop).
  [[nodiscard]] virtual int adjustEventCount(int count) const { return count; }
  // Around a walk over the events within one call (see Walk): the reader
  // may hold its store's work together meanwhile.
  virtual void beginWalk() {}
  virtual void endWalk() {}

  virtual bool getUID(std::uint32_t* out) const = 0;
  // Stores 0 first; true (with 1) only for an all-day event.
  virtual bool getAllDay(std::uint8_t* out) const = 0;
  virtual bool getAttendees(std::unique_ptr<AttendeeList>* out) const = 0;
  // 1: the body is held only in part; 2: the attendee list was cut short.
  virtual bool getBitmask(std::uint16_t* out) const = 0;
  virtual bool getDateTimeEnd(std::uint32_t* out) const = 0;
  virtual bool getDateTimeStart(std::uint32_t* out) const = 0;
  virtual bool getDescription(std::unique_ptr<Description>* out) const = 0;
  virtual bool getExceptionDates(std::unique_ptr<ExceptionDateList>* out) const = 0;
  // 0 free, 1 tentative, 2 busy, 3 out of office.
  virtual bool getFreeBusy(std::uint8_t* out) const = 0;
  virtual bool getLocation(std::u16string* out) const = 0;
  virtual bool getOrganizer(std::unique_ptr<Organizer>* out) const = 0;
  // The start that an exception replaced in its series.
  virtual bool getRecurrenceID(std::uint32_t* out) const = 0;
  virtual bool getRecurrenceRule(std::unique_ptr<RecurrenceRule>* out) const = 0;
  // The reference id of the series an exception belongs to.
  virtual bool getRelatedToID(std::uint32_t* out) const = 0;
  virtual bool getRevision(std::uint32_t* out) const = 0;
  virtual bool getSequence(std::uint32_t* out) const = 0;
  virtual bool getSummary(std::u16string* out) const = 0;
  // Reminder, minutes before the start.
  virtual bool getTrigger(std::uint32_t* out) const = 0;
  // The handheld's time-zone index (recurring events only).
  virtual bool getTimezoneIndex(std::uint16_t* out) const = 0;
  // 0 normal, 1 personal, 2 private, 3 confidential.
  virtual bool getSensitivity(std::uint8_t* out) const = 0;
};

// A walk over a calendar's events within one call: begun when made, ended
// when gone.
class Walk {
 public:
  explicit Walk(Calendar& calendar) : _calendar(calendar) { _calendar.beginWalk(); }
  ~Walk() { _calendar.endWalk(); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

 private:
  Calendar& _calendar;
};

}  // namespace MailServer

namespace qvexch {

// Defaults: every value absent.
class AttendeeImpl : public MailServer::Attendee {
 public:
  bool getAddress(std::u16string*) const override { return false; }
  bool getName(std::u16string*) const override { return false; }
  [[nodiscard]] std::uint32_t getType() const override { return 0; }
  [[nodiscard]] std::uint32_t getStatus() const override { return 0; }
};

class OrganizerImpl : public MailServer::Organizer {
 public:
  bool getAddress(std::u16string*) const override { return false; }
  bool getName(std::u16string*) const override { return false; }
};

class DescriptionImpl : public MailServer::Description {
 public:
  [[nodiscard]] std::uint32_t getHeldSize() const override { return 0; }
  [[nodiscard]] std::uint32_t getFullSize() const override { return 0; }
  bool getText(std::u16string*) const override { return false; }
};

// Holds the nine values; the defaults are interval 1, frequency -1 and 0
// for every other value.
class RecurrenceRuleImpl : public MailServer::RecurrenceRule {
 public:
  struct Values {
    std::uint32_t count = 0;
    std::uint32_t dayMask = 0;
    std::uint32_t type = 0;
    std::uint32_t interval = 1;
    std::uint32_t month = 0;
    std::uint32_t dayOfMonth = 0;
    std::uint32_t frequency = 0xFFFFFFFFu;
    std::int16_t weekOfMonth = 0;
    std::uint32_t until = 0;
  };
  RecurrenceRuleImpl() = default;
  explicit RecurrenceRuleImpl(const Values& values) : _v(values) {}

  [[nodiscard]] std::uint32_t getCount() const override { return _v.count; }
  [[nodiscard]] std::uint32_t getDayMask() const override { return _v.dayMask; }
  [[nodiscard]] std::uint32_t getType() const override { return _v.type; }
  [[nodiscard]] std::uint32_t getInterval() const override { return _v.interval; }
  [[nodiscard]] std::uint32_t getMonth() const override { return _v.month; }
  [[nodiscard]] std::uint32_t getDayOfMonth() const override { return _v.dayOfMonth; }
  [[nodiscard]] std::uint32_t getFrequency() const override { return _v.frequency; }
  [[nodiscard]] std::int16_t getWeekOfMonth() const override { return _v.weekOfMonth; }
  [[nodiscard]] std::uint32_t getUntil() const override { return _v.until; }

 private:
  Values _v;
};

class AttendeeListImpl : public MailServer::AttendeeList {
 public:
  [[nodiscard]] int count() const override { return static_cast<int>(_items.size()); }
  bool item(int index, const MailServer::Attendee** out) const override;
  void add(std::unique_ptr<MailServer::Attendee> attendee) override { _items.push_back(std::move(attendee)); }

 private:
  std::vector<std::unique_ptr<MailServer::Attendee>> _items;
};

class ExceptionDateListImpl : public MailServer::ExceptionDateList {
 public:
  [[nodiscard]] int count() const override { return static_cast<int>(_items.size()); }
  bool item(int index, std::uint32_t* out) const override;
  void add(std::uint32_t date) override { _items.push_back(date); }

 private:
  std::vector<std::uint32_t> _items;
};

// A calendar without events: initialize fails, next answers false, every
// accessor answers false.
class CalendarImpl : public MailServer::Calendar {
 public:
  bool initialize(MailServer::Session*, std::uint32_t, std::uint32_t) override { return false; }
  [[nodiscard]] int getAppointmentCount() const override { return 0; }
  bool next() override { return false; }

  bool getUID(std::uint32_t*) const override { return false; }
  bool getAllDay(std::uint8_t* out) const override {
    if (out != nullptr) *out = 0;
    return false;
  }
  bool getAttendees(std::unique_ptr<MailServer::AttendeeList>*) const override { return false; }
  bool getBitmask(std::uint16_t*) const override { return false; }
  bool getDateTimeEnd(std::uint32_t*) const override { return false; }
  bool getDateTimeStart(std::uint32_t*) const override { return false; }
  bool getDescription(std::unique_ptr<MailServer::Description>*) const override { return false; }
  bool getExceptionDates(std::unique_ptr<MailServer::ExceptionDateList>*) const override { return false; }
  bool getFreeBusy(std::uint8_t*) const override { return false; }
  bool getLocation(std::u16string*) const override { return false; }
  bool getOrganizer(std::unique_ptr<MailServer::Organizer>*) const override { return false; }
  bool getRecurrenceID(std::uint32_t*) const override { return false; }
  bool getRecurrenceRule(std::unique_ptr<MailServer::RecurrenceRule>*) const override { return false; }
  bool getRelatedToID(std::uint32_t*) const override { return false; }
  bool getRevision(std::uint32_t*) const override { return false; }
  bool getSequence(std::uint32_t*) const override { return false; }
  bool getSummary(std::u16string*) const override { return false; }
  bool getTrigger(std::uint32_t*) const override { return false; }
  bool getTimezoneIndex(std::uint16_t*) const override { return false; }
  bool getSensitivity(std::uint8_t*) const override { return false; }
};

// A MAPI calendar for the session's mailbox, initialised for the window
// (start 0: no window; end 0: open). Null when the session supports no
// calendar or the calendar cannot be read.
std::unique_ptr<MailServer::Calendar> createMAPICalendar(MailServer::Session* session, std::uint32_t start,
                                                         std::uint32_t end);

}  // namespace qvexch
