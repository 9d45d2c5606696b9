// BoundaryChecker: decides where one level of a collection tree is cut into
// chunks. Each item of the level is fed in order; a boundary falls after an
// item when a rolling hash over the last WindowSize() items matches a bit
// pattern. Because the decision depends only on that window, equal items
// give equal boundaries however the tree was built or edited.
//
// The NewXBoundaryChecker makers give the settings of each level
// (docs/rolling-hash.md); they make BuzHashBoundaryCheckers. A checker is
// mutable state owned by one chunker on one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "tarn/hash/hash.h"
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
  // Write for an item whose image is the digest h, computed by the caller
  // (a batch build hashes its elements on several threads first). The
  // default raises: only checkers whose items are digests take one.
  virtual bool WriteDigest(const Hash& h);
  // Whether WriteDigest takes items.
  virtual bool TakesDigests() const { return false; }
};

using BoundaryCheckerPtr = std::unique_ptr<BoundaryChecker>;

// Makes a fresh checker: the checker of each new level above the leaves.
using NewBoundaryCheckerFn = BoundaryCheckerPtr (*)();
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
