// What the user is told about a device transaction that is still running
// when the program is asked to close, or that the program's end cut short.
#include <string>

#include "controllers/application_controller.h"

namespace qvconfig {
namespace {

std::string entriesSent(int sent, int count) {
  return std::to_string(sent) + " of " + std::to_string(count) + " calendar entries sent";
}

}  // namespace

std::string ApplicationController::transactionWait() const {
  if (!_transactionRunning) return {};
  if (!_bulkLoadRunning) return "the connect to the handheld runs to its end first";
  if (!_calendarCounted) return "the calendar load runs to its end first: the calendar is being prepared";
  return "the calendar load runs to its end first: " + entriesSent(_blocksSent, _calendarEntryCount);
}

std::string ApplicationController::transactionCutShort() const {
  if (!_transactionRunning) return {};
  if (!_bulkLoadRunning) return "the connect was cut short: the handheld may not be configured";
  if (!_calendarCounted) return "the calendar load was cut short before any calendar entry was sent";
  return "the calendar load was cut short: " + entriesSent(_blocksSent, _calendarEntryCount);
}

}  // namespace qvconfig
