#include "tarn/tree/boundary_checker.h"

#include <cstring>

#include "tarn/base/assertions.h"

namespace tarn {

namespace {

constexpr uint32_t kCollectionPattern = (1u << 6) - 1;  // a boundary every 64 items on average
constexpr uint32_t kBlobPattern = (1u << 11) - 1;       // every 2048 bytes on average
constexpr int64_t kDigestBytes = static_cast<int64_t>(kDigestSize);

boundaryCheckerPtr make(int64_t windowSize, int64_t valueSize, uint32_t pattern,
                        getBytesFn getBytes) {
  return std::make_unique<buzHashBoundaryChecker>(windowSize, valueSize, pattern, getBytes);
}

}  // namespace

buzHashBoundaryChecker::buzHashBoundaryChecker(int64_t windowSize, int64_t valueSize,
                                               uint32_t pattern, getBytesFn getBytes)
    : h_(static_cast<uint32_t>(windowSize > 0 && valueSize > 0 && valueSize <= kMaxValueSize
                                   ? windowSize * valueSize
                                   : 1)),
      windowSize_(windowSize),
      valueSize_(valueSize),
      pattern_(pattern),
      getBytes_(getBytes) {
  if (windowSize < 1)
    Chk.Fail(Sprintf("boundary checker window of %lld items", (long long)windowSize));
  if (valueSize < 1 || valueSize > kMaxValueSize)
    Chk.Fail(Sprintf("boundary checker item size of %lld bytes", (long long)valueSize));
  if (getBytes == nullptr) Chk.Fail("boundary checker without a getBytes function");
}

bool buzHashBoundaryChecker::Write(const sequenceItem& item) {
  uint8_t buf[kMaxValueSize];
  getBytes_(item, buf);
  return (h_.write(buf, static_cast<size_t>(valueSize_)) & pattern_) == pattern_;
}

bool buzHashBoundaryChecker::writeDigest(const Hash& h) {
  if (valueSize_ != kDigestBytes)
    Chk.Fail("writeDigest on a checker whose items are not digests");
  return (h_.write(h.data(), kDigestSize) & pattern_) == pattern_;
}

void buzHashBoundaryChecker::failNotBytes() {
  Chk.Fail("writeByte on a checker whose items are not single bytes");
  throw CheckFailure("unreachable");
}

void valueHashBytes(const sequenceItem& item, uint8_t* out) {
  std::memcpy(out, itemValue(item).Hash().data(), kDigestSize);
}

void entryKeyHashBytes(const sequenceItem& item, uint8_t* out) {
  std::memcpy(out, itemEntry(item).key.Hash().data(), kDigestSize);
}

void tupleRefBytes(const sequenceItem& item, uint8_t* out) {
  std::memcpy(out, itemTuple(item).ref.TargetHash().data(), kDigestSize);
}

void itemByteBytes(const sequenceItem& item, uint8_t* out) { *out = itemByte(item); }

boundaryCheckerPtr newListLeafBoundaryChecker() {
  return make(64, kDigestBytes, kCollectionPattern, valueHashBytes);
}
boundaryCheckerPtr newSetLeafBoundaryChecker() {
  return make(1, kDigestBytes, kCollectionPattern, valueHashBytes);
}
boundaryCheckerPtr newMapLeafBoundaryChecker() {
  return make(1, kDigestBytes, kCollectionPattern, entryKeyHashBytes);
}
boundaryCheckerPtr newIndexedMetaSequenceBoundaryChecker() {
  return make(8, kDigestBytes, kCollectionPattern, tupleRefBytes);
}
boundaryCheckerPtr newOrderedMetaSequenceBoundaryChecker() {
  return make(1, kDigestBytes, kCollectionPattern, tupleRefBytes);
}
boundaryCheckerPtr newBlobLeafBoundaryChecker() { return make(64, 1, kBlobPattern, itemByteBytes); }

}  // namespace tarn
