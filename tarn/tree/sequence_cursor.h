// SequenceCursor: one level of a path from the root of a collection tree to
// one item. The cursor callers hold is the leaf-level one; it owns the chain
// of cursors above it (parent), one per level, each standing on the tuple
// whose child is the node below. Every walk, lookup, edit and diff moves
// through a tree with one.
//
// Positions: 0 .. length()-1 are items; -1 stands before the first item and
// length() past the last. Moving past the end of a node moves the parent to
// its next tuple and loads that child (sync).
//
// Reading ahead: a meta level whose children are walked one after another
// (the level below crosses from one child into the next) reads the next
// stored children with the one it is asked for, in one ReadValues batch of
// the tree's reader, ramping from 1 to kMaxReadAhead children per batch as
// the walk goes on. A forward batch that reaches the end of its node goes
// on into the next nodes of the level when the level above has already
// read them. The first child a walk crosses into is read alone, so a lookup
// or a walk over two nodes reads nothing more than before; a longer walk
// reads at most as many children ahead as it has crossed, unless told that
// it goes far (ExpectLongWalk). Placing a level (SetIdx) starts its ramp
// over. Each level keeps at most one batch.
//
// A cursor is mutable and belongs to one thread; clone() gives another
// thread its own, which shares only the immutable batches read so far. The
// sequences it points at are shared and immutable.
// Loading a child can raise the failures of the tree's ValueReader; a
// cursor more than kMaxTreeLevels levels deep raises CorruptDataError.
//
// Placement: NewCursorAtIndex/AdvanceCursorToOffset by leaf index (lists,
// blobs); NewCursorAt/NewCursorAtValue/SeekTo by key (sets, maps).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence.h"
#include "tarn/tree/sequence_item.h"

namespace tarn {

// Called with each item; true stops the walk.
using CursorIterCallback = std::function<bool(const SequenceItem&)>;

class SequenceCursor {
 public:
  // The cursor at idx of seq, as given (no counting from the end; see
  // NewSequenceCursor). REQUIRES: seq not null (checked).
  SequenceCursor(std::unique_ptr<SequenceCursor> parent, SequencePtr seq, int64_t idx);
  SequenceCursor(const SequenceCursor&) = delete;
  SequenceCursor& operator=(const SequenceCursor&) = delete;

  // The cursor one level up; null at the root level.
  SequenceCursor* Parent() const { return parent_.get(); }
  const SequencePtr& Seq() const { return seq_; }
  int64_t Idx() const { return idx_; }
  // Places the cursor in its node; a walk that follows reads ahead anew.
  void SetIdx(int64_t idx) {
    idx_ = idx;
    ramp_ = 1;
  }

  int64_t Length() const { return seq_->SeqLen(); }
  int64_t IndexInChunk() const { return idx_; }
  bool Valid() const { return idx_ >= 0 && idx_ < seq_->SeqLen(); }
  // 1 at the root level, else 1 + parent's depth: the tree's height at the
  // leaf level.
  int Depth() const;

  // seq()->GetItem(idx).
  SequenceItem GetItem(int64_t idx) const { return seq_->GetItem(idx); }
  // The item at the position. REQUIRES: valid() (checked).
  SequenceItem Current() const;

  // The current item without copying it, for code that knows the node kind.
  // Each raises when the cursor is not valid or the node is of another kind.
  const Value& CurrentValue() const;      // list or set leaf
  const MapEntry& CurrentEntry() const;   // map leaf
  const MetaTuple& CurrentTuple() const;  // meta node
  uint8_t CurrentByte() const;            // blob leaf

  // AdvanceMaybeAllowPastEnd(true) / RetreatMaybeAllowBeforeStart(true).
  bool Advance() { return AdvanceMaybeAllowPastEnd(true); }
  bool Retreat() { return RetreatMaybeAllowBeforeStart(true); }
  // Moves one item on, crossing into the next node through the parents.
  // Returns whether the cursor stands on an item. At the end of the tree
  // the cursor moves past the end only when allow_past_end; past the end it
  // stays put.
  bool AdvanceMaybeAllowPastEnd(bool allow_past_end);
  // The mirror image of advance. Raises from a position below -1.
  bool RetreatMaybeAllowBeforeStart(bool allow_before_start);

  // The most children a walking meta level reads in one batch: enough to
  // keep a remote store's window of reads full for most of a batch, and a
  // bound of 256 chunks a level (0.5 MiB of the 2 KiB chunks of a map of
  // structs, 3.5 MiB of a blob's 14 KiB leaves).
  static constexpr int64_t kMaxReadAhead = 256;

  // Tells every level of the cursor that the walk from here goes on far (a
  // scan to the end), so that they read their batches at the full size
  // from the first crossing on.
  void ExpectLongWalk();

  // Reloads seq from the parent's current tuple; idx is left to the caller.
  // Raises at the root level.
  void sync();
  // The child node of the current tuple when the node is a meta sequence,
  // else null. Raises when the child cannot be read.
  SequencePtr GetChildSequence() const;

