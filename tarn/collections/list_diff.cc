/*
 * Compares two lists by walking both trees downwards together and hands the differences to an
 * emitter. ListDiffBody checks the arguments and packs the walk into a body, which StartListDiff
 * runs on a task and CollectListDiff runs into an array. In the body, Run brings both trees to one
 * level, Level descends into changed children, and Leaves compares values. The list offsets passed
 * down turn positions within a node into positions in the whole list before a splice is emitted.
 */
#include "tarn/collections/list_diff.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/collections/internal/diff_args.h"
#include "tarn/collections/internal/diff_runner.h"
#include "tarn/collections/internal/tree_heights.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/sequence.h"

namespace tarn {

namespace {

using internal::DiffEmit;
using internal::StopPoll;

// How often the edit distance of leaf values polls the stop signal: once
// per this many value comparisons.
constexpr uint64_t kPollEvery = 1024;

class ListDiffer {
 public:
  // The offsets are not kept here but passed as arguments, so a recursive Level call cannot
  // disturb those of its caller.
  ListDiffer(DiffEmit<Splice> emit, StopPoll stop, uint64_t max_splice_matrix_size)
      : emit_(emit), stop_(stop), max_matrix_(max_splice_matrix_size) {}

  void Run(const List& last, const List& current) {
    // Equal hashes mean equal lists, so the diff ends with no splice and no node below the roots
    // is touched.
    if (last.Hash() == current.Hash()) return;
    // With one side empty there is nothing to compare, so one splice covers the change: from no
    // values to two it is {0, 0, 2, 0}.
    if (last.Empty() || current.Empty()) {
      emit_(Splice{0, last.Len(), current.Len(), 0});
      return;
    }
    SequencePtr a = last.Sequence();
    SequencePtr b = current.Sequence();
    // The loops below use the heights just for their difference, and at most one of the two loops
    // does any work.
    auto [ha, hb] = internal::RelativeHeights(a, b, stop_);
    // The taller tree is flattened until both stand on the same level.
    for (; ha > hb; --ha) a = Flatten(a);
    for (; hb > ha; --hb) b = Flatten(b);
    Level(a, b, 0, 0);
  }

 private:
  // The children of a meta node, one level down, as one node.
  static SequencePtr Children(const MetaSequence& m, uint64_t start, uint64_t count) {
    // start and count are in children, not items. A lone child is used as it is; several are
    // joined into one composite node.
    if (count == 1) return m.GetChildSequence(static_cast<int64_t>(start));
    return m.GetCompositeChildSequence(start, count);
  }

  SequencePtr Flatten(const SequencePtr& s) {
    // Flattening takes in a whole level of children, so a stop is noticed before each such step.
    stop_.Check();
    return Children(AsMeta(*s), 0, static_cast<uint64_t>(s->SeqLen()));
  }

  static const IndexedMetaSequence& AsMeta(const Sequence& s) {
    // The kind is tested before the static_cast, which checks nothing itself; another node raises
    // CorruptDataError instead of being misread.
    if (s.SeqKind() != SequenceKind::kIndexedMeta) WrongNode(s);
    return static_cast<const IndexedMetaSequence&>(s);
  }

  [[noreturn]] static void WrongNode(const Sequence& s) {
    throw CorruptDataError(absl::StrFormat("list diff: a %s where the tree needs a node of a list",
                                           SequenceKindName(s.SeqKind())));
  }

  // The list position, within its node, of the first item under child k;
  // the node's leaf count for k = its length.
  static uint64_t ChildStart(const IndexedMetaSequence& m, uint64_t k) {
    // Offsets are running item counts. For children of 3, 4 and 5 items they are 3, 7, 12: child 2
    // starts at 7, and k = 3 gives the end, 12.
    return k == 0 ? 0 : m.Offsets()[k - 1];
  }

