// Case 4: kel_log for a level no logger of the chain takes (decided from the
// masks, nothing formatted), and a line written to the trace file.
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "kel_logger.h"
#include "plugin_setup.h"
#include "summary.h"

namespace {

void discard(kel_logger *, int, const char *) {}

// The plug-in's chain at its usual levels: the common logger taking Error
// and Inform in front of the adapter's logger taking Error and Warning.
struct Chain {
  kel_logger adapter{1, nullptr, KEL_LOG_ERROR | KEL_LOG_WARNING, nullptr, discard};
  kel_logger common{1, nullptr, KEL_LOG_ERROR | KEL_LOG_INFORM, &adapter, discard};
};

void BM_KelLogMaskedOff(benchmark::State &state) {
  Chain chain;
  const char *uri = "/servlet/snoop";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kel_log(&chain.common, KEL_LOG_TRACE, "kel_is_servlet_uri(%s,%s) is FALSE\n", uri,
                "www.example.com"));
  }
}
BENCHMARK(BM_KelLogMaskedOff);

// What the masked-off call would cost if it formatted the message.
void BM_FormatOnly(benchmark::State &state) {
  char message[4096];
  const char *uri = "/servlet/snoop";
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(message, sizeof message,
                                           "kel_is_servlet_uri(%s,%s) is FALSE\n", uri,
                                           "www.example.com"));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatOnly);

// The common logger with its trace file. The plug-in's start-up has set it
// up from the bootstrap file (levels Error and Inform); the call below then
// only hands it back. An Inform line goes to the trace file alone: the
// adapter's logger behind it takes Error and Warning.
void BM_KelLogTraceFileLine(benchmark::State &state) {
  const std::string &logs = nsbench::plugin_setup().logs_dir;
  kel_logger *common = nullptr;
  const std::string base = logs + "/trace.log";
  if (logs.empty() ||
      log_init_common_file_logger(base.c_str(), "bench", KEL_LOG_ALL, nullptr, &common) != 0 ||
      common == nullptr || log_level_should_log(common, KEL_LOG_INFORM) == 0) {
    state.SkipWithError("no common logger with a trace file");
    return;
  }
  const char *uri = "/servlet/snoop";
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel_log(common, KEL_LOG_INFORM,
                                     "kel_is_servlet_uri(%s,%s) is FALSE\n", uri,
                                     "www.example.com"));
  }
}
BENCHMARK(BM_KelLogTraceFileLine);

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

// The peer: the same line formatted straight into a file and flushed,
// without time stamp and identifiers.
void BM_StdioLine(benchmark::State &state) {
  const std::string &logs = nsbench::plugin_setup().logs_dir;
  const std::string path = logs + "/stdio.log";
  std::unique_ptr<std::FILE, FileCloser> file(logs.empty() ? nullptr
                                                            : std::fopen(path.c_str(), "w"));
  if (!file) {
    state.SkipWithError("cannot open a file in the logs folder");
    return;
  }
  const char *uri = "/servlet/snoop";
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::fprintf(file.get(), "kel_is_servlet_uri(%s,%s) is FALSE\n", uri,
                                          "www.example.com"));
    std::fflush(file.get());
  }
  file.reset();
  std::remove(path.c_str());
}
BENCHMARK(BM_StdioLine);

nsbench::Row masked_off{{"4  kel_log, level no logger takes (ns)", "BM_KelLogMaskedOff", "",
                         "", {nsbench::Bound::kAtMost, 5}}};
nsbench::Row masked_vs_format{{"4  kel_log masked off / snprintf of the message",
                               "BM_KelLogMaskedOff", "BM_FormatOnly", "", {}}};
nsbench::Row file_line{{"4  kel_log, a line written to the trace file (ns)",
                        "BM_KelLogTraceFileLine", "", "", {}}};
nsbench::Row file_vs_stdio{{"4  trace-file line / fprintf and fflush of the message",
                            "BM_KelLogTraceFileLine", "BM_StdioLine", "", {}}};

}  // namespace
