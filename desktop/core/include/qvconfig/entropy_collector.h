// The key generator's entropy collector. A thread samples the cursor every
// 50 to 149 ms; each new position adds 3 bytes to a 768-byte pool. After
// 128 new positions (progress 100) the other 384 bytes come from the
// system random source, and the SHA-512 of the pool becomes the key
// material. The pool, the hash state and the digest are wiped after use.
//
// Key material is delivered only after a complete collection: a stop, a
// refusal from the progress callback, a failed cursor read or a failed
// random source leave the output zeroed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "ui/services.h"
#include "win/types.h"

namespace qvconfig {

// start results
inline constexpr int kCollectorStarted = 0;
inline constexpr int kCollectorBadArgument = 1;
inline constexpr int kCollectorRunning = 2;
inline constexpr int kCollectorNoThread = 3;
// thread results (also handed to the done callback)
inline constexpr int kCollectorComplete = 0;
inline constexpr int kCollectorStopped = 3;
inline constexpr int kCollectorCursorFailed = -3;
inline constexpr int kCollectorRandomFailed = -4;
inline constexpr int kCollectorHashFailed = -5;

// Non-zero stops the collection (that value becomes the result).
using ProgressCallback = int (*)(void* context, int percent);
// Called once when the thread ends; result 0 means the output holds key
// material.
using DoneCallback = int (*)(void* context, int result);
// Fills the buffer completely or fails.
using RandomSource = bool (*)(std::uint8_t* buffer, std::size_t count);

class EntropyCollector {
 public:
  static constexpr std::size_t kPoolBytes = 768;
  static constexpr std::size_t kCursorBytes = 384;
  static constexpr int kSamples = 128;
  static constexpr int kCounterStep = 300;

  // The three pool bytes of one cursor position: (x mod 4096) * 4096 +
  // (y mod 4096), high byte first.
  static void samplePosition(win::POINT position, std::uint8_t out[3]);
  // Progress after the sample whose counter is `counter` (0, 300, ...).
  [[nodiscard]] static int progressFor(int counter) { return (counter + kCounterStep) / 384; }
  // getrandom, retried until the buffer is full.
  static bool systemRandom(std::uint8_t* buffer, std::size_t count);

  // The process-wide collector, reading the installed cursor source.
  static EntropyCollector& instance();

  // A null cursor reads the cursor service installed in platform/ui; a null
  // random source is the system's.
  explicit EntropyCollector(ui::CursorSource* cursor = nullptr, RandomSource random = nullptr);
  EntropyCollector(const EntropyCollector&) = delete;
  EntropyCollector& operator=(const EntropyCollector&) = delete;
  ~EntropyCollector();

  // 0 started; 1 null output, size 0 or no done callback; 2 running; 3 the
  // thread could not be made. A null progress callback reports nothing.
  int start(std::uint8_t* output, std::size_t size, ProgressCallback progress, DoneCallback done,
            void* context);
  // Stops a running collection and waits for it: its result, or 0 when
  // nothing was running.
  int stop();
  // Waits until the thread ends on its own: its result (0 when none ran).
  int wait();
  [[nodiscard]] bool running() const { return _running.load(); }

 private:
  void run(std::uint8_t* output, std::size_t size, ProgressCallback progress, DoneCallback done,
           void* context);
  int collect(std::uint8_t* pool, ProgressCallback progress, void* context);
  std::optional<win::POINT> readCursor();
  int join();

  ui::CursorSource* _cursor;
  RandomSource _random;
  std::mutex _control;  // start, stop and wait
  std::thread _thread;
  std::atomic<bool> _running{false};
  std::atomic<bool> _stopRequested{false};
  int _result = 0;
};

}  // namespace qvconfig
