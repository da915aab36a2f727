/*
 * Tests SHA-512, cursor sampling, the wiping of secret buffers and the entropy collector. The
 * collector runs against a scripted cursor, a random source that fills with 0xAB, and a manual
 * clock, so the expected key can be rebuilt here by hashing the same pool. The callbacks record
 * what they see under a lock because they run on the collector thread.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvconfig/entropy_collector.h"
#include "qvconfig/secure_bytes.h"
#include "qvconfig/sha512.h"
#include "ui/cursor.h"
#include "win/clock.h"
#include "win/testing/wipe_recorder.h"

namespace qvconfig {
namespace {

// Lower-case hex, two digits per byte, high nibble first.
std::string hex(const std::uint8_t* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Hashes the whole message in one add() and returns all 64 digest bytes as hex.
std::string sha512Hex(const std::string& message) {
  Sha512 hash;
  std::uint8_t digest[64];
  EXPECT_TRUE(hash.add(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  EXPECT_TRUE(hash.finish(digest));
  return hex(digest, 64);
}

// Checks against the published SHA-512 test vectors, including the empty message, where add() with
// a count of 0 must succeed.
TEST(Sha512, PublishedVectors) {
  EXPECT_EQ(sha512Hex("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(
      sha512Hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
                "opqrsmnopqrstnopqrstu"),
      "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
      "c7d329eeb6dd26545e96e55b874be909");
  EXPECT_EQ(sha512Hex(""),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
            "63b931bd47417a81a538327af927da3e");
}

// finish() restarts the hash, so the same input hashed twice on one object gives the same digest.
TEST(Sha512, StartsAgainAfterFinishing) {
  Sha512 hash;
  std::uint8_t first[64], second[64];
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_TRUE(hash.add(abc, 3));
  ASSERT_TRUE(hash.finish(first));
  ASSERT_TRUE(hash.add(abc, 3));
  ASSERT_TRUE(hash.finish(second));
  EXPECT_EQ(hex(first, 64), hex(second, 64));
}

TEST(EntropySample, PositionBytes) {
  struct Case {
    win::POINT position;
    std::array<std::uint8_t, 3> bytes;
  };
  // 4097 and 8193 both keep 1 in their low 12 bits, giving 0x001001; 4095 fills all 24 bits.
  const Case cases[] = {
      {{100, 200}, {0x06, 0x40, 0xC8}},
      {{0, 0}, {0x00, 0x00, 0x00}},
      {{4095, 4095}, {0xFF, 0xFF, 0xFF}},
      {{4097, 8193}, {0x00, 0x10, 0x01}},  // both taken modulo 4096
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 3> out{};
    EntropyCollector::samplePosition(c.position, out.data());
    EXPECT_EQ(out, c.bytes) << c.position.x << "," << c.position.y;
  }
}

// What the callbacks saw.
struct Observer {
  // The test reads these fields while the collector thread writes them, so both callbacks take
  // this lock.
  std::mutex lock;
  std::vector<int> progress;
  std::vector<int> results;
  int refuseAt = -1;  // percentage at which progress answers non-zero
  std::array<std::uint8_t, 32>* output = nullptr;
  std::array<std::uint8_t, 32> outputAtDone{};

  static int onProgress(void* context, int percent) {
    auto* self = static_cast<Observer*>(context);
    std::lock_guard<std::mutex> hold(self->lock);
    self->progress.push_back(percent);
    // 42 is passed back as the collection's result, which the tests then expect.
    return percent == self->refuseAt ? 42 : 0;
  }
  static int onDone(void* context, int result) {
    auto* self = static_cast<Observer*>(context);
    std::lock_guard<std::mutex> hold(self->lock);
    self->results.push_back(result);
    // Snapshots the output inside done, to show that the key is already written when done runs.
    if (self->output != nullptr) self->outputAtDone = *self->output;
    return 0;
  }
};

constexpr std::array<std::uint8_t, 32> kZeroKey{};

// A random source with a known fill, which makes the pool and the key predictable.
bool fillAb(std::uint8_t* buffer, std::size_t count) {
  std::memset(buffer, 0xAB, count);
  return true;
}

// A random source that always reports failure.
bool failingRandom(std::uint8_t*, std::size_t) { return false; }

class EntropyCollection : public ::testing::Test {
 protected:
  EntropyCollection() { _clock->setAutoAdvance(true); }

  void pushPositions(int count) {
    // Each position differs from the one before, so every push counts as a sample. For i below 128
    // both coordinates stay under 4096, so the 12-bit masking leaves them unchanged.
    for (int i = 0; i < count; ++i) _cursor.push(win::POINT{i * 7, 4000 - i});
  }
  // The pool the collector builds from pushPositions(128) and fillAb.
  static std::vector<std::uint8_t> expectedPool() {
    // 128 samples of 3 bytes give 384 bytes; the rest, up to 768, is the 0xAB fill.
    std::vector<std::uint8_t> pool;
    for (int i = 0; i < 128; ++i) {
      std::uint8_t bytes[3];
      EntropyCollector::samplePosition(win::POINT{i * 7, 4000 - i}, bytes);
      pool.insert(pool.end(), bytes, bytes + 3);
    }
    pool.resize(768, 0xAB);
    return pool;
  }
  // The key is the first 32 digest bytes, because run() copies only as many bytes as the 32-byte
  // buffer holds.
  static std::string expectedKey() {
    const std::vector<std::uint8_t> pool = expectedPool();
    Sha512 hash;
    std::uint8_t digest[64];
    hash.add(pool.data(), pool.size());
    hash.finish(digest);
    return hex(digest, 32);
  }

  std::shared_ptr<win::ManualClock> _clock = std::make_shared<win::ManualClock>();
  win::ScopedClock _scoped{_clock};
  ui::ScriptedCursor _cursor;
  std::array<std::uint8_t, 32> _output{};
  Observer _observer;
};

// The output must already hold the key when done runs. The second start() on the same collector
// must succeed, because start() joins the finished thread first.
TEST_F(EntropyCollection, CompleteCollectionDeliversTheHashedPool) {
  EntropyCollector collector(&_cursor, &fillAb);
  pushPositions(128);
  _observer.output = &_output;
  ASSERT_EQ(
      collector.start(_output.data(), _output.size(), &Observer::onProgress, &Observer::onDone, &_observer),
      kCollectorStarted);
  EXPECT_EQ(collector.wait(), kCollectorComplete);
  EXPECT_EQ(hex(_output.data(), 32), expectedKey());
  EXPECT_EQ(_observer.results, std::vector<int>{kCollectorComplete});
  EXPECT_EQ(hex(_observer.outputAtDone.data(), 32), expectedKey());

  // Progress: 0 first, then k*300/384 after sample k, reaching 100 exactly
  // with the 128th position.
  ASSERT_EQ(_observer.progress.size(), 129u);
  EXPECT_EQ(_observer.progress[0], 0);
  // Example: after sample 126 the value is 38100/384, which rounds down to 99, and after sample
  // 127 it is 38400/384, exactly 100.
  for (int k = 0; k < 128; ++k) EXPECT_EQ(_observer.progress[k + 1], (k * 300 + 300) / 384) << k;
  EXPECT_EQ(_observer.progress.back(), 100);
  EXPECT_EQ(_observer.progress[127], 99);
  EXPECT_FALSE(collector.running());

  // A second generation in the same run works too.
  pushPositions(128);
  ASSERT_EQ(collector.start(_output.data(), _output.size(), nullptr, &Observer::onDone, &_observer),
            kCollectorStarted);
  EXPECT_EQ(collector.wait(), kCollectorComplete);
  EXPECT_EQ(hex(_output.data(), 32), expectedKey());
}

// run() must wipe both the pool and the digest exactly once after use.
TEST_F(EntropyCollection, ThePoolAndItsDigestAreWiped) {
  win::testing::WipeRecorder wipes;
  EntropyCollector collector(&_cursor, &fillAb);
  pushPositions(128);
  ASSERT_EQ(collector.start(_output.data(), _output.size(), nullptr, &Observer::onDone, &_observer),
            kCollectorStarted);
  ASSERT_EQ(collector.wait(), kCollectorComplete);
  const std::vector<std::uint8_t> pool = expectedPool();
  EXPECT_EQ(wipes.wipesOf(pool.data(), pool.size()), 1u);
  EXPECT_EQ(wipes.wipesOf(_output.data(), _output.size()), 1u);  // the digest the key was cut from
}

TEST(SecureBytesWipe, GrowingWipesTheBlockLeftBehindAndClearingTheSpareRoom) {
  win::testing::WipeRecorder wipes;
  const std::string secret = "one-time secret";
  {
    SecureBytes bytes;
    bytes.append(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
    const std::vector<std::uint8_t> more(200, 0x11);
    // The first append reserved (0 + 15) * 2 = 30 bytes. 15 + 200 exceeds that, so the old block
    // is copied, wiped and released.
    bytes.append(more.data(), more.size());
    EXPECT_EQ(wipes.wipesOf(secret), 1u);  // the smaller block, before it went back to the heap
  }
  EXPECT_EQ(wipes.wipesOf(secret), 2u);  // and the larger one at the end
}

// The room past the content may hold bytes of a secret held there before:
// clearing wipes the whole block, not only what the content still counts.
TEST(SecureBytesWipe, ClearingWipesTheSpareRoomToo) {
  win::testing::WipeRecorder wipes;
  const std::string secret = "one-time secret";
  SecureBytes bytes;
  bytes.append(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
  const std::uint8_t* const block = bytes.data();
  const std::size_t room = bytes.bytes().capacity();
  // The first append reserved twice its 15 bytes, which leaves 15 spare bytes for clear() to wipe
  // as well.
  ASSERT_GT(room, bytes.size());
  bytes.clear();
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(wipes.wipesOf(secret), 1u);
  EXPECT_TRUE(wipes.wipedWhole(block, room));
}

// With no cursor given, the collector must read the one installed through ui::Services.
TEST_F(EntropyCollection, ReadsTheInstalledCursorServiceByDefault) {
  ui::Services services;
  services.cursor = &_cursor;
  ui::ScopedServices installed(services);
  EntropyCollector collector(nullptr, &fillAb);
  pushPositions(128);
  ASSERT_EQ(collector.start(_output.data(), _output.size(), nullptr, &Observer::onDone, &_observer),
            kCollectorStarted);
  EXPECT_EQ(collector.wait(), kCollectorComplete);
  EXPECT_EQ(hex(_output.data(), 32), expectedKey());
}

// The single position is read again and again, but only the first read is sampled. Progress
// therefore stays at the opening 0 plus the 0 for sample 0 until stop().
TEST_F(EntropyCollection, StillMouseMakesNoProgressAndStopDeliversNothing) {
  EntropyCollector collector(&_cursor, &fillAb);
  _cursor.push(win::POINT{10, 10});
  _output.fill(0xEE);
  ASSERT_EQ(
      collector.start(_output.data(), _output.size(), &Observer::onProgress, &Observer::onDone, &_observer),
      kCollectorStarted);
  while (_cursor.reads() < 50) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> hold(_observer.lock);
    EXPECT_EQ(_observer.progress, (std::vector<int>{0, 0}));
  }
  EXPECT_EQ(collector.stop(), kCollectorStopped);
  // run() zeroed the 0xEE fill before collecting, so none of it is left.
  EXPECT_EQ(_output, kZeroKey);
  EXPECT_EQ(_observer.results, std::vector<int>{kCollectorStopped});
  EXPECT_EQ(collector.stop(), 0);  // nothing running any more
}

TEST_F(EntropyCollection, IncompleteCollectionsDeliverNoKeyMaterial) {
  struct Case {
    const char* what;
    RandomSource random;
    int positions;
    int refuseAt;
    int result;
  };
  // With no positions pushed, the cursor read fails at once. Refusing at 0 stops on the opening
  // progress call, and refusing at 50 stops after about half the samples.
  const Case cases[] = {
      {"random source fails", &failingRandom, 128, -1, kCollectorRandomFailed},
      {"progress callback refuses halfway", &fillAb, 128, 50, 42},
      {"progress callback refuses at once", &fillAb, 128, 0, 42},
      {"cursor cannot be read", &fillAb, 0, -1, kCollectorCursorFailed},
  };
  for (const auto& c : cases) {
    ui::ScriptedCursor cursor;
    for (int i = 0; i < c.positions; ++i) cursor.push(win::POINT{i, i});
    EntropyCollector collector(&cursor, c.random);
    Observer observer;
    observer.refuseAt = c.refuseAt;
    _output.fill(0xEE);
    ASSERT_EQ(
        collector.start(_output.data(), _output.size(), &Observer::onProgress, &Observer::onDone, &observer),
        kCollectorStarted);
    EXPECT_EQ(collector.wait(), c.result) << c.what;
    EXPECT_EQ(_output, kZeroKey) << c.what;
    EXPECT_EQ(observer.results, std::vector<int>{c.result}) << c.what;
  }
}

// Each bad argument is refused before anything starts. A second start() while the first run waits
// on the cursor is refused as running.
TEST_F(EntropyCollection, StartArguments) {
  EntropyCollector collector(&_cursor, &fillAb);
  EXPECT_EQ(collector.start(nullptr, 32, nullptr, &Observer::onDone, &_observer), kCollectorBadArgument);
  EXPECT_EQ(collector.start(_output.data(), 0, nullptr, &Observer::onDone, &_observer),
            kCollectorBadArgument);
  EXPECT_EQ(collector.start(_output.data(), 32, nullptr, nullptr, &_observer), kCollectorBadArgument);

  _cursor.push(win::POINT{1, 1});
  ASSERT_EQ(collector.start(_output.data(), 32, nullptr, &Observer::onDone, &_observer), kCollectorStarted);
  EXPECT_EQ(collector.start(_output.data(), 32, nullptr, &Observer::onDone, &_observer), kCollectorRunning);
  EXPECT_EQ(collector.stop(), kCollectorStopped);
}

// Two 384-byte draws from getrandom must differ.
TEST(EntropyRandom, SystemSourceFillsTheBuffer) {
  std::array<std::uint8_t, 384> a{}, b{};
  ASSERT_TRUE(EntropyCollector::systemRandom(a.data(), a.size()));
  ASSERT_TRUE(EntropyCollector::systemRandom(b.data(), b.size()));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qvconfig
