// BuzHashBoundaryChecker: the one BoundaryChecker, a BuzHash over the byte
// images of the last WindowSize() items, with a boundary after an item when
// the hash's bits under the pattern are all set. The byte image functions
// below give each level's image of an item. A checker is mutable state owned
// by one chunker on one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "tarn/hash/hash.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/buzhash.h"
#include "tarn/tree/sequence_item.h"

namespace tarn {

// Writes the valueSize bytes that stand for item in the rolling hash to out.
// The checker copies them to a buffer on its stack: it allocates nothing of
// its own (a value's digest is the value's Hash, computed or read from its
// slot).
using GetBytesFn = void (*)(const SequenceItem& item, uint8_t* out);

class BuzHashBoundaryChecker final : public BoundaryChecker {
 public:
  // Items are valueSize bytes each; the rolling window is window_size x
  // valueSize bytes. REQUIRES: window_size >= 1, 1 <= valueSize <=
  // kMaxValueSize, get_bytes present (checked).
  BuzHashBoundaryChecker(int64_t window_size, int64_t value_size, uint32_t pattern,
                         GetBytesFn get_bytes);

  static constexpr int64_t kMaxValueSize = 64;

  int64_t WindowSize() const override { return window_size_; }
  bool Write(const SequenceItem& item) override;

  // Write for an item whose bytes are the digest h. REQUIRES: valueSize is
  // 20 (checked).
  bool WriteDigest(const Hash& h) override;
  bool TakesDigests() const override { return digest_ring_ != nullptr; }
  // Write for an item that is the single byte b (blob leaves). REQUIRES:
  // valueSize is 1 (checked).
  bool WriteByte(uint8_t b) {
    if (value_size_ != 1) FailNotBytes();
    return (h_.WriteByte(b) & pattern_) == pattern_;
  }

  uint32_t Pattern() const { return pattern_; }
  int64_t ValueSize() const { return value_size_; }
  // The byte-wise rolling hash. A checker of digests keeps its sum apart
  // (below): of this one, only the window length is meaningful.
  const BuzHash& RollingHash() const { return h_; }

 private:
  [[noreturn]] static void FailNotBytes();
  bool WriteDigestBytes(const uint8_t* d);

  // Items of a digest checker: the window's items are whole digests, so the
  // rolling sum moves a digest at a time. A digest d adds
  //   G(d) = XOR over j < 20 of rotl(T[d_j], 19 - j)
  // and, window_size items later, leaves again as rotl(G(d), n mod 32):
  //   sum' = rotl(sum, 20) ^ G(in) ^ rotl(G(out), n mod 32),
  // the same sum as twenty byte steps of h_, with G(out) kept in a ring
  // instead of being recomputed from the window's bytes. h_ then only tells
  // the window's length.
  std::unique_ptr<uint32_t[]> digest_ring_;
  int64_t ring_pos_ = 0;
  uint32_t digest_sum_ = 0;
  uint32_t digest_rot_ = 0;

  BuzHash h_;
  int64_t window_size_;
  int64_t value_size_;
  uint32_t pattern_;
  GetBytesFn get_bytes_;
};

// The byte images of the items of each level.
// A list or set element (a Value): the digest of its Hash.
void ValueHashBytes(const SequenceItem& item, uint8_t* out);
// A map entry: the digest of its key's Hash (the value plays no part).
void EntryKeyHashBytes(const SequenceItem& item, uint8_t* out);
// A meta tuple: the target hash of its ref.
void TupleRefBytes(const SequenceItem& item, uint8_t* out);
// A blob byte: the byte itself.
void ItemByteBytes(const SequenceItem& item, uint8_t* out);

}  // namespace tarn
