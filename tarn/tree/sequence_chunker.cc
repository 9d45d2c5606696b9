#include "tarn/tree/sequence_chunker.h"

#include <algorithm>
#include <utility>

#include "tarn/base/assertions.h"
#include "tarn/value/type_cache.h"

namespace tarn {

namespace {

// Room for a typical chunk (about 64 items, and the items before an edit)
// without regrowing.
constexpr size_t kInitialChunkCapacity = 128;

// Whether no value of type t can embed a ref: t is made of bools, numbers,
// strings and types only. Collections and blobs may be chunked (their meta
// sequences hold refs), and Value admits anything. Nesting past a small
// depth (a recursive struct) answers no.
bool holdsNoRefs(const Type* t, int depth = 0) {
  if (depth > 8) return false;
  switch (t->Kind()) {
    case BoolKind:
    case NumberKind:
    case StringKind:
    case TypeKind:
      return true;
    case StructKind:
      for (const field& f : t->structDesc().fields) {
        if (!holdsNoRefs(f.t, depth + 1)) return false;
      }
      return true;
    case UnionKind:
      for (const Type* m : t->compoundDesc().ElemTypes) {
        if (!holdsNoRefs(m, depth + 1)) return false;
      }
      return true;
    default:
      return false;
  }
}

bool allHoldNoRefs(const std::vector<const Type*>& ts) {
  for (const Type* t : ts) {
    if (!holdsNoRefs(t)) return false;
  }
  return true;
}

void addDistinct(std::vector<const Type*>* ts, const Type* t) {
  if (std::find(ts->begin(), ts->end(), t) == ts->end()) ts->push_back(t);
}

}  // namespace

leafTypeMemo::leafType leafTypeMemo::listOrSet(TarnKind k, const ValueSlice& values) {
  scratchKeys_.clear();
  for (const Value& v : values) {
    Chk.True(!v.IsNull(), "leaf sequence: null value");
    addDistinct(&scratchKeys_, v.Type());
  }
  if (last_.t != nullptr && kind_ == k && scratchKeys_ == keys_) return last_;
  const Type* u = MakeUnionType(scratchKeys_);
  last_ = {k == ListKind ? MakeListType(u) : MakeSetType(u), allHoldNoRefs(scratchKeys_)};
  kind_ = k;
  keys_.swap(scratchKeys_);
  return last_;
}

leafTypeMemo::leafType leafTypeMemo::map(const mapEntrySlice& entries) {
  scratchKeys_.clear();
  scratchValues_.clear();
  for (const mapEntry& e : entries) {
    Chk.True(!e.key.IsNull() && !e.value.IsNull(), "mapLeafSequence: null key or value");
    addDistinct(&scratchKeys_, e.key.Type());
    addDistinct(&scratchValues_, e.value.Type());
  }
  if (last_.t != nullptr && kind_ == MapKind && scratchKeys_ == keys_ &&
      scratchValues_ == values_) {
    return last_;
  }
  last_ = {MakeMapType(MakeUnionType(scratchKeys_), MakeUnionType(scratchValues_)),
           allHoldNoRefs(scratchKeys_) && allHoldNoRefs(scratchValues_)};
  kind_ = MapKind;
  keys_.swap(scratchKeys_);
  values_.swap(scratchValues_);
  return last_;
}

sequenceChunker::sequenceChunker(cursorPtr cur, makeChunkFn makeChunk, makeChunkFn parentMakeChunk,
                                 boundaryCheckerPtr boundaryChk,
                                 newBoundaryCheckerFn newBoundaryChecker)
    : cur_(std::move(cur)),
      makeChunk_(std::move(makeChunk)),
      parentMakeChunk_(std::move(parentMakeChunk)),
      boundaryChk_(std::move(boundaryChk)),
      newBoundaryChecker_(newBoundaryChecker) {
  if (!makeChunk_) Chk.Fail("sequence chunker without a chunk function");
  if (!parentMakeChunk_) Chk.Fail("sequence chunker without a parent chunk function");
  if (!boundaryChk_) Chk.Fail("sequence chunker without a boundary checker");
  if (newBoundaryChecker_ == nullptr)
    Chk.Fail("sequence chunker without a boundary checker maker");
  current_.reserve(kInitialChunkCapacity);
  if (cur_) prime();
}

void sequenceChunker::prime() {
  // An edited tree keeps its height until Done: the parent exists from the
  // start and primes itself at the parent cursor.
  if (cur_->parent() != nullptr) createParent();

  const int64_t window = boundaryChk_->WindowSize();
  const bool atEnd = cur_->idx() == cur_->length();
  // The item just before the cursor completes the window; when the cursor
  // stands past the end that item is appended (it may close the old last
  // chunk), so the hash takes the whole window.
  const int64_t primeHashCount = atEnd ? window : window - 1;
  const int64_t primeCurrentCount = cur_->idx();

  std::vector<sequenceItem> items =
      cur_->maxNPrevItems(std::max(primeHashCount, primeCurrentCount));
  const int64_t n = static_cast<int64_t>(items.size());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t backIdx = n - i;
    sequenceItem& item = items[static_cast<size_t>(i)];
    if (atEnd && backIdx == 1) {
      Append(std::move(item));
      continue;
    }
    if (backIdx <= primeHashCount) boundaryChk_->Write(item);
    if (backIdx <= primeCurrentCount) current_.push_back(std::move(item));
  }
}

