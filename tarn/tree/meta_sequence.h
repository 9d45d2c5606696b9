// MetaSequence: an inner node of a collection tree, one MetaTuple per child
// node; what IndexedMetaSequence (lists and blobs) and OrderedMetaSequence
// (sets and maps) share. A tuple made in memory keeps its child collection; a
// tuple made with a sink or decoded from storage has none, and its child is
// read through the node's value_reader() each time it is asked for.
//
// Meta sequences are immutable and may be read from any number of threads;
// GetCompositeChildSequence itself reads children on several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tarn/tree/chunk_fn.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence.h"
#include "tarn/value/kind.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

// What all meta sequences share: tuples, type, reader and leaf count.
class MetaSequence : public Sequence {
 public:
  const MetaSequenceData& Tuples() const { return tuples_; }
  const MetaSequenceData& data() const { return tuples_; }
  // Tuple idx. Raises for an index out of range.
  const MetaTuple& TupleAt(int64_t idx) const {
    CheckIndex(idx);
    return tuples_[static_cast<size_t>(idx)];
  }

  void AppendChunks(std::vector<Ref>* out) const override;
  SequenceItem GetItem(int64_t idx) const override;
  SequencePtr GetChildSequence(int64_t idx) const override;
  // Appends children from .. to-1 to *out as GetChildSequence gives them:
  // those the tuples hold at once, the stored ones read together through
  // one ReadValues of the reader. Stops before the first child that does
  // not load (GetChildSequence of it raises why) and returns how many it
  // appended; raises only for a range outside 0 .. SeqLen().
  size_t LoadChildSequences(int64_t from, int64_t to, std::vector<SequencePtr>* out) const;

  // One sequence holding the items of children start .. start+length-1, in
  // order: a meta node of this node's kind over their tuples when they are
  // meta nodes, else a leaf of their items (its type recomputed from them).
  // The children are read concurrently, one worker each. REQUIRES:
  // length >= 1 and start+length <= SeqLen() (checked).
  SequencePtr GetCompositeChildSequence(uint64_t start, uint64_t length) const;

 protected:
  MetaSequence(SequenceKind kind, MetaSequenceData tuples, const tarn::Type* t, ValueReaderPtr vr,
               uint64_t leaf_count);
  // Tuple i equals tuple j of other when their refs' target hashes are equal.
  CompareFn RefCompareFn(const SequencePtr& other) const;

 private:
  MetaSequenceData tuples_;
};

// Children from .. to-1 of one meta node.
struct ChildRun {
  const MetaSequence* node;
  int64_t from;
  int64_t to;
};

// LoadChildSequences of each run in turn, into out[0 .. runs.size()-1],
// the stored children of them all read through one ReadValues. Stops before
// the first child that does not load and returns how many it appended in
// all. REQUIRES: the nodes share one reader; each run within its node
// (both checked).
size_t LoadChildSequences(std::span<const ChildRun> runs, std::vector<SequencePtr>* out);

}  // namespace tarn
