// The closing table of a benchmark run: ratios of medians taken in the same
// run, and single figures checked against their targets. Each benchmark file
// declares its rows at start-up with a static Summary::Row.
#ifndef NS_BENCH_SUMMARY_H
#define NS_BENCH_SUMMARY_H

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace nsbench {

enum class Bound { kAtMost, kAtLeast, kNone };

struct Target {
  Bound bound = Bound::kNone;
  double limit = 0;
};

// What a row shows: the median CPU time of `numerator` divided by that of
// `denominator` (a ratio), or, without a denominator, `counter` of
// `numerator` (or its median CPU time in nanoseconds when counter is empty).
// CPU time rather than wall time: on a shared machine the wall clock also
// counts the time other processes held the core.
struct RowSpec {
  std::string label;
  std::string numerator;
  std::string denominator;
  std::string counter;
  Target target;
  double scale = 1;  // the value shown is multiplied by it
};

// The console table of Google Benchmark, followed by the summary rows.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run> &runs) override;
  void Finalize() override;

 private:
  struct Figures {
    double cpu_ns = 0;
    benchmark::UserCounters counters;
    bool median = false;
  };
  const Figures *find(const std::string &name) const;
  std::vector<std::pair<std::string, Figures>> figures_;
};

// Registers a summary row; declare one per row at namespace scope.
struct Row {
  explicit Row(RowSpec spec);
};

}  // namespace nsbench

#endif  // NS_BENCH_SUMMARY_H
