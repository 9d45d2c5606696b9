// OrderedMetaSequence: the inner node of a Set or Map tree. Each tuple key is
// the largest key of its child, so one bisection per level finds a key.
// Immutable; any number of threads may read one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tarn/tree/chunk_fn.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence.h"
#include "tarn/value/kind.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

class OrderedMetaSequence final : public MetaSequence {
 public:
  // Use NewOrderedMetaSequence.
  OrderedMetaSequence(MetaSequenceData tuples, const tarn::Type* t, ValueReaderPtr vr,
                      uint64_t leaf_count);

  OrderedKey GetKey(int64_t idx) const override;
  bool KeyLess(int64_t idx, const OrderedKey& key) const override;
  CompareFn GetCompareFn(const SequencePtr& other) const override;
};
// leaf_count = the sum of the tuples' numLeaves. Raises for empty tuples.
std::shared_ptr<const OrderedMetaSequence> NewOrderedMetaSequence(MetaSequenceData tuples,
                                                                  const Type* t, ValueReaderPtr vr);
// t = MakeSetType(MakeUnionType(E of each tuple)), from Ref of Set of E.
std::shared_ptr<const OrderedMetaSequence> NewSetMetaSequence(MetaSequenceData tuples,
                                                              ValueReaderPtr vr);
// t = MakeMapType(MakeUnionType(K of each tuple), MakeUnionType(V of each
// tuple)), from Ref of Map of K, V. Raises for a child type without two
// element types.
std::shared_ptr<const OrderedMetaSequence> NewMapMetaSequence(MetaSequenceData tuples,
                                                              ValueReaderPtr vr);
// The chunk functions of the levels above the leaves. Each takes the closed
// tuples of one level and returns the tuple for the level above and the new
// node. With a sink the new collection is written through it and the tuple
// holds no child; without, the tuple's ref is NewRef of the collection and
// its child the collection itself. source becomes the new node's reader.
//
// Sets and maps: the tuple key is the key of the last tuple.
// Raises (when called) unless kind is kSetKind or kMapKind.
MakeChunkFn NewOrderedMetaSequenceChunkFn(TarnKind kind, ValueReaderPtr source, ValueWriter* sink);

}  // namespace tarn
