/*
 * Keeps a position in a collection tree as a chain of cursors, one per level, each holding a node
 * and an index into it and owning the cursor of the level above. A step that runs off a node moves
 * the parent first and then loads the child it now stands on, so a move at the leaf can climb
 * several levels and come down again. Walks in one direction load children in growing batches,
 * kept at the meta level that read them and shared with clones. The free functions build such
 * chains from the root down, by item index or by key, choosing a child at each meta node until a
 * leaf has no child to give.
 */
#include "tarn/tree/sequence_cursor.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/internal/node_items.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/value/limits.h"

namespace tarn {

// levels_ is read from the member parent_, because the argument has been moved from by then. A
// root gets 1 and its child 2. The limit bounds the depth of a descent through a damaged tree,
// which ends in CorruptDataError.
SequenceCursor::SequenceCursor(std::unique_ptr<SequenceCursor> parent, SequencePtr seq, int64_t idx)
    : parent_(std::move(parent)),
      seq_(std::move(seq)),
      idx_(idx),
      levels_(parent_ == nullptr ? 1 : parent_->levels_ + 1) {
  Chk.True(seq_ != nullptr, "sequenceCursor: no sequence");
  if (levels_ > kMaxTreeLevels) [[unlikely]] {
    std::string node = "a node";
    // CurrentTuple raises on an invalid position or a leaf, which would hide the error about
    // depth, so the chunk is named only when the parent really stands on a tuple.
    if (parent_->Valid() && parent_->seq_->IsMeta())
      node = "chunk " + parent_->CurrentTuple().ref.TargetHash().ToString();
    throw CorruptDataError(
        absl::StrFormat("%s: a tree deeper than %d levels", node, kMaxTreeLevels));
  }
}

int SequenceCursor::Depth() const { return levels_; }

SequenceItem SequenceCursor::Current() const {
  if (!Valid()) {
    Chk.Fail(absl::StrFormat("sequenceCursor: current at %lld of %lld",
                             static_cast<long long>(idx_), static_cast<long long>(Length())));
  }
  return seq_->GetItem(idx_);
}

namespace {

[[noreturn]] void WrongKind(const char* want, const Sequence& seq) {
  Chk.Fail(absl::StrFormat("sequenceCursor: want a %s, the cursor is in a %s", want,
                           SequenceKindName(seq.SeqKind())));
  std::terminate();  // Chk.Fail always raises.
}

void CheckValid(const SequenceCursor& c) {
  if (!c.Valid()) {
    Chk.Fail(absl::StrFormat("sequenceCursor: no item at %lld of %lld",
                             static_cast<long long>(c.Idx()), static_cast<long long>(c.Length())));
  }
}

}  // namespace

// The kind is tested first because static_cast checks nothing at run time. The reference belongs
// to the current node: do not keep it across a move to another node unless something else holds
// that node.
const std::vector<Value>& SequenceCursor::LeafValues() const {
  switch (seq_->SeqKind()) {
    case SequenceKind::kListLeaf:
      return static_cast<const ListLeafSequence&>(*seq_).Values();
    case SequenceKind::kSetLeaf:
      return static_cast<const SetLeafSequence&>(*seq_).Values();
    default:
      WrongKind("list or set leaf", *seq_);
  }
}

const std::vector<MapEntry>& SequenceCursor::LeafEntries() const {
  if (seq_->SeqKind() != SequenceKind::kMapLeaf) WrongKind("map leaf", *seq_);
  return static_cast<const MapLeafSequence&>(*seq_).Entries();
}

const Value& SequenceCursor::CurrentValue() const {
  const std::vector<Value>& vs = LeafValues();
  CheckValid(*this);
  return vs[static_cast<size_t>(idx_)];
}

const MapEntry& SequenceCursor::CurrentEntry() const {
  const std::vector<MapEntry>& es = LeafEntries();
  CheckValid(*this);
  return es[static_cast<size_t>(idx_)];
}

const MetaTuple& SequenceCursor::CurrentTuple() const {
  if (!seq_->IsMeta()) WrongKind("meta sequence", *seq_);
  CheckValid(*this);
  return static_cast<const MetaSequence&>(*seq_).Tuples()[static_cast<size_t>(idx_)];
}

uint8_t SequenceCursor::CurrentByte() const {
  if (seq_->SeqKind() != SequenceKind::kBlobLeaf) WrongKind("blob leaf", *seq_);
  CheckValid(*this);
  return static_cast<const BlobLeafSequence&>(*seq_).Bytes()[static_cast<size_t>(idx_)];
}

// At the last item the parent is moved with false, so it stays on its last child instead of
// passing the end, and a later retreat still finds the levels in step. With two leaves of 3 items,
// index 2 of the first leaf becomes index 0 of the second; from index 2 of the second the result
// is false, and the index becomes 3 if allow_past_end is set. An empty leaf has idx_ == n at once
// and stays put.
bool SequenceCursor::AdvanceMaybeAllowPastEnd(bool allow_past_end) {
  const int64_t n = Length();
  if (idx_ < n - 1) {
    idx_++;
    return true;
  }
  if (idx_ == n) return false;
  if (parent_ != nullptr && parent_->AdvanceMaybeAllowPastEnd(false)) {
    SyncWalking(true);
    idx_ = 0;
    return true;
  }
  if (allow_past_end) idx_++;
  return false;
}

// Mirrors the advance, with -1 as the one position before the start. From past the end, index n,
// the first branch steps back onto the last item without touching the parent.
bool SequenceCursor::RetreatMaybeAllowBeforeStart(bool allow_before_start) {
  if (idx_ > 0) {
    idx_--;
    return true;
  }
  if (idx_ == -1) return false;
  if (idx_ != 0)
    Chk.Fail(absl::StrFormat("sequenceCursor: retreat from %lld", static_cast<long long>(idx_)));
  if (parent_ != nullptr && parent_->RetreatMaybeAllowBeforeStart(false)) {
    // The new node must be in place before the index is set, since Length() is that of seq_.
    SyncWalking(false);
    idx_ = Length() - 1;
    return true;
  }
  if (allow_before_start) idx_--;
  return false;
}

// Reloads this level after the parent was placed anew. The index is left for the caller to set,
// and ramp_ falls back to 1 because a jump says nothing about a coming walk through this node's
// children.
void SequenceCursor::sync() {
  Chk.True(parent_ != nullptr, "sequenceCursor: sync at the root level");
  SequencePtr child = parent_->GetChildSequence();
  Chk.True(child != nullptr, "sequenceCursor: the parent level is not a meta sequence");
  seq_ = std::move(child);
  ramp_ = 1;
}

// Unlike sync, leaves ramp_ alone, so batches keep growing as the walk crosses from node to node.
void SequenceCursor::SyncWalking(bool forward) {
  Chk.True(parent_ != nullptr, "sequenceCursor: sync at the root level");
  SequencePtr child = parent_->WalkChild(forward);
  Chk.True(child != nullptr, "sequenceCursor: the parent level is not a meta sequence");
  seq_ = std::move(child);
}

// Lets the first batch at each level be of full size instead of growing to it. A step backward
// that has to load a child still starts again from 1.
void SequenceCursor::ExpectLongWalk() {
  for (SequenceCursor* c = this; c != nullptr; c = c->parent_.get()) {
    c->ramp_ = kMaxReadAhead;
    c->ramp_forward_ = true;
  }
}

// Null at a leaf is what ends the descent loops of NewCursorAtIndex and NewCursorAt. A batch
// already read is used, but none is started here.
SequencePtr SequenceCursor::GetChildSequence() const {
  if (!seq_->IsMeta()) return nullptr;
  if (SequencePtr read = ReadAhead(idx_)) return read;
  return seq_->GetChildSequence(idx_);
}

SequencePtr SequenceCursor::ReadAhead(int64_t i) const {
  if (ahead_ == nullptr) return nullptr;
  for (const AheadRun& run : *ahead_) {
    // A run serves the node it was read from and no other, as an index means nothing elsewhere.
    // With from 4 and 3 children it answers for 4, 5 and 6.
    if (run.node == seq_ && i >= run.from &&
        i - run.from < static_cast<int64_t>(run.children.size())) {
      return run.children[static_cast<size_t>(i - run.from)];
    }
  }
  return nullptr;
}

// Runs on the parent level of the cursor that moves. The batch size doubles at each miss, up to
// kMaxReadAhead: a fresh forward walk from child 0 reads 0 alone, then 1 and 2 together, then 3 to
// 6, if the limit allows.
SequencePtr SequenceCursor::WalkChild(bool forward) {
  if (!seq_->IsMeta()) return nullptr;
  const auto& meta = static_cast<const MetaSequence&>(*seq_);
  const int64_t i = idx_;
  if (SequencePtr read = ReadAhead(i)) return read;
  // Drops this cursor's hold on the used batch; a clone that shares it keeps its own.
  ahead_.reset();
  // A child held in memory costs no read, and neither do its neighbours,
  // most likely.
  if (!meta.TupleAt(i).child.IsNull() || meta.value_reader() == nullptr)
    return meta.GetChildSequence(i);
  if (forward != ramp_forward_) {
    ramp_forward_ = forward;
    ramp_ = 1;
  }
  const int64_t n = ramp_;
  ramp_ = std::min(2 * ramp_, kMaxReadAhead);
  if (n <= 1) return meta.GetChildSequence(i);

  // The runs carry bare pointers, so nodes keeps their owners alive during the load and then hands
  // them to the batch.
  std::vector<SequencePtr> nodes{seq_};
  std::vector<ChildRun> runs;
  if (forward) {
    runs.push_back({&meta, i, std::min(Length(), i + n)});
    // On into the next nodes of this level that the level above holds.
    int64_t left = n - (runs[0].to - i);
    // At child 6 of an 8-item node with n = 8, the first run takes 6 and 7 and the next nodes
    // supply up to 6 more. ReadAhead on the parent loads nothing, so the loop ends at the first
    // node not already held.
    for (int64_t j = 1; left > 0 && parent_ != nullptr; ++j) {
      SequencePtr next = parent_->ReadAhead(parent_->idx_ + j);
      if (next == nullptr || !next->IsMeta() || next->value_reader() != meta.value_reader())
        break;
      const int64_t take = std::min(left, next->SeqLen());
      runs.push_back({static_cast<const MetaSequence*>(next.get()), 0, take});
      nodes.push_back(std::move(next));
      left -= take;
    }
  } else {
    // The run ends at the child asked for and stays in this node: i = 10 with n = 4 gives 7 to 10,
    // i = 2 gives 0 to 2.
    runs.push_back({&meta, std::max<int64_t>(0, i - n + 1), i + 1});
  }
  std::vector<std::vector<SequencePtr>> loaded(runs.size());
  LoadChildSequences(runs, loaded.data());
  auto batch = std::make_shared<std::vector<AheadRun>>();
  for (size_t r = 0; r < runs.size() && !loaded[r].empty(); ++r)
    batch->push_back({std::move(nodes[r]), runs[r].from, std::move(loaded[r])});
  if (!batch->empty()) ahead_ = std::move(batch);
  // The batch stops before a child that does not load; when that is the
  // one asked for, reading it alone says why (or reads it after all).
  if (SequencePtr read = ReadAhead(i)) return read;
  // A backward run has the wanted child last, so an earlier neighbour that fails to load leads
  // here although the wanted one may be readable.
  return meta.GetChildSequence(i);
}

// Copies the whole chain of parents, so the clone moves independently. The batch can be shared
// because WalkChild replaces a batch and does not alter one already published.
std::unique_ptr<SequenceCursor> SequenceCursor::Clone() const {
  auto c = std::make_unique<SequenceCursor>(parent_ ? parent_->Clone() : nullptr, seq_, idx_);
  c->ahead_ = ahead_;
  c->ramp_ = ramp_;
  c->ramp_forward_ = ramp_forward_;
  return c;
}

void SequenceCursor::Iter(const CursorIterCallback& cb) {
  while (Valid()) {
    // A true result stops the walk with the cursor still on that item.
    if (cb(seq_->GetItem(idx_))) return;
    Advance();
  }
}

namespace {

// Items [from, to) of seq into out[0 .. to-from), read from the node's own
// arrays where it has them rather than an item at a time.
void CopyItems(const Sequence& seq, int64_t from, int64_t to, SequenceItem* out) {
  const bool kept = internal::WithNodeItems(seq, [&](const auto& v) {
    for (int64_t i = from; i < to; ++i) *out++ = v[static_cast<size_t>(i)];
  });
  if (!kept) {
    for (int64_t i = from; i < to; ++i) *out++ = seq.GetItem(i);
  }
}

}  // namespace

// Works on a clone, so the cursor stays where it is, and its current item is not included. At
// index 2 of a second leaf, leaves of 4 items, n = 5: the first run is items 0 and 1, put in slots
// 3 and 4; the second is items 1 to 3 of the first leaf, put in slots 0 to 2.
std::vector<SequenceItem> SequenceCursor::MaxNPrevItems(int64_t n) const {
  std::vector<SequenceItem> items;
  if (n <= 0) return items;
  // Filled from the back, a node's run at a time, so that the oldest item
  // ends up first without a reversal of the (large) items.
  items.resize(static_cast<size_t>(n));
  std::unique_ptr<SequenceCursor> c = Clone();
  size_t taken = 0;
  while (taken < items.size() && c->Retreat()) {
    // c stands on the last item not yet taken; its node's items from
    // first to there are the next run.
    const int64_t run = std::min<int64_t>(c->idx_ + 1, n - static_cast<int64_t>(taken));
    const int64_t first = c->idx_ + 1 - run;
    CopyItems(*c->seq_, first, c->idx_ + 1, &items[items.size() - taken - static_cast<size_t>(run)]);
    taken += static_cast<size_t>(run);
    // Standing on the run's first item makes the next Retreat reach the item just before it, in
    // the previous node if first is 0.
    c->idx_ = first;
  }
  // Near the start fewer than n items exist, and the unfilled slots are at the front: 10 asked and
  // 3 found removes the first 7.
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(items.size() - taken));
  return items;
}

