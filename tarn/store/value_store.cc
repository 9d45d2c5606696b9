#include "tarn/store/value_store.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/util/prefetch.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {

namespace {

// The reader that decoded values keep. It must not own the store: the store
// caches decoded values, and a value owning its store would be a cycle that
// is never freed. Once the store is gone it still serves reads, straight from
// the batch store.
class StoreReader final : public ValueReader, public std::enable_shared_from_this<StoreReader> {
 public:
  StoreReader(std::weak_ptr<ValueStore> vs, BatchStorePtr bs)
      : vs_(std::move(vs)), bs_(std::move(bs)) {}

  Value ReadValue(const Hash& h) override {
    if (ValueStorePtr vs = vs_.lock()) return vs->ReadValue(h);
    Chunk c = bs_->Get(h);
    if (c.IsEmpty()) return Value();
    return DecodeValue(c, shared_from_this());
  }

  size_t ReadValues(std::span<const Hash> hs, Value* out) override {
    if (ValueStorePtr vs = vs_.lock()) return vs->ReadValues(hs, out);
    return ValueReader::ReadValues(hs, out);
  }

 private:
  std::weak_ptr<ValueStore> vs_;
  BatchStorePtr bs_;
};

uint64_t MaxChunkHeight(const std::vector<Ref>& refs) {
  uint64_t h = 0;
  for (const Ref& r : refs) h = std::max(h, r.Height());
  return h;
}

}  // namespace

const Type* GetTargetType(const Ref& r) {
  const Type* t = r.Type();
  Chk.True(t != nullptr && t->Kind() == kRefKind, "the type of a ref must be a ref type");
  return t->ElemTypes()[0];
}

ValueStore::ValueStore(Token, BatchStorePtr bs) : bs_(std::move(bs)) {}

ValueStorePtr NewValueStore(BatchStorePtr bs) {
  auto vs = std::make_shared<ValueStore>(ValueStore::Token{}, bs);
  vs->reader_ = std::make_shared<StoreReader>(vs, std::move(bs));
  return vs;
}

