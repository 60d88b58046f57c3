// Starts the plug-in, runs the benchmarks selected on the command line and
// prints the console table with the summary of ratios and targets after it.
#include <benchmark/benchmark.h>

#include "plugin_setup.h"
#include "summary.h"

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Before any benchmark: the plug-in's start-up sets up the logger chain
  // that the logging cases use too.
  nsbench::plugin_setup();
  nsbench::SummaryReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
