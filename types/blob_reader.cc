#include "types/blob_reader.h"

#include <algorithm>
#include <cstring>

#include "d/assertions.h"
#include "types/leaf_sequences.h"

namespace tarn::types {

BlobReader::BlobReader(const Blob& b) : seq_(b.sequence()), cursor_(newCursorAtIndex(seq_, 0)) {}

BlobReader NewBlobReader(const Blob& b) { return BlobReader(b); }

BlobReader Blob::Reader() const { return BlobReader(*this); }

void BlobReader::updateReader() {
  const sequencePtr& s = cursor_->seq();
  if (s->seqKind() != sequenceKind::blobLeaf) {
    d::Chk.Fail(d::Sprintf("BlobReader: a %s at the leaf level", sequenceKindName(s->seqKind())));
  }
  leaf_ = s;
  leafPos_ = static_cast<size_t>(std::clamp<int64_t>(cursor_->idx(), 0, s->seqLen()));
}

ReadResult BlobReader::Read(uint8_t* p, size_t n) {
  if (!leaf_) updateReader();
  const std::vector<uint8_t>& bytes = static_cast<const blobLeafSequence&>(*leaf_).bytes();
  if (leafPos_ >= bytes.size()) {
    // The leaf is used up: when the cursor has moved on into a further
    // leaf, data remains and the next Read reads that leaf.
    if (cursor_->idx() < cursor_->length()) {
      leaf_.reset();
      return {0, nullptr};
    }
    return {0, ErrEndOfData()};
  }
  const size_t k = std::min(n, bytes.size() - leafPos_);
  if (k == 0) return {0, nullptr};
  std::memcpy(p, bytes.data() + leafPos_, k);
  leafPos_ += k;
  pos_ += k;
  // The cursor moves with the leaf reader; taking the leaf's last byte
  // moves it into the next leaf (or past the end of the last one).
  const int64_t next = cursor_->idx() + static_cast<int64_t>(k);
  if (next < cursor_->length()) {
    cursor_->setIdx(next);
  } else {
    cursor_->setIdx(cursor_->length() - 1);
    cursor_->advance();
  }
  return {k, nullptr};
}

SeekResult BlobReader::Seek(int64_t offset, int whence) {
  int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(pos_); break;
    case 2: base = static_cast<int64_t>(Len()); break;
    default: return {0, d::NewError("Blob.Reader.Seek: invalid whence")};
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) {
    return {0, d::NewError("Blob.Reader.Seek: position out of range")};
  }
  if (target < 0) return {0, d::NewError("Blob.Reader.Seek: negative position")};
  cursor_ = newCursorAtIndex(seq_, static_cast<uint64_t>(target));
  leaf_.reset();
  pos_ = static_cast<uint64_t>(target);
  return {target, nullptr};
}

}  // namespace tarn::types
