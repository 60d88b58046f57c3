// Case 7: a request's worth of small blocks from a pool over a 16384-byte
// stack buffer against the same blocks from malloc and free.
#include <array>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "pool.h"
#include "summary.h"

namespace {

// What a service request asks for: two header arrays of ten pointers, the
// server-name copy, the certificate copy and its decoding buffer, and the
// engine's own small blocks through the allocation callback.
constexpr std::array<unsigned, 32> kBlockSizes = {
    80, 80, 16, 2049, 1537, 24, 40, 13, 64, 8,  32, 48, 100, 24, 16, 200,
    8,  56, 72, 24,   40,   12, 96, 32, 8,  16, 64, 24, 128, 40, 8,  32};

void BM_PoolRequestBlocks(benchmark::State &state) {
  alignas(8) char buffer[16384];
  for (auto _ : state) {
    qz_pool pool;
    qz_open_pool(&pool, buffer, sizeof buffer);
    for (unsigned size : kBlockSizes) benchmark::DoNotOptimize(qz_pool_alloc(&pool, size));
    qz_close_pool(&pool);
  }
}
BENCHMARK(BM_PoolRequestBlocks);

void BM_MallocRequestBlocks(benchmark::State &state) {
  std::array<void *, kBlockSizes.size()> blocks{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBlockSizes.size(); ++i) {
      blocks[i] = std::malloc(kBlockSizes[i]);
      benchmark::DoNotOptimize(blocks[i]);
    }
    for (void *block : blocks) std::free(block);
  }
}
BENCHMARK(BM_MallocRequestBlocks);

nsbench::Row ratio{{"7  pool: 32 blocks of a request / malloc and free", "BM_PoolRequestBlocks",
                    "BM_MallocRequestBlocks", "", {}}};

}  // namespace
