// The leaf sequences: the nodes at the bottom of a collection tree, which
// hold the collection's own items.
//   listLeafSequence  values by position            (indexed)
//   setLeafSequence   values, sorted, distinct      (ordered)
//   mapLeafSequence   entries, sorted by key        (ordered)
//   blobLeafSequence  bytes                         (indexed)
// The sort order and uniqueness of set and map leaves are the filling
// code's duty; the leaves do not check them.
//
// The newXLeafSequence constructors compute the collection type from the
// items, once; the ...WithType ones take a known type (for the decoder).
// Leaves are immutable and may be read from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "types/sequence.h"
#include "types/value.h"

namespace tarn::types {

class listLeafSequence final : public sequence {
 public:
  // Use newListLeafSequence / newListLeafSequenceWithType.
  listLeafSequence(ValueReaderPtr vr, ValueSlice values, const types::Type* t, bool noChunks = false);

  const ValueSlice& values() const { return values_; }

  void AppendChunks(RefSlice* out) const override;
  sequenceItem getItem(int64_t idx) const override;
  compareFn getCompareFn(const sequencePtr& other) const override;
  uint64_t getOffset(int64_t idx) const override;

 private:
  ValueSlice values_;
  bool noChunks_;  // known to hold no refs: AppendChunks adds nothing
};

class setLeafSequence final : public sequence {
 public:
  setLeafSequence(ValueReaderPtr vr, ValueSlice data, const types::Type* t, bool noChunks = false);

  // The elements, ascending in value order.
  const ValueSlice& values() const { return data_; }

  void AppendChunks(RefSlice* out) const override;
  sequenceItem getItem(int64_t idx) const override;
  compareFn getCompareFn(const sequencePtr& other) const override;
  orderedKey getKey(int64_t idx) const override;
  bool keyLess(int64_t idx, const orderedKey& key) const override;

 private:
  ValueSlice data_;
  bool noChunks_;  // known to hold no refs: AppendChunks adds nothing
};

class mapLeafSequence final : public sequence {
 public:
  mapLeafSequence(ValueReaderPtr vr, mapEntrySlice data, const types::Type* t, bool noChunks = false);

  // The entries, ascending by key.
  const mapEntrySlice& entries() const { return data_; }
  uint64_t Len() const { return data_.size(); }
  bool Empty() const { return data_.empty(); }

  void AppendChunks(RefSlice* out) const override;
  sequenceItem getItem(int64_t idx) const override;
  compareFn getCompareFn(const sequencePtr& other) const override;
  orderedKey getKey(int64_t idx) const override;
  bool keyLess(int64_t idx, const orderedKey& key) const override;

 private:
  mapEntrySlice data_;
  bool noChunks_;  // known to hold no refs: AppendChunks adds nothing
};

class blobLeafSequence final : public sequence {
 public:
  blobLeafSequence(ValueReaderPtr vr, std::vector<uint8_t> data);

  const std::vector<uint8_t>& bytes() const { return data_; }

  void AppendChunks(RefSlice*) const override {}
  sequenceItem getItem(int64_t idx) const override;
  compareFn getCompareFn(const sequencePtr& other) const override;
  uint64_t getOffset(int64_t idx) const override;

 private:
  std::vector<uint8_t> data_;
};

// t = MakeListType(MakeUnionType(the Type of each value)).
std::shared_ptr<const listLeafSequence> newListLeafSequence(ValueReaderPtr vr, ValueSlice values);
// t = MakeSetType(MakeUnionType(the Type of each value)).
std::shared_ptr<const setLeafSequence> newSetLeafSequence(ValueReaderPtr vr, ValueSlice values);
// t = MakeMapType(MakeUnionType(key types), MakeUnionType(value types)).
std::shared_ptr<const mapLeafSequence> newMapLeafSequence(ValueReaderPtr vr, mapEntrySlice entries);
std::shared_ptr<const blobLeafSequence> newBlobLeafSequence(ValueReaderPtr vr, std::vector<uint8_t> data);

// Leaves of a known collection type t. REQUIRES: t is of the matching kind
// (checked). noChunks promises that no item embeds a ref (the decoder knows
// it from the bytes it read), which spares AppendChunks its walk.
std::shared_ptr<const listLeafSequence> newListLeafSequenceWithType(ValueReaderPtr vr, ValueSlice values,
                                                                    const types::Type* t, bool noChunks = false);
std::shared_ptr<const setLeafSequence> newSetLeafSequenceWithType(ValueReaderPtr vr, ValueSlice values,
                                                                  const types::Type* t, bool noChunks = false);
std::shared_ptr<const mapLeafSequence> newMapLeafSequenceWithType(ValueReaderPtr vr, mapEntrySlice entries,
                                                                  const types::Type* t, bool noChunks = false);

}  // namespace tarn::types
