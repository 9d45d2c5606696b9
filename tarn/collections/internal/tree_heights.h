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
// rooted at a and b. Found by going down the first children of both trees
// together until the two nodes share a child (then the trees are of one
// height) or one of them is a leaf (then the other tree's height below it is
// found by going down its first children). At the roots of two versions
// that share a child nothing is loaded, and no node both trees hold is ever
// loaded. Raises a CorruptDataError for a tree deeper than kMaxTreeHeight,
// and the failures of loading children.
std::pair<int, int> RelativeHeights(const SequencePtr& a, const SequencePtr& b, StopPoll stop);

}  // namespace tarn::internal
