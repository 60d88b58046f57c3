/*
 * Checks the histogram against hand-worked values: how bounds are rounded, the case with no
 * samples, percentiles taken as the bound of the bucket holding the rank, and Reset.
 */
#include "latency.h"

#include <gtest/gtest.h>

namespace ajp {
namespace {

TEST(Latency, BoundsGrowByAQuarterOctaveFrom50Microseconds) {
  EXPECT_EQ(LatencyHistogram::Bound(0), 50);
  EXPECT_EQ(LatencyHistogram::Bound(1), 59);
  EXPECT_EQ(LatencyHistogram::Bound(4), 100);
  EXPECT_EQ(LatencyHistogram::Bound(8), 200);
  EXPECT_EQ(LatencyHistogram::Bound(40), 51200);
  // 50 * 2^(87/4) = 50 * 2^21.75, which rounds to 176348760.
  EXPECT_EQ(LatencyHistogram::Bound(LatencyHistogram::kBuckets - 1), 176348760);
}

TEST(Latency, NoSamplesNoPercentile) {
  LatencyHistogram histogram;
  EXPECT_EQ(histogram.Percentile(50), -1);
  EXPECT_EQ(histogram.count(), 0U);
}

TEST(Latency, PercentilesAreTheBoundOfTheBucketHoldingTheRank) {
  struct Case {
    const char *name;
    std::vector<std::int64_t> samples;
    std::int64_t p50, p95, p99;
  };
  const Case cases[] = {
      {"one sample on a bound", {800}, 800, 800, 800},
      {"below the first bound", {0, 10, 50}, 50, 50, 50},
      {"just above a bound", {101}, 119, 119, 119},
      // 90 fast, 9 middling, 1 slow: p95 and p99 fall on the middling.
      {"a slow tail", [] {
         // With 100 samples, rank 95 and rank 99 both fall among the 9 at 1600, since 90 + 9 = 99.
         std::vector<std::int64_t> s(90, 200);
         s.insert(s.end(), 9, 1600);
         s.push_back(400000);
         return s;
       }(), 200, 1600, 1600},
      {"the slowest percent", [] {
         // Rank 99 passes the 98 samples at 200 and reaches 400000, whose bucket bound is 409600 =
         // 50 * 2^13.
         std::vector<std::int64_t> s(98, 200);
         s.insert(s.end(), 2, 400000);
         return s;
       }(), 200, 200, 409600},
      {"past the last bound", {3'600'000'000LL}, 176348760, 176348760, 176348760},
  };
  for (const Case &c : cases) {
    LatencyHistogram histogram;
    for (const std::int64_t sample : c.samples) histogram.Add(sample);
    EXPECT_EQ(histogram.count(), c.samples.size()) << c.name;
    EXPECT_EQ(histogram.Percentile(50), c.p50) << c.name;
    EXPECT_EQ(histogram.Percentile(95), c.p95) << c.name;
    EXPECT_EQ(histogram.Percentile(99), c.p99) << c.name;
  }
}

TEST(Latency, ResetForgetsEverySample) {
  LatencyHistogram histogram;
  histogram.Add(300);
  histogram.Reset();
  EXPECT_EQ(histogram.count(), 0U);
  EXPECT_EQ(histogram.Percentile(99), -1);
}

}  // namespace
}  // namespace ajp
