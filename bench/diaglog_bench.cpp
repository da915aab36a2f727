// Cost of one diagLog call on the caller's thread: warm (records recycled
// between bursts, as the writer does) next to formatting the same message on
// the stack, and cold from 1 and 4 threads while the writer drains the queue
// to a log file at its own pace. Each in both ANSI code pages a locale gives
// (1252, and 65001 in a UTF-8 locale: the message is widened through each),
// with messages of about 50 and 500 characters.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "kvn/debug_logger.h"
#include "kvn/diag_log.h"
#include "win/codepage.h"
#include "win/registry.h"
#include "win/testing/temp_folder.h"

namespace {

constexpr const char* kKey = "Software\\Korvane\\Quorvel\\Synchronize";

void setValue(win::HKEY key, const char* name, win::DWORD value) {
  win::RegSetValueExA(key, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value), sizeof value);
}

constexpr const char* kFormat = "[DIAG] EVENT=Bench, N=%d, TEXT=\"%s\"";

// The text argument that makes the message (N of three digits) `length`
// characters long: ASCII, as most of the log is.
std::string textFor(std::int64_t length) {
  const int frame = std::snprintf(nullptr, 0, kFormat, 100, "");
  const std::string sentence = "a short message, ";
  std::string text;
  while (static_cast<std::int64_t>(text.size()) + frame < length) text += sentence;
  text.resize(static_cast<std::size_t>(std::max<std::int64_t>(length - frame, 0)));
  return text;
}

void useCodePage(const benchmark::State& state) {
  (void)win::SetAnsiCodePageForTesting(static_cast<win::UINT>(state.range(0)));
}

void BM_DiagLog(benchmark::State& state) {
  useCodePage(state);
  int i = 0;
  for (auto _ : state) kvn::diagLog(3, kFormat, ++i % 900 + 100, "a short message");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiagLog)->ArgName("cp")->Arg(1252)->Arg(65001)->Threads(1)->Threads(4)->UseRealTime();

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
  useCodePage(state);
  const std::string text = textFor(state.range(1));
  for (int i = 0; i < kBurst; ++i) kvn::diagLog(3, kFormat, i + 100, text.c_str());
  recycleQueued();
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) kvn::diagLog(3, kFormat, i + 100, text.c_str());
    state.PauseTiming();
    recycleQueued();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_DiagLogWarm)->ArgNames({"cp", "chars"})->ArgsProduct({{1252, 65001}, {50, 500}})->UseRealTime();

// The anchor: formatting the same message into a buffer on the stack, the
// least any call that keeps the text can cost.
void BM_SnprintfSameMessage(benchmark::State& state) {
  const std::string text = textFor(state.range(0));
  char out[kvn::LogEvent::kTextCapacity];
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      (void)std::snprintf(out, sizeof out, kFormat, i + 100, text.c_str());
      benchmark::DoNotOptimize(out);
    }
    state.PauseTiming();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_SnprintfSameMessage)->ArgName("chars")->Arg(50)->Arg(500)->UseRealTime();

// The ratios: each code page to the anchor, UTF-8 to Windows-1252 (at most
// 1x), and the growth from 50 to 500 characters.
std::vector<bench::Ratio> ratios() {
  std::vector<bench::Ratio> out;
  const auto warm = [](const char* cp, const char* chars) {
    return std::string("BM_DiagLogWarm/cp:") + cp + "/chars:" + chars + "/real_time";
  };
  const auto anchor = [](const char* chars) {
    return std::string("BM_SnprintfSameMessage/chars:") + chars + "/real_time";
  };
  for (const char* cp : {"1252", "65001"}) {
    out.push_back({warm(cp, "50"), anchor("50"),
                   std::string("warm diagLog cost in ") + cp + ", to formatting the message on the stack",
                   false});
  }
  for (const char* chars : {"50", "500"}) {
    out.push_back({warm("65001", chars), warm("1252", chars),
                   std::string("warm diagLog cost in 65001 to 1252, ") + chars + " characters (goal <= 1x)",
                   false});
  }
  for (const char* cp : {"1252", "65001"}) {
    out.push_back({warm(cp, "500"), warm(cp, "50"),
                   std::string("warm diagLog growth from 50 to 500 characters in ") + cp, false});
  }
  return out;
}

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
  const int result = bench::runWithRatios(argc, argv, ratios());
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
