#include "absl/strings/str_format.h"
#include "tarn/tree/boundary_checker.h"

#include <cstring>

#include "tarn/base/assertions.h"

namespace tarn {

namespace {

constexpr uint32_t kCollectionPattern = (1u << 6) - 1;  // a boundary every 64 items on average
constexpr uint32_t kBlobPattern = (1u << 11) - 1;       // every 2048 bytes on average
constexpr int64_t kDigestBytes = static_cast<int64_t>(kDigestSize);

BoundaryCheckerPtr Make(int64_t window_size, int64_t value_size, uint32_t pattern,
                        GetBytesFn get_bytes) {
  return std::make_unique<BuzHashBoundaryChecker>(window_size, value_size, pattern, get_bytes);
}

}  // namespace

BuzHashBoundaryChecker::BuzHashBoundaryChecker(int64_t window_size, int64_t value_size,
                                               uint32_t pattern, GetBytesFn get_bytes)
    : h_(static_cast<uint32_t>(window_size > 0 && value_size > 0 && value_size <= kMaxValueSize
                                   ? window_size * value_size
                                   : 1)),
      window_size_(window_size),
      value_size_(value_size),
      pattern_(pattern),
      get_bytes_(get_bytes) {
  if (window_size < 1)
    Chk.Fail(absl::StrFormat("boundary checker window of %lld items", (long long)window_size));
  if (value_size < 1 || value_size > kMaxValueSize)
    Chk.Fail(absl::StrFormat("boundary checker item size of %lld bytes", (long long)value_size));
  if (get_bytes == nullptr) Chk.Fail("boundary checker without a getBytes function");
}

bool BuzHashBoundaryChecker::Write(const SequenceItem& item) {
  uint8_t buf[kMaxValueSize];
  get_bytes_(item, buf);
  return (h_.Write(buf, static_cast<size_t>(value_size_)) & pattern_) == pattern_;
}

bool BuzHashBoundaryChecker::WriteDigest(const Hash& h) {
  if (value_size_ != kDigestBytes)
    Chk.Fail("writeDigest on a checker whose items are not digests");
  return (h_.Write(h.data(), kDigestSize) & pattern_) == pattern_;
}

void BuzHashBoundaryChecker::FailNotBytes() {
  Chk.Fail("writeByte on a checker whose items are not single bytes");
  throw InvariantError("unreachable");
}

void ValueHashBytes(const SequenceItem& item, uint8_t* out) {
  std::memcpy(out, ItemValue(item).Hash().data(), kDigestSize);
}

void EntryKeyHashBytes(const SequenceItem& item, uint8_t* out) {
  std::memcpy(out, ItemEntry(item).key.Hash().data(), kDigestSize);
}

void TupleRefBytes(const SequenceItem& item, uint8_t* out) {
  std::memcpy(out, ItemTuple(item).ref.TargetHash().data(), kDigestSize);
}

void ItemByteBytes(const SequenceItem& item, uint8_t* out) { *out = ItemByte(item); }

BoundaryCheckerPtr NewListLeafBoundaryChecker() {
  return Make(64, kDigestBytes, kCollectionPattern, ValueHashBytes);
}
BoundaryCheckerPtr NewSetLeafBoundaryChecker() {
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
