// Lines per second through QVLogger.dll's Log: 100,000 lines of a typical
// length into a 1 MB ring of five files, so the run rolls through the ring
// several times and every line is flushed. When spdlog is available the same
// load goes through its rotating file logger with a flush after every line,
// and the run ends with the ratio of the two (wall-clock time, as the caller
// waits). scripts/setup installs spdlog; the product never links it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/ratio_reporter.h"
#include "qvlog/Log.h"
#include "qvlog/RegistryKey.h"
#include "win/testing/temp_folder.h"

#ifdef QVLOG_BENCH_SPDLOG
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

constexpr int kLines = 100000;
constexpr std::size_t kRingBytes = 1048576;
constexpr int kRingFiles = 5;

// The library, loaded once with a ring of its own.
class LoadedLogger {
 public:
  LoadedLogger() {
    ::setenv("QV_REGISTRY_DIR", _folder.c_str(), 1);
    qvlog::RegistryKey key(true, "Software\\Korvane\\QVConfig\\Logger");
    key.writeDword("LoggingLevel", 1);
    key.writeDword("Size", kRingBytes / 1048576);
    key.writeDword("FileCount", kRingFiles);
    const std::string logs = (_folder / "Log").string();
    const std::u16string wideLogs(logs.begin(), logs.end());  // temp paths are ASCII
    key.writeStringW("Directory", wideLogs.c_str());

    _library = ::dlopen(QVLOGGER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (_library == nullptr) {
      (void)std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
      std::exit(1);
    }
    _log = reinterpret_cast<qvlog::LogFunction>(::dlsym(_library, "Log"));
  }
  ~LoadedLogger() { ::dlclose(_library); }

  [[nodiscard]] qvlog::LogFunction log() const { return _log; }

 private:
  win::testing::TempFolder _temp{"qvlogger-bench"};
  std::filesystem::path _folder = _temp.path();
  void* _library = nullptr;
  qvlog::LogFunction _log = nullptr;
};

void BM_QVLoggerRing(benchmark::State& state) {
  static LoadedLogger logger;
  const qvlog::LogFunction log = logger.log();
  int n = 0;
  for (auto _ : state) {
    log(1, "LM_0700\tSynchronised folder %d of the mail file: %d items, %s", n, n * 7, "no errors");
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QVLoggerRing)->Iterations(kLines)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

#ifdef QVLOG_BENCH_SPDLOG
void BM_SpdlogRotating(benchmark::State& state) {
  const win::testing::TempFolder temp("spdlog-bench");
  const std::filesystem::path& folder = temp.path();
  auto logger = spdlog::rotating_logger_mt("bench", (folder / "bench.txt").string(), kRingBytes / kRingFiles,
                                           kRingFiles - 1);
  logger->set_pattern("%a %b %d %H:%M:%S %Y\t%v");
  logger->flush_on(spdlog::level::trace);
  int n = 0;
  for (auto _ : state) {
    logger->error("LM_0700\tSynchronised folder {} of the mail file: {} items, {}", n, n * 7, "no errors");
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  spdlog::drop("bench");
}
BENCHMARK(BM_SpdlogRotating)
    ->Iterations(kLines)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(argc, argv,
                              {{"BM_QVLoggerRing/iterations:100000/repeats:3/real_time",
                                "BM_SpdlogRotating/iterations:100000/repeats:3/real_time",
                                "log ring lines per second, to spdlog's rotating file logger"}});
}