  // A deep copy: moving it never moves this cursor or its parents.
  std::unique_ptr<SequenceCursor> Clone() const;

  // While valid(): cb(item); stop when it returns true (the cursor stays on
  // that item), else advance.
  void Iter(const CursorIterCallback& cb);

  // The up-to-n items just before the position, oldest first, reaching
  // into earlier nodes as needed. The cursor does not move.
  std::vector<SequenceItem> MaxNPrevItems(int64_t n) const;

  // Leaf walks without per-item copies: call f with each item from the
  // position on, in order, until f returns true (the cursor stays on that
  // item) or the tree ends (the cursor stands past the end). REQUIRES: a
  // list or set leaf (IterValues), a map leaf (IterEntries) (checked).
  template <class F>
  void IterValues(F&& f) {
    while (Valid()) {
      const std::vector<Value>& vs = LeafValues();
      const int64_t n = static_cast<int64_t>(vs.size());
      for (; idx_ < n; ++idx_) {
        if (f(vs[static_cast<size_t>(idx_)])) return;
      }
      idx_ = n - 1;
      Advance();
    }
  }
  template <class F>
  void IterEntries(F&& f) {
    while (Valid()) {
      const std::vector<MapEntry>& es = LeafEntries();
      const int64_t n = static_cast<int64_t>(es.size());
      for (; idx_ < n; ++idx_) {
        if (f(es[static_cast<size_t>(idx_)])) return;
      }
      idx_ = n - 1;
      Advance();
    }
  }

 private:
  const std::vector<Value>& LeafValues() const;
  const std::vector<MapEntry>& LeafEntries() const;

  // Child i of seq_ when the last batch holds it, else null.
  SequencePtr ReadAhead(int64_t i) const;
  // The child of the current tuple for the level below, which has just
  // crossed into it (forward: from the child before it). Reads ahead.
  SequencePtr WalkChild(bool forward);
  // sync() for a level that has crossed into the next (forward) or previous
  // node of its parent: the walk and its ramp go on.
  void SyncWalking(bool forward);

  // Children from .. of node, read in one batch.
  struct AheadRun {
    SequencePtr node;
    int64_t from;
    std::vector<SequencePtr> children;
  };

  std::unique_ptr<SequenceCursor> parent_;
  SequencePtr seq_;
  int64_t idx_;
  int levels_;  // Depth()
  // The last batch: runs of seq_ and of the nodes after it; null when none.
  // Immutable once made, so a clone shares it.
  std::shared_ptr<const std::vector<AheadRun>> ahead_;
  // The size of the next batch, and the direction of the walk it serves.
  int64_t ramp_ = 1;
  bool ramp_forward_ = true;
};

using CursorPtr = std::unique_ptr<SequenceCursor>;

// The cursor at idx of seq; a negative idx counts from the end (idx +
// SeqLen()), and raises when it stays negative. A position at or beyond the
// length is accepted.
CursorPtr NewSequenceCursor(CursorPtr parent, SequencePtr seq, int64_t idx);

// Places one level of cur at leaf index idx: the first item whose offset is
// not below idx (a meta node goes to its last item when there is none; a
// leaf goes past its end). Returns the number of leaf items before the
// chosen item. REQUIRES: an indexed node (checked).
uint64_t AdvanceCursorToOffset(SequenceCursor& cur, uint64_t idx);

// The leaf-level cursor at leaf item idx of the tree rooted at seq. An idx
// at or beyond the leaf count stands past the end of the last leaf.
// REQUIRES: an indexed tree (checked).
CursorPtr NewCursorAtIndex(const SequencePtr& seq, uint64_t idx);

// Places one level of cur at the first item whose key is not below key;
// past the end when every key is below it, or on the last item instead when
// last_position_if_not_found (raises then for an empty node). Returns whether
// the cursor stands on an item. REQUIRES: an ordered node (checked).
bool SeekTo(SequenceCursor& cur, const OrderedKey& key, bool last_position_if_not_found);

// The cursor at key in the ordered tree rooted at seq. A lookup
// (for_insertion false) of a key above every key stops at the root level,
// past its end; otherwise the cursor is at the leaf level on the first item
// whose key is not below key. For insertion, meta levels go to their last
// child for such a key, so the cursor ends past the end of the last leaf.
// With kEmptyKey no search is made: the first item of the tree, or the last
// one when last. REQUIRES: an ordered tree (checked).
CursorPtr NewCursorAt(const SequencePtr& seq, const OrderedKey& key, bool for_insertion, bool last);
// NewCursorAt with NewOrderedKey(v), or kEmptyKey for the null value.
CursorPtr NewCursorAtValue(const SequencePtr& seq, const Value& v, bool for_insertion, bool last);

// The key of the item at cur. Raises "need an ordered sequence here" when
// the node is not ordered, and when cur is not valid.
OrderedKey GetCurrentKey(const SequenceCursor& cur);

}  // namespace tarn
