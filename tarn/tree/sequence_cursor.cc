#include "tarn/tree/sequence_cursor.h"

#include <algorithm>

#include "tarn/base/assertions.h"

namespace tarn {

sequenceCursor::sequenceCursor(std::unique_ptr<sequenceCursor> parent, sequencePtr seq, int64_t idx)
    : parent_(std::move(parent)), seq_(std::move(seq)), idx_(idx) {
  Chk.True(seq_ != nullptr, "sequenceCursor: no sequence");
}

int sequenceCursor::depth() const {
  int d = 1;
  for (const sequenceCursor* p = parent_.get(); p != nullptr; p = p->parent_.get()) d++;
  return d;
}

sequenceItem sequenceCursor::current() const {
  if (!valid()) {
    Chk.Fail(Sprintf("sequenceCursor: current at %lld of %lld", static_cast<long long>(idx_),
                           static_cast<long long>(length())));
  }
  return seq_->getItem(idx_);
}

namespace {

[[noreturn]] void wrongKind(const char* want, const sequence& seq) {
  Chk.Fail(Sprintf("sequenceCursor: want a %s, the cursor is in a %s", want, sequenceKindName(seq.seqKind())));
  std::terminate();  // Chk.Fail always raises.
}

void checkValid(const sequenceCursor& c) {
  if (!c.valid()) {
    Chk.Fail(Sprintf("sequenceCursor: no item at %lld of %lld", static_cast<long long>(c.idx()),
                           static_cast<long long>(c.length())));
  }
}

}  // namespace

const ValueSlice& sequenceCursor::leafValues() const {
  switch (seq_->seqKind()) {
    case sequenceKind::listLeaf:
      return static_cast<const listLeafSequence&>(*seq_).values();
    case sequenceKind::setLeaf:
      return static_cast<const setLeafSequence&>(*seq_).values();
    default:
      wrongKind("list or set leaf", *seq_);
  }
}

const mapEntrySlice& sequenceCursor::leafEntries() const {
  if (seq_->seqKind() != sequenceKind::mapLeaf) wrongKind("map leaf", *seq_);
  return static_cast<const mapLeafSequence&>(*seq_).entries();
}

const Value& sequenceCursor::currentValue() const {
  const ValueSlice& vs = leafValues();
  checkValid(*this);
  return vs[static_cast<size_t>(idx_)];
}

const mapEntry& sequenceCursor::currentEntry() const {
  const mapEntrySlice& es = leafEntries();
  checkValid(*this);
  return es[static_cast<size_t>(idx_)];
}

const metaTuple& sequenceCursor::currentTuple() const {
  if (!seq_->isMeta()) wrongKind("meta sequence", *seq_);
  checkValid(*this);
  return static_cast<const metaSequence&>(*seq_).tuples()[static_cast<size_t>(idx_)];
}

uint8_t sequenceCursor::currentByte() const {
  if (seq_->seqKind() != sequenceKind::blobLeaf) wrongKind("blob leaf", *seq_);
  checkValid(*this);
  return static_cast<const blobLeafSequence&>(*seq_).bytes()[static_cast<size_t>(idx_)];
}

bool sequenceCursor::advanceMaybeAllowPastEnd(bool allowPastEnd) {
  const int64_t n = length();
  if (idx_ < n - 1) {
    idx_++;
    return true;
  }
  if (idx_ == n) return false;
  if (parent_ != nullptr && parent_->advanceMaybeAllowPastEnd(false)) {
    sync();
    idx_ = 0;
    return true;
  }
  if (allowPastEnd) idx_++;
  return false;
}

bool sequenceCursor::retreatMaybeAllowBeforeStart(bool allowBeforeStart) {
  if (idx_ > 0) {
    idx_--;
    return true;
  }
  if (idx_ == -1) return false;
  if (idx_ != 0) Chk.Fail(Sprintf("sequenceCursor: retreat from %lld", static_cast<long long>(idx_)));
  if (parent_ != nullptr && parent_->retreatMaybeAllowBeforeStart(false)) {
    sync();
    idx_ = length() - 1;
    return true;
  }
  if (allowBeforeStart) idx_--;
  return false;
}

void sequenceCursor::sync() {
  Chk.True(parent_ != nullptr, "sequenceCursor: sync at the root level");
  sequencePtr child = parent_->getChildSequence();
  Chk.True(child != nullptr, "sequenceCursor: the parent level is not a meta sequence");
  seq_ = std::move(child);
}

sequencePtr sequenceCursor::getChildSequence() const {
  if (!seq_->isMeta()) return nullptr;
  return seq_->getChildSequence(idx_);
}

std::unique_ptr<sequenceCursor> sequenceCursor::clone() const {
  return std::make_unique<sequenceCursor>(parent_ ? parent_->clone() : nullptr, seq_, idx_);
}

void sequenceCursor::iter(const cursorIterCallback& cb) {
  while (valid()) {
    if (cb(seq_->getItem(idx_))) return;
    advance();
  }
}

std::vector<sequenceItem> sequenceCursor::maxNPrevItems(int64_t n) const {
  std::vector<sequenceItem> items;
  if (n <= 0) return items;
  // Filled from the back so that the oldest item ends up first without a
  // reversal of the (large) items.
  items.resize(static_cast<size_t>(n));
  std::unique_ptr<sequenceCursor> c = clone();
  size_t taken = 0;
  while (taken < items.size() && c->retreat()) {
    items[items.size() - 1 - taken] = c->getItem(c->indexInChunk());
    taken++;
  }
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(items.size() - taken));
  return items;
}

