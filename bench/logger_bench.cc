// Case 4: kel_log for a level no logger of the chain takes (decided from the
// masks, nothing formatted), and a Trace line written to the trace file.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "kel_logger.h"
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

nsbench::Row masked_off{{"4  kel_log, level no logger takes (ns)", "BM_KelLogMaskedOff", "",
                         "", {nsbench::Bound::kAtMost, 5}}};
nsbench::Row masked_vs_format{{"4  kel_log masked off / snprintf of the message",
                               "BM_KelLogMaskedOff", "BM_FormatOnly", "", {}}};

}  // namespace
