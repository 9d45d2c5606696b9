/*
 * Builds the inner nodes of set and map trees and answers key queries on them from their tuples,
 * without loading a child. The set and map makers derive the collection type from the children's
 * element types, then share one constructor function that adds up the leaf counts. The chunk
 * function drives them as a level closes: it turns a run of tuples into a node and returns that
 * node with the tuple that stands for it one level up.
 */
#include "tarn/tree/ordered_meta_sequence.h"

#include <exception>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/internal/meta_tuples.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/util/ordered_parallel.h"
#include "tarn/util/sync/channel.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {

// ---- OrderedMetaSequence ----

OrderedMetaSequence::OrderedMetaSequence(MetaSequenceData tuples, const tarn::Type* t,
                                         ValueReaderPtr vr, uint64_t leaf_count)
    : MetaSequence(SequenceKind::kOrderedMeta, std::move(tuples), t, std::move(vr), leaf_count) {}

OrderedKey OrderedMetaSequence::GetKey(int64_t idx) const { return TupleAt(idx).key; }

// Compares against the stored tuple key directly, where the base class would first build a key
// through GetKey.
bool OrderedMetaSequence::KeyLess(int64_t idx, const OrderedKey& key) const {
  return TupleAt(idx).key.Less(key);
}

CompareFn OrderedMetaSequence::GetCompareFn(const SequencePtr& other) const {
  return RefCompareFn(other);
}
std::shared_ptr<const OrderedMetaSequence> NewOrderedMetaSequence(MetaSequenceData tuples,
                                                                  const Type* t,
                                                                  ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newOrderedMetaSequence: no tuples");
  uint64_t leaf_count = 0;
  // Each num_leaves already covers a whole subtree, so tuples with 3 and 4 leaves make a node of
  // 7.
  for (const MetaTuple& mt : tuples) leaf_count += mt.num_leaves;
  return std::make_shared<const OrderedMetaSequence>(std::move(tuples), t, std::move(vr),
                                                     leaf_count);
}

std::shared_ptr<const OrderedMetaSequence> NewSetMetaSequence(MetaSequenceData tuples,
                                                              ValueReaderPtr vr) {
  // Checked here too, since the child types are read before NewOrderedMetaSequence reaches its own
  // check.
  Chk.True(!tuples.empty(), "newSetMetaSequence: no tuples");
  const Type* t = MakeSetType(internal::UnionOfChildElemTypes(tuples, kSetKind, 0));
  return NewOrderedMetaSequence(std::move(tuples), t, std::move(vr));
}

std::shared_ptr<const OrderedMetaSequence> NewMapMetaSequence(MetaSequenceData tuples,
                                                              ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newMapMetaSequence: no tuples");
  // Element type 0 of a map child is its key type and 1 its value type; each gets its own union.
  const Type* k = internal::UnionOfChildElemTypes(tuples, kMapKind, 0);
  const Type* v = internal::UnionOfChildElemTypes(tuples, kMapKind, 1);
  return NewOrderedMetaSequence(std::move(tuples), MakeMapType(k, v), std::move(vr));
}

MakeChunkFn NewOrderedMetaSequenceChunkFn(TarnKind kind, ValueReaderPtr source, ValueWriter* sink) {
  // The function may be called many times, so source is copied into each node rather than moved.
  // sink is held as a plain pointer and must outlive the function.
  return [kind, source = std::move(source), sink](std::vector<SequenceItem>& items) {
    if (kind != kSetKind && kind != kMapKind) {
      Chk.Fail(absl::StrFormat("ordered meta chunk function for kind %s, want Set or Map",
                               KindToString(kind).c_str()));
    }
    uint64_t num_leaves = 0;
    MetaSequenceData tuples = internal::TakeTuples(items, &num_leaves);
    // Copied before tuples is moved into the node below. Items arrive in ascending key order, so
    // the last key is the largest under this node; an empty run raises here.
    OrderedKey key = LastTuple(tuples).key;
    std::shared_ptr<const OrderedMetaSequence> seq;
    Value col;
    if (kind == kSetKind) {
      seq = NewSetMetaSequence(std::move(tuples), source);
      col = NewCollection(seq);
    } else {
      seq = NewMapMetaSequence(std::move(tuples), source);
      col = NewCollection(seq);
    }
    // TupleFor works from col, not seq, so moving seq in the same expression is fine in either
    // order of evaluation.
    return std::pair<MetaTuple, SequencePtr>(
        internal::TupleFor(col, std::move(key), num_leaves, sink), std::move(seq));
  };
}

}  // namespace tarn
