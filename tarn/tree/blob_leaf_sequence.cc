/*
 * Presents blob leaves as views into shared byte buffers, and builds the buffers those views lie
 * in. A caller's bytes go through NewBlobLeafBuffer, which puts the header in front of them, and
 * then NewBlobLeafSequenceOver, which points a leaf just past that header. The constructor decides
 * once whether the buffer is the leaf's whole encoding, and Encoding() answers from that result. A
 * leaf shares its buffer instead of copying it, so the buffer has to be filled before a leaf is
 * made over it.
 */
#include "tarn/tree/blob_leaf_sequence.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/base/coding.h"
#include "tarn/tree/internal/leaf_checks.h"
#include "tarn/value/kind.h"
#include "tarn/value/limits.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {

// ---- BlobLeafSequence ----

BlobLeafSequence::BlobLeafSequence(ValueReaderPtr vr, std::shared_ptr<const std::string> buf,
                                   size_t offset, size_t n)
    : Sequence(SequenceKind::kBlobLeaf, BlobType(), std::move(vr), static_cast<int64_t>(n), n),
      buf_(std::move(buf)) {
  // The offset is tested first so that the subtraction cannot wrap; testing offset + n instead
  // could overflow for a huge n.
  Chk.True(buf_ != nullptr && offset <= buf_->size() && n <= buf_->size() - offset,
           "blobLeafSequence: bytes outside the buffer");
  data_ = reinterpret_cast<const uint8_t*>(buf_->data()) + offset;
  // A 3-byte leaf at offset 6 of a 9-byte buffer whose header counts 3 is exact. The same bytes
  // inside a longer buffer are not, and Encoding() then gives null.
  exact_ = offset == kBlobLeafHeaderSize && buf_->size() == n + kBlobLeafHeaderSize &&
           IsBlobLeafEncoding(*buf_);
}

bool IsBlobLeafEncoding(std::string_view b) {
  // The size test comes first: it keeps the header reads in bounds and the last subtraction from
  // wrapping. Nine bytes starting 03 00 pass only when their count is 3.
  return b.size() >= kBlobLeafHeaderSize && b.size() < kMaxEncodingSize &&
         static_cast<uint8_t>(b[0]) == kBlobKind && b[1] == 0 &&
         DecodeFixed32(b.data() + 2) == b.size() - kBlobLeafHeaderSize;
}

SequenceItem BlobLeafSequence::GetItem(int64_t idx) const {
  CheckIndex(idx);
  return data_[static_cast<size_t>(idx)];
}

CompareFn BlobLeafSequence::GetCompareFn(const SequencePtr& other) const {
  CheckSameKind(other);
  // The returned function holds both leaves by shared pointer, so their buffers outlive the
  // caller's own references. shared_from_this needs a leaf owned by a shared_ptr, as the makers
  // below provide.
  auto self = std::static_pointer_cast<const BlobLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const BlobLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    internal::CheckCompareIndex(i, self->Bytes().size());
    internal::CheckCompareIndex(j, o->Bytes().size());
    return self->data_[static_cast<size_t>(i)] == o->data_[static_cast<size_t>(j)];
  };
}

uint64_t BlobLeafSequence::GetOffset(int64_t idx) const {
  CheckIndex(idx);
  // One item is one byte, so index and offset coincide.
  return static_cast<uint64_t>(idx);
}
namespace {

// The header of a blob leaf of n bytes; all zero when n does not fit its
// count.
std::array<char, kBlobLeafHeaderSize> BlobLeafHeader(size_t n) {
  // Zero filling also supplies the 00 at h[1], which is not set below.
  std::array<char, kBlobLeafHeaderSize> h{};
  if (n <= std::numeric_limits<uint32_t>::max()) {
    h[0] = static_cast<char>(kBlobKind);
    EncodeFixed32(h.data() + 2, static_cast<uint32_t>(n));
  }
  return h;
}

}  // namespace

std::shared_ptr<std::string> NewBlobLeafBuffer(size_t n) {
  auto buf = std::make_shared<std::string>(kBlobLeafHeaderSize + n, '\0');
  const std::array<char, kBlobLeafHeaderSize> h = BlobLeafHeader(n);
  std::memcpy(buf->data(), h.data(), h.size());
  return buf;
}

std::shared_ptr<std::string> NewBlobLeafBuffer(const uint8_t* p, size_t n) {
  // Appended rather than copied over n zeros: every byte is written once.
  auto buf = std::make_shared<std::string>();
  buf->reserve(kBlobLeafHeaderSize + n);
  const std::array<char, kBlobLeafHeaderSize> h = BlobLeafHeader(n);
  buf->append(h.data(), h.size());
  buf->append(reinterpret_cast<const char*>(p), n);
  return buf;
}

std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequenceOver(
    ValueReaderPtr vr, std::shared_ptr<const std::string> buf) {
  Chk.True(buf != nullptr && buf->size() >= kBlobLeafHeaderSize,
           "blob leaf buffer without a header");
  // The check above keeps this from wrapping; a buffer of just 6 bytes gives an empty leaf. n is
  // computed before buf is moved away.
  const size_t n = buf->size() - kBlobLeafHeaderSize;
  return std::make_shared<const BlobLeafSequence>(std::move(vr), std::move(buf),
                                                  kBlobLeafHeaderSize, n);
}

std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequence(ValueReaderPtr vr,
                                                            std::span<const uint8_t> data) {
  return NewBlobLeafSequenceOver(std::move(vr), NewBlobLeafBuffer(data.data(), data.size()));
}

std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequence(ValueReaderPtr vr,
                                                            std::initializer_list<uint8_t> data) {
  // The list's backing array lasts until the call ends, and the bytes have been copied by then.
  return NewBlobLeafSequence(std::move(vr), std::span<const uint8_t>(data.begin(), data.size()));
}

}  // namespace tarn
