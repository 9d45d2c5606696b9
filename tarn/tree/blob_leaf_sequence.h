// BlobLeafSequence: a leaf of a Blob tree, its bytes (an indexed sequence).
// Immutable; any number of threads may read one.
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
  BlobLeafSequence(ValueReaderPtr vr, std::shared_ptr<const std::string> buf, size_t offset,
                   size_t n);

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
// Whether b is exactly the encoding of a blob leaf: the header for its
// length, then that many bytes, and no larger than any encoding may be.
bool IsBlobLeafEncoding(std::string_view b);
// A leaf holding a copy of the bytes, in a buffer that is its encoding.
std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequence(ValueReaderPtr vr,
                                                            std::span<const uint8_t> data);
std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequence(ValueReaderPtr vr,
                                                            std::initializer_list<uint8_t> data);
// A buffer holding the header of the encoding of an n-byte blob leaf,
// followed by n bytes of room for the caller to fill; a leaf over it is made
// with NewBlobLeafSequenceOver. A leaf of 2^32 bytes or more has no encoding:
// its header is left zero, and encoding it raises as the encoder does.
std::shared_ptr<std::string> NewBlobLeafBuffer(size_t n);
// NewBlobLeafBuffer(n) holding a copy of the n bytes at p.
std::shared_ptr<std::string> NewBlobLeafBuffer(const uint8_t* p, size_t n);
// The leaf whose bytes follow the header in buf (made by NewBlobLeafBuffer).
std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequenceOver(
    ValueReaderPtr vr, std::shared_ptr<const std::string> buf);

}  // namespace tarn
