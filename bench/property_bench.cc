// Case 6: load_properties of a 10,000-line bootstrap file against a plain
// loop that reads the same file line by line with the same buffer.
// Case 6b: a file of 100,000 keys loaded at Trace (every entry listed) and
// checked by bootcheck at its default levels, against loading it silently.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "bootcheck.h"
#include "kel_logger.h"
#include "property.h"
#include "summary.h"

namespace {

constexpr int kLines = 10000;

// A bootstrap-like file in a fresh mkdtemp folder, removed at exit: keys of
// server groups and queues, a comment or blank line now and then.
class PropertyFile {
 public:
  explicit PropertyFile(int lines) {
    char folder[] = "/tmp/ns_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    folder_ = folder;
    path_ = folder_ + "/bootstrap.properties";
    std::FILE *file = std::fopen(path_.c_str(), "w");
    if (file == nullptr) std::abort();
    for (int i = 0; i < lines; ++i) {
      if (i % 50 == 0) {
        std::fprintf(file, "# server group %d\n", i / 50);
      } else if (i % 50 == 1) {
        std::fprintf(file, "\n");
      } else {
        std::fprintf(file, "kel.srvgrp.group%d.queue%d.maxThreads=%dk # per clone\n", i / 50,
                     i % 50, i);
      }
    }
    std::fclose(file);
  }
  ~PropertyFile() {
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
  }
  const char *path() const { return path_.c_str(); }

 private:
  std::string folder_;
  std::string path_;
};

const PropertyFile &property_file() {
  static const PropertyFile file(kLines);
  return file;
}

constexpr int kLargeLines = 100000;

// About 98,000 keys: the comment and blank lines above take the rest.
const PropertyFile &large_property_file() {
  static const PropertyFile file(kLargeLines);
  return file;
}

void discard(kel_logger *, int, const char *) {}

void BM_LoadProperties(benchmark::State &state) {
  const char *path = property_file().path();
  for (auto _ : state) {
    props_t *table = load_properties(path, nullptr);
    if (table == nullptr) {
      state.SkipWithError("load_properties failed");
      return;
    }
    state.PauseTiming();
    destroy_properties(table, nullptr);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadProperties)->Unit(benchmark::kMicrosecond);

// The peer: open, read every line into a 2049-byte buffer, close.
void BM_ReadLinesOnly(benchmark::State &state) {
  const char *path = property_file().path();
  char line[2049];
  for (auto _ : state) {
    std::FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
      state.SkipWithError("fopen failed");
      return;
    }
    long lines = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) ++lines;
    std::fclose(file);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_ReadLinesOnly)->Unit(benchmark::kMicrosecond);

void LoadLarge(benchmark::State &state, kel_logger *logger) {
  const char *path = large_property_file().path();
  for (auto _ : state) {
    props_t *table = load_properties(path, logger);
    if (table == nullptr) {
      state.SkipWithError("load_properties failed");
      return;
    }
    state.PauseTiming();
    destroy_properties(table, nullptr);
    state.ResumeTiming();
  }
}

void BM_LoadLargeSilently(benchmark::State &state) { LoadLarge(state, nullptr); }
BENCHMARK(BM_LoadLargeSilently)->Unit(benchmark::kMillisecond);

// Start-up at Trace: the table is listed, one Trace and one Inform line per
// entry, into a logger that drops them.
void BM_LoadLargeAtTrace(benchmark::State &state) {
  kel_logger logger{1, nullptr, KEL_LOG_ALL, nullptr, discard};
  LoadLarge(state, &logger);
}
BENCHMARK(BM_LoadLargeAtTrace)->Unit(benchmark::kMillisecond);

// bootcheck FILE: load at Trace, the reader's report, validation.
void BM_BootcheckLarge(benchmark::State &state) {
  std::FILE *sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("no /dev/null");
    return;
  }
  const char *args[] = {large_property_file().path()};
  for (auto _ : state) benchmark::DoNotOptimize(bootcheck::run(args, sink, sink));
  std::fclose(sink);
}
BENCHMARK(BM_BootcheckLarge)->Unit(benchmark::kMillisecond);

nsbench::Row trace_ratio{{"6b load_properties 100,000 lines at Trace / silently",
                          "BM_LoadLargeAtTrace", "BM_LoadLargeSilently", "",
                          {nsbench::Bound::kAtMost, 10.0}}};
nsbench::Row bootcheck_time{{"6b bootcheck on 100,000 lines (ms)", "BM_BootcheckLarge", "", "",
                             {nsbench::Bound::kAtMost, 500.0}, 1e-6}};

nsbench::Row ratio{{"6  load_properties 10,000 lines / plain line-reading loop",
                    "BM_LoadProperties", "BM_ReadLinesOnly", "",
                    {nsbench::Bound::kAtMost, 2.0}}};

}  // namespace
