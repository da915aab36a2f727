// The calendar cursor over the user's Exchange calendar: the entry ids of
// the calendar folder listed once, each appointment read by the reader when
// the walk reaches it, and its events (series first, then its changed
// occurrences) answered one after another.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qvexch/calendar_interface.h"
#include "qvexch/kvn_event.h"
#include "qvexch/mapi_kvn_calendar.h"

namespace qvexch {

class MAPICalendar : public CalendarImpl {
 public:
  MAPICalendar();
  ~MAPICalendar() override;

  bool initialize(MailServer::Session* session, std::uint32_t start, std::uint32_t end) override;
  [[nodiscard]] int getAppointmentCount() const override { return _appointmentCount; }
  bool next() override;
  void beginWalk() override;
  void endWalk() override;

  bool getUID(std::uint32_t* out) const override;
  bool getAllDay(std::uint8_t* out) const override;
  bool getAttendees(std::unique_ptr<MailServer::AttendeeList>* out) const override;
  bool getBitmask(std::uint16_t* out) const override;
  bool getDateTimeEnd(std::uint32_t* out) const override;
  bool getDateTimeStart(std::uint32_t* out) const override;
  bool getDescription(std::unique_ptr<MailServer::Description>* out) const override;
  bool getExceptionDates(std::unique_ptr<MailServer::ExceptionDateList>* out) const override;
  bool getFreeBusy(std::uint8_t* out) const override;
  bool getLocation(std::u16string* out) const override;
  bool getOrganizer(std::unique_ptr<MailServer::Organizer>* out) const override;
  bool getRecurrenceID(std::uint32_t* out) const override;
  bool getRecurrenceRule(std::unique_ptr<MailServer::RecurrenceRule>* out) const override;
  bool getRelatedToID(std::uint32_t* out) const override;
  bool getRevision(std::uint32_t* out) const override;
  bool getSequence(std::uint32_t* out) const override;
  bool getSummary(std::u16string* out) const override;
  bool getTrigger(std::uint32_t* out) const override;
  bool getTimezoneIndex(std::uint16_t* out) const override;
  bool getSensitivity(std::uint8_t* out) const override;

  // The reader (for tests and log lines).
  [[nodiscard]] MAPIKVNCalendar* worker() const { return _worker.get(); }

 private:
  mapi::HRESULT LoadAppointmentEntryIds();
  // Reads the appointment at the cursor; true when it has a first event.
  bool readCurrent();
  [[nodiscard]] const KVNEvent* event() const;

  std::unique_ptr<MAPIKVNCalendar> _worker;
  mapi::IMAPIFolder* _calendarFolder = nullptr;  // the worker's
  int _appointmentCount = 0;
  std::vector<EntryRecord> _entryIds;
  std::size_t _cursor = 0;
  std::unique_ptr<KVNCalendar> _currentAppointment;
  std::vector<const KVNEvent*> _events;  // of _currentAppointment
  std::size_t _currentEvent = 0;
  bool _started = false;
};

}  // namespace qvexch
