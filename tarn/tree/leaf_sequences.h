// The leaf sequences: the nodes at the bottom of a collection tree, which
// hold the collection's own items.
//   ListLeafSequence  values by position            (indexed)
//   SetLeafSequence   values, sorted, distinct      (ordered)
//   MapLeafSequence   entries, sorted by key        (ordered)
//   BlobLeafSequence  bytes                         (indexed)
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

class ListLeafSequence final : public Sequence {
 public:
  // Use NewListLeafSequence / NewListLeafSequenceWithType.
  ListLeafSequence(ValueReaderPtr vr, std::vector<Value> values, const tarn::Type* t, bool no_chunks = false);

  const std::vector<Value>& Values() const { return values_; }

  void AppendChunks(std::vector<Ref>* out) const override;
  SequenceItem GetItem(int64_t idx) const override;
  CompareFn GetCompareFn(const SequencePtr& other) const override;
  uint64_t GetOffset(int64_t idx) const override;

 private:
  std::vector<Value> values_;
  bool no_chunks_;  // known to hold no refs: AppendChunks adds nothing
};

class SetLeafSequence final : public Sequence {
 public:
  SetLeafSequence(ValueReaderPtr vr, std::vector<Value> data, const tarn::Type* t, bool no_chunks = false);

  // The elements, ascending in value order.
  const std::vector<Value>& Values() const { return data_; }

  void AppendChunks(std::vector<Ref>* out) const override;
  SequenceItem GetItem(int64_t idx) const override;
  CompareFn GetCompareFn(const SequencePtr& other) const override;
  OrderedKey GetKey(int64_t idx) const override;
  bool KeyLess(int64_t idx, const OrderedKey& key) const override;

 private:
  std::vector<Value> data_;
  bool no_chunks_;  // known to hold no refs: AppendChunks adds nothing
};

class MapLeafSequence final : public Sequence {
 public:
  MapLeafSequence(ValueReaderPtr vr, std::vector<MapEntry> data, const tarn::Type* t, bool no_chunks = false);

  // The entries, ascending by key.
  const std::vector<MapEntry>& Entries() const { return data_; }
  uint64_t Len() const { return data_.size(); }
  bool Empty() const { return data_.empty(); }

  void AppendChunks(std::vector<Ref>* out) const override;
  SequenceItem GetItem(int64_t idx) const override;
  CompareFn GetCompareFn(const SequencePtr& other) const override;
  OrderedKey GetKey(int64_t idx) const override;
  bool KeyLess(int64_t idx, const OrderedKey& key) const override;

 private:
  std::vector<MapEntry> data_;
  bool no_chunks_;  // known to hold no refs: AppendChunks adds nothing
};

// The encoding of a blob leaf as a value is a fixed header, 03 (Blob) 00
// (not meta) u32:n, followed by its n bytes.
inline constexpr size_t kBlobLeafHeaderSize = 6;

// A blob leaf's bytes are a range of a shared, immutable buffer. A leaf made
// by the blob build or decoded from a chunk lies in a buffer that is exactly
// its encoding: storing the leaf hands that buffer over as the chunk's bytes,
// and reading a stored leaf shares the chunk's bytes, so neither copies them.
class BlobLeafSequence final : public Sequence {
 public:
  // The n bytes of *buf from offset on. REQUIRES: they lie inside *buf.
  BlobLeafSequence(ValueReaderPtr vr, std::shared_ptr<const std::string> buf, size_t offset, size_t n);

  std::span<const uint8_t> Bytes() const { return {data_, static_cast<size_t>(SeqLen())}; }

  // The buffer when it is exactly this leaf's encoding (header, then the
  // bytes, nothing more), else null.
  const std::shared_ptr<const std::string>* Encoding() const { return exact_ ? &buf_ : nullptr; }

  void AppendChunks(std::vector<Ref>*) const override {}
  SequenceItem GetItem(int64_t idx) const override;
  CompareFn GetCompareFn(const SequencePtr& other) const override;
  uint64_t GetOffset(int64_t idx) const override;

 private:
  std::shared_ptr<const std::string> buf_;
  const uint8_t* data_;
  bool exact_;
};

// t = MakeListType(MakeUnionType(the Type of each value)).
std::shared_ptr<const ListLeafSequence> NewListLeafSequence(ValueReaderPtr vr, std::vector<Value> values);
// t = MakeSetType(MakeUnionType(the Type of each value)).
std::shared_ptr<const SetLeafSequence> NewSetLeafSequence(ValueReaderPtr vr, std::vector<Value> values);
// t = MakeMapType(MakeUnionType(key types), MakeUnionType(value types)).
std::shared_ptr<const MapLeafSequence> NewMapLeafSequence(ValueReaderPtr vr, std::vector<MapEntry> entries);
// Whether b is exactly the encoding of a blob leaf: the header for its
// length, then that many bytes, and no larger than any encoding may be.
bool IsBlobLeafEncoding(std::string_view b);
// A leaf holding a copy of the bytes, in a buffer that is its encoding.
std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequence(ValueReaderPtr vr, std::span<const uint8_t> data);
std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequence(ValueReaderPtr vr, std::initializer_list<uint8_t> data);
// A buffer holding the header of the encoding of an n-byte blob leaf,
// followed by n bytes of room for the caller to fill; a leaf over it is made
// with NewBlobLeafSequenceOver. A leaf of 2^32 bytes or more has no encoding:
// its header is left zero, and encoding it raises as the encoder does.
std::shared_ptr<std::string> NewBlobLeafBuffer(size_t n);
// NewBlobLeafBuffer(n) holding a copy of the n bytes at p.
std::shared_ptr<std::string> NewBlobLeafBuffer(const uint8_t* p, size_t n);
// The leaf whose bytes follow the header in buf (made by NewBlobLeafBuffer).
std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequenceOver(ValueReaderPtr vr,
                                                                std::shared_ptr<const std::string> buf);

// Leaves of a known collection type t. REQUIRES: t is of the matching kind
// (checked). no_chunks promises that no item embeds a ref (the decoder knows
// it from the bytes it read), which spares AppendChunks its walk.
std::shared_ptr<const ListLeafSequence> NewListLeafSequenceWithType(ValueReaderPtr vr, std::vector<Value> values,
                                                                    const Type* t, bool no_chunks = false);
std::shared_ptr<const SetLeafSequence> NewSetLeafSequenceWithType(ValueReaderPtr vr, std::vector<Value> values,
                                                                  const Type* t, bool no_chunks = false);
std::shared_ptr<const MapLeafSequence> NewMapLeafSequenceWithType(ValueReaderPtr vr, std::vector<MapEntry> entries,
                                                                  const Type* t, bool no_chunks = false);

}  // namespace tarn
