// How long a test waits for something to happen before it takes it as lost.
#pragma once

#include <chrono>

namespace qvtest {

// A test waits for the event it expects, never for a time: each wait ends as
// soon as its event comes. This limit is only there so that an event that
// never comes fails the test with its own message instead of hanging it, so no
// machine, however busy (every core taken by other work, the sanitizer build),
// may reach it, and it stays well under a test's own time limit (300 s under
// scripts/test). One limit for every wait of every test, set with the time
// allowed to list a test program's tests (cmake/QvHelpers.cmake): a wait that
// needs more is waiting for the wrong thing.
inline constexpr std::chrono::seconds kLostEventLimit{QV_TEST_LOST_EVENT_LIMIT_SECONDS};
// The same in milliseconds, for the waits that take a count of them.
inline constexpr unsigned kLostEventLimitMs = std::chrono::milliseconds(kLostEventLimit).count();

}  // namespace qvtest
