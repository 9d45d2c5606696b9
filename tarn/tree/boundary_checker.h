// boundaryChecker: decides where one level of a collection tree is cut into
// chunks. Each item of the level is fed in order; a boundary falls after an
// item when a rolling hash over the last WindowSize() items matches a bit
// pattern. Because the decision depends only on that window, equal items
// give equal boundaries however the tree was built or edited.
//
// buzHashBoundaryChecker is the one implementation; the newXBoundaryChecker
// makers give the settings of each level (docs/rolling-hash.md). A checker
// is mutable state owned by one chunker on one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "tarn/hash/hash.h"
#include "tarn/tree/buzhash.h"
#include "tarn/tree/sequence_item.h"

namespace tarn {

class boundaryChecker {
 public:
  virtual ~boundaryChecker() = default;
  // The number of items that a boundary decision depends on.
  virtual int64_t WindowSize() const = 0;
  // Feeds one item; true when a chunk boundary falls after it. Raises when
  // the item is not of the alternative the checker reads.
  virtual bool Write(const sequenceItem& item) = 0;
};

using boundaryCheckerPtr = std::unique_ptr<boundaryChecker>;

// Makes a fresh checker: the checker of each new level above the leaves.
using newBoundaryCheckerFn = boundaryCheckerPtr (*)();

// Writes the valueSize bytes that stand for item in the rolling hash to out.
// The checker copies them to a buffer on its stack: it allocates nothing of
// its own (a value's digest is the value's Hash, computed or read from its
// slot).
using getBytesFn = void (*)(const sequenceItem& item, uint8_t* out);

class buzHashBoundaryChecker final : public boundaryChecker {
 public:
  // Items are valueSize bytes each; the rolling window is windowSize x
  // valueSize bytes. REQUIRES: windowSize >= 1, 1 <= valueSize <=
  // kMaxValueSize, getBytes present (checked).
  buzHashBoundaryChecker(int64_t windowSize, int64_t valueSize, uint32_t pattern,
                         getBytesFn getBytes);

  static constexpr int64_t kMaxValueSize = 64;

  int64_t WindowSize() const override { return windowSize_; }
  bool Write(const sequenceItem& item) override;

  // Write for an item whose bytes are the digest h. REQUIRES: valueSize is
  // 20 (checked).
  bool writeDigest(const Hash& h);
  // Write for an item that is the single byte b (blob leaves). REQUIRES:
  // valueSize is 1 (checked).
  bool writeByte(uint8_t b) {
    if (valueSize_ != 1) failNotBytes();
    return (h_.writeByte(b) & pattern_) == pattern_;
  }

  uint32_t pattern() const { return pattern_; }
  int64_t valueSize() const { return valueSize_; }
  const buzHash& rollingHash() const { return h_; }

 private:
  [[noreturn]] static void failNotBytes();

  buzHash h_;
  int64_t windowSize_;
  int64_t valueSize_;
  uint32_t pattern_;
  getBytesFn getBytes_;
};

// The byte images of the items of each level.
// A list or set element (a Value): the digest of its Hash.
void valueHashBytes(const sequenceItem& item, uint8_t* out);
// A map entry: the digest of its key's Hash (the value plays no part).
void entryKeyHashBytes(const sequenceItem& item, uint8_t* out);
// A meta tuple: the target hash of its ref.
void tupleRefBytes(const sequenceItem& item, uint8_t* out);
// A blob byte: the byte itself.
void itemByteBytes(const sequenceItem& item, uint8_t* out);

// Boundary settings: window in items, bytes per item, pattern.
//   list leaves                 64 x 20  0x3F  element hash
//   set leaves                   1 x 20  0x3F  element hash
//   map leaves                   1 x 20  0x3F  key hash
//   list and blob meta levels    8 x 20  0x3F  child ref target
//   set and map meta levels      1 x 20  0x3F  child ref target
//   blob leaves                 64 x  1  0x7FF the byte
boundaryCheckerPtr newListLeafBoundaryChecker();
boundaryCheckerPtr newSetLeafBoundaryChecker();
boundaryCheckerPtr newMapLeafBoundaryChecker();
boundaryCheckerPtr newIndexedMetaSequenceBoundaryChecker();
boundaryCheckerPtr newOrderedMetaSequenceBoundaryChecker();
boundaryCheckerPtr newBlobLeafBoundaryChecker();

}  // namespace tarn
