/*
 * Finds the changes between two sets or two maps by walking both trees side by side in key order.
 * Two cursors load children only when they must, and a pair of subtrees at the same level with
 * equal hashes is passed over unread, so shared parts cost little. Once both heads are leaf items
 * their keys are merged: the smaller one exists on one side only, and equal ones are compared in
 * full. The same diff body either runs as a task that sends into a channel or collects its changes
 * up to a limit.
 */
#include "tarn/collections/ordered_diff.h"

#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/collections/internal/diff_args.h"
#include "tarn/collections/internal/diff_runner.h"
#include "tarn/collections/internal/tree_heights.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence.h"
#include "tarn/tree/set_leaf_sequence.h"

namespace tarn {

namespace {

using internal::DiffEmit;
using internal::StopPoll;

// A cursor that loads a child only when asked to enter it. It stands on the
// head: an item of the deepest node it has entered, which is a child's
// tuple (meta node) or an element or entry (leaf). Levels count from the
// tree's height down, so the levels of two cursors compare as the trees'
// levels do.
class LazyCursor {
 public:
  LazyCursor(SequencePtr root, int height, SequenceKind leaf_kind)
      : height_(height), leaf_kind_(leaf_kind) {
    CheckNode(*root);
    // An empty root is not pushed, so the cursor starts at its end.
    if (root->SeqLen() > 0) path_.push_back({std::move(root), 0});
  }

  bool AtEnd() const { return path_.empty(); }
  // The level of the head's node (the root's is the tree height).
  int Level() const { return height_ - static_cast<int>(path_.size()) + 1; }
  bool OnChild() const { return Top().seq->IsMeta(); }
  const MetaTuple& Child() const {
    // The cast relies on CheckNode having passed each node and on the caller having tested
    // OnChild().
    return static_cast<const MetaSequence&>(*Top().seq).TupleAt(Top().idx);
  }
  // The element (set) or the entry's key (map) at the head of a leaf.
  const Value& Key() const {
    const Step& t = Top();
    if (leaf_kind_ == SequenceKind::kSetLeaf) {
      return static_cast<const SetLeafSequence&>(*t.seq).Values()[static_cast<size_t>(t.idx)];
    }
    return Entry().key;
  }
  const MapEntry& Entry() const {
    const Step& t = Top();
    return static_cast<const MapLeafSequence&>(*t.seq).Entries()[static_cast<size_t>(t.idx)];
  }

  // Moves past the head, leaving every node it finishes.
  void Next() {
    // A parent's index still points at the child that was entered, so it advances when that child
    // is finished. In a leaf of 2 items at index 1, the step gives 2, the leaf is popped, and the
    // parent moves to its next child.
    ++Top().idx;
    while (Top().idx >= Top().seq->SeqLen()) {
      path_.pop_back();
      if (path_.empty()) return;
      ++Top().idx;
    }
  }

  // Loads the head's child and stands on its first item. REQUIRES: OnChild().
  void Enter() {
    // Bounds the path, so damaged data cannot make the descent go on without end.
    if (static_cast<int>(path_.size()) >= internal::kMaxTreeHeight) {
      throw CorruptDataError(
          absl::StrFormat("diff: a tree deeper than %d levels", internal::kMaxTreeHeight));
    }
    SequencePtr child = Top().seq->GetChildSequence(Top().idx);
    CheckNode(*child);
    // An empty child has no item to stand on; pushing it would leave Top().idx out of range.
    if (child->SeqLen() == 0) {
      Next();
      return;
    }
    path_.push_back({std::move(child), 0});
  }

 private:
  // One node on the path; seq holds the node while the cursor is inside it.
  struct Step {
    SequencePtr seq;
    int64_t idx;
  };
  Step& Top() { return path_.back(); }
  const Step& Top() const { return path_.back(); }

  // Only the expected leaf kind and ordered meta nodes pass. The static_casts in Child, Key and
  // Entry depend on this.
  void CheckNode(const Sequence& s) const {
    if (s.SeqKind() != leaf_kind_ && s.SeqKind() != SequenceKind::kOrderedMeta) {
      throw CorruptDataError(absl::StrFormat("diff: a %s inside a tree of %ss",
                                             SequenceKindName(s.SeqKind()),
                                             SequenceKindName(leaf_kind_)));
    }
  }

  // With height_ 3 the root's items are at level 3, and one Enter brings the head to level 2. Only
  // comparisons between two cursors use the level.
  int height_;
  SequenceKind leaf_kind_;
  // Root first, deepest node last; empty once the walk is over. Between calls each index is within
  // its node.
  std::vector<Step> path_;
};

class OrderedDiffer {
 public:
  OrderedDiffer(DiffEmit<ValueChanged> emit, StopPoll stop) : emit_(emit), stop_(stop) {}

