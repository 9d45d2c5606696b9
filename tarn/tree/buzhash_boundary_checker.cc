#include "tarn/tree/buzhash_boundary_checker.h"

#include <cstring>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"

namespace tarn {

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
  if (value_size_ != static_cast<int64_t>(kDigestSize))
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

}  // namespace tarn
