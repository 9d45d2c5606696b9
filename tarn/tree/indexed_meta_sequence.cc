/*
 * Builds inner nodes of List and Blob trees, whose cursors are placed by position. The
 * constructors add up the tuple keys into running offsets, and the last offset becomes the node's
 * leaf count. The chunk function joins these steps for a closed chunk: it takes the tuples out of
 * the items, sums their keys, builds the node, wraps it as a collection and returns the tuple that
 * stands for it one level up.
 */
#include "tarn/tree/indexed_meta_sequence.h"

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

// ---- IndexedMetaSequence ----

IndexedMetaSequence::IndexedMetaSequence(MetaSequenceData tuples, const tarn::Type* t,
                                         ValueReaderPtr vr, std::vector<uint64_t> offsets)
    : MetaSequence(SequenceKind::kIndexedMeta, std::move(tuples), t, std::move(vr),
                   offsets.empty() ? 0 : offsets.back()),
      offsets_(std::move(offsets)) {
  // The parameter has been moved into the base by now, so the count comes from Tuples(). The base
  // also read offsets.back() before offsets_ took the vector over, as bases are initialised first.
  Chk.True(offsets_.size() == this->Tuples().size(), "indexedMetaSequence: one offset per tuple");
}

// Gives the index of the last leaf item under child idx, counted from the start of this node. With
// children of 3 and 2 items the offsets are 3 and 5, so the results are 2 and 4.
uint64_t IndexedMetaSequence::GetOffset(int64_t idx) const {
  CheckIndex(idx);
  return offsets_[static_cast<size_t>(idx)] - 1;
}

CompareFn IndexedMetaSequence::GetCompareFn(const SequencePtr& other) const {
  return RefCompareFn(other);
}
// ---- constructors ----

std::shared_ptr<const IndexedMetaSequence> NewIndexedMetaSequence(MetaSequenceData tuples,
                                                                  const Type* t,
                                                                  ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newIndexedMetaSequence: no tuples");
  std::vector<uint64_t> offsets;
  offsets.reserve(tuples.size());
  // Keys 3, 1, 2 give offsets 3, 4, 6.
  uint64_t sum = 0;
  for (const MetaTuple& mt : tuples) {
    sum += mt.key.Uint64Value();
    offsets.push_back(sum);
  }
  return std::make_shared<const IndexedMetaSequence>(std::move(tuples), t, std::move(vr),
                                                     std::move(offsets));
}

std::shared_ptr<const IndexedMetaSequence> NewListMetaSequence(MetaSequenceData tuples,
                                                               ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newListMetaSequence: no tuples");
  // The element types are read from the tuples' refs, so this must come before the tuples are
  // moved. Children of types List of Number and List of String give a List of the union of both.
  const Type* t = MakeListType(internal::UnionOfChildElemTypes(tuples, kListKind, 0));
  return NewIndexedMetaSequence(std::move(tuples), t, std::move(vr));
}

std::shared_ptr<const IndexedMetaSequence> NewBlobMetaSequence(MetaSequenceData tuples,
                                                               ValueReaderPtr vr) {
  return NewIndexedMetaSequence(std::move(tuples), BlobType(), std::move(vr));
}

// ---- chunk functions ----

MakeChunkFn NewIndexedMetaSequenceChunkFn(TarnKind kind, ValueReaderPtr source, ValueWriter* sink) {
  // sink is kept as a bare pointer and must outlive the returned function. source is held by the
  // function and copied into each node, since the function can be called for many chunks.
  return [kind, source = std::move(source), sink](std::vector<SequenceItem>& items) {
    if (kind != kListKind && kind != kBlobKind) {
      Chk.Fail(absl::StrFormat("indexed meta chunk function for kind %s, want List or Blob",
                               KindToString(kind).c_str()));
    }
    uint64_t num_leaves = 0;
    MetaSequenceData tuples = internal::TakeTuples(items, &num_leaves);
    // The key must be summed while the tuples are still here, because building the node moves them
    // away. num_leaves is added up separately, from the tuples' own leaf counts.
    OrderedKey key = OrderedKeyFromSum(tuples);
    std::shared_ptr<const IndexedMetaSequence> seq;
    Value col;
    if (kind == kListKind) {
      seq = NewListMetaSequence(std::move(tuples), source);
      col = NewCollection(seq);
    } else {
      seq = NewBlobMetaSequence(std::move(tuples), source);
      col = NewCollection(seq);
    }
    // col holds its own pointer to the node, so seq can be moved into the result.
    return std::pair<MetaTuple, SequencePtr>(
        internal::TupleFor(col, std::move(key), num_leaves, sink), std::move(seq));
  };
}

}  // namespace tarn
