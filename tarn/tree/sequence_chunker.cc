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
bool HoldsNoRefs(const Type* t, int depth = 0) {
  if (depth > 8) return false;
  switch (t->Kind()) {
    case kBoolKind:
    case kNumberKind:
    case kStringKind:
    case kTypeKind:
      return true;
    case kStructKind:
      for (const Field& f : t->struct_desc().fields) {
        if (!HoldsNoRefs(f.t, depth + 1)) return false;
      }
      return true;
    case kUnionKind:
      for (const Type* m : t->compound_desc().elem_types) {
        if (!HoldsNoRefs(m, depth + 1)) return false;
      }
      return true;
    default:
      return false;
  }
}

bool AllHoldNoRefs(const std::vector<const Type*>& ts) {
  for (const Type* t : ts) {
    if (!HoldsNoRefs(t)) return false;
  }
  return true;
}

void AddDistinct(std::vector<const Type*>* ts, const Type* t) {
  if (std::find(ts->begin(), ts->end(), t) == ts->end()) ts->push_back(t);
}

}  // namespace

LeafTypeMemo::LeafType LeafTypeMemo::ListOrSet(TarnKind k, const std::vector<Value>& values) {
  scratch_keys_.clear();
  for (const Value& v : values) {
    Chk.True(!v.IsNull(), "leaf sequence: null value");
    AddDistinct(&scratch_keys_, v.Type());
  }
  if (last_.t != nullptr && kind_ == k && scratch_keys_ == keys_) return last_;
  const Type* u = MakeUnionType(scratch_keys_);
  last_ = {k == kListKind ? MakeListType(u) : MakeSetType(u), AllHoldNoRefs(scratch_keys_)};
  kind_ = k;
  keys_.swap(scratch_keys_);
  return last_;
}

LeafTypeMemo::LeafType LeafTypeMemo::Map(const std::vector<MapEntry>& entries) {
  scratch_keys_.clear();
  scratch_values_.clear();
  for (const MapEntry& e : entries) {
    Chk.True(!e.key.IsNull() && !e.value.IsNull(), "mapLeafSequence: null key or value");
    AddDistinct(&scratch_keys_, e.key.Type());
    AddDistinct(&scratch_values_, e.value.Type());
  }
  if (last_.t != nullptr && kind_ == kMapKind && scratch_keys_ == keys_ &&
      scratch_values_ == values_) {
    return last_;
  }
  last_ = {MakeMapType(MakeUnionType(scratch_keys_), MakeUnionType(scratch_values_)),
           AllHoldNoRefs(scratch_keys_) && AllHoldNoRefs(scratch_values_)};
  kind_ = kMapKind;
  keys_.swap(scratch_keys_);
  values_.swap(scratch_values_);
  return last_;
}

SequenceChunker::SequenceChunker(CursorPtr cur, MakeChunkFn make_chunk,
                                 MakeChunkFn parent_make_chunk, BoundaryCheckerPtr boundary_chk,
                                 NewBoundaryCheckerFn new_boundary_checker)
    : cur_(std::move(cur)),
      make_chunk_(std::move(make_chunk)),
      parent_make_chunk_(std::move(parent_make_chunk)),
      boundary_chk_(std::move(boundary_chk)),
      new_boundary_checker_(new_boundary_checker) {
  if (!make_chunk_) Chk.Fail("sequence chunker without a chunk function");
  if (!parent_make_chunk_) Chk.Fail("sequence chunker without a parent chunk function");
  if (!boundary_chk_) Chk.Fail("sequence chunker without a boundary checker");
  if (new_boundary_checker_ == nullptr)
    Chk.Fail("sequence chunker without a boundary checker maker");
  current_.reserve(kInitialChunkCapacity);
  if (cur_) Prime();
}

void SequenceChunker::Prime() {
  // An edited tree keeps its height until Done: the parent exists from the
  // start and primes itself at the parent cursor.
  if (cur_->Parent() != nullptr) CreateParent();

  const int64_t window = boundary_chk_->WindowSize();
  const bool at_end = cur_->Idx() == cur_->Length();
  // The item just before the cursor completes the window; when the cursor
  // stands past the end that item is appended (it may close the old last
  // chunk), so the hash takes the whole window.
  const int64_t prime_hash_count = at_end ? window : window - 1;
  const int64_t prime_current_count = cur_->Idx();

  std::vector<SequenceItem> items =
      cur_->MaxNPrevItems(std::max(prime_hash_count, prime_current_count));
  const int64_t n = static_cast<int64_t>(items.size());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t back_idx = n - i;
    SequenceItem& item = items[static_cast<size_t>(i)];
    if (at_end && back_idx == 1) {
      Append(std::move(item));
      continue;
    }
    if (back_idx <= prime_hash_count) boundary_chk_->Write(item);
    if (back_idx <= prime_current_count) current_.push_back(std::move(item));
  }
}

