// The heights of the two trees of a diff, as far as the diff needs them.
// Internal to the diffs.
#pragma once

#include <utility>

#include "tarn/collections/internal/diff_runner.h"
#include "tarn/tree/sequence.h"

namespace tarn::internal {

// The deepest tree a diff walks; a deeper one is corrupt.
inline constexpr int kMaxTreeHeight = 64;

// Two numbers whose difference is the difference of the heights of the trees
// rooted at a and b. When both roots are meta nodes that share a child (the
// same child hash), the trees are of one height and nothing is loaded: the
// result is (0, 0). Otherwise the true heights (1 for a leaf), found by
// loading the first node of each level. Raises a CorruptDataError for a
// tree deeper than kMaxTreeHeight, and the failures of loading children.
std::pair<int, int> RelativeHeights(const SequencePtr& a, const SequencePtr& b, StopPoll stop);

}  // namespace tarn::internal
