#include "StopPoint.h"

#include <signal.h>

#include <cstdlib>
#include <string>

namespace qvhandheld {
namespace {

struct Target {
  std::string point;
  long remaining = 0;  // passes left before the stop; 0: no stop
};

Target readTarget(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return {};
  std::string text = value;
  const auto colon = text.find(':');
  if (colon == std::string::npos) return {text, 1};
  const long count = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  return {text.substr(0, colon), count > 0 ? count : 1};
}

// Whether this pass of `point` is the one `target` waits for.
bool reached(Target& target, const char* point) {
  if (target.remaining == 0 || target.point != point) return false;
  return --target.remaining == 0;
}

}  // namespace

void stopPoint(const char* point) {
  static Target killAt = readTarget("QV_HANDHELD_STOP_AT");
  static Target pauseAt = readTarget("QV_HANDHELD_PAUSE_AT");
  if (reached(killAt, point)) (void)::raise(SIGKILL);
  if (reached(pauseAt, point)) (void)::raise(SIGSTOP);
}

}  // namespace qvhandheld
