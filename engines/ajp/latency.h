// Latency of a clone's requests in fixed buckets, for the status page's
// p50/p95/p99: adding is one atomic increment, reading is a walk over the
// counts. Bucket bounds grow by 2^(1/4) (about 19 %) from 50 us to past
// two minutes; a percentile is reported as the upper bound of the bucket
// that holds it, so it is never below the true value and at most a bucket
// above it. Thread-safe.
#ifndef AJP_LATENCY_H
#define AJP_LATENCY_H

#include <array>
#include <atomic>
#include <cstdint>

namespace ajp {

class LatencyHistogram {
 public:
  static constexpr std::size_t kBuckets = 88;

  void Add(std::int64_t micros);
  // The smallest bucket bound below which at least `percent` of the
  // samples lie, in microseconds; -1 without samples.
  std::int64_t Percentile(double percent) const;
  std::uint64_t count() const;
  void Reset();

  // The upper bound of bucket i in microseconds (the last one has none:
  // it reports the largest finite bound).
  static std::int64_t Bound(std::size_t i);

 private:
  std::array<std::atomic<std::uint64_t>, kBuckets> counts_{};
};

}  // namespace ajp

#endif  // AJP_LATENCY_H
