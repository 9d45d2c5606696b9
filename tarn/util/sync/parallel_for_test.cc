/*
 * Checks that the ranges cover the input exactly once, whatever the machine's width, and that a
 * failure waits for the other ranges.
 */
#include "tarn/util/sync/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace tarn {
namespace {

TEST(ParallelForConcurrent, RangesCoverEveryIndexOnce) {
  struct Case {
    size_t n, min_per_range;
  };
  // The cases cover no call at all (n 0), one range on the caller (7 / 100 gives 0, raised to 1
  // thread) and a clipped last range.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{7, 100}, Case{1000, 1}, Case{100003, 1024}}) {
    std::vector<std::atomic<int>> seen(c.n);
    ParallelFor(c.n, c.min_per_range, [&](size_t begin, size_t end) {
      ASSERT_LT(begin, end);
      ASSERT_LE(end, c.n);
      for (size_t i = begin; i < end; ++i) seen[i]++;
    });
    for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[i].load(), 1) << "n " << c.n << " at " << i;
  }
}

TEST(ParallelForConcurrent, SmallInputsRunOnTheCaller) {
  int ranges = 0;  // unsynchronised on purpose: one range, on this thread
  ParallelFor(1000, 1000, [&](size_t begin, size_t end) {
    EXPECT_EQ(begin, 0u);
    EXPECT_EQ(end, 1000u);
    ranges++;
  });
  EXPECT_EQ(ranges, 1);
}

TEST(ParallelForConcurrent, AFailureReachesTheCallerAfterEveryRangeEnded) {
  constexpr size_t kN = 64 * 1024;
  std::atomic<size_t> done{0};
  auto run = [&] {
    ParallelFor(kN, 1024, [&](size_t begin, size_t end) {
      done += end - begin;
      // One range holds index 32768, even when a single thread runs [0, 65536) whole. It is
      // counted before it throws, so the total must reach kN.
      if (begin <= kN / 2 && kN / 2 < end) throw std::runtime_error("range with the middle");
    });
  };
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(done.load(), kN);
}

}  // namespace
}  // namespace tarn
