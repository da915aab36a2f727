#include "qvexch/calendar_interface.h"

namespace qvexch {

// The MAPI reader is not wired yet: no calendar can be made.
std::unique_ptr<MailServer::Calendar> createMAPICalendar(MailServer::Session*, std::uint32_t, std::uint32_t) {
  return nullptr;
}

}  // namespace qvexch
