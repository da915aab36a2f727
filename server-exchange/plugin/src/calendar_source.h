// The calendar behind the calendar slots: each initializeCalendar replaces
// the cursor over the user's calendar (the reader with its own MAPI
// profile) and answers its item count. Block production walks current().
#pragma once

#include <memory>

#include "exchange.h"
#include "qvexch/calendar_interface.h"

namespace qvexch {

class ReaderCalendar final : public CalendarSource {
 public:
  // -1 when no calendar can be made, else the appointments and their
  // changed occurrences of the window.
  int initialize(mapi::IMAPISession* session, int window) override;
  // The next block of the load (calendar_blocks.h).
  int nextBlock(std::uint8_t** block, int* length, const kvn::DeviceCapabilities* caps,
                kvn::CalendarUploadListener* listener) override;
  void release() override { _calendar.reset(); }

  // The cursor of the last initialize, or null.
  [[nodiscard]] MailServer::Calendar* current() const { return _calendar.get(); }

 private:
  MailServer::Session _session;
  std::unique_ptr<MailServer::Calendar> _calendar;
};

ReaderCalendar& readerCalendar();

}  // namespace qvexch
