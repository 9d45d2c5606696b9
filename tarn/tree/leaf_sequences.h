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
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/tree/sequence.h"
#include "tarn/value/value.h"

namespace tarn {

class listLeafSequence final : public sequence {
 public:
  // Use newListLeafSequence / newListLeafSequenceWithType.
  listLeafSequence(ValueReaderPtr vr, ValueSlice values, const tarn::Type* t, bool noChunks = false);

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
  setLeafSequence(ValueReaderPtr vr, ValueSlice data, const tarn::Type* t, bool noChunks = false);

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
  mapLeafSequence(ValueReaderPtr vr, mapEntrySlice data, const tarn::Type* t, bool noChunks = false);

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

// The encoding of a blob leaf as a value is a fixed header, 03 (Blob) 00
// (not meta) u32:n, followed by its n bytes.
inline constexpr size_t kBlobLeafHeaderSize = 6;

// A blob leaf's bytes are a range of a shared, immutable buffer. A leaf made
// by the blob build or decoded from a chunk lies in a buffer that is exactly
// its encoding: storing the leaf hands that buffer over as the chunk's bytes,
// and reading a stored leaf shares the chunk's bytes, so neither copies them.
class blobLeafSequence final : public sequence {
 public:
  // The n bytes of *buf from offset on. REQUIRES: they lie inside *buf.
  blobLeafSequence(ValueReaderPtr vr, std::shared_ptr<const std::string> buf, size_t offset, size_t n);

  std::span<const uint8_t> bytes() const { return {data_, static_cast<size_t>(seqLen())}; }

  // The buffer when it is exactly this leaf's encoding (header, then the
  // bytes, nothing more), else null.
  const std::shared_ptr<const std::string>* encoding() const { return exact_ ? &buf_ : nullptr; }

  void AppendChunks(RefSlice*) const override {}
  sequenceItem getItem(int64_t idx) const override;
  compareFn getCompareFn(const sequencePtr& other) const override;
  uint64_t getOffset(int64_t idx) const override;

 private:
  std::shared_ptr<const std::string> buf_;
  const uint8_t* data_;
  bool exact_;
};

// t = MakeListType(MakeUnionType(the Type of each value)).
std::shared_ptr<const listLeafSequence> newListLeafSequence(ValueReaderPtr vr, ValueSlice values);
// t = MakeSetType(MakeUnionType(the Type of each value)).
std::shared_ptr<const setLeafSequence> newSetLeafSequence(ValueReaderPtr vr, ValueSlice values);
// t = MakeMapType(MakeUnionType(key types), MakeUnionType(value types)).
std::shared_ptr<const mapLeafSequence> newMapLeafSequence(ValueReaderPtr vr, mapEntrySlice entries);
// Whether b is exactly the encoding of a blob leaf: the header for its
// length, then that many bytes, and no larger than any encoding may be.
bool isBlobLeafEncoding(std::string_view b);
// A leaf holding a copy of the bytes, in a buffer that is its encoding.
std::shared_ptr<const blobLeafSequence> newBlobLeafSequence(ValueReaderPtr vr, std::span<const uint8_t> data);
std::shared_ptr<const blobLeafSequence> newBlobLeafSequence(ValueReaderPtr vr, std::initializer_list<uint8_t> data);
// A buffer holding the header of the encoding of an n-byte blob leaf,
// followed by n bytes of room for the caller to fill; a leaf over it is made
// with newBlobLeafSequenceOver. A leaf of 2^32 bytes or more has no encoding:
// its header is left zero, and encoding it raises as the encoder does.
std::shared_ptr<std::string> newBlobLeafBuffer(size_t n);
// newBlobLeafBuffer(n) holding a copy of the n bytes at p.
std::shared_ptr<std::string> newBlobLeafBuffer(const uint8_t* p, size_t n);
// The leaf whose bytes follow the header in buf (made by newBlobLeafBuffer).
std::shared_ptr<const blobLeafSequence> newBlobLeafSequenceOver(ValueReaderPtr vr,
                                                                std::shared_ptr<const std::string> buf);

// Leaves of a known collection type t. REQUIRES: t is of the matching kind
// (checked). noChunks promises that no item embeds a ref (the decoder knows
// it from the bytes it read), which spares AppendChunks its walk.
std::shared_ptr<const listLeafSequence> newListLeafSequenceWithType(ValueReaderPtr vr, ValueSlice values,
                                                                    const Type* t, bool noChunks = false);
std::shared_ptr<const setLeafSequence> newSetLeafSequenceWithType(ValueReaderPtr vr, ValueSlice values,
                                                                  const Type* t, bool noChunks = false);
std::shared_ptr<const mapLeafSequence> newMapLeafSequenceWithType(ValueReaderPtr vr, mapEntrySlice entries,
                                                                  const Type* t, bool noChunks = false);

}  // namespace tarn