// A negative idx counts from the end: with 5 items, -1 is index 4, -5 is index 0 and -6 raises. On
// an empty sequence -1 raises too.
CursorPtr NewSequenceCursor(CursorPtr parent, SequencePtr seq, int64_t idx) {
  Chk.True(seq != nullptr, "newSequenceCursor: no sequence");
  if (idx < 0) {
    const int64_t n = seq->SeqLen();
    if (idx + n < 0) {
      Chk.Fail(absl::StrFormat("newSequenceCursor: position %lld in a sequence of %lld items",
                               static_cast<long long>(idx), static_cast<long long>(n)));
    }
    idx += n;
  }
  return std::make_unique<SequenceCursor>(std::move(parent), std::move(seq), idx);
}

// Returns how many items lie before the chosen position, which the caller subtracts to get the
// index within the child. With offsets 3, 7, 12 and idx 7, the third child is chosen and 7
// returned, leaving 0. With idx 20 it is again the third child, leaving 13, which a leaf of 5
// items turns into position 5, past its end.
uint64_t AdvanceCursorToOffset(SequenceCursor& cur, uint64_t idx) {
  const Sequence& seq = *cur.Seq();
  const int64_t n = seq.SeqLen();
  int64_t i;
  switch (seq.SeqKind()) {
    case SequenceKind::kIndexedMeta: {
      // GetOffset(i) = offsets[i] - 1, so idx <= GetOffset(i) is idx < offsets[i].
      const std::vector<uint64_t>& offs = static_cast<const IndexedMetaSequence&>(seq).Offsets();
      i = std::upper_bound(offs.begin(), offs.end(), idx) - offs.begin();
      if (i == n) i = n - 1;  // beyond the end: the last child
      cur.SetIdx(i);
      return i == 0 ? 0 : offs[static_cast<size_t>(i - 1)];
    }
    case SequenceKind::kListLeaf:
    case SequenceKind::kBlobLeaf:
      // GetOffset(i) = i: the position is idx itself, or past the end.
      i = idx < static_cast<uint64_t>(n) ? static_cast<int64_t>(idx) : n;
      cur.SetIdx(i);
      return static_cast<uint64_t>(i);
    default:
      Chk.Fail(absl::StrFormat("advanceCursorToOffset: a %s is not an indexed sequence",
                               SequenceKindName(seq.SeqKind())));
      return 0;
  }
}

