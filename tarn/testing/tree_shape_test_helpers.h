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
inline std::vector<Value> NumberValues(int n, int offset = 0) {
  std::vector<Value> vs;
  vs.reserve(n);
  for (int i = 0; i < n; ++i) vs.push_back(Number(i + offset));
  return vs;
}

struct NodeInfo {
  uint64_t start;   // leaf position of the node's first leaf item
  uint64_t leaves;  // leaf items below the node
  Hash h;           // target hash of the tuple that refers to it (empty at the root)
};

inline int TreeHeight(const SequencePtr& seq) {
  return seq->IsMeta() ? 1 + TreeHeight(seq->GetChildSequence(0)) : 1;
}

// The nodes of the tree at `depth` levels above the leaves (0: the leaves),
// in order.
inline void NodesAt(const SequencePtr& seq, int depth, uint64_t start, const Hash& h,
                    std::vector<NodeInfo>* out) {
  const int height = TreeHeight(seq) - 1;
  if (height == depth) {
    out->push_back({start, seq->NumLeaves(), h});
    return;
  }
  if (height < depth) return;
  const auto& meta = static_cast<const MetaSequence&>(*seq);
  for (int64_t i = 0; i < seq->SeqLen(); ++i) {
    const MetaTuple& t = meta.TupleAt(i);
    NodesAt(seq->GetChildSequence(i), depth, start, t.ref.TargetHash(), out);
    start += t.num_leaves;
  }
}

inline std::vector<NodeInfo> NodesAt(const SequencePtr& root, int depth) {
  std::vector<NodeInfo> out;
  NodesAt(root, depth, 0, Hash(), &out);
  return out;
}

inline std::vector<NodeInfo> LeavesOf(const SequencePtr& root) { return NodesAt(root, 0); }

}  // namespace tarn::testutil
