/*
 * Gathers one figure per benchmark as Google Benchmark reports its runs, then prints the summary
 * table after the console table. `ReportRuns` fills `figures_` with each benchmark's CPU time per
 * iteration in nanoseconds and its counters, preferring the median aggregate over single runs.
 * `Row` objects built at namespace scope add their specs to the shared `rows()` list before `main`
 * runs. `Finalize` sorts that list by label and computes each value as a ratio, a counter or a CPU
 * time, times the row's scale. It then compares the value with the row's target.
 */
#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

namespace nsbench {
namespace {

// A function-local static is built on first use, so `Row` objects in other files can register
// whatever the order of static initialisation.
std::vector<RowSpec> &rows() {
  static std::vector<RowSpec> all;
  return all;
}

// Benchmarks report in the unit set on them. Converting to nanoseconds lets rows compare
// benchmarks of different units: 2.5 with `kMillisecond` becomes 2,500,000.
double to_ns(double value, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond: return value;
    case benchmark::kMicrosecond: return value * 1e3;
    case benchmark::kMillisecond: return value * 1e6;
    case benchmark::kSecond: return value * 1e9;
  }
  return value;
}

// The name a row refers to: the function name and its arguments, without
// the repetition and aggregate suffixes.
std::string base_name(const benchmark::BenchmarkReporter::Run &run) {
  std::string name = run.run_name.function_name;
  if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
  return name;
}

// Bounds are inclusive, so a value equal to the limit is "met". `kNone` gives an empty verdict
// column.
const char *verdict(const Target &target, double value) {
  switch (target.bound) {
    case Bound::kAtMost: return value <= target.limit ? "met" : "MISSED";
    case Bound::kAtLeast: return value >= target.limit ? "met" : "MISSED";
    case Bound::kNone: return "";
  }
  return "";
}

// %g drops trailing zeros: a limit of 500.0 prints "<= 500" and 1.5 prints "<= 1.5". `kNone`
// leaves the text empty.
std::string target_text(const Target &target) {
  char text[32] = "";
  if (target.bound == Bound::kAtMost) std::snprintf(text, sizeof text, "<= %g", target.limit);
  if (target.bound == Bound::kAtLeast) std::snprintf(text, sizeof text, ">= %g", target.limit);
  return text;
}

}  // namespace

Row::Row(RowSpec spec) { rows().push_back(std::move(spec)); }

void SummaryReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    // Runs stopped by `SkipWithError` give no figure, so every row naming them prints "not run".
    if (run.error_occurred) continue;
    const bool median = run.run_type == Run::RT_Aggregate;
    // Of the aggregates, only the median is kept; mean, stddev and the others are skipped.
    if (median && run.aggregate_name != "median") continue;
    const std::string name = base_name(run);
    Figures figures{to_ns(run.GetAdjustedCPUTime(), run.time_unit), run.counters, median};
    // A linear search over a vector keeps the figures in report order; there are few benchmarks.
    auto it = figures_.begin();
    while (it != figures_.end() && it->first != name) ++it;
    if (it == figures_.end()) {
      figures_.emplace_back(name, std::move(figures));
    } else if (median || !it->second.median) {
      // A median replaces single repetitions; without repetitions the one
      // run is the figure.
      it->second = std::move(figures);
    }
  }
}

const SummaryReporter::Figures *SummaryReporter::find(const std::string &name) const {
  for (const auto &[key, figures] : figures_)
    if (key == name) return &figures;
  return nullptr;
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  auto &out = GetOutputStream();
  char line[256];
  std::snprintf(line, sizeof line, "\n%-58s %12s %10s %8s\n", "Summary (medians of CPU time in this run)",
                "value", "target", "");
  out << line;
  // Sorting a copy leaves the registry untouched. `stable_sort` keeps rows with equal labels in
  // registration order, and the case number that leads each label groups the cases.
  auto sorted = rows();
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RowSpec &a, const RowSpec &b) { return a.label < b.label; });
  for (const RowSpec &row : sorted) {
    const Figures *top = find(row.numerator);
    const Figures *bottom = row.denominator.empty() ? nullptr : find(row.denominator);
    double value = 0;
    // A row is known only when its numerator ran and, if it names a denominator, that benchmark
    // ran too.
    bool known = top != nullptr && (row.denominator.empty() || bottom != nullptr);
    if (known && bottom != nullptr) {
      // 150 ns over 100 ns gives 1.5. A zero denominator gives 0 rather than a division by zero.
      value = bottom->cpu_ns > 0 ? top->cpu_ns / bottom->cpu_ns : 0;
    } else if (known && !row.counter.empty()) {
      const auto counter = top->counters.find(row.counter);
      known = counter != top->counters.end();
      if (known) value = counter->second.value;
    } else if (known) {
      value = top->cpu_ns;
    }
    if (known) {
      // A scale of 1e-6 turns nanoseconds into milliseconds: 230,000,000 ns prints as 230.000.
      value *= row.scale;
      std::snprintf(line, sizeof line, "%-58s %12.3f %10s %8s\n", row.label.c_str(), value,
                    target_text(row.target).c_str(), verdict(row.target, value));
    } else {
      std::snprintf(line, sizeof line, "%-58s %12s %10s\n", row.label.c_str(), "not run",
                    target_text(row.target).c_str());
    }
    out << line;
  }
  out.flush();
}

}  // namespace nsbench
