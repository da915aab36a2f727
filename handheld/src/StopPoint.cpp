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

Target readTarget() {
  const char* value = std::getenv("QV_HANDHELD_STOP_AT");
  if (value == nullptr || *value == '\0') return {};
  std::string text = value;
  const auto colon = text.find(':');
  if (colon == std::string::npos) return {text, 1};
  const long count = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  return {text.substr(0, colon), count > 0 ? count : 1};
}

}  // namespace

void stopPoint(const char* point) {
  static Target target = readTarget();
  if (target.remaining == 0 || target.point != point) return;
  if (--target.remaining == 0) (void)::raise(SIGKILL);
}

}  // namespace qvhandheld
