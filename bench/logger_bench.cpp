// Lines per second through QVLogger.dll's Log: lines of a typical length
// (70 bytes, 100,000 of them) and ten times as long (10,000) into a 1 MB ring
// of five files, so the run rolls through the ring several times and every
// line is flushed. The library is loaded twice, once in each ANSI code page a
// locale gives it (1252, and 65001 in a UTF-8 locale). When spdlog is
// available the same load goes through its rotating file logger with a flush
// after every line, and the run ends with the ratios (wall-clock time, as the
// caller waits). scripts/setup installs spdlog; the product never links it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "qvlog/Log.h"
#include "qvlog/RegistryKey.h"
#include "win/testing/temp_folder.h"

#ifdef QVLOG_BENCH_SPDLOG
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

constexpr std::int64_t kLineBytes[] = {70, 700};
constexpr std::size_t kRingBytes = 1048576;
constexpr int kRingFiles = 5;
constexpr int kRepetitions = 3;
constexpr const char* kFormat = "LM_0700\tSynchronised folder %d of the mail file: %d items, %s";

// As many lines of each length as make the same bytes.
std::int64_t linesOf(std::int64_t bytes) { return 7000000 / bytes; }

// The text argument that makes the message (numbers of five and six digits)
// `bytes` long.
std::string textFor(std::int64_t bytes) {
  const int frame = std::snprintf(nullptr, 0, kFormat, 10000, 700000, "");
  std::string text = "no errors";
  while (static_cast<std::int64_t>(text.size()) + frame < bytes) text += ", no warnings";
  text.resize(static_cast<std::size_t>(bytes > frame ? bytes - frame : 0));
  return text;
}

// A copy of the library loaded in its own folder with the code page given to
// it as a program's environment would (it reads it when loaded) and a ring
// of its own (its settings are read when it starts, at the load).
class LoadedLogger {
 public:
  explicit LoadedLogger(unsigned codePage) {
    const std::string cp = std::to_string(codePage);
    ::setenv("QV_REGISTRY_DIR", _folder.c_str(), 1);
    qvlog::RegistryKey key(true, "Software\\Korvane\\QVConfig\\Logger");
    key.writeDword("LoggingLevel", 1);
    key.writeDword("Size", kRingBytes / 1048576);
    key.writeDword("FileCount", kRingFiles);
    const std::string logs = (_folder / "Log").string();
    const std::u16string wideLogs(logs.begin(), logs.end());  // temp paths are ASCII
    key.writeStringW("Directory", wideLogs.c_str());

    const std::filesystem::path copy = _folder / ("QVLogger-" + cp + ".dll");
    std::filesystem::copy_file(QVLOGGER_PATH, copy);
    ::setenv("QV_ANSI_CODEPAGE", cp.c_str(), 1);
    _library = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::unsetenv("QV_ANSI_CODEPAGE");
    if (_library == nullptr) {
      (void)std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
      std::exit(1);
    }
    _log = reinterpret_cast<qvlog::LogFunction>(::dlsym(_library, "Log"));
  }
  ~LoadedLogger() { ::dlclose(_library); }
  LoadedLogger(const LoadedLogger&) = delete;
  LoadedLogger& operator=(const LoadedLogger&) = delete;

  [[nodiscard]] qvlog::LogFunction log() const { return _log; }

 private:
  win::testing::TempFolder _temp{"qvlogger-bench"};
  std::filesystem::path _folder = _temp.path();
  void* _library = nullptr;
  qvlog::LogFunction _log = nullptr;
};

qvlog::LogFunction loggerFor(unsigned codePage) {
  static std::map<unsigned, std::unique_ptr<LoadedLogger>> loaded;
  auto& logger = loaded[codePage];
  if (!logger) logger = std::make_unique<LoadedLogger>(codePage);
  return logger->log();
}

void BM_QVLoggerRing(benchmark::State& state) {
  const qvlog::LogFunction log = loggerFor(static_cast<unsigned>(state.range(0)));
  const std::string text = textFor(state.range(1));
  int n = 0;
  for (auto _ : state) {
    log(1, kFormat, 10000 + n % 90000, 700000 + n, text.c_str());
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

#ifdef QVLOG_BENCH_SPDLOG
void BM_SpdlogRotating(benchmark::State& state) {
  const win::testing::TempFolder temp("spdlog-bench");
  const std::filesystem::path& folder = temp.path();
  auto logger = spdlog::rotating_logger_mt("bench", (folder / "bench.txt").string(), kRingBytes / kRingFiles,
                                           kRingFiles - 1);
  logger->set_pattern("%a %b %d %H:%M:%S %Y\t%v");
  logger->flush_on(spdlog::level::trace);
  const std::string text = textFor(state.range(0));
  int n = 0;
  for (auto _ : state) {
    logger->error("LM_0700\tSynchronised folder {} of the mail file: {} items, {}", 10000 + n % 90000,
                  700000 + n, text);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  spdlog::drop("bench");
}
#endif

// The names below are the ones Google Benchmark prints for these settings.
std::string ringName(const char* cp, std::int64_t bytes) {
  return "BM_QVLoggerRing/cp:" + std::string(cp) + "/bytes:" + std::to_string(bytes) +
         "/iterations:" + std::to_string(linesOf(bytes)) + "/repeats:" + std::to_string(kRepetitions) +
         "/real_time";
}
std::string spdlogName(std::int64_t bytes) {
  return "BM_SpdlogRotating/bytes:" + std::to_string(bytes) +
         "/iterations:" + std::to_string(linesOf(bytes)) + "/repeats:" + std::to_string(kRepetitions) +
         "/real_time";
}

void registerBenchmarks() {
  for (const std::int64_t bytes : kLineBytes) {
    for (const std::int64_t cp : {1252, 65001}) {
      benchmark::RegisterBenchmark("BM_QVLoggerRing", BM_QVLoggerRing)
          ->ArgNames({"cp", "bytes"})
          ->Args({cp, bytes})
          ->Iterations(linesOf(bytes))
          ->Repetitions(kRepetitions)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
#ifdef QVLOG_BENCH_SPDLOG
    benchmark::RegisterBenchmark("BM_SpdlogRotating", BM_SpdlogRotating)
        ->ArgName("bytes")
        ->Arg(bytes)
        ->Iterations(linesOf(bytes))
        ->Repetitions(kRepetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
#endif
  }
}

// Each code page to spdlog, UTF-8 to Windows-1252, and the cost of a line
// ten times as long.
std::vector<bench::Ratio> ratios() {
  std::vector<bench::Ratio> out;
  for (const char* cp : {"1252", "65001"}) {
    out.push_back({ringName(cp, 70), spdlogName(70),
                   std::string("log ring lines per second in ") + cp + ", to spdlog's rotating file logger"});
  }
  out.push_back({ringName("65001", 70), ringName("1252", 70), "log ring lines per second in 65001, to 1252"});
  for (const char* cp : {"1252", "65001"}) {
    out.push_back({ringName(cp, 700), ringName(cp, 70),
                   std::string("log ring cost of a 700-byte line to a 70-byte one in ") + cp, false});
  }
  out.push_back({spdlogName(700), spdlogName(70), "spdlog cost of a 700-byte line to a 70-byte one", false});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  registerBenchmarks();
  return bench::runWithRatios(argc, argv, ratios());
}
