#include "tarn/tree/sequence_chunker.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#include "tarn/base/assertions.h"
#include "tarn/tree/internal/node_items.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/value/type_cache.h"

namespace tarn {

namespace {

// Room for a typical chunk (about 64 items, and the items before an edit)
// without regrowing.
constexpr size_t kInitialChunkCapacity = 128;
// Closed chunks gathered before their nodes are made on several threads,
// and the fewest one thread takes: some 8000 items a batch, 500 a thread.
constexpr size_t kPendingChunks = 128;
constexpr size_t kMinChunksPerThread = 8;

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

// The digests of the numbers and short strings that primings on this thread
// read lately. An edit of a list re-reads the window of 64 items before it,
// nearly the same items edit after edit, and the hashes of numbers and
// strings, unlike those of structs and collections, have no slot to stay
// in. Keyed by the content itself, so an entry never answers for another
// value.
class ContentDigestMemo {
 public:
  // v's Hash.
  Hash Get(const Value& v) {
    std::string_view key;
    uint64_t bits;
    size_t slot;
    const TarnKind kind = v.Kind();
    if (kind == kNumberKind) {
      bits = std::bit_cast<uint64_t>(v.NumberData());
      key = std::string_view(reinterpret_cast<const char*>(&bits), sizeof bits);
      slot = static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 56);
      // A number's key has a fixed length: compared as one word, not by a
      // call to memcmp.
      if (const Entry& e = entries_[slot]; e.kind == kind) {
        uint64_t held;
        std::memcpy(&held, e.bytes, sizeof held);
        if (held == bits) return e.h;
      }
    } else if (kind == kStringKind && String(v).value().size() <= kMaxBytes) {
      key = String(v).value();
      slot = std::hash<std::string_view>()(key) % kEntries;
    } else {
      return v.Hash();
    }
    Entry& e = entries_[slot];
    if (e.kind == kind && e.len == key.size() && std::memcmp(e.bytes, key.data(), key.size()) == 0)
      return e.h;
    e.h = v.Hash();
    e.kind = kind;
    e.len = static_cast<uint8_t>(key.size());
    std::memcpy(e.bytes, key.data(), key.size());
    return e.h;
  }

 private:
  static constexpr size_t kMaxBytes = 64;
  static constexpr size_t kEntries = 256;
  struct Entry {
    Hash h;
    TarnKind kind = kBoolKind;  // never a key: an empty entry
    uint8_t len = 0;
    char bytes[kMaxBytes];
  };
  Entry entries_[kEntries];
};

ContentDigestMemo& ThreadDigestMemo() {
  thread_local std::unique_ptr<ContentDigestMemo> memo;
  if (!memo) memo = std::make_unique<ContentDigestMemo>();
  return *memo;
}

// Feeds a primed item to chk: list elements through the memo.
void PrimeWrite(BoundaryChecker* chk, const SequenceItem& item, bool window_of_values) {
  if (window_of_values) {
    if (const Value* v = std::get_if<Value>(&item); v != nullptr && !v->IsNull()) {
      chk->WriteDigest(ThreadDigestMemo().Get(*v));
      return;
    }
  }
  chk->Write(item);
}

// Appends items [from, to) of node to *out, from the node's own arrays
// where it has them rather than an item at a time.
void AppendNodeItems(const Sequence& node, int64_t from, int64_t to,
                     std::vector<SequenceItem>* out) {
  if (to <= from) return;
  out->reserve(out->size() + static_cast<size_t>(to - from) + 1);
  const bool kept = internal::WithNodeItems(
      node, [&](const auto& v) { out->insert(out->end(), v.begin() + from, v.begin() + to); });
  if (!kept) {
    for (int64_t i = from; i < to; ++i) out->push_back(node.GetItem(i));
  }
}

// Whether item is, or holds, a value other than a bool, number or string.
bool HoldsValuesEncodingLarge(const SequenceItem& item) {
  auto large = [](const Value& v) { return !v.IsNull() && v.Kind() > kStringKind; };
  if (const Value* v = std::get_if<Value>(&item)) return large(*v);
  if (const MapEntry* e = std::get_if<MapEntry>(&item)) return large(e->key) || large(e->value);
  return true;
}

}  // namespace

