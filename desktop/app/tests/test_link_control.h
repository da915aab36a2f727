// The script of the test link plug-in ("QVLink.dll" in a test program folder):
// the start results the real link never gives, and requests answered or
// refused as the test says, so that a link's refusal or the outcome it is
// told can be checked where qvhandheld cannot show them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

struct TestLinkControl {
  int entryResult = 0;
  bool leaveDoneNull = false;
  int startResult = 0;
  // Report a connected handheld from start, as the real link does once its
  // worker runs.
  bool connectedAtStart = false;

  // One scripted request: ioctl answers `result`; when that is 0 the
  // callback follows on a thread of the link with `status` and `reply`.
  struct Request {
    int result = 0;
    int status = 0;
    std::vector<std::uint8_t> reply;
    bool answered = true;  // false: the request stays in flight for ever
    // Runs on the caller's thread before ioctl answers: what happens to the
    // handheld while the request is on its way.
    std::function<void()> meanwhile;
  };
  // By command, in order. A command with nothing scripted is refused as if
  // no handheld were connected (1).
  std::map<int, std::deque<Request>> requests;

  // "start", "stop", "cancel", "ioctl(<command>)" and "done(<ok>)", in order.
  std::vector<std::string> calls;
};

using TestLinkControlFunction = TestLinkControl* (*)();
inline constexpr char kTestLinkControlExport[] = "QVTestLinkControl";

}  // namespace qvtest
