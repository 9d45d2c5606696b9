// BlobReader: reads the bytes of a Blob in order, with seek.
//
// A reader stands at an absolute position; Read returns bytes of one leaf
// at most per call, so a Read that ends exactly at the end of a leaf is
// followed by one that returns 0 bytes and no error, and the next continues
// in the following leaf. Reading until ErrEndOfData() gives every byte once,
// in order. Leaves are loaded through the blob's tree (from memory, or
// through the tree's ValueReader): the leaf at the start position when the
// reader is made or moved, and the further leaves of a node together, ahead
// of their Reads, once the reader moves on from one leaf to the next (a
// seek loads one leaf only). Once loading a node's leaves has taken a
// millisecond or more (a store whose reads are round trips), a batch also
// takes in the leaves of the nodes after it, up to 512 leaves. A leaf that fails to load raises at the Read
// that first reads from it.
//
// A reader belongs to one thread; readers of the same blob are independent.
// It holds the blob's tree alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/byte_source.h"
#include "tarn/tree/sequence.h"
#include "tarn/tree/sequence_cursor.h"

namespace tarn {

class BlobReader final : public ByteSource {
 public:
  // A reader at position 0 of b.
  explicit BlobReader(const Blob& b);
  BlobReader(BlobReader&&) noexcept = default;
  BlobReader& operator=(BlobReader&&) noexcept = default;

  // Copies up to n bytes of the leaf at the position into p and moves on by
  // their count. Returns the count; 0 bytes at the end of a leaf that
  // another leaf follows; 0 bytes and the end at or beyond the end of the
  // blob. Raises the failures of the tree's
  // ValueReader when a leaf cannot be loaded.
  ReadResult Read(uint8_t* p, size_t n) override;

  // Moves to offset from the start (whence 0), from the position (1) or from
  // the end (2), and returns the new position. A position at or beyond the
  // end is accepted; reads from there return the end. Raises an
  // InvalidArgumentError "Blob.Reader.Seek: invalid whence" for any other
  // whence, "Blob.Reader.Seek: negative position" for a target below 0 and
  // "Blob.Reader.Seek: position out of range" when it overflows; the reader
  // is unchanged then.
  int64_t Seek(int64_t offset, int whence);

  // The absolute position of the next byte to read.
  uint64_t Pos() const { return pos_; }
  // The blob's length in bytes.
  uint64_t Len() const { return seq_->NumLeaves(); }

  // Leaves loaded in one batch: those of a node from some child on, and
  // those of whole nodes after it, in order.
  struct Batch {
    std::vector<SequencePtr> first;
    std::vector<std::vector<SequencePtr>> later;
  };

 private:
  // Stands the reader at leaf index target, loading the leaf there.
  void PlaceAt(uint64_t target);
  // Whether a leaf follows the current one.
  bool LeafFollows() const;
  // Loads the leaf after the current one. REQUIRES: LeafFollows().
  void NextLeaf();
  // The leaves from `from` on of the node `above` stands in, with those of
  // the nodes after it once the reader reads deep; a slow batch makes it.
  Batch LoadAhead(const SequenceCursor& above, int64_t from);
  // Whether child i of above_'s node was loaded ahead.
  bool LoadedAhead(int64_t i) const {
    return i >= ahead_from_ && i - ahead_from_ < static_cast<int64_t>(ahead_.size());
  }
  // Child i of the node `above` stands in, from ahead_ when it is there,
  // else loaded (raising when it cannot be).
  SequencePtr ChildAt(const SequenceCursor& above, int64_t i) const;

  SequencePtr seq_;
  // The leaf being read and the read position in it.
  SequencePtr leaf_;
  size_t leaf_pos_ = 0;
  // Set when the leaf is used up and a further leaf follows: the next Read
  // loads it.
  bool move_on_ = false;
  // The cursor one level above the leaves, on the tuple of leaf_; null for
  // a blob that is one leaf. The reader walks this level itself and loads
  // each leaf once, without moving a leaf-level cursor along the bytes.
  CursorPtr above_;
  // Leaves of above_'s node loaded ahead: child i is ahead_[i - ahead_from_].
  // Emptied by every placement.
  std::vector<SequencePtr> ahead_;
  int64_t ahead_from_ = 0;
  // The leaves of the nodes after above_'s, loaded with ahead_.
  std::vector<std::vector<SequencePtr>> later_;
  // Set once a batch was slow: batches span nodes from then on.
  bool deep_ = false;
  uint64_t pos_ = 0;
};

// b.Reader(): a reader at position 0 of b.
BlobReader NewBlobReader(const Blob& b);

}  // namespace tarn
