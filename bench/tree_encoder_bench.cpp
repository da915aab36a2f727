// Encoding speed of calendar-sized trees (about 40 typed values, texts
// included) next to a plain copy of the same number of bytes. The run ends
// with serialising's speed as a ratio to the copy (goal: at least 0.5x) and
// building's cost as a ratio to serialising (goal: at most 3x).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "kvn/tree_encoder.h"

namespace {

void buildCalendarEntry(kvn::TREE_ENCODER& e, int index) {
  static const std::u16string kSubject = u"Quarterly planning review with the regional team";
  static const std::u16string kLocation = u"Conference room B, second floor";
  static const std::u16string kNotes =
      u"Agenda: budget, hiring, the road map for the next two quarters and open questions from the last "
      u"review.";
  e.addTypedU8(0x01, 1);
  e.addTypedU32(0x02, 0x80000000u | static_cast<std::uint32_t>(index << 2));
  e.beginTypedBranch(0x10);
  for (int i = 0; i < 12; ++i) {
    e.addTypedU32(static_cast<std::uint8_t>(0x20 + i), 1700000000u + static_cast<std::uint32_t>(i * 3600));
  }
  e.addTypedText(0x40, kSubject.data(), static_cast<int>(kSubject.size()), 7, false);
  e.addTypedText(0x41, kLocation.data(), static_cast<int>(kLocation.size()), 7, false);
  e.addTypedText(0x42, kNotes.data(), static_cast<int>(kNotes.size()), 7, false);
  e.beginTypedBranch(0x50);
  for (int i = 0; i < 8; ++i) {
    e.addTypedString(0x51, false, "attendee@example.test", -1);
    e.addTypedU8(0x52, static_cast<std::uint8_t>(i & 3));
  }
  e.endBranch();
  for (int i = 0; i < 10; ++i) {
    e.addTypedU16(static_cast<std::uint8_t>(0x60 + i), static_cast<std::uint16_t>(i * 7));
  }
  e.endBranch();
}

std::size_t entrySize() {
  kvn::TREE_ENCODER e;
  buildCalendarEntry(e, 0);
  int size = 0;
  (void)e.getBuffer(size);
  return static_cast<std::size_t>(size);
}

// Serialising a built tree: the two passes and the one allocation.
void BM_TreeEncoderSerialise(benchmark::State& state) {
  kvn::TREE_ENCODER e;
  buildCalendarEntry(e, 1);
  int size = 0;
  for (auto _ : state) {
    std::uint8_t* out = e.detachBuffer(size);
    benchmark::DoNotOptimize(out);
    kvn::TREE_ENCODER::freeBuffer(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_TreeEncoderSerialise);

// Building alone: the builders and the teardown.
void BM_TreeEncoderBuild(benchmark::State& state) {
  int index = 0;
  for (auto _ : state) {
    kvn::TREE_ENCODER e;
    buildCalendarEntry(e, index++);
    benchmark::DoNotOptimize(&e);
  }
}
BENCHMARK(BM_TreeEncoderBuild);

// Building and serialising, as one calendar block costs.
void BM_TreeEncoderBuildAndSerialise(benchmark::State& state) {
  int size = 0;
  int index = 0;
  for (auto _ : state) {
    kvn::TREE_ENCODER e;
    buildCalendarEntry(e, index++);
    const std::uint8_t* out = e.getBuffer(size);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_TreeEncoderBuildAndSerialise);

// The copy limit: allocating and filling the same number of bytes.
void BM_MemcpySameSize(benchmark::State& state) {
  const std::size_t size = entrySize();
  const std::vector<std::uint8_t> source(size, 0x5A);
  for (auto _ : state) {
    std::vector<std::uint8_t> out(size);
    std::memcpy(out.data(), source.data(), size);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MemcpySameSize);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(
      argc, argv,
      {{"BM_TreeEncoderSerialise", "BM_MemcpySameSize", "serialising speed, to a plain copy of the output"},
       {"BM_TreeEncoderBuild", "BM_TreeEncoderSerialise", "building cost, to serialising", false}});
}
