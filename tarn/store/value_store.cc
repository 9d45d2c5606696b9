#include "tarn/store/value_store.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/base/assertions.h"
#include "tarn/base/check_error.h"
#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"
#include "tarn/util/prefetch.h"


namespace tarn {

namespace {

// The reader that decoded values keep. It must not own the store: the store
// caches decoded values, and a value owning its store would be a cycle that
// is never freed. Once the store is gone it still serves reads, straight from
// the batch store.
class storeReader final : public ValueReader, public std::enable_shared_from_this<storeReader> {
 public:
  storeReader(std::weak_ptr<ValueStore> vs, BatchStorePtr bs) : vs_(std::move(vs)), bs_(std::move(bs)) {}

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

uint64_t maxChunkHeight(const RefSlice& refs) {
  uint64_t h = 0;
  for (const Ref& r : refs) h = std::max(h, r.Height());
  return h;
}

}  // namespace

const Type* getTargetType(const Ref& r) {
  const Type* t = r.Type();
  Chk.True(t != nullptr && t->Kind() == RefKind, "the type of a ref must be a ref type");
  return t->ElemTypes()[0];
}

ValueStore::ValueStore(token, BatchStorePtr bs) : bs(std::move(bs)) {}

ValueStorePtr NewValueStore(BatchStorePtr bs) {
  auto vs = std::make_shared<ValueStore>(ValueStore::token{}, bs);
  vs->reader_ = std::make_shared<storeReader>(vs, std::move(bs));
  return vs;
}

ValueStorePtr NewTestValueStore() { return NewValueStore(NewMemoryStore()); }

std::optional<chunkCacheEntry> ValueStore::check(const Hash& h) {
  MutexLock l(mu);
  auto& table = tableLocked();
  auto it = table.find(h);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

void ValueStore::set(const Hash& h, const chunkCacheEntry& entry) {
  MutexLock l(mu);
  tableLocked().insert_or_assign(h, entry);
}

void ValueStore::checkAndSet(const Hash& h, const chunkCacheEntry& entry) {
  MutexLock l(mu);
  tableLocked();
  checkAndSetLocked(h, entry);
}

void ValueStore::checkAndSetLocked(const Hash& h, const chunkCacheEntry& entry) {
  auto [it, added] = cache.try_emplace(h, entry);
  if (!added && it->second.Hint().IsEmpty()) it->second = entry;
}

bool ValueStore::isPresent(const Hash& h) {
  MutexLock l(mu);
  auto& table = tableLocked();
  auto it = table.find(h);
  return it != table.end() && it->second.Present();
}

ValueStore::chunkTable& ValueStore::tableLocked() {
  if (!pendingReads.empty()) settleLocked();
  return cache;
}

void ValueStore::noteReadLocked(const Hash& h, const Value& v, const RefSlice& refs) {
  const size_t mark = pendingChildren.size();
  try {
    for (const Ref& reachable : refs) pendingChildren.push_back({reachable.TargetHash(), getTargetType(reachable)});
  } catch (...) {
    pendingChildren.resize(mark);
    throw;
  }
  pendingReads.push_back({h, static_cast<uint32_t>(refs.size()), v.IsNull() ? nullptr : v.Type()});
  if (pendingReads.size() >= kMaxPendingReads || pendingChildren.size() >= kMaxPendingChildren) settleLocked();
}

void ValueStore::settleLocked() {
  cache.reserve(cache.size() + pendingReads.size() + pendingChildren.size());
  // Each slot is asked for a few insertions ahead of its own: far enough for
  // the line to arrive, near enough not to crowd the processor's queue of
  // outstanding misses. A read's own slot is asked for as its children's
  // insertions start.
  constexpr size_t kAhead = 8;
  const size_t nChildren = pendingChildren.size();
  for (size_t i = 0; i < std::min(kAhead, nChildren); ++i) cache.prefetch(pendingChildren[i].h);
  size_t next = 0;
  for (const pendingRead& read : pendingReads) {
    if (read.t == nullptr) {
      checkAndSetLocked(read.h, chunkCacheEntry::absentChunk());
      continue;
    }
    cache.prefetch(read.h);
    // Every child of the value learns that this read is where it was
    // found, unless it already names another parent.
    for (const size_t end = next + read.children; next < end; ++next) {
      if (next + kAhead < nChildren) cache.prefetch(pendingChildren[next + kAhead].h);
      const pendingChild& child = pendingChildren[next];
      const chunkCacheEntry entry = chunkCacheEntry::hintedChunk(child.t, read.h);
      auto [it, added] = cache.try_emplace(child.h, entry);
      if (!added && (it->second.Hint().IsEmpty() || it->second.Hint() == child.h)) it->second = entry;
    }
    // An entry that names another parent as its hint is kept: the hint is
    // what a receiver needs to learn of the chunk.
    checkAndSetLocked(read.h, chunkCacheEntry::hintedChunk(read.t, read.h));
  }
  pendingReads.clear();
  pendingChildren.clear();
}

Value ValueStore::ReadValue(const Hash& h) {
  if (std::optional<Value> cached = valueCache.Get(h)) {
    // A remembered absence stands unless the table has since learned that
    // the chunk exists; the cache keeps its first entry for a key, so such a
    // chunk is then fetched on every read.
    if (!cached->IsNull() || !isPresent(h)) return std::move(*cached);
  }

  Chunk c = bs->Get(h);
  if (c.IsEmpty()) {
    valueCache.Add(h, 0, Value());
    return Value();
  }

  Value v = DecodeValue(c, reader_);
  valueCache.Add(h, c.Data().size(), v);

  RefSlice refs;
  if (!v.IsNull()) v.AppendChunks(&refs);
  MutexLock l(mu);
  noteReadLocked(h, v, refs);
  return v;
}

size_t ValueStore::ReadValues(std::span<const Hash> hs, Value* out) {
  // The cached values; a remembered absence ends the batch, as ReadValue
  // decides whether it still stands.
  size_t end = hs.size();
  std::vector<uint8_t> cached(hs.size(), 0);
  valueCache.GetMany(hs, [&](size_t i, const Value& v) {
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
    chunks = bs->GetMany(missing);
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
  std::vector<RefSlice> refs(n);
  std::vector<uint64_t> sizes(n);
  std::vector<Value> values(n);
  for (size_t k = 0; k < n; ++k) {
    values[k] = out[at[k]];
    sizes[k] = chunks[k].Data().size();
    values[k].AppendChunks(&refs[k]);
  }
  const std::span<const Hash> read = std::span<const Hash>(missing).first(n);
  {
    MutexLock l(mu);
    for (size_t k = 0; k < n; ++k) noteReadLocked(read[k], values[k], refs[k]);
  }
  valueCache.AddMany(read, sizes, values);
  return end;
}

Ref ValueStore::WriteValue(const Value& v) {
  Chk.True(!v.IsNull(), "WriteValue of the null value");
  RefSlice refs;
  v.AppendChunks(&refs);
  return writeValue(v, refs);
}

Ref ValueStore::writeValue(const Value& v, const RefSlice& refs) {
  Chunk c = EncodeValue(v, this);
  Chk.False(c.IsEmpty());

  const Hash& h = c.Hash();
  uint64_t height = maxChunkHeight(refs) + 1;
  Ref r = constructRef(MakeRefType(v.Type()), h, height);
  if (isPresent(h)) return r;

  Hints hints = checkChunksInCache(v, refs, false);
  bs->SchedulePut(c, height, hints);
  set(h, chunkCacheEntry::presentChunk(v.Type()));
  return r;
}

void ValueStore::WriteValues(std::span<const Value> vs) {
  std::vector<const Value*> run;
  RefSlice refs;
  for (const Value& v : vs) {
    refs.clear();
    if (!v.IsNull()) v.AppendChunks(&refs);
    if (!v.IsNull() && refs.empty()) {
      run.push_back(&v);
      continue;
    }
    writeRefless(run);
    run.clear();
    if (v.IsNull()) {
      WriteValue(v);
    } else {
      writeValue(v, refs);
    }
  }
  writeRefless(run);
}

void ValueStore::writeRefless(std::span<const Value* const> run) {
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
  std::vector<const Type*> freshTypes;
  {
    absl::flat_hash_set<Hash, std::hash<Hash>> seen;
    seen.reserve(chunks.size());
    MutexLock l(mu);
    auto& table = tableLocked();
    for (const Chunk& c : chunks) table.prefetch(c.Hash());
    for (size_t k = 0; k < chunks.size(); ++k) {
      const Hash& h = chunks[k].Hash();
      auto it = table.find(h);
      if ((it != table.end() && it->second.Present()) || !seen.insert(h).second) continue;
      fresh.push_back(std::move(chunks[k]));
      freshTypes.push_back(run[k]->Type());
    }
  }
  if (!fresh.empty()) {
    bs->SchedulePutMany(fresh, 1, Hints());
    MutexLock l(mu);
    auto& table = tableLocked();
    for (size_t k = 0; k < fresh.size(); ++k) {
      table.insert_or_assign(fresh[k].Hash(), chunkCacheEntry::presentChunk(freshTypes[k]));
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void ValueStore::ensureChunksInCache(const Value& v) {
  RefSlice refs;
  v.AppendChunks(&refs);
  checkChunksInCache(v, refs, true);
}

Hints ValueStore::chunkHintsFromCache(const Value& v) {
  RefSlice refs;
  v.AppendChunks(&refs);
  return checkChunksInCache(v, refs, false);
}

// For each ref of v: its target must be present in the table (or, with
// readValues, readable from the batch store) and of the ref's target type.
// Returns the hints of the targets' entries.
Hints ValueStore::checkChunksInCache(const Value& v, const RefSlice& refs, bool readValues) {
  // The entries of all targets, looked up together; one that is missing or
  // absent is looked up again when its turn comes, as reading an earlier
  // target may have taught the table of it.
  std::vector<std::optional<chunkCacheEntry>> entries(refs.size());
  {
    MutexLock l(mu);
    auto& table = tableLocked();
    for (const Ref& reachable : refs) table.prefetch(reachable.TargetHash());
    for (size_t i = 0; i < refs.size(); ++i) {
      auto it = table.find(refs[i].TargetHash());
      if (it != table.end()) entries[i] = it->second;
    }
  }
  Hints hints;
  for (size_t i = 0; i < refs.size(); ++i) {
    const Ref& reachable = refs[i];
    const Hash& t = reachable.TargetHash();
    std::optional<chunkCacheEntry>& entry = entries[i];
    if (!entry || !entry->Present()) entry = check(t);
    if (!entry || !entry->Present()) {
      Value reachableV;
      if (readValues) {
        reachableV = ReadValue(t);
        entry = check(t);
      }
      if (reachableV.IsNull() || !entry || !entry->Present()) {
        Chk.Fail("Attempted to write Value containing Ref to non-existent object.",
                    Sprintf("%s\n, contains ref %s, which points to a non-existent Value.",
                               v.Hash().String(), t.String()));
      }
    }
    if (!entry->Hint().IsEmpty()) hints.insert(entry->Hint());

    const Type* targetType = getTargetType(reachable);
    if (!entry->Type()->Equals(targetType)) {
      PanicIfTrue(true,
                     "Value to write contains ref %s, which points to a value of a different "
                     "type: %s != %s",
                     t.String(), entry->Type()->Describe(), targetType->Describe());
    }
  }
  return hints;
}

void ValueStore::Flush() { bs->Flush(); }

ErrorPtr ValueStore::Close() {
  Flush();
  return bs->Close();
}

}  // namespace tarn
