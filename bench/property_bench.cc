// Case 6: load_properties of a 10,000-line bootstrap file against a plain
// loop that reads the same file line by line with the same buffer.
// Case 6b: a file of 100,000 keys loaded at Trace (every entry listed) and
// checked by bootcheck at its default levels, against loading it silently.
// Case 6c: bootcheck --settings on a file of 2,000 queues of 8 clones each.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bootcheck.h"
#include "config_table.h"
#include "kel_logger.h"
#include "property.h"
#include "summary.h"

namespace {

constexpr int kLines = 10000;

// A bootstrap-like file: keys of server groups and queues, a comment or
// blank line now and then.
void write_groups(std::FILE *file, int lines) {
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
}

// A file written by write(file) in a fresh mkdtemp folder, removed at exit.
class PropertyFile {
 public:
  template <typename Write>
  explicit PropertyFile(Write write) {
    char folder[] = "/tmp/ns_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    folder_ = folder;
    path_ = folder_ + "/bootstrap.properties";
    std::FILE *file = std::fopen(path_.c_str(), "w");
    if (file == nullptr) std::abort();
    write(file);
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
  static const PropertyFile file([](std::FILE *out) { write_groups(out, kLines); });
  return file;
}

constexpr int kLargeLines = 100000;

// About 98,000 keys: the comment and blank lines above take the rest.
const PropertyFile &large_property_file() {
  static const PropertyFile file([](std::FILE *out) { write_groups(out, kLargeLines); });
  return file;
}

constexpr int kQueues = 2000;
constexpr int kClonesPerQueue = 8;

std::string queue_name(int index) { return "q" + std::to_string(index); }

// A value the setting's kind reads, written as a file would write it.
const char *sample_value(const kel::config::Setting &row) {
  using kel::config::Kind;
  switch (row.kind) {
    case Kind::kInteger:
      return "64m";
    case Kind::kBoolean:
      return "true";
    case Kind::kReal:
      return "1.5";
    case Kind::kWord:
      return row.words.empty() ? "x" : row.words.front().data();
    case Kind::kText:
    case Kind::kLevels:
    case Kind::kList:
      return "x";
  }
  return "x";
}

// kQueues queues of kClonesPerQueue clones, every queue and clone setting
// written (clonescount last): about 118,000 keys. The admin queue and the
// further queues listed in "kel.srvgrp" (as many as its 2,048-character
// line holds, 429) are written last, where a lookup scanning the table
// from the top finds them latest. No required global setting: validation
// stops at once, so the figure is the settings report's and the reader's.
void write_queues(std::FILE *file) {
  using kel::config::Scope;
  std::fprintf(file, "kel.adminqueue=%s\n", queue_name(0).c_str());
  std::string list = "kel.srvgrp=";
  for (int q = 1; q < kQueues; ++q) {
    const std::string name = queue_name(q);
    // The line and its newline within the reader's 2,048 characters.
    if (list.size() + 1 + name.size() + 1 > 2048) break;
    if (q > 1) list += ',';
    list += name;
  }
  std::fprintf(file, "%s\n", list.c_str());
  for (int q = kQueues - 1; q >= 0; --q) {
    const std::string prefix = "kel.srvgrp." + queue_name(q);
    for (const auto &row : kel::config::kSettings) {
      if (row.scope != Scope::kQueue || row.key == ".clonescount") continue;
      std::fprintf(file, "%s%.*s=%s\n", prefix.c_str(), static_cast<int>(row.key.size()),
                   row.key.data(), sample_value(row));
    }
    for (int c = 1; c <= kClonesPerQueue; ++c) {
      for (const auto &row : kel::config::kSettings) {
        if (row.scope != Scope::kClone) continue;
        std::fprintf(file, "%s.clone%d%.*s=%s\n", prefix.c_str(), c,
                     static_cast<int>(row.key.size()), row.key.data(), sample_value(row));
      }
    }
    std::fprintf(file, "%s.clonescount=%d\n", prefix.c_str(), kClonesPerQueue);
  }
}

const PropertyFile &queue_file() {
  static const PropertyFile file(write_queues);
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

// bootcheck with these arguments, output and messages to /dev/null.
void Bootcheck(benchmark::State &state, const std::vector<const char *> &args) {
  std::FILE *sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("no /dev/null");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bootcheck::run(args, sink, sink));
  std::fclose(sink);
}

// bootcheck FILE: load at Trace, the reader's report, validation.
void BM_BootcheckLarge(benchmark::State &state) {
  Bootcheck(state, {large_property_file().path()});
}
BENCHMARK(BM_BootcheckLarge)->Unit(benchmark::kMillisecond);

// bootcheck --settings FILE: besides the check, every setting of the admin
// queue, the listed queues and their clones (some 40,000 lines).
void BM_BootcheckSettings(benchmark::State &state) {
  Bootcheck(state, {"--settings", queue_file().path()});
}
BENCHMARK(BM_BootcheckSettings)->Unit(benchmark::kMillisecond);

// The same file without --settings.
void BM_BootcheckQueues(benchmark::State &state) { Bootcheck(state, {queue_file().path()}); }
BENCHMARK(BM_BootcheckQueues)->Unit(benchmark::kMillisecond);

nsbench::Row trace_ratio{{"6b load_properties 100,000 lines at Trace / silently",
                          "BM_LoadLargeAtTrace", "BM_LoadLargeSilently", "",
                          {nsbench::Bound::kAtMost, 10.0}}};
nsbench::Row bootcheck_time{{"6b bootcheck on 100,000 lines (ms)", "BM_BootcheckLarge", "", "",
                             {nsbench::Bound::kAtMost, 500.0}, 1e-6}};

nsbench::Row settings_time{{"6c bootcheck --settings, 2,000 queues x 8 clones (ms)",
                            "BM_BootcheckSettings", "", "", {nsbench::Bound::kAtMost, 500.0},
                            1e-6}};
nsbench::Row settings_ratio{{"6c the same / bootcheck without --settings", "BM_BootcheckSettings",
                             "BM_BootcheckQueues", "", {}}};

nsbench::Row ratio{{"6  load_properties 10,000 lines / plain line-reading loop",
                    "BM_LoadProperties", "BM_ReadLinesOnly", "",
                    {nsbench::Bound::kAtMost, 2.0}}};

}  // namespace
