/*
 * Computes the bucket bounds once and maps samples and ranks onto them. Add finds a sample's
 * bucket by binary search over the bounds, and Percentile walks a snapshot of the counts up to the
 * requested rank.
 */
#include "latency.h"

#include <algorithm>
#include <cmath>

namespace ajp {
namespace {

// Bounds rounded to whole microseconds, made once.
const std::array<std::int64_t, LatencyHistogram::kBuckets> &Bounds() {
  static const auto bounds = [] {
    std::array<std::int64_t, LatencyHistogram::kBuckets> b{};
    for (std::size_t i = 0; i < b.size(); ++i) {
      // i = 4 gives 50 * 2 = 100; i = 1 gives 59.46, which rounds to 59.
      b[i] = std::llround(50.0 * std::exp2(static_cast<double>(i) / 4.0));
    }
    return b;
  }();
  return bounds;
}

}  // namespace

// Indexes past the end are clamped to the last bucket.
std::int64_t LatencyHistogram::Bound(std::size_t i) { return Bounds()[std::min(i, kBuckets - 1)]; }

void LatencyHistogram::Add(std::int64_t micros) {
  const auto &bounds = Bounds();
  // lower_bound picks the first bound at or above the sample, so 100 stays in bucket 4 and 101
  // goes to bucket 5 (119). Samples past the last bound land in the last bucket.
  const auto at = std::lower_bound(bounds.begin(), bounds.end(), micros);
  const std::size_t i =
      at == bounds.end() ? kBuckets - 1 : static_cast<std::size_t>(at - bounds.begin());
  counts_[i].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t LatencyHistogram::count() const {
  std::uint64_t total = 0;
  for (const auto &c : counts_) total += c.load(std::memory_order_relaxed);
  return total;
}

std::int64_t LatencyHistogram::Percentile(double percent) const {
  // Each counter is loaded once, so the total and the walk agree even while Add runs elsewhere.
  std::array<std::uint64_t, kBuckets> snapshot{};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    snapshot[i] = counts_[i].load(std::memory_order_relaxed);
    total += snapshot[i];
  }
  if (total == 0) return -1;
  // The rank of the sample that the percentile names, from 1.
  const auto rank = static_cast<std::uint64_t>(
      std::max(1.0, std::ceil(static_cast<double>(total) * percent / 100.0)));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    seen += snapshot[i];
    if (seen >= rank) return Bound(i);
  }
  return Bound(kBuckets - 1);
}

void LatencyHistogram::Reset() {
  for (auto &c : counts_) c.store(0, std::memory_order_relaxed);
}

}  // namespace ajp