CursorPtr NewCursorAtIndex(const SequencePtr& seq, uint64_t idx) {
  CursorPtr cur;
  SequencePtr s = seq;
  while (s != nullptr) {
    cur = NewSequenceCursor(std::move(cur), std::move(s), 0);
    // From here on idx is relative to the child about to be entered.
    idx -= AdvanceCursorToOffset(*cur, idx);
    s = cur->GetChildSequence();
  }
  Chk.True(cur != nullptr, "newCursorAtIndex: no sequence");
  return cur;
}

// With keys 10, 20, 30, key 25 gives index 2. Key 35 gives index 3 and false, or index 2 and true
// when last_position_if_not_found is set.
bool SeekTo(SequenceCursor& cur, const OrderedKey& key, bool last_position_if_not_found) {
  const Sequence& seq = *cur.Seq();
  if (!seq.IsOrdered()) {
    Chk.Fail(absl::StrFormat("seekTo: a %s is not an ordered sequence",
                             SequenceKindName(seq.SeqKind())));
  }
  // The binary search relies on ascending keys, so a leaf's order is checked before it is
  // searched.
  if (!seq.IsMeta()) seq.CheckKeyOrder();
  const int64_t n = seq.SeqLen();
  // The first item whose key is not below key.
  int64_t lo = 0, hi = n;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (seq.KeyLess(mid, key)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == n && last_position_if_not_found) {
    Chk.True(n > 0, "seekTo: the last position of an empty sequence");
    lo = n - 1;
  }
  cur.SetIdx(lo);
  return lo < n;
}