cursorPtr newSequenceCursor(cursorPtr parent, sequencePtr seq, int64_t idx) {
  Chk.True(seq != nullptr, "newSequenceCursor: no sequence");
  if (idx < 0) {
    const int64_t n = seq->seqLen();
    if (idx + n < 0) {
      Chk.Fail(Sprintf("newSequenceCursor: position %lld in a sequence of %lld items",
                             static_cast<long long>(idx), static_cast<long long>(n)));
    }
    idx += n;
  }
  return std::make_unique<sequenceCursor>(std::move(parent), std::move(seq), idx);
}

uint64_t advanceCursorToOffset(sequenceCursor& cur, uint64_t idx) {
  const sequence& seq = *cur.seq();
  const int64_t n = seq.seqLen();
  int64_t i;
  switch (seq.seqKind()) {
    case sequenceKind::indexedMeta: {
      // getOffset(i) = offsets[i] - 1, so idx <= getOffset(i) is idx < offsets[i].
      const std::vector<uint64_t>& offs = static_cast<const indexedMetaSequence&>(seq).offsets();
      i = std::upper_bound(offs.begin(), offs.end(), idx) - offs.begin();
      if (i == n) i = n - 1;  // beyond the end: the last child
      cur.setIdx(i);
      return i == 0 ? 0 : offs[static_cast<size_t>(i - 1)];
    }
    case sequenceKind::listLeaf:
    case sequenceKind::blobLeaf:
      // getOffset(i) = i: the position is idx itself, or past the end.
      i = idx < static_cast<uint64_t>(n) ? static_cast<int64_t>(idx) : n;
      cur.setIdx(i);
      return static_cast<uint64_t>(i);
    default:
      Chk.Fail(Sprintf("advanceCursorToOffset: a %s is not an indexed sequence",
                             sequenceKindName(seq.seqKind())));
      return 0;
  }
}

cursorPtr newCursorAtIndex(const sequencePtr& seq, uint64_t idx) {
  cursorPtr cur;
  sequencePtr s = seq;
  while (s != nullptr) {
    cur = newSequenceCursor(std::move(cur), std::move(s), 0);
    idx -= advanceCursorToOffset(*cur, idx);
    s = cur->getChildSequence();
  }
  Chk.True(cur != nullptr, "newCursorAtIndex: no sequence");
  return cur;
}

bool seekTo(sequenceCursor& cur, const orderedKey& key, bool lastPositionIfNotFound) {
  const sequence& seq = *cur.seq();
  if (!seq.isOrdered()) {
    Chk.Fail(Sprintf("seekTo: a %s is not an ordered sequence", sequenceKindName(seq.seqKind())));
  }
  const int64_t n = seq.seqLen();
  // The first item whose key is not below key.
  int64_t lo = 0, hi = n;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (seq.keyLess(mid, key)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == n && lastPositionIfNotFound) {
    Chk.True(n > 0, "seekTo: the last position of an empty sequence");
    lo = n - 1;
  }
  cur.setIdx(lo);
  return lo < n;
}

cursorPtr newCursorAt(const sequencePtr& seq, const orderedKey& key, bool forInsertion, bool last) {
  cursorPtr cur;
  sequencePtr s = seq;
  const bool search = !key.isEmptyKey();
  while (s != nullptr) {
    if (!s->isOrdered()) {
      Chk.Fail(Sprintf("newCursorAt: a %s is not an ordered sequence", sequenceKindName(s->seqKind())));
    }
    const bool isMeta = s->isMeta();
    // An empty leaf (the root of an empty collection) has no last item:
    // its one position is 0, which is not valid.
    const int64_t start = last && s->seqLen() > 0 ? -1 : 0;
    cur = newSequenceCursor(std::move(cur), std::move(s), start);
    if (search && !seekTo(*cur, key, forInsertion && isMeta)) return cur;
    s = cur->getChildSequence();
  }
  Chk.True(cur != nullptr, "newCursorAt: no sequence");
  return cur;
}

cursorPtr newCursorAtValue(const sequencePtr& seq, const Value& v, bool forInsertion, bool last) {
  return newCursorAt(seq, v.IsNull() ? emptyKey : newOrderedKey(v), forInsertion, last);
}

orderedKey getCurrentKey(const sequenceCursor& cur) {
  Chk.True(cur.seq()->isOrdered(), "need an ordered sequence here");
  return cur.seq()->getKey(cur.idx());
}

}  // namespace tarn
