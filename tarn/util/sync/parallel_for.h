// ParallelFor: runs a function over the ranges of [0, n) on several pool
// threads at once, the caller's thread among them, and returns when every
// range has ended.
//
// For work that is the same for each item and independent between items
// (hashing the elements of a batch build): at most ParallelWidth() threads
// take contiguous ranges of at least min_per_range items in turn until none
// is left, so small inputs run on the caller alone with no thread involved.
// A failure that fn throws on a range is rethrown to the caller, the first
// one caught, once every range has ended; the other ranges still run.
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <functional>

namespace tarn {

// fn(begin, end) for consecutive ranges covering [0, n).
// REQUIRES: min_per_range > 0.
void ParallelFor(size_t n, size_t min_per_range,
                 const std::function<void(size_t begin, size_t end)>& fn);

// The most threads ParallelFor runs at once: the processors this process
// may run on (at most 16), fewer when the load average says that others
// keep them busy, and 1 when fewer than two are free.
size_t ParallelWidth();

}  // namespace tarn
