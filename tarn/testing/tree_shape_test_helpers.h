// Test helpers that describe the shape of a collection tree held in memory:
// its height, its leaves in order (where each starts, how many items it
// holds, its hash) and the nodes of each level.
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/hash/hash.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/sequence.h"
#include "tarn/value/value.h"

namespace tarn::testutil {

// The numbers offset .. offset+n-1, in order.
inline ValueSlice numberValues(int n, int offset = 0) {
  ValueSlice vs;
  vs.reserve(n);
  for (int i = 0; i < n; ++i) vs.push_back(Number(i + offset));
  return vs;
}

struct nodeInfo {
  uint64_t start;   // leaf position of the node's first leaf item
  uint64_t leaves;  // leaf items below the node
  Hash h;     // target hash of the tuple that refers to it (empty at the root)
};

inline int treeHeight(const sequencePtr& seq) {
  return seq->isMeta() ? 1 + treeHeight(seq->getChildSequence(0)) : 1;
}

// The nodes of the tree at `depth` levels above the leaves (0: the leaves),
// in order.
inline void nodesAt(const sequencePtr& seq, int depth, uint64_t start, const Hash& h,
                    std::vector<nodeInfo>* out) {
  const int height = treeHeight(seq) - 1;
  if (height == depth) {
    out->push_back({start, seq->numLeaves(), h});
    return;
  }
  if (height < depth) return;
  const auto& meta = static_cast<const metaSequence&>(*seq);
  for (int64_t i = 0; i < seq->seqLen(); ++i) {
    const metaTuple& t = meta.tupleAt(i);
    nodesAt(seq->getChildSequence(i), depth, start, t.ref.TargetHash(), out);
    start += t.numLeaves;
  }
}

inline std::vector<nodeInfo> nodesAt(const sequencePtr& root, int depth) {
  std::vector<nodeInfo> out;
  nodesAt(root, depth, 0, Hash(), &out);
  return out;
}

inline std::vector<nodeInfo> leavesOf(const sequencePtr& root) { return nodesAt(root, 0); }

}  // namespace tarn::testutil
