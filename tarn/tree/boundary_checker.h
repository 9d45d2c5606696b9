// BoundaryChecker: decides where one level of a collection tree is cut into
// chunks. Each item of the level is fed in order; a boundary falls after an
// item when a rolling hash over the last WindowSize() items matches a bit
// pattern. Because the decision depends only on that window, equal items
// give equal boundaries however the tree was built or edited.
//
// BuzHashBoundaryChecker is the one implementation; the newXBoundaryChecker
// makers give the settings of each level (docs/rolling-hash.md). A checker
// is mutable state owned by one chunker on one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "tarn/hash/hash.h"
#include "tarn/tree/buzhash.h"
#include "tarn/tree/sequence_item.h"

namespace tarn {

class BoundaryChecker {
 public:
  virtual ~BoundaryChecker() = default;
  // The number of items that a boundary decision depends on.
  virtual int64_t WindowSize() const = 0;
  // Feeds one item; true when a chunk boundary falls after it. Raises when
  // the item is not of the alternative the checker reads.
  virtual bool Write(const SequenceItem& item) = 0;
};

using BoundaryCheckerPtr = std::unique_ptr<BoundaryChecker>;

// Makes a fresh checker: the checker of each new level above the leaves.
using NewBoundaryCheckerFn = BoundaryCheckerPtr (*)();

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
  bool WriteDigest(const Hash& h);
  // Write for an item that is the single byte b (blob leaves). REQUIRES:
  // valueSize is 1 (checked).
  bool WriteByte(uint8_t b) {
    if (value_size_ != 1) FailNotBytes();
    return (h_.WriteByte(b) & pattern_) == pattern_;
  }

  uint32_t Pattern() const { return pattern_; }
  int64_t ValueSize() const { return value_size_; }
  const BuzHash& RollingHash() const { return h_; }

 private:
  [[noreturn]] static void FailNotBytes();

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

// Boundary settings: window in items, bytes per item, pattern.
//   list leaves                 64 x 20  0x3F  element hash
//   set leaves                   1 x 20  0x3F  element hash
//   map leaves                   1 x 20  0x3F  key hash
//   list and blob meta levels    8 x 20  0x3F  child ref target
//   set and map meta levels      1 x 20  0x3F  child ref target
//   blob leaves                 64 x  1  0x7FF the byte
BoundaryCheckerPtr NewListLeafBoundaryChecker();
BoundaryCheckerPtr NewSetLeafBoundaryChecker();
BoundaryCheckerPtr NewMapLeafBoundaryChecker();
BoundaryCheckerPtr NewIndexedMetaSequenceBoundaryChecker();
BoundaryCheckerPtr NewOrderedMetaSequenceBoundaryChecker();
BoundaryCheckerPtr NewBlobLeafBoundaryChecker();

}  // namespace tarn
