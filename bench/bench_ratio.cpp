#include "bench_ratio.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace vexa_bench {
namespace {

// Console output as usual, plus the bytes per second of every plain run.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  CollectingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    // With --benchmark_repetitions the mean wins over the single runs.
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      if (median) this->median[name] = it->second.value;
      if (run.run_type != Run::RT_Iteration && !mean) continue;
      if (mean || !from_mean.count(name)) rate[name] = it->second.value;
      if (mean) from_mean.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rate;
  std::map<std::string, double> median;
  std::set<std::string> from_mean;
};

}  // namespace

int run_with_ratios(int argc, char **argv, const std::vector<RatioPair> &pairs,
                    std::map<std::string, double> *rates, std::map<std::string, double> *medians) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (rates) *rates = reporter.rate;
  if (medians) *medians = reporter.median;
  std::printf("\n%-40s %12s %12s %8s\n", "throughput, ours vs baseline", "ours MB/s", "base MB/s", "ratio");
  for (const RatioPair &p : pairs) {
    const auto a = reporter.rate.find(p.ours), b = reporter.rate.find(p.baseline);
    if (a == reporter.rate.end() || b == reporter.rate.end() || b->second <= 0) continue;
    std::printf("%-40s %12.1f %12.1f %8.2f\n", p.label.c_str(), a->second / 1e6, b->second / 1e6,
                a->second / b->second);
  }
  return 0;
}

}  // namespace vexa_bench
