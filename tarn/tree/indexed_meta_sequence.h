// IndexedMetaSequence: the inner node of a List or Blob tree. Tuple keys are
// leaf counts, and their running sums (offsets) place cursors by index.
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
// offsets = running sums of the tuples' key values; leaf_count the last one.
// Raises for empty tuples and for a key that is not a Number.
std::shared_ptr<const IndexedMetaSequence> NewIndexedMetaSequence(MetaSequenceData tuples,
                                                                  const Type* t, ValueReaderPtr vr);
// t = MakeListType(MakeUnionType(E of each tuple)), E read from the tuple's
// ref type (Ref of List of E).
std::shared_ptr<const IndexedMetaSequence> NewListMetaSequence(MetaSequenceData tuples,
                                                               ValueReaderPtr vr);
// t = BlobType.
std::shared_ptr<const IndexedMetaSequence> NewBlobMetaSequence(MetaSequenceData tuples,
                                                               ValueReaderPtr vr);
// The chunk functions of the levels above the leaves. Each takes the closed
// tuples of one level and returns the tuple for the level above and the new
// node. With a sink the new collection is written through it and the tuple
// holds no child; without, the tuple's ref is NewRef of the collection and
// its child the collection itself. source becomes the new node's reader.
//
// Lists and blobs: the tuple key is the Number of leaf items below it.
// Raises (when called) unless kind is kListKind or kBlobKind.
MakeChunkFn NewIndexedMetaSequenceChunkFn(TarnKind kind, ValueReaderPtr source, ValueWriter* sink);

}  // namespace tarn