void sequenceChunker::Append(sequenceItem item) {
  if (isNullItem(item)) Chk.Fail("sequence chunker: Append of a null item");
  current_.push_back(std::move(item));
  if (boundaryChk_->Write(current_.back())) handleChunkBoundary(true);
}

void sequenceChunker::Skip() {
  if (!cur_) Chk.Fail("sequence chunker: Skip without a cursor");
  if (cur_->advance() && cur_->indexInChunk() == 0) skipParentIfExists();
}

void sequenceChunker::skipParentIfExists() {
  if (parent_ && parent_->cur_) parent_->Skip();
}

void sequenceChunker::createParent() {
  if (parent_) Chk.Fail("sequence chunker: createParent when the parent exists");
  cursorPtr parentCur;
  if (cur_ && cur_->parent() != nullptr) parentCur = cur_->parent()->clone();
  parent_ =
      std::make_unique<sequenceChunker>(std::move(parentCur), parentMakeChunk_, parentMakeChunk_,
                                        newBoundaryChecker_(), newBoundaryChecker_);
}

void sequenceChunker::handleChunkBoundary(bool createParentIfNil) {
  if (current_.empty()) Chk.Fail("sequence chunker: chunk boundary with no items");
  auto [mt, seq] = makeChunk_(current_);
  current_.clear();
  lastSeq_ = std::move(seq);
  if (!parent_ && createParentIfNil) createParent();
  if (parent_) parent_->Append(std::move(mt));
}

void sequenceChunker::finalizeCursor() {
  if (!cur_->valid()) {
    // The old level is used up. The parent cursor still stands on the last
    // old tuple, which the new items replace: move it past the end too.
    skipParentIfExists();
    return;
  }
  // Copy at least one window of old items, so that the rolling state equals
  // the old one again, then on to the next old chunk start, where the new
  // boundaries coincide with the old ones.
  cursorPtr f = cur_->clone();
  const int64_t window = boundaryChk_->WindowSize();
  for (int64_t i = 0; i < window || f->indexInChunk() > 0; ++i) {
    // Each old node entered is re-chunked, so its old tuple goes.
    if (i == 0 || f->indexInChunk() == 0) skipParentIfExists();
    Append(f->getItem(f->idx()));  // f is valid: on an item of the old level
    if (!f->advance()) break;
  }
}

sequencePtr sequenceChunker::Done() {
  if (done_) Chk.Fail("sequence chunker: Done called twice");
  done_ = true;

  // Parents made while a lower level finalizes are visited too: the loops
  // read parent_ after the level's work.
  for (sequenceChunker* sc = this; sc != nullptr; sc = sc->parent_.get()) {
    if (sc->cur_) sc->finalizeCursor();
  }
  for (sequenceChunker* sc = this; sc != nullptr; sc = sc->parent_.get()) {
    if (!sc->current_.empty()) sc->handleChunkBoundary(sc->lastSeq_ != nullptr);
  }

  sequencePtr root;
  for (const sequenceChunker* sc = this; sc != nullptr; sc = sc->parent_.get()) {
    if (sc->lastSeq_) root = sc->lastSeq_;
  }
  if (!root) {
    std::vector<sequenceItem> none;
    return makeChunk_(none).second;
  }
  while (root->seqLen() <= 1) {
    if (root->seqLen() == 0) Chk.Fail("sequence chunker: root without items");
    if (!root->isMeta()) break;
    root = root->getChildSequence(0);
  }
  return root;
}

sequenceChunkerPtr newEmptySequenceChunker(makeChunkFn makeChunk, makeChunkFn parentMakeChunk,
                                           boundaryCheckerPtr boundaryChk,
                                           newBoundaryCheckerFn newBoundaryChecker) {
  return newSequenceChunker(nullptr, std::move(makeChunk), std::move(parentMakeChunk),
                            std::move(boundaryChk), newBoundaryChecker);
}

sequenceChunkerPtr newSequenceChunker(cursorPtr cur, makeChunkFn makeChunk,
                                      makeChunkFn parentMakeChunk, boundaryCheckerPtr boundaryChk,
                                      newBoundaryCheckerFn newBoundaryChecker) {
  return std::make_unique<sequenceChunker>(std::move(cur), std::move(makeChunk),
                                           std::move(parentMakeChunk), std::move(boundaryChk),
                                           newBoundaryChecker);
}

}  // namespace tarn