// When key is above all keys of a meta node, for_insertion goes on into the last child and ends
// past the end of a leaf, where an append belongs. Without it the cursor returned is past the end
// of that meta level, so test Valid() before using leaf accessors. last matters only for an empty
// key, since SeekTo overwrites the start position.
CursorPtr NewCursorAt(const SequencePtr& seq, const OrderedKey& key, bool for_insertion,
                      bool last) {
  CursorPtr cur;
  SequencePtr s = seq;
  const bool search = !key.IsEmptyKey();
  while (s != nullptr) {
    if (!s->IsOrdered()) {
      Chk.Fail(absl::StrFormat("newCursorAt: a %s is not an ordered sequence",
                               SequenceKindName(s->SeqKind())));
    }
    const bool is_meta = s->IsMeta();
    // An empty leaf (the root of an empty collection) has no last item:
    // its one position is 0, which is not valid.
    const int64_t start = last && s->SeqLen() > 0 ? -1 : 0;
    cur = NewSequenceCursor(std::move(cur), std::move(s), start);
    if (search && !SeekTo(*cur, key, for_insertion && is_meta)) return cur;
    s = cur->GetChildSequence();
  }
  Chk.True(cur != nullptr, "newCursorAt: no sequence");
  return cur;
}

// A null v means no search: the cursor goes to the first item, or to the last one if last is set.
CursorPtr NewCursorAtValue(const SequencePtr& seq, const Value& v, bool for_insertion, bool last) {
  return NewCursorAt(seq, v.IsNull() ? kEmptyKey : NewOrderedKey(v), for_insertion, last);
}

OrderedKey GetCurrentKey(const SequenceCursor& cur) {
  Chk.True(cur.Seq()->IsOrdered(), "need an ordered sequence here");
  return cur.Seq()->GetKey(cur.Idx());
}

}  // namespace tarn