  // Diffs two nodes of the same level whose first items stand at
  // last_offset and current_offset of their lists.
  void Level(const SequencePtr& last, const SequencePtr& current, uint64_t last_offset,
             uint64_t current_offset) {
    stop_.Check();
    // One leaf is enough to go to Leaves, which raises if the other node is not a list leaf.
    if (last->IsLeaf() || current->IsLeaf()) {
      Leaves(*last, *current, last_offset, current_offset);
      return;
    }
    const IndexedMetaSequence& a = AsMeta(*last);
    const IndexedMetaSequence& b = AsMeta(*current);
    const MetaSequenceData& ta = a.Tuples();
    const MetaSequenceData& tb = b.Tuples();
    const std::vector<Splice> splices = CalcSplices(
        ta.size(), tb.size(), max_matrix_,
        [&](uint64_t i, uint64_t j) { return ta[i].ref.TargetHash() == tb[j].ref.TargetHash(); });
    for (const Splice& s : splices) {
      // s.at counts children here. With offsets 3, 7, 12 and last_offset 100, child 2 stands at
      // list position 107.
      const uint64_t at = last_offset + ChildStart(a, s.at);
      if (s.removed > 0 && s.added > 0) {
        Level(Children(a, s.at, s.removed), Children(b, s.from, s.added), at,
              current_offset + ChildStart(b, s.from));
        continue;
      }
      // Whole children removed or added: counted in items, without
      // loading them.
      Splice out{at, ChildStart(a, s.at + s.removed) - ChildStart(a, s.at), 0, 0};
      // from is set when something is added and stays 0 for a pure removal, as in Leaves, so equal
      // changes look the same from either level.
      if (s.added > 0) {
        out.added = ChildStart(b, s.from + s.added) - ChildStart(b, s.from);
        out.from = current_offset + ChildStart(b, s.from);
      }
      emit_(out);
    }
  }

  void Leaves(const Sequence& last, const Sequence& current, uint64_t last_offset,
              uint64_t current_offset) {
    if (last.SeqKind() != SequenceKind::kListLeaf) WrongNode(last);
    if (current.SeqKind() != SequenceKind::kListLeaf) WrongNode(current);
    const std::vector<Value>& va = static_cast<const ListLeafSequence&>(last).Values();
    const std::vector<Value>& vb = static_cast<const ListLeafSequence&>(current).Values();
    uint64_t compared = 0;
    const std::vector<Splice> splices =
        CalcSplices(va.size(), vb.size(), max_matrix_, [&](uint64_t i, uint64_t j) {
          // The count runs over the whole matrix of value pairs, so the stop signal is checked at
          // comparison 1024, 2048 and so on.
          if (++compared % kPollEvery == 0) stop_.Check();
          return va[i].Equals(vb[j]);
        });
    for (Splice s : splices) {
      s.at += last_offset;
      // CalcSplices numbers both sides from the start of the leaf, so at and from need different
      // offsets.
      if (s.added > 0) s.from += current_offset;
      emit_(s);
    }
  }

  DiffEmit<Splice> emit_;
  StopPoll stop_;
  uint64_t max_matrix_;
};

internal::DiffBody<Splice> ListDiffBody(const Value& last, const Value& current,
                                        uint64_t max_splice_matrix_size) {
  // Runs when the body is made, not when it is run, so unsuitable arguments raise in the caller's
  // own call.
  internal::CheckDiffable(last, current, {kListKind});
  // The body holds its own List copies, which keep both trees alive after the caller's references
  // are gone.
  return [a = List(last), b = List(current), max_splice_matrix_size](DiffEmit<Splice> emit,
                                                                     StopPoll stop) {
    ListDiffer(emit, stop, max_splice_matrix_size).Run(a, b);
  };
}

}  // namespace

DiffTask StartListDiff(const Value& last, const Value& current, SpliceChannelPtr changes,
                       uint64_t max_splice_matrix_size) {
  return internal::StartDiffTask<Splice>(std::move(changes),
                                         ListDiffBody(last, current, max_splice_matrix_size));
}

CollectedDiff<Splice> CollectListDiff(const Value& last, const Value& current, size_t max_changes,
                                      uint64_t max_splice_matrix_size) {
  return internal::CollectDiff<Splice>(max_changes,
                                       ListDiffBody(last, current, max_splice_matrix_size));
}

DiffTask List::Diff(const List& last, SpliceChannelPtr changes) const {
  // The receiver is the newer version, so it goes second.
  return StartListDiff(last, *this, std::move(changes), kDefaultMaxSpliceMatrixSize);
}

DiffTask List::DiffWithLimit(const List& last, SpliceChannelPtr changes,
                             uint64_t max_splice_matrix_size) const {
  return StartListDiff(last, *this, std::move(changes), max_splice_matrix_size);
}

}  // namespace tarn
