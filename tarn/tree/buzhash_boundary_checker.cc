/*
 * Turns each item into its byte image, feeds that to a rolling hash and reports a boundary when
 * all the pattern's bits are set. Digest-sized items go through a ring of per-digest sums and
 * other sizes through h_, so a given checker advances only one of the two. The functions at the
 * end are the images that the makers of each level plug in.
 */
#include "tarn/tree/buzhash_boundary_checker.h"

#include <cstring>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"

namespace tarn {

// h_ is initialized before the body's checks run, so sizes that fail them give it a length of 1
// until the body raises.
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
  if (value_size == static_cast<int64_t>(kDigestSize)) {
    // The ring starts at zero, and a zero slot adds nothing when it leaves, so no test for a full
    // window is needed.
    digest_ring_.reset(new uint32_t[static_cast<size_t>(window_size)]());
    // A window of 1 gives 20 % 32 = 20; a window of 64 gives 1280 % 32 = 0.
    digest_rot_ = static_cast<uint32_t>((window_size * value_size) % 32);
  }
}

namespace {

uint32_t Rotl(uint32_t x, uint32_t r) { return (x << (r & 31)) | (x >> ((32 - r) & 31)); }

}  // namespace

bool BuzHashBoundaryChecker::WriteDigestBytes(const uint8_t* d) {
  uint32_t g = 0;
  for (uint32_t j = 0; j < kDigestSize; ++j) {
    // The first byte is rotated by 19 and the last by 0, as if fed one at a time.
    g ^= Rotl(kBuzHashTable[d[j]], static_cast<uint32_t>(kDigestSize) - 1 - j);
  }
  // This slot holds the sum of the digest fed window_size_ items ago, so it must be used before g
  // replaces it.
  uint32_t& out = digest_ring_[static_cast<size_t>(ring_pos_)];
  digest_sum_ = Rotl(digest_sum_, kDigestSize) ^ g ^ Rotl(out, digest_rot_);
  out = g;
  if (++ring_pos_ == window_size_) ring_pos_ = 0;
  return (digest_sum_ & pattern_) == pattern_;
}

bool BuzHashBoundaryChecker::Write(const SequenceItem& item) {
  uint8_t buf[kMaxValueSize];
  get_bytes_(item, buf);
  if (digest_ring_) return WriteDigestBytes(buf);
  return (h_.Write(buf, static_cast<size_t>(value_size_)) & pattern_) == pattern_;
}

bool BuzHashBoundaryChecker::WriteDigest(const Hash& h) {
  if (!digest_ring_) Chk.Fail("writeDigest on a checker whose items are not digests");
  return WriteDigestBytes(h.data());
}

void BuzHashBoundaryChecker::FailNotBytes() {
  Chk.Fail("writeByte on a checker whose items are not single bytes");
  // Keeps the [[noreturn]] promise without relying on Fail.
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
