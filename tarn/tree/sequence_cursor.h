// sequenceCursor: one level of a path from the root of a collection tree to
// one item. The cursor callers hold is the leaf-level one; it owns the chain
// of cursors above it (parent), one per level, each standing on the tuple
// whose child is the node below. Every walk, lookup, edit and diff moves
// through a tree with one.
//
// Positions: 0 .. length()-1 are items; -1 stands before the first item and
// length() past the last. Moving past the end of a node moves the parent to
// its next tuple and loads that child (sync).
//
// A cursor is mutable and belongs to one thread; clone() gives another
// thread its own. The sequences it points at are shared and immutable.
// Loading a child can raise the failures of the tree's ValueReader.
//
// Placement: newCursorAtIndex/advanceCursorToOffset by leaf index (lists,
// blobs); newCursorAt/newCursorAtValue/seekTo by key (sets, maps).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tarn/tree/leaf_sequences.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence.h"
#include "tarn/tree/sequence_item.h"

namespace tarn {

// Called with each item; true stops the walk.
using cursorIterCallback = std::function<bool(const sequenceItem&)>;

class sequenceCursor {
 public:
  // The cursor at idx of seq, as given (no counting from the end; see
  // newSequenceCursor). REQUIRES: seq not null (checked).
  sequenceCursor(std::unique_ptr<sequenceCursor> parent, sequencePtr seq, int64_t idx);
  sequenceCursor(const sequenceCursor&) = delete;
  sequenceCursor& operator=(const sequenceCursor&) = delete;

  // The cursor one level up; null at the root level.
  sequenceCursor* parent() const { return parent_.get(); }
  const sequencePtr& seq() const { return seq_; }
  int64_t idx() const { return idx_; }
  void setIdx(int64_t idx) { idx_ = idx; }

  int64_t length() const { return seq_->seqLen(); }
  int64_t indexInChunk() const { return idx_; }
  bool valid() const { return idx_ >= 0 && idx_ < seq_->seqLen(); }
  // 1 at the root level, else 1 + parent's depth: the tree's height at the
  // leaf level.
  int depth() const;

  // seq()->getItem(idx).
  sequenceItem getItem(int64_t idx) const { return seq_->getItem(idx); }
  // The item at the position. REQUIRES: valid() (checked).
  sequenceItem current() const;

  // The current item without copying it, for code that knows the node kind.
  // Each raises when the cursor is not valid or the node is of another kind.
  const Value& currentValue() const;     // list or set leaf
  const mapEntry& currentEntry() const;  // map leaf
  const metaTuple& currentTuple() const; // meta node
  uint8_t currentByte() const;           // blob leaf

  // advanceMaybeAllowPastEnd(true) / retreatMaybeAllowBeforeStart(true).
  bool advance() { return advanceMaybeAllowPastEnd(true); }
  bool retreat() { return retreatMaybeAllowBeforeStart(true); }
  // Moves one item on, crossing into the next node through the parents.
  // Returns whether the cursor stands on an item. At the end of the tree
  // the cursor moves past the end only when allowPastEnd; past the end it
  // stays put.
  bool advanceMaybeAllowPastEnd(bool allowPastEnd);
  // The mirror image of advance. Raises from a position below -1.
  bool retreatMaybeAllowBeforeStart(bool allowBeforeStart);

  // Reloads seq from the parent's current tuple; idx is left to the caller.
  // Raises at the root level.
  void sync();
  // The child node of the current tuple when the node is a meta sequence,
  // else null.
  sequencePtr getChildSequence() const;

  // A deep copy: moving it never moves this cursor or its parents.
  std::unique_ptr<sequenceCursor> clone() const;

  // While valid(): cb(item); stop when it returns true (the cursor stays on
  // that item), else advance.
  void iter(const cursorIterCallback& cb);

  // The up-to-n items just before the position, oldest first, reaching
  // into earlier nodes as needed. The cursor does not move.
  std::vector<sequenceItem> maxNPrevItems(int64_t n) const;

  // Leaf walks without per-item copies: call f with each item from the
  // position on, in order, until f returns true (the cursor stays on that
  // item) or the tree ends (the cursor stands past the end). REQUIRES: a
  // list or set leaf (iterValues), a map leaf (iterEntries) (checked).
  template <class F>
  void iterValues(F&& f) {
    while (valid()) {
      const ValueSlice& vs = leafValues();
      const int64_t n = static_cast<int64_t>(vs.size());
      for (; idx_ < n; ++idx_) {
        if (f(vs[static_cast<size_t>(idx_)])) return;
      }
      idx_ = n - 1;
      advance();
    }
  }
  template <class F>
  void iterEntries(F&& f) {
    while (valid()) {
      const mapEntrySlice& es = leafEntries();
      const int64_t n = static_cast<int64_t>(es.size());
      for (; idx_ < n; ++idx_) {
        if (f(es[static_cast<size_t>(idx_)])) return;
      }
      idx_ = n - 1;
      advance();
    }
  }

 private:
  const ValueSlice& leafValues() const;
  const mapEntrySlice& leafEntries() const;

  std::unique_ptr<sequenceCursor> parent_;
  sequencePtr seq_;
  int64_t idx_;
};

using cursorPtr = std::unique_ptr<sequenceCursor>;

// The cursor at idx of seq; a negative idx counts from the end (idx +
// seqLen()), and raises when it stays negative. A position at or beyond the
// length is accepted.
cursorPtr newSequenceCursor(cursorPtr parent, sequencePtr seq, int64_t idx);

// Places one level of cur at leaf index idx: the first item whose offset is
// not below idx (a meta node goes to its last item when there is none; a
// leaf goes past its end). Returns the number of leaf items before the
// chosen item. REQUIRES: an indexed node (checked).
uint64_t advanceCursorToOffset(sequenceCursor& cur, uint64_t idx);

// The leaf-level cursor at leaf item idx of the tree rooted at seq. An idx
// at or beyond the leaf count stands past the end of the last leaf.
// REQUIRES: an indexed tree (checked).
cursorPtr newCursorAtIndex(const sequencePtr& seq, uint64_t idx);

// Places one level of cur at the first item whose key is not below key;
// past the end when every key is below it, or on the last item instead when
// lastPositionIfNotFound (raises then for an empty node). Returns whether
// the cursor stands on an item. REQUIRES: an ordered node (checked).
bool seekTo(sequenceCursor& cur, const orderedKey& key, bool lastPositionIfNotFound);

// The cursor at key in the ordered tree rooted at seq. A lookup
// (forInsertion false) of a key above every key stops at the root level,
// past its end; otherwise the cursor is at the leaf level on the first item
// whose key is not below key. For insertion, meta levels go to their last
// child for such a key, so the cursor ends past the end of the last leaf.
// With emptyKey no search is made: the first item of the tree, or the last
// one when last. REQUIRES: an ordered tree (checked).
cursorPtr newCursorAt(const sequencePtr& seq, const orderedKey& key, bool forInsertion, bool last);
// newCursorAt with newOrderedKey(v), or emptyKey for the null value.
cursorPtr newCursorAtValue(const sequencePtr& seq, const Value& v, bool forInsertion, bool last);

// The key of the item at cur. Raises "need an ordered sequence here" when
// the node is not ordered, and when cur is not valid.
orderedKey getCurrentKey(const sequenceCursor& cur);

}  // namespace tarn
