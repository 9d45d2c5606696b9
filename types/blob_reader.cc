#include "types/blob_reader.h"

#include <algorithm>
#include <cstring>

#include "d/assertions.h"
#include "types/leaf_sequences.h"

namespace tarn::types {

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
}

bool BlobReader::leafFollows() const {
  for (const sequenceCursor* c = above_.get(); c != nullptr; c = c->parent()) {
    if (c->idx() < c->length() - 1) return true;
  }
  return false;
}

void BlobReader::nextLeaf() {
  // Loading the leaf, or the nodes above it when it lies in the next node,
  // may raise; the reader then stays where it was.
  sequencePtr leaf;
  if (above_->idx() < above_->length() - 1) {
    // Within the node: only the leaf is loaded.
    leaf = above_->seq()->getChildSequence(above_->idx() + 1);
    above_->setIdx(above_->idx() + 1);
  } else {
    // Into the next node, once per node: a copy of the levels above moves,
    // so that a failure leaves them as they were.
    cursorPtr above = above_->clone();
    above->advance();
    leaf = above->getChildSequence();
    above_ = std::move(above);
  }
  d::Chk.True(leaf != nullptr, "BlobReader: the level above the leaves is not a meta sequence");
  leaf_ = std::move(leaf);
  leafPos_ = 0;
  moveOn_ = false;
}

ReadResult BlobReader::Read(uint8_t* p, size_t n) {
  if (moveOn_) nextLeaf();
  if (leaf_->seqKind() != sequenceKind::blobLeaf) {
    d::Chk.Fail(d::Sprintf("BlobReader: a %s at the leaf level", sequenceKindName(leaf_->seqKind())));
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
  std::memcpy(p, bytes.data() + leafPos_, k);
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
    default: return {0, d::NewError("Blob.Reader.Seek: invalid whence")};
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) {
    return {0, d::NewError("Blob.Reader.Seek: position out of range")};
  }
  if (target < 0) return {0, d::NewError("Blob.Reader.Seek: negative position")};
  placeAt(static_cast<uint64_t>(target));
  pos_ = static_cast<uint64_t>(target);
  return {target, nullptr};
}

}  // namespace tarn::types
