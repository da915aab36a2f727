// Cost of one diagLog call on the caller's thread, from 1 and from 4 threads,
// while the writer thread drains the queue to a log file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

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

// Bursts the writer drains between rounds: the free list is warm, so this is
// the caller's cost without any allocation.
void BM_DiagLogWarmBurst(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < burst; ++i)
      kvn::diagLog(3, "[DIAG] EVENT=Bench, N=%d, TEXT=\"%s\"", i, "a short message");
    state.PauseTiming();
    while (kvn::debugLogger().queue().pending() > 0) std::this_thread::yield();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_DiagLogWarmBurst)->Arg(256);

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

  benchmark::Initialize(&argc, argv);
  if (!kvn::startDebugLogger("Bench", kKey, true, nullptr, nullptr)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  kvn::stopDebugLogger();
  benchmark::Shutdown();
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    (void)std::fprintf(stderr, "diaglog_bench: %s\n", error.what());
    return 1;
  }
}