void SequenceChunker::Append(SequenceItem item) {
  if (IsNullItem(item)) Chk.Fail("sequence chunker: Append of a null item");
  current_.push_back(std::move(item));
  if (boundary_chk_->Write(current_.back())) HandleChunkBoundary(true);
}

void SequenceChunker::AppendWithDigest(SequenceItem item, const Hash& digest) {
  if (digest.IsEmpty()) return Append(std::move(item));
  current_.push_back(std::move(item));
  if (boundary_chk_->WriteDigest(digest)) HandleChunkBoundary(true);
}

void SequenceChunker::Skip() {
  if (!cur_) Chk.Fail("sequence chunker: Skip without a cursor");
  if (cur_->Advance() && cur_->IndexInChunk() == 0) SkipParentIfExists();
}

void SequenceChunker::SkipParentIfExists() {
  if (parent_ && parent_->cur_) parent_->Skip();
}

void SequenceChunker::CreateParent() {
  if (parent_) Chk.Fail("sequence chunker: createParent when the parent exists");
  CursorPtr parent_cur;
  if (cur_ && cur_->Parent() != nullptr) parent_cur = cur_->Parent()->Clone();
  parent_ = std::make_unique<SequenceChunker>(std::move(parent_cur), parent_make_chunk_,
                                              parent_make_chunk_, new_boundary_checker_(),
                                              new_boundary_checker_);
}

void SequenceChunker::HandleChunkBoundary(bool create_parent_if_nil) {
  if (current_.empty()) Chk.Fail("sequence chunker: chunk boundary with no items");
  auto [mt, seq] = make_chunk_(current_);
  current_.clear();
  last_seq_ = std::move(seq);
  if (!parent_ && create_parent_if_nil) CreateParent();
  if (parent_) parent_->Append(std::move(mt));
}

void SequenceChunker::FinalizeCursor() {
  if (!cur_->Valid()) {
    // The old level is used up. The parent cursor still stands on the last
    // old tuple, which the new items replace: move it past the end too.
    SkipParentIfExists();
    return;
  }
  // Copy at least one window of old items, so that the rolling state equals
  // the old one again, then on to the next old chunk start, where the new
  // boundaries coincide with the old ones.
  CursorPtr f = cur_->Clone();
  const int64_t window = boundary_chk_->WindowSize();
  for (int64_t i = 0; i < window || f->IndexInChunk() > 0; ++i) {
    // Each old node entered is re-chunked, so its old tuple goes.
    if (i == 0 || f->IndexInChunk() == 0) SkipParentIfExists();
    Append(f->GetItem(f->Idx()));  // f is valid: on an item of the old level
    if (!f->Advance()) break;
  }
}

SequencePtr SequenceChunker::Done() {
  if (done_) Chk.Fail("sequence chunker: Done called twice");
  done_ = true;

  // Parents made while a lower level finalizes are visited too: the loops
  // read parent_ after the level's work.
  for (SequenceChunker* sc = this; sc != nullptr; sc = sc->parent_.get()) {
    if (sc->cur_) sc->FinalizeCursor();
  }
  for (SequenceChunker* sc = this; sc != nullptr; sc = sc->parent_.get()) {
    if (!sc->current_.empty()) sc->HandleChunkBoundary(sc->last_seq_ != nullptr);
  }

  SequencePtr root;
  for (const SequenceChunker* sc = this; sc != nullptr; sc = sc->parent_.get()) {
    if (sc->last_seq_) root = sc->last_seq_;
  }
  if (!root) {
    std::vector<SequenceItem> none;
    return make_chunk_(none).second;
  }
  while (root->SeqLen() <= 1) {
    if (root->SeqLen() == 0) Chk.Fail("sequence chunker: root without items");
    if (!root->IsMeta()) break;
    root = root->GetChildSequence(0);
  }
  return root;
}

SequenceChunkerPtr NewEmptySequenceChunker(MakeChunkFn make_chunk, MakeChunkFn parent_make_chunk,
                                           BoundaryCheckerPtr boundary_chk,
                                           NewBoundaryCheckerFn new_boundary_checker) {
  return NewSequenceChunker(nullptr, std::move(make_chunk), std::move(parent_make_chunk),
                            std::move(boundary_chk), new_boundary_checker);
}

SequenceChunkerPtr NewSequenceChunker(CursorPtr cur, MakeChunkFn make_chunk,
                                      MakeChunkFn parent_make_chunk,
                                      BoundaryCheckerPtr boundary_chk,
                                      NewBoundaryCheckerFn new_boundary_checker) {
  return std::make_unique<SequenceChunker>(std::move(cur), std::move(make_chunk),
                                           std::move(parent_make_chunk), std::move(boundary_chk),
                                           new_boundary_checker);
}

}  // namespace tarn
