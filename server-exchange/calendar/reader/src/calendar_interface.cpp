/*
 * Bounds-checked element access for the attendee and exception-date lists: a null out pointer or
 * an index outside 0 to count()-1 returns false and leaves *out unchanged.
 */
#include "qvexch/calendar_interface.h"

namespace qvexch {

bool AttendeeListImpl::item(int index, const MailServer::Attendee** out) const {
  if (out == nullptr || index < 0 || index >= count()) return false;
  *out = _items[static_cast<std::size_t>(index)].get();
  return true;
}

bool ExceptionDateListImpl::item(int index, std::uint32_t* out) const {
  if (out == nullptr || index < 0 || index >= count()) return false;
  *out = _items[static_cast<std::size_t>(index)];
  return true;
}

}  // namespace qvexch
