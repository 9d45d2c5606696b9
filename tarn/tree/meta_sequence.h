// Meta sequences: the inner nodes of a collection tree, one MetaTuple per
// child node.
//   IndexedMetaSequence  lists and blobs; tuple keys are leaf counts, and
//                        the running sums (offsets) place cursors by index.
//   OrderedMetaSequence  sets and maps; each tuple key is the largest key of
//                        its child, so one bisection per level finds a key.
// A tuple made in memory keeps its child collection; a tuple made with a
// sink or decoded from storage has none, and its child is read through the
// node's ValueReader() each time it is asked for.
//
// Meta sequences are immutable and may be read from any number of threads;
// GetCompositeChildSequence itself reads children on several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tarn/tree/chunk_fn.h"
#include "tarn/value/kind.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence.h"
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

class IndexedMetaSequence final : public MetaSequence {
 public:
  // Use NewIndexedMetaSequence.
  IndexedMetaSequence(MetaSequenceData tuples, const tarn::Type* t, ValueReaderPtr vr,
                      std::vector<uint64_t> offsets);

  // offsets()[i]: leaf items in children 0 .. i.
  const std::vector<uint64_t>& Offsets() const { return offsets_; }

  uint64_t GetOffset(int64_t idx) const override;
  CompareFn GetCompareFn(const SequencePtr& other) const override;

 private:
  std::vector<uint64_t> offsets_;
};

class OrderedMetaSequence final : public MetaSequence {
 public:
  // Use NewOrderedMetaSequence.
  OrderedMetaSequence(MetaSequenceData tuples, const tarn::Type* t, ValueReaderPtr vr, uint64_t leaf_count);

  OrderedKey GetKey(int64_t idx) const override;
  bool KeyLess(int64_t idx, const OrderedKey& key) const override;
  CompareFn GetCompareFn(const SequencePtr& other) const override;
};

// offsets = running sums of the tuples' key values; leaf_count the last one.
// Raises for empty tuples and for a key that is not a Number.
std::shared_ptr<const IndexedMetaSequence> NewIndexedMetaSequence(MetaSequenceData tuples, const Type* t,
                                                                  ValueReaderPtr vr);
// t = MakeListType(MakeUnionType(E of each tuple)), E read from the tuple's
// ref type (Ref of List of E).
std::shared_ptr<const IndexedMetaSequence> NewListMetaSequence(MetaSequenceData tuples, ValueReaderPtr vr);
// t = BlobType.
std::shared_ptr<const IndexedMetaSequence> NewBlobMetaSequence(MetaSequenceData tuples, ValueReaderPtr vr);

// leaf_count = the sum of the tuples' numLeaves. Raises for empty tuples.
std::shared_ptr<const OrderedMetaSequence> NewOrderedMetaSequence(MetaSequenceData tuples, const Type* t,
                                                                  ValueReaderPtr vr);
// t = MakeSetType(MakeUnionType(E of each tuple)), from Ref of Set of E.
std::shared_ptr<const OrderedMetaSequence> NewSetMetaSequence(MetaSequenceData tuples, ValueReaderPtr vr);
// t = MakeMapType(MakeUnionType(K of each tuple), MakeUnionType(V of each
// tuple)), from Ref of Map of K, V. Raises for a child type without two
// element types.
std::shared_ptr<const OrderedMetaSequence> NewMapMetaSequence(MetaSequenceData tuples, ValueReaderPtr vr);

// The chunk functions of the levels above the leaves. Each takes the closed
// tuples of one level and returns the tuple for the level above and the new
// node. With a sink the new collection is written through it and the tuple
// holds no child; without, the tuple's ref is NewRef of the collection and
// its child the collection itself. source becomes the new node's reader.
//
// Lists and blobs: the tuple key is the Number of leaf items below it.
// Raises (when called) unless kind is kListKind or kBlobKind.
MakeChunkFn NewIndexedMetaSequenceChunkFn(TarnKind kind, ValueReaderPtr source, ValueWriter* sink);
// Sets and maps: the tuple key is the key of the last tuple.
// Raises (when called) unless kind is kSetKind or kMapKind.
MakeChunkFn NewOrderedMetaSequenceChunkFn(TarnKind kind, ValueReaderPtr source, ValueWriter* sink);

}  // namespace tarn
