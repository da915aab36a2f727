// Cost of one diagLog call on the caller's thread: warm (records recycled
// between bursts, as the writer does) next to formatting the same message on
// the stack, and cold from 1 and 4 threads while the writer drains the queue
// to a log file at its own pace.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/ratio_reporter.h"
#include "kvn/debug_logger.h"
#include "kvn/diag_log.h"
#include "win/registry.h"
#include "win/testing/temp_folder.h"

namespace {

constexpr const char* kKey = "Software\\Korvane\\Quorvel\\Synchronize";

void setValue(win::HKEY key, const char* name, win::DWORD value) {
  win::RegSetValueExA(key, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value), sizeof value);
}

void BM_DiagLog(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) kvn::diagLog(3, "[DIAG] EVENT=Bench, N=%d, TEXT=\"%s\"", ++i, "a short message");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiagLog)->Threads(1)->Threads(4)->UseRealTime();

constexpr int kBurst = 256;

// Hands every queued record back to the free list, as the writer does after
// writing it, without waiting for the writer's poll.
void recycleQueued() {
  kvn::LogEventQueue& queue = kvn::debugLogger().queue();
  while (kvn::LogEvent* event = queue.take()) queue.release(event);
}

// A warm call: the free list holds a record for every call of the burst, so
// this is the caller's cost with no allocation and no I/O on its thread.
void BM_DiagLogWarm(benchmark::State& state) {
  for (int i = 0; i < kBurst; ++i) kvn::diagLog(3, "[DIAG] EVENT=Bench, N=%d, TEXT=\"%s\"", i, "warm up");
  recycleQueued();
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i)
      kvn::diagLog(3, "[DIAG] EVENT=Bench, N=%d, TEXT=\"%s\"", i, "a short message");
    state.PauseTiming();
    recycleQueued();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_DiagLogWarm)->UseRealTime();

// The anchor: formatting the same message into a buffer on the stack, the
// least any call that keeps the text can cost.
void BM_SnprintfSameMessage(benchmark::State& state) {
  char text[kvn::LogEvent::kTextCapacity];
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      (void)std::snprintf(text, sizeof text, "[DIAG] EVENT=Bench, N=%d, TEXT=\"%s\"", i, "a short message");
      benchmark::DoNotOptimize(text);
    }
    state.PauseTiming();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_SnprintfSameMessage)->UseRealTime();

}  // namespace

static int run(int argc, char** argv) {
  const win::testing::TempFolder dir("diaglog_bench");
  ::setenv("QV_REGISTRY_DIR", dir.str().c_str(), 1);
  const std::string file = dir.str() + "/diag.txt";
  win::HKEY key = nullptr;
  win::RegCreateKeyExA(win::HKEY_CURRENT_USER, kKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key,
                       nullptr);
  win::RegSetValueExA(key, "DebugLogFile", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(file.c_str()),
                      static_cast<win::DWORD>(file.size() + 1));
  setValue(key, "DebugLogSize", 0);  // let the file grow rather than wrap
  setValue(key, "EventLogEnabled", 0);
  win::RegCloseKey(key);

  if (!kvn::startDebugLogger("Bench", kKey, true, nullptr, nullptr)) return 1;
  const int result =
      bench::runWithRatios(argc, argv,
                           {{"BM_DiagLogWarm/real_time", "BM_SnprintfSameMessage/real_time",
                             "warm diagLog cost, to formatting the message on the stack", false}});
  kvn::stopDebugLogger();
  return result;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    (void)std::fprintf(stderr, "diaglog_bench: %s\n", error.what());
    return 1;
  }
}
