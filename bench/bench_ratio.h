// Runs the registered benchmarks and then prints, for each named pair, our
// throughput as a ratio of the baseline's, measured in the same run.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace vexa_bench {

struct RatioPair {
  std::string label;     // printed
  std::string ours;      // benchmark name
  std::string baseline;  // benchmark name
};

// Call from main; returns the process exit code. `rates`, when given,
// receives every benchmark's bytes per second (the mean with repetitions);
// `medians` the median of the repetitions, for benchmarks that have them.
int run_with_ratios(int argc, char **argv, const std::vector<RatioPair> &pairs,
                    std::map<std::string, double> *rates = nullptr,
                    std::map<std::string, double> *medians = nullptr);

}  // namespace vexa_bench