std::optional<ChunkCacheEntry> ValueStore::Check(const Hash& h) {
  MutexLock l(mu_);
  auto& table = TableLocked();
  auto it = table.find(h);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

void ValueStore::Set(const Hash& h, const ChunkCacheEntry& entry) {
  MutexLock l(mu_);
  TableLocked().insert_or_assign(h, entry);
}

void ValueStore::CheckAndSet(const Hash& h, const ChunkCacheEntry& entry) {
  MutexLock l(mu_);
  TableLocked();
  CheckAndSetLocked(h, entry);
}

void ValueStore::CheckAndSetMany(std::span<const Hash> hs,
                                 std::span<const ChunkCacheEntry> entries) {
  MutexLock l(mu_);
  TableLocked();
  for (size_t i = 0; i < hs.size(); ++i) CheckAndSetLocked(hs[i], entries[i]);
}

void ValueStore::CheckAndSetLocked(const Hash& h, const ChunkCacheEntry& entry) {
  auto [it, added] = cache_.try_emplace(h, entry);
  if (!added && it->second.Hint().IsEmpty()) it->second = entry;
}

bool ValueStore::IsPresent(const Hash& h) {
  MutexLock l(mu_);
  auto& table = TableLocked();
  auto it = table.find(h);
  return it != table.end() && it->second.Present();
}

ValueStore::ChunkTable& ValueStore::TableLocked() {
  if (!pending_reads_.empty()) SettleLocked();
  return cache_;
}

void ValueStore::NoteReadLocked(const Hash& h, const Value& v, const std::vector<Ref>& refs) {
  const size_t mark = pending_children_.size();
  try {
    for (const Ref& reachable : refs)
      pending_children_.push_back({reachable.TargetHash(), GetTargetType(reachable)});
  } catch (...) {
    pending_children_.resize(mark);
    throw;
  }
  pending_reads_.push_back(
      {h, static_cast<uint32_t>(refs.size()), v.IsNull() ? nullptr : v.Type()});
  if (pending_reads_.size() >= kMaxPendingReads || pending_children_.size() >= kMaxPendingChildren)
    SettleLocked();
}

void ValueStore::SettleLocked() {
  cache_.reserve(cache_.size() + pending_reads_.size() + pending_children_.size());
  // Each slot is asked for a few insertions ahead of its own: far enough for
  // the line to arrive, near enough not to crowd the processor's queue of
  // outstanding misses. A read's own slot is asked for as its children's
  // insertions start.
  constexpr size_t kAhead = 8;
  const size_t n_children = pending_children_.size();
  for (size_t i = 0; i < std::min(kAhead, n_children); ++i) cache_.prefetch(pending_children_[i].h);
  size_t next = 0;
  for (const PendingRead& read : pending_reads_) {
    if (read.t == nullptr) {
      CheckAndSetLocked(read.h, ChunkCacheEntry::AbsentChunk());
      continue;
    }
    cache_.prefetch(read.h);
    // Every child of the value learns that this read is where it was
    // found, unless it already names another parent.
    for (const size_t end = next + read.children; next < end; ++next) {
      if (next + kAhead < n_children) cache_.prefetch(pending_children_[next + kAhead].h);
      const PendingChild& child = pending_children_[next];
      const ChunkCacheEntry entry = ChunkCacheEntry::HintedChunk(child.t, read.h);
      auto [it, added] = cache_.try_emplace(child.h, entry);
      if (!added && (it->second.Hint().IsEmpty() || it->second.Hint() == child.h))
        it->second = entry;
    }
    // An entry that names another parent as its hint is kept: the hint is
    // what a receiver needs to learn of the chunk.
    CheckAndSetLocked(read.h, ChunkCacheEntry::HintedChunk(read.t, read.h));
  }
  pending_reads_.clear();
  pending_children_.clear();
}

Value ValueStore::ReadValue(const Hash& h) {
  if (std::optional<Value> cached = value_cache_.Get(h)) {
    // A remembered absence stands unless the table has since learned that
    // the chunk exists; the cache keeps its first entry for a key, so such a
    // chunk is then fetched on every read.
    if (!cached->IsNull() || !IsPresent(h)) return std::move(*cached);
  }

  Chunk c = bs_->Get(h);
  if (c.IsEmpty()) {
    value_cache_.Add(h, 0, Value());
    return Value();
  }

  Value v = DecodeValue(c, reader_);
  value_cache_.Add(h, c.Data().size(), v);

  std::vector<Ref> refs;
  if (!v.IsNull()) v.AppendChunks(&refs);
  MutexLock l(mu_);
  NoteReadLocked(h, v, refs);
  return v;
}

size_t ValueStore::ReadValues(std::span<const Hash> hs, Value* out) {
  // The cached values; a remembered absence ends the batch, as ReadValue
  // decides whether it still stands.
  size_t end = hs.size();
  std::vector<uint8_t> cached(hs.size(), 0);
  value_cache_.GetMany(hs, [&](size_t i, const Value& v) {
    cached[i] = 1;
    out[i] = v;
    if (v.IsNull()) end = std::min(end, i);
  });
  std::vector<Hash> missing;
  std::vector<size_t> at;
  for (size_t i = 0; i < end; ++i) {
    if (cached[i]) continue;
    missing.push_back(hs[i]);
    at.push_back(i);
  }
  if (missing.empty()) return end;

  // Every failure ends the batch before the hash that met it: ReadValue of
  // that hash meets it again and raises.
  std::vector<Chunk> chunks;
  try {
    chunks = bs_->GetMany(missing);
  } catch (...) {
    return at[0];
  }
  // Decoding starts with each chunk's first bytes.
  for (const Chunk& c : chunks) Line(c.Data().data());
  size_t n = 0;
  for (; n < chunks.size(); ++n) {
    if (chunks[n].IsEmpty()) break;
    Value v;
    try {
      v = DecodeValue(chunks[n], reader_);
    } catch (...) {
      break;
    }
    // A chunk that decodes to no value is no value: ReadValue records it.
    if (v.IsNull()) break;
    out[at[n]] = std::move(v);
  }
  if (n < missing.size()) end = at[n];
  if (n == 0) return end;

  // Then what ReadValue notes of each, under one hold of the lock, and the
  // values into the cache.
  std::vector<std::vector<Ref>> refs(n);
  std::vector<uint64_t> sizes(n);
  std::vector<Value> values(n);
  for (size_t k = 0; k < n; ++k) {
    values[k] = out[at[k]];
    sizes[k] = chunks[k].Data().size();
    values[k].AppendChunks(&refs[k]);
  }
  const std::span<const Hash> read = std::span<const Hash>(missing).first(n);
  {
    MutexLock l(mu_);
    for (size_t k = 0; k < n; ++k) NoteReadLocked(read[k], values[k], refs[k]);
  }
  value_cache_.AddMany(read, sizes, values);
  return end;
}

Ref ValueStore::WriteValue(const Value& v) {
  Chk.True(!v.IsNull(), "WriteValue of the null value");
  std::vector<Ref> refs;
  v.AppendChunks(&refs);
  return WriteValue(v, refs);
}

Ref ValueStore::WriteValue(const Value& v, const std::vector<Ref>& refs) {
  Chunk c = EncodeValue(v, this);
  Chk.False(c.IsEmpty());

  const Hash& h = c.Hash();
  uint64_t height = MaxChunkHeight(refs) + 1;
  Ref r = ConstructRef(MakeRefType(v.Type()), h, height);
  if (IsPresent(h)) return r;

  Hints hints = CheckChunksInCache(v, refs, false);
  bs_->SchedulePut(c, height, hints);
  Set(h, ChunkCacheEntry::PresentChunk(v.Type()));
  return r;
}

void ValueStore::WriteValues(std::span<const Value> vs) {
  std::vector<const Value*> run;
  std::vector<Ref> refs;
  for (const Value& v : vs) {
    refs.clear();
    if (!v.IsNull()) v.AppendChunks(&refs);
    if (!v.IsNull() && refs.empty()) {
      run.push_back(&v);
      continue;
    }
    WriteRefless(run);
    run.clear();
    if (v.IsNull()) {
      WriteValue(v);
    } else {
      WriteValue(v, refs);
    }
  }
  WriteRefless(run);
}

void ValueStore::WriteRefless(std::span<const Value* const> run) {
  if (run.empty()) return;
  // An encoding that fails ends the run there: the values before it are
  // written, as one by one, and then the failure is raised.
  std::vector<Chunk> chunks;
  chunks.reserve(run.size());
  std::exception_ptr failure;
  for (const Value* v : run) {
    try {
      Chunk c = EncodeValue(*v, this);
      Chk.False(c.IsEmpty());
      chunks.push_back(std::move(c));
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }

  // What the store holds already, or this run holds twice, costs nothing
  // more.
  std::vector<Chunk> fresh;
  std::vector<const Type*> fresh_types;
  {
    absl::flat_hash_set<Hash, std::hash<Hash>> seen;
    seen.reserve(chunks.size());
    MutexLock l(mu_);
    auto& table = TableLocked();
    for (const Chunk& c : chunks) table.prefetch(c.Hash());
    for (size_t k = 0; k < chunks.size(); ++k) {
      const Hash& h = chunks[k].Hash();
      auto it = table.find(h);
      if ((it != table.end() && it->second.Present()) || !seen.insert(h).second) continue;
      fresh.push_back(std::move(chunks[k]));
      fresh_types.push_back(run[k]->Type());
    }
  }
  if (!fresh.empty()) {
    bs_->SchedulePutMany(fresh, 1, Hints());
    MutexLock l(mu_);
    auto& table = TableLocked();
    for (size_t k = 0; k < fresh.size(); ++k) {
      table.insert_or_assign(fresh[k].Hash(), ChunkCacheEntry::PresentChunk(fresh_types[k]));
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void ValueStore::EnsureChunksInCache(const Value& v) {
  std::vector<Ref> refs;
  v.AppendChunks(&refs);
  CheckChunksInCache(v, refs, true);
}

Hints ValueStore::ChunkHintsFromCache(const Value& v) {
  std::vector<Ref> refs;
  v.AppendChunks(&refs);
  return CheckChunksInCache(v, refs, false);
}

// For each ref of v: its target must be present in the table (or, with
// read_values, readable from the batch store) and of the ref's target type.
// Returns the hints of the targets' entries.
Hints ValueStore::CheckChunksInCache(const Value& v, const std::vector<Ref>& refs,
                                     bool read_values) {
  // The entries of all targets, looked up together; one that is missing or
  // absent is looked up again when its turn comes, as reading an earlier
  // target may have taught the table of it.
  std::vector<std::optional<ChunkCacheEntry>> entries(refs.size());
  {
    MutexLock l(mu_);
    auto& table = TableLocked();
    for (const Ref& reachable : refs) table.prefetch(reachable.TargetHash());
    for (size_t i = 0; i < refs.size(); ++i) {
      auto it = table.find(refs[i].TargetHash());
      if (it != table.end()) entries[i] = it->second;
    }
  }
  if (read_values) {
    // The targets not known yet, read together: one read of the batch store
    // and one hold of the lock for them all, instead of one each below.
    std::vector<Hash> unknown;
    for (size_t i = 0; i < refs.size(); ++i) {
      if (!entries[i] || !entries[i]->Present()) unknown.push_back(refs[i].TargetHash());
    }
    std::vector<Value> read(unknown.size());
    if (!unknown.empty()) ReadValues(unknown, read.data());
  }
  Hints hints;
  for (size_t i = 0; i < refs.size(); ++i) {
    const Ref& reachable = refs[i];
    const Hash& t = reachable.TargetHash();
    std::optional<ChunkCacheEntry>& entry = entries[i];
    if (!entry || !entry->Present()) entry = Check(t);
    if (!entry || !entry->Present()) {
      Value reachable_v;
      if (read_values) {
        reachable_v = ReadValue(t);
        entry = Check(t);
      }
      if (reachable_v.IsNull() || !entry || !entry->Present()) {
        RaiseReport<MissingChunkError>(
            "Attempted to write Value containing Ref to non-existent object.",
            absl::StrFormat("%s\n, contains ref %s, which points to a non-existent Value.",
                            v.Hash().ToString(), t.ToString()));
      }
    }
    if (!entry->Hint().IsEmpty()) hints.insert(entry->Hint());

    const Type* target_type = GetTargetType(reachable);
    if (!entry->Type()->Equals(target_type)) {
      throw InvalidArgumentError(absl::StrFormat(
          "Value to write contains ref %s, which points to a value of a different type: %s != %s",
          t.ToString(), entry->Type()->Describe(), target_type->Describe()));
    }
  }
  return hints;
}

void ValueStore::Flush() { bs_->Flush(); }

void ValueStore::Close() {
  Flush();
  bs_->Close();
}

}  // namespace tarn
