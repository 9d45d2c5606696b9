#include "tarn/collections/blob_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarn/base/assertions.h"
#include "tarn/tree/leaf_sequences.h"
#include "tarn/tree/meta_sequence.h"

namespace tarn {

BlobReader::BlobReader(const Blob& b) : seq_(b.sequence()) { placeAt(0); }

BlobReader NewBlobReader(const Blob& b) { return BlobReader(b); }

BlobReader Blob::Reader() const { return BlobReader(*this); }

void BlobReader::placeAt(uint64_t target) {
  // Everything that can raise comes first: a failed placement leaves the
  // reader as it was.
  cursorPtr cur = newCursorAtIndex(seq_, target);
  cursorPtr above = cur->parent() ? cur->parent()->clone() : nullptr;
  leaf_ = cur->seq();
  leafPos_ = static_cast<size_t>(std::clamp<int64_t>(cur->idx(), 0, leaf_->seqLen()));
  moveOn_ = false;
  above_ = std::move(above);
  ahead_.clear();
  aheadFrom_ = 0;
}

bool BlobReader::leafFollows() const {
  for (const sequenceCursor* c = above_.get(); c != nullptr; c = c->parent()) {
    if (c->idx() < c->length() - 1) return true;
  }
  return false;
}

namespace {

// A Read into a buffer at least this large copies with stores that bypass
// the caches: a caller with such a buffer reads in bulk and does not look at
// the bytes at once, and ordinary stores would first fetch every line they
// write (32 MiB of leaves copied this way: 4.4 -> 3.4 ms) and push the
// store's tables out of the caches.
constexpr size_t kStreamingReadBytes = 256 * 1024;

void streamingCopy(uint8_t* p, const uint8_t* from, size_t k) {
#if defined(__SSE2__)
  // Up to the first 16-byte boundary of p, and the tail, the ordinary way.
  const size_t head = std::min(k, (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16);
  std::memcpy(p, from, head);
  size_t i = head;
  for (; i + 64 <= k; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 48), d);
  }
  std::memcpy(p + i, from + i, k - i);
  // The streamed stores are ordered before whatever the caller does next.
  _mm_sfence();
#else
  std::memcpy(p, from, k);
#endif
}

// The leaves from..to-1 of the node `above` stands in, as many as load.
std::vector<sequencePtr> loadLeaves(const sequenceCursor& above, int64_t from, int64_t to) {
  std::vector<sequencePtr> leaves;
  if (above.seq()->isMeta()) {
    static_cast<const metaSequence&>(*above.seq()).loadChildSequences(from, to, &leaves);
  }
  return leaves;
}

}  // namespace

sequencePtr BlobReader::childAt(const sequenceCursor& above, int64_t i) const {
  if (loadedAhead(i)) return ahead_[static_cast<size_t>(i - aheadFrom_)];
  return above.seq()->getChildSequence(i);
}

void BlobReader::nextLeaf() {
  // Loading the leaf, or the nodes above it when it lies in the next node,
  // may raise; the reader then stays where it was. The rest of the leaves
  // of the node are loaded with it, together, as a reader that has moved on
  // once is likely to go on.
  sequencePtr leaf;
  const int64_t next = above_->idx() + 1;
  if (next < above_->length()) {
    // Within the node.
    if (!loadedAhead(next)) {
      ahead_ = loadLeaves(*above_, next, above_->length());
      aheadFrom_ = next;
    }
    leaf = childAt(*above_, next);
    above_->setIdx(next);
  } else {
    // Into the next node, once per node: a copy of the levels above moves,
    // so that a failure leaves them as they were.
    cursorPtr above = above_->clone();
    above->advance();
    std::vector<sequencePtr> ahead = loadLeaves(*above, above->idx(), above->length());
    leaf = ahead.empty() ? above->getChildSequence() : ahead.front();
    above_ = std::move(above);
    ahead_ = std::move(ahead);
    aheadFrom_ = above_->idx();
  }
  Chk.True(leaf != nullptr, "BlobReader: the level above the leaves is not a meta sequence");
  leaf_ = std::move(leaf);
  leafPos_ = 0;
  moveOn_ = false;
}

ReadResult BlobReader::Read(uint8_t* p, size_t n) {
  if (moveOn_) nextLeaf();
  if (leaf_->seqKind() != sequenceKind::blobLeaf) {
    Chk.Fail(Sprintf("BlobReader: a %s at the leaf level", sequenceKindName(leaf_->seqKind())));
  }
  const std::span<const uint8_t> bytes = static_cast<const blobLeafSequence&>(*leaf_).bytes();
  if (leafPos_ >= bytes.size()) {
    // The leaf is used up: when a further leaf follows, data remains and
    // the next Read reads that leaf.
    if (leafFollows()) {
      moveOn_ = true;
      return {0, nullptr};
    }
    return {0, ErrEndOfData()};
  }
  const size_t k = std::min(n, bytes.size() - leafPos_);
  if (k == 0) return {0, nullptr};
  if (n >= kStreamingReadBytes) {
    streamingCopy(p, bytes.data() + leafPos_, k);
  } else {
    std::memcpy(p, bytes.data() + leafPos_, k);
  }
  leafPos_ += k;
  pos_ += k;
  return {k, nullptr};
}

SeekResult BlobReader::Seek(int64_t offset, int whence) {
  int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(pos_); break;
    case 2: base = static_cast<int64_t>(Len()); break;
    default: return {0, NewError("Blob.Reader.Seek: invalid whence")};
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) {
    return {0, NewError("Blob.Reader.Seek: position out of range")};
  }
  if (target < 0) return {0, NewError("Blob.Reader.Seek: negative position")};
  placeAt(static_cast<uint64_t>(target));
  pos_ = static_cast<uint64_t>(target);
  return {target, nullptr};
}

}  // namespace tarn
