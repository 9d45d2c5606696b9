/*
 * Fixes the settings by which each tree level is cut and makes checkers from them. Each maker
 * hands Make a window, an item size, a bit pattern and the function that turns an item into bytes.
 */
#include "tarn/tree/boundary_checker.h"

#include <cstring>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/tree/buzhash_boundary_checker.h"

namespace tarn {

namespace {

// Six hash bits must all be set, a chance of one in 2^6 = 64.
constexpr uint32_t kCollectionPattern = (1u << 6) - 1;  // a boundary every 64 items on average
constexpr uint32_t kBlobPattern = (1u << 11) - 1;       // every 2048 bytes on average
constexpr int64_t kDigestBytes = static_cast<int64_t>(kDigestSize);

BoundaryCheckerPtr Make(int64_t window_size, int64_t value_size, uint32_t pattern,
                        GetBytesFn get_bytes) {
  return std::make_unique<BuzHashBoundaryChecker>(window_size, value_size, pattern, get_bytes);
}

}  // namespace

bool BoundaryChecker::WriteDigest(const Hash&) {
  Chk.Fail("writeDigest on a checker whose items are not digests");
  return false;
}

BoundaryCheckerPtr NewListLeafBoundaryChecker() {
  return Make(64, kDigestBytes, kCollectionPattern, ValueHashBytes);
}
BoundaryCheckerPtr NewSetLeafBoundaryChecker() {
  // With a window of one item, an element's own hash decides whether a chunk ends after it,
  // whatever its neighbours are.
  return Make(1, kDigestBytes, kCollectionPattern, ValueHashBytes);
}
BoundaryCheckerPtr NewMapLeafBoundaryChecker() {
  return Make(1, kDigestBytes, kCollectionPattern, EntryKeyHashBytes);
}
BoundaryCheckerPtr NewIndexedMetaSequenceBoundaryChecker() {
  return Make(8, kDigestBytes, kCollectionPattern, TupleRefBytes);
}
BoundaryCheckerPtr NewOrderedMetaSequenceBoundaryChecker() {
  return Make(1, kDigestBytes, kCollectionPattern, TupleRefBytes);
}
BoundaryCheckerPtr NewBlobLeafBoundaryChecker() { return Make(64, 1, kBlobPattern, ItemByteBytes); }

}  // namespace tarn
