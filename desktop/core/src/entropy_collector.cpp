/*
 * Gathers key material on a background thread: run() zeroes the caller's buffer, collect() fills a
 * pool with 3-byte samples of each changed cursor position and then tops up the rest of the pool
 * from a random source, and the SHA-512 digest of the whole pool is copied into the buffer.
 * start(), stop() and wait() serialize on _control, and stop() raises _stopRequested, which
 * collect() checks before each cursor read. The result is stored in _result and passed to the done
 * callback on the collector thread, and only then is _running cleared.
 */
#include "qvconfig/entropy_collector.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "qvconfig/secure_bytes.h"
#include "qvconfig/sha512.h"
#include "win/clock.h"

namespace qvconfig {
namespace {

// Stands in for a missing progress callback; because it answers 0, it never ends a collection.
int reportNothing(void*, int) { return 0; }

constexpr int kLastCounter = (EntropyCollector::kSamples - 1) * EntropyCollector::kCounterStep;  // 38100

}  // namespace

// Packs the low 12 bits of x above the low 12 bits of y and stores the 24 bits big-endian: {100,
// 200} gives 0x0640C8, which is the bytes 06 40 C8.
void EntropyCollector::samplePosition(win::POINT position, std::uint8_t out[3]) {
  const std::uint32_t value = (static_cast<std::uint32_t>(position.x) & 0xFFF) << 12 |
                              (static_cast<std::uint32_t>(position.y) & 0xFFF);
  out[0] = static_cast<std::uint8_t>(value >> 16);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value);
}

// Keeps calling getrandom until count bytes are in, since one call may return fewer. EINTR retries
// and any other error returns false. A count of 0 returns true at once.
bool EntropyCollector::systemRandom(std::uint8_t* buffer, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::getrandom(buffer + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

EntropyCollector& EntropyCollector::instance() {
  static EntropyCollector collector;
  return collector;
}

// A null random source means systemRandom; a null cursor makes readCursor() fall back to
// ui::cursorPos().
EntropyCollector::EntropyCollector(ui::CursorSource* cursor, RandomSource random)
    : _cursor(cursor), _random(random != nullptr ? random : &systemRandom) {}

EntropyCollector::~EntropyCollector() { stop(); }

int EntropyCollector::start(std::uint8_t* output, std::size_t size, ProgressCallback progress,
                            DoneCallback done, void* context) {
  // These arguments are refused before locking: no output, a zero size or no done callback.
  if (output == nullptr || size == 0 || done == nullptr) return kCollectorBadArgument;
  std::lock_guard<std::mutex> hold(_control);
  if (_running.load()) return kCollectorRunning;
  // The previous collection ended on its own; collect its thread.
  if (_thread.joinable()) _thread.join();
  _stopRequested = false;
  _running = true;
  try {
    // A null progress callback becomes reportNothing. If the thread cannot be created, _running is
    // cleared again so that a later start() is not refused as running.
    _thread = std::thread(&EntropyCollector::run, this, output, size,
                          progress != nullptr ? progress : &reportNothing, done, context);
  } catch (const std::system_error&) {
    _running = false;
    return kCollectorNoThread;
  }
  return kCollectorStarted;
}

// Called from stop() and wait() with _control held. Returns 0 when there is no thread to wait for;
// otherwise it waits and hands back the result that run() stored.
int EntropyCollector::join() {
  if (!_thread.joinable()) return 0;
  // The done callback runs on the collector's own thread; it cannot wait for
  // itself.
  if (_thread.get_id() == std::this_thread::get_id()) return 0;
  _thread.join();
  return _result;
}

// The result counts only if a collection was running when stop() was called. A thread that already
// finished is still joined but reports 0, so a second stop() after a stopped run returns 0.
int EntropyCollector::stop() {
  std::lock_guard<std::mutex> hold(_control);
  const bool wasRunning = _running.load();
  _stopRequested = true;
  const int result = join();
  return wasRunning ? result : 0;
}

int EntropyCollector::wait() {
  std::lock_guard<std::mutex> hold(_control);
  return join();
}

std::optional<win::POINT> EntropyCollector::readCursor() {
  return _cursor != nullptr ? _cursor->cursorPos() : ui::cursorPos();
}

// Zeroing output first means every path other than a complete, hashed collection leaves it all
// zero. At most 64 digest bytes are copied, and a larger buffer keeps zeros past them.
void EntropyCollector::run(std::uint8_t* output, std::size_t size, ProgressCallback progress,
                           DoneCallback done, void* context) {
  std::memset(output, 0, size);
  std::uint8_t pool[kPoolBytes] = {};
  int result = collect(pool, progress, context);
  if (result == kCollectorComplete) {
    std::uint8_t digest[Sha512::kDigestBytes];
    Sha512 hash;
    if (hash.add(pool, sizeof pool) && hash.finish(digest)) {
      std::memcpy(output, digest, size < sizeof digest ? size : sizeof digest);
    } else {
      result = kCollectorHashFailed;
    }
    secureWipe(digest, sizeof digest);
  }
  secureWipe(pool, sizeof pool);
  _result = result;
  done(context, result);
  // Cleared only after done() returns, so a start() called from inside the done callback gets
  // kCollectorRunning.
  _running = false;
}

// Returns kCollectorComplete, a stop or failure code, or any non-zero progress answer unchanged.
// The counter starts at 0 and grows by kCounterStep per accepted sample, so the random top-up
// happens on sample number kSamples, when counter equals kLastCounter.
int EntropyCollector::collect(std::uint8_t* pool, ProgressCallback progress, void* context) {
  // Only the sampling interval comes from this generator; it adds no key
  // material.
  std::minstd_rand interval(static_cast<std::minstd_rand::result_type>(win::time64()));
  if (const int answer = progress(context, 0); answer != 0) return answer;
  std::optional<win::POINT> last;
  int counter = 0;
  std::size_t filled = 0;
  for (;;) {
    if (_stopRequested.load()) return kCollectorStopped;
    const auto position = readCursor();
    if (!position) return kCollectorCursorFailed;
    // Only a position that differs from the last one sampled is kept; a still cursor adds no bytes
    // and no progress.
    if (!last || last->x != position->x || last->y != position->y) {
      samplePosition(*position, pool + filled);
      filled += 3;
      last = position;
      if (const int answer = progress(context, progressFor(counter)); answer != 0) return answer;
      if (counter >= kLastCounter) {
        // The second half of the pool; without it there is no key.
        return _random(pool + kCursorBytes, kPoolBytes - kCursorBytes) ? kCollectorComplete
                                                                       : kCollectorRandomFailed;
      }
      counter += kCounterStep;
    }
    // Waits between 50 and 149 ms before the next read.
    win::Sleep(static_cast<win::DWORD>(interval() % 100 + 50));
  }
}

}  // namespace qvconfig