  void Run(const Value& last, const Value& current) {
    // Equal hashes mean equal contents, so no child is loaded.
    if (last.Hash() == current.Hash()) return;
    const SequencePtr& a = CollectionSequence(last);
    const SequencePtr& b = CollectionSequence(current);
    const SequenceKind leaf =
        last.Kind() == kSetKind ? SequenceKind::kSetLeaf : SequenceKind::kMapLeaf;
    const auto [ha, hb] = internal::RelativeHeights(a, b, stop_);
    LazyCursor lc(a, ha, leaf);
    LazyCursor cc(b, hb, leaf);
    const bool is_map = leaf == SequenceKind::kMapLeaf;

    while (!lc.AtEnd() && !cc.AtEnd()) {
      // Polled on each round, so a stop request takes effect between steps of a long walk.
      stop_.Check();
      const bool lt = lc.OnChild();
      const bool ct = cc.OnChild();
      if (lt && ct) {
        const int ll = lc.Level();
        const int cl = cc.Level();
        // Equal hashes mean the same subtree, so both sides jump over it with nothing to report.
        if (ll == cl && lc.Child().ref.TargetHash() == cc.Child().ref.TargetHash()) {
          lc.Next();
          cc.Next();
          continue;
        }
        // The higher head goes down, or both when level. At levels 3 and 2 only lc enters, after
        // which both are at 2 and their hashes can be compared. The levels were read beforehand,
        // so the first Enter does not affect the second test.
        if (ll >= cl) lc.Enter();
        if (cl >= ll) cc.Enter();
        continue;
      }
      // One head is already a leaf item, so the other goes down until keys can be compared.
      if (lt) {
        lc.Enter();
        continue;
      }
      if (ct) {
        cc.Enter();
        continue;
      }
      const OrderedKey lk = NewOrderedKey(lc.Key());
      const OrderedKey ck = NewOrderedKey(cc.Key());
      // With last {1, 3} and current {2, 3}, 1 is smaller and is reported removed, then 2 is
      // smaller and is added, then 3 meets 3 and nothing is sent.
      if (ck.Less(lk)) {
        emit_(ValueChanged{DiffChangeType::kAdded, cc.Key()});
        cc.Next();
      } else if (lk.Less(ck)) {
        emit_(ValueChanged{DiffChangeType::kRemoved, lc.Key()});
        lc.Next();
      } else {
        // Neither key is less than the other. For a map a changed value under the same key counts
        // as modified; only the key is reported.
        const bool same = is_map ? lc.Entry().key.Equals(cc.Entry().key) &&
                                       lc.Entry().value.Equals(cc.Entry().value)
                                 : lc.Key().Equals(cc.Key());
        if (!same) emit_(ValueChanged{DiffChangeType::kModified, lc.Key()});
        lc.Next();
        cc.Next();
      }
    }
    // At least one cursor has ended, so at most one of these calls sends anything.
    Rest(lc, DiffChangeType::kRemoved);
    Rest(cc, DiffChangeType::kAdded);
  }

 private:
  // Every item left under c, as changes of type t.
  void Rest(LazyCursor& c, DiffChangeType t) {
    // There is no other side left to compare hashes with, so each remaining child is loaded and
    // its items reported.
    while (!c.AtEnd()) {
      stop_.Check();
      if (c.OnChild()) {
        c.Enter();
        continue;
      }
      emit_(ValueChanged{t, c.Key()});
      c.Next();
    }
  }

  DiffEmit<ValueChanged> emit_;
  StopPoll stop_;
};

internal::DiffBody<ValueChanged> OrderedDiffBody(const Value& last, const Value& current) {
  // Runs when the body is made, before any task starts, so unsuitable arguments fail in the
  // caller.
  internal::CheckDiffable(last, current, {kSetKind, kMapKind});
  // Captures copies of both values, because a task may run the body after the caller's references
  // are gone.
  return [last, current](DiffEmit<ValueChanged> emit, StopPoll stop) {
    OrderedDiffer(emit, stop).Run(last, current);
  };
}

}  // namespace

DiffTask StartOrderedDiff(const Value& last, const Value& current, ChangeChannelPtr changes) {
  return internal::StartDiffTask<ValueChanged>(std::move(changes), OrderedDiffBody(last, current));
}

CollectedDiff<ValueChanged> CollectOrderedDiff(const Value& last, const Value& current,
                                               size_t max_changes) {
  return internal::CollectDiff<ValueChanged>(max_changes, OrderedDiffBody(last, current));
}

DiffTask Set::Diff(const Set& last, ChangeChannelPtr changes) const {
  // The receiver is the newer side; swapping the two would report added elements as removed.
  return StartOrderedDiff(last, *this, std::move(changes));
}

DiffTask Map::Diff(const Map& last, ChangeChannelPtr changes) const {
  return StartOrderedDiff(last, *this, std::move(changes));
}

}  // namespace tarn
