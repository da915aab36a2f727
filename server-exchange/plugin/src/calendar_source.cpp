/*
 * Ties the calendar slots to a reader calendar. initialize drops the previous cursor, attaches the
 * session and opens a calendar starting at the window's start. nextBlock hands that cursor and the
 * facade's rebuild flag to the shared block list, which builds the records. One static
 * ReaderCalendar serves both accessors.
 */
#include "calendar_source.h"

#include "calendar_blocks.h"
#include "kvn/calendar_window.h"
#include "kvn/server_call_table.h"
#include "qvlog/Log.h"

namespace qvexch {

int ReaderCalendar::initialize(mapi::IMAPISession* session, int window) {
  _calendar.reset();  // the previous load's reader ends before the next one logs on
  // With a null session the old cursor is already gone, so a later nextBlock passes null and the
  // block list answers 2.
  if (session == nullptr) return -1;
  _session.attach(session);
  const std::int64_t start = kvn::calendarWindowStart(window);
  _calendar = createMAPICalendar(&_session, static_cast<std::uint32_t>(start), 0);
  if (!_calendar) {
    Log(qvlog::kLogFailure, "LM_2061\tThe calendar could not be read.");
    return -1;
  }
  return _calendar->getAppointmentCount();
}

int ReaderCalendar::nextBlock(std::uint8_t** block, int* length, const kvn::DeviceCapabilities* caps,
                              kvn::CalendarUploadListener* listener) {
  // The flag goes in by address so that the block list can clear it once it has rebuilt.
  return calendarBlocks().getNextCicalBlock(_calendar.get(), Exchange::getInstance()->rebuildBlocksFlag(),
                                            block, length, caps, listener);
}

ReaderCalendar& readerCalendar() {
  static ReaderCalendar calendar;
  return calendar;
}

CalendarSource& readerCalendarSource() { return readerCalendar(); }

}  // namespace qvexch
