// The console report plus, at the end, each measured subject's speed as a
// ratio to its anchor measured in the same run: absolute figures vary from
// machine to machine, ratios much less. Each ratio is given on wall-clock
// time (what the caller waits) and on the CPU time of the measuring thread
// (steadier on a busy machine). Repetitions run interleaved unless the
// command line says otherwise, so that both sides see the same load.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Ratio {
  std::string subject;  // benchmark names as printed
  std::string anchor;
  std::string label;  // what the ratio means
  // True: anchor time / subject time (speed, higher is better);
  // false: subject time / anchor time (cost, lower is better).
  bool speed = true;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  explicit RatioReporter(std::vector<Ratio> ratios)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), _ratios(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // A mean over repetitions wins over single repetitions.
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (run.run_type == Run::RT_Aggregate && !mean) continue;
      const std::string name = mean ? run.run_name.str() : run.benchmark_name();
      if (!mean && _fromMean.count(name) != 0) continue;
      const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      _seconds[name] = {run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit};
      if (mean) _fromMean[name] = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio& r : _ratios) {
      const auto subject = _seconds.find(r.subject);
      const auto anchor = _seconds.find(r.anchor);
      if (subject == _seconds.end() || anchor == _seconds.end()) continue;
      const auto ratio = [&](double s, double a) {
        if (s <= 0 || a <= 0) return 0.0;
        return r.speed ? a / s : s / a;
      };
      (void)std::printf("ratio %s: %.3fx wall, %.3fx cpu\n      (%s vs %s)\n", r.label.c_str(),
                        ratio(subject->second.first, anchor->second.first),
                        ratio(subject->second.second, anchor->second.second), r.subject.c_str(),
                        r.anchor.c_str());
    }
    (void)std::fflush(stdout);
  }

 private:
  std::vector<Ratio> _ratios;
  std::map<std::string, std::pair<double, double>> _seconds;  // wall, cpu per iteration
  std::map<std::string, bool> _fromMean;
};

// The main of a benchmark program that prints these ratios.
inline int runWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i)
    given = given || std::string(argv[i]).rfind("--benchmark_enable_random", 0) == 0;
  if (!given) args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