LeafTypeMemo::LeafType LeafTypeMemo::ListOrSet(TarnKind k, const std::vector<Value>& values) {
  scratch_keys_.clear();
  // Nearly every leaf holds values of one type: a pass comparing type
  // pointers finds it so, without a search per value. A null value has no
  // type and takes the general pass, which raises.
  const Type* only = values.empty() ? nullptr : values.front().Type();
  bool uniform = only != nullptr;
  for (const Value& v : values) uniform &= v.Type() == only;
  if (uniform) {
    scratch_keys_.push_back(only);
  } else {
    for (const Value& v : values) {
      Chk.True(!v.IsNull(), "leaf sequence: null value");
      AddDistinct(&scratch_keys_, v.Type());
    }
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
  // As in ListOrSet: one key type and one value type, found by a pass over
  // the type pointers, or else the general pass.
  const Type* only_key = entries.empty() ? nullptr : entries.front().key.Type();
  const Type* only_value = entries.empty() ? nullptr : entries.front().value.Type();
  bool uniform = only_key != nullptr && only_value != nullptr;
  for (const MapEntry& e : entries) {
    uniform &= e.key.Type() == only_key && e.value.Type() == only_value;
  }
  if (uniform) {
    scratch_keys_.push_back(only_key);
    scratch_values_.push_back(only_value);
  } else {
    for (const MapEntry& e : entries) {
      Chk.True(!e.key.IsNull() && !e.value.IsNull(), "mapLeafSequence: null key or value");
      AddDistinct(&scratch_keys_, e.key.Type());
      AddDistinct(&scratch_values_, e.value.Type());
    }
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

  if (prime_hash_count <= prime_current_count) {
    // Every item primed lies in the cursor's node, before the cursor (the
    // usual case: a set, map or meta level looks one item back): they are
    // copied from the node's own array into the chunk once, with no list
    // of them made on the way.
    const Sequence& node = *cur_->Seq();
    const int64_t n = prime_current_count;
    const int64_t kept = at_end ? n - 1 : n;  // the last is appended below
    const size_t first = current_.size();
    AppendNodeItems(node, 0, std::max<int64_t>(kept, 0), &current_);
    const bool window_of_values = window > 1 && kept > 0 && boundary_chk_->TakesDigests() &&
                                  std::holds_alternative<Value>(current_[first]);
    for (int64_t i = std::max<int64_t>(0, n - prime_hash_count); i < kept; ++i) {
      PrimeWrite(boundary_chk_.get(), current_[first + static_cast<size_t>(i)], window_of_values);
    }
    if (at_end && n > 0) Append(node.GetItem(n - 1));
    return;
  }

  std::vector<SequenceItem> items =
      cur_->MaxNPrevItems(std::max(prime_hash_count, prime_current_count));
  const int64_t n = static_cast<int64_t>(items.size());
  // Only a window of many items re-reads the same items edit after edit.
  const bool window_of_values =
      window > 1 && n > 0 && boundary_chk_->TakesDigests() && std::holds_alternative<Value>(items[0]);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t back_idx = n - i;
    SequenceItem& item = items[static_cast<size_t>(i)];
    if (at_end && back_idx == 1) {
      Append(std::move(item));
      continue;
    }
    if (back_idx <= prime_hash_count) PrimeWrite(boundary_chk_.get(), item, window_of_values);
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

void SequenceChunker::MakeChunksInParallel(std::function<MakeChunkFn()> new_chunk_fn) {
  if (cur_ || !current_.empty() || last_seq_ || !pending_.empty())
    Chk.Fail("sequence chunker: parallel chunks asked for after the start");
  if (!new_chunk_fn) Chk.Fail("sequence chunker: parallel chunks without a chunk function maker");
  // With one thread to spare, gathering the chunks first would only cost.
  if (ParallelWidth() <= 1) return;
  new_chunk_fn_ = std::move(new_chunk_fn);
}

void SequenceChunker::MakePendingChunks() {
  if (pending_.empty()) return;
  std::vector<std::pair<MetaTuple, SequencePtr>> made(pending_.size());
  ParallelFor(pending_.size(), kMinChunksPerThread, [&](size_t begin, size_t end) {
    MakeChunkFn make = new_chunk_fn_();
    for (size_t i = begin; i < end; ++i) made[i] = make(pending_[i]);
  });
  pending_.clear();
  for (auto& [mt, seq] : made) {
    last_seq_ = std::move(seq);
    if (!parent_) CreateParent();
    parent_->Append(std::move(mt));
  }
}

void SequenceChunker::HandleChunkBoundary(bool create_parent_if_nil) {
  if (current_.empty()) Chk.Fail("sequence chunker: chunk boundary with no items");
  // A leaf of numbers or strings is encoded and hashed in less time than
  // handing it to another thread takes (measured: such builds got slower);
  // leaves of structs and other values encode several times the bytes.
  if (new_chunk_fn_ && HoldsValuesEncodingLarge(current_.front())) {
    // Every chunk closed before Done has a parent level above it.
    pending_.push_back(std::move(current_));
    current_ = std::vector<SequenceItem>();
    current_.reserve(kInitialChunkCapacity);
    if (pending_.size() >= kPendingChunks) MakePendingChunks();
    return;
  }
  MakePendingChunks();  // the nodes before this one, in order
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
  // The last chunk is made here, by this thread, after those pending.
  MakePendingChunks();
  new_chunk_fn_ = nullptr;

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
