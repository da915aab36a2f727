/*
 * Routes debug text to an installed sink or, when QV_DEBUG_OUTPUT is "stderr", to standard error;
 * with neither, the text is dropped. IsDebuggerPresent returns TRUE exactly when one of these
 * destinations exists.
 */
#include "win/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "utf.h"

namespace win {
namespace {

struct Output {
  std::mutex mutex;
  DebugOutputSink sink;
};

Output& output() {
  // Never freed, so debug output keeps working during static destruction.
  static Output* out = new Output;
  return *out;
}

bool toStandardError() {
  const char* mode = std::getenv("QV_DEBUG_OUTPUT");
  return mode && std::strcmp(mode, "stderr") == 0;
}

void emit(std::string_view text) {
  DebugOutputSink sink;
  {
    Output& out = output();
    std::lock_guard guard(out.mutex);
    sink = out.sink;  // called unlocked: a sink may write debug output itself
  }
  if (sink) {
    sink(text);
    return;
  }
  if (toStandardError()) {
    (void)std::fwrite(text.data(), 1, text.size(), stderr);  // never a format string
    (void)std::fflush(stderr);
  }
}

}  // namespace

BOOL IsDebuggerPresent() {
  {
    Output& out = output();
    std::lock_guard guard(out.mutex);
    if (out.sink) return TRUE;
  }
  return toStandardError() ? TRUE : FALSE;
}

void OutputDebugStringA(const char* text) {
  if (text) emit(text);
}

void OutputDebugStringW(const WCHAR* text) {
  // Wide text is converted to UTF-8 before it reaches the sink or the stream.
  if (text) emit(detail::toUtf8(text));
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  Output& out = output();
  std::lock_guard guard(out.mutex);
  // Returns the previous sink; an empty sink hands output back to the environment variable check.
  return std::exchange(out.sink, std::move(sink));
}

}  // namespace win
