// Case 9: a parameter block filled with 21,000 pairs of one name (a request
// that repeats one header that often) against one filled with 21,000
// different names; each insert, then a lookup, through the host's table.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host_pblock.h"
#include "nsapi.h"
#include "summary.h"

namespace {

constexpr int kPairs = 21000;

void Fill(benchmark::State &state, const std::vector<std::string> &names) {
  const nsapi_dispatch_t &host = *__nsapi30_table;
  for (auto _ : state) {
    nsapi_host::PblockPtr pb(nsapi_host::pblock_create(32));
    for (const std::string &name : names) host.f_pblock_nvinsert(name.c_str(), "v", pb.get());
    benchmark::DoNotOptimize(host.f_pblock_findval(names.back().c_str(), pb.get()));
    state.PauseTiming();
    pb.reset();
    state.ResumeTiming();
  }
}

void BM_PblockOneNameRepeated(benchmark::State &state) {
  Fill(state, std::vector<std::string>(kPairs, "a"));
}
BENCHMARK(BM_PblockOneNameRepeated)->Unit(benchmark::kMicrosecond);

void BM_PblockDistinctNames(benchmark::State &state) {
  std::vector<std::string> names;
  for (int i = 0; i < kPairs; ++i) names.push_back("x-header-" + std::to_string(i));
  Fill(state, names);
}
BENCHMARK(BM_PblockDistinctNames)->Unit(benchmark::kMicrosecond);

nsbench::Row ratio{{"9  pblock: 21,000 pairs of one name / of 21,000 names",
                    "BM_PblockOneNameRepeated", "BM_PblockDistinctNames", "",
                    {nsbench::Bound::kAtMost, 2.0}}};

}  // namespace
