#include "types/value_store.h"

#include <algorithm>
#include <utility>

#include "chunks/memory_store.h"
#include "d/assertions.h"
#include "d/check_error.h"
#include "types/decode.h"
#include "types/encode.h"
#include "types/type.h"
#include "types/type_cache.h"


namespace tarn::types {

namespace {

// The reader that decoded values keep. It must not own the store: the store
// caches decoded values, and a value owning its store would be a cycle that
// is never freed. Once the store is gone it still serves reads, straight from
// the batch store.
class storeReader final : public ValueReader, public std::enable_shared_from_this<storeReader> {
 public:
  storeReader(std::weak_ptr<ValueStore> vs, BatchStorePtr bs) : vs_(std::move(vs)), bs_(std::move(bs)) {}

  Value ReadValue(const hash::Hash& h) override {
    if (ValueStorePtr vs = vs_.lock()) return vs->ReadValue(h);
    chunks::Chunk c = bs_->Get(h);
    if (c.IsEmpty()) return Value();
    return DecodeValue(c, shared_from_this());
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

const types::Type* getTargetType(const Ref& r) {
  const types::Type* t = r.Type();
  d::Chk.True(t != nullptr && t->Kind() == RefKind, "the type of a ref must be a ref type");
  return t->ElemTypes()[0];
}

ValueStore::ValueStore(token, BatchStorePtr bs) : bs(std::move(bs)) {}

ValueStorePtr NewValueStore(BatchStorePtr bs) {
  auto vs = std::make_shared<ValueStore>(ValueStore::token{}, bs);
  vs->reader_ = std::make_shared<storeReader>(vs, std::move(bs));
  return vs;
}

ValueStorePtr NewTestValueStore() { return NewValueStore(chunks::NewMemoryStore()); }

std::optional<chunkCacheEntry> ValueStore::check(const hash::Hash& h) {
  sync::MutexLock l(mu);
  auto it = cache.find(h);
  if (it == cache.end()) return std::nullopt;
  return it->second;
}

void ValueStore::set(const hash::Hash& h, const chunkCacheEntry& entry) {
  sync::MutexLock l(mu);
  cache.insert_or_assign(h, entry);
}

void ValueStore::checkAndSet(const hash::Hash& h, const chunkCacheEntry& entry) {
  sync::MutexLock l(mu);
  auto [it, added] = cache.try_emplace(h, entry);
  if (!added && it->second.Hint().IsEmpty()) it->second = entry;
}

bool ValueStore::isPresent(const hash::Hash& h) {
  sync::MutexLock l(mu);
  auto it = cache.find(h);
  return it != cache.end() && it->second.Present();
}

Value ValueStore::ReadValue(const hash::Hash& h) {
  if (std::optional<Value> cached = valueCache.Get(h)) {
    // A remembered absence stands unless the table has since learned that
    // the chunk exists; the cache keeps its first entry for a key, so such a
    // chunk is then fetched on every read.
    if (!cached->IsNull() || !isPresent(h)) return std::move(*cached);
  }

  chunks::Chunk c = bs->Get(h);
  if (c.IsEmpty()) {
    valueCache.Add(h, 0, Value());
    return Value();
  }

  Value v = DecodeValue(c, reader_);
  valueCache.Add(h, c.Data().size(), v);

  if (v.IsNull()) {
    checkAndSet(h, chunkCacheEntry::absentChunk());
    return v;
  }
  RefSlice refs;
  v.AppendChunks(&refs);
  cacheChunks(refs, h);
  // An entry that names another parent as its hint is kept: the hint is what
  // a receiver needs to learn of the chunk.
  checkAndSet(h, chunkCacheEntry::hintedChunk(v.Type(), h));
  return v;
}

void ValueStore::cacheChunks(const RefSlice& refs, const hash::Hash& r) {
  if (refs.empty()) return;
  sync::MutexLock l(mu);
  cache.reserve(cache.size() + refs.size());
  for (const Ref& reachable : refs) {
    const hash::Hash& t = reachable.TargetHash();
    auto [it, added] = cache.try_emplace(t, chunkCacheEntry::hintedChunk(getTargetType(reachable), r));
    if (!added && (it->second.Hint().IsEmpty() || it->second.Hint() == t)) {
      it->second = chunkCacheEntry::hintedChunk(getTargetType(reachable), r);
    }
  }
}

Ref ValueStore::WriteValue(const Value& v) {
  d::Chk.True(!v.IsNull(), "WriteValue of the null value");
  chunks::Chunk c = EncodeValue(v, this);
  d::Chk.False(c.IsEmpty());

  const hash::Hash& h = c.Hash();
  RefSlice refs;
  v.AppendChunks(&refs);
  uint64_t height = maxChunkHeight(refs) + 1;
  Ref r = constructRef(MakeRefType(v.Type()), h, height);
  if (isPresent(h)) return r;

  Hints hints = checkChunksInCache(v, refs, false);
  bs->SchedulePut(c, height, hints);
  set(h, chunkCacheEntry::presentChunk(v.Type()));
  return r;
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
  Hints hints;
  for (const Ref& reachable : refs) {
    const hash::Hash& t = reachable.TargetHash();
    std::optional<chunkCacheEntry> entry = check(t);
    if (!entry || !entry->Present()) {
      Value reachableV;
      if (readValues) {
        reachableV = ReadValue(t);
        entry = check(t);
      }
      if (reachableV.IsNull() || !entry || !entry->Present()) {
        d::Chk.Fail("Attempted to write Value containing Ref to non-existent object.",
                    d::Sprintf("%s\n, contains ref %s, which points to a non-existent Value.",
                               v.Hash().String(), t.String()));
      }
    }
    if (!entry->Hint().IsEmpty()) hints.insert(entry->Hint());

    const types::Type* targetType = getTargetType(reachable);
    if (!entry->Type()->Equals(targetType)) {
      d::PanicIfTrue(true,
                     "Value to write contains ref %s, which points to a value of a different "
                     "type: %s != %s",
                     t.String(), entry->Type()->Describe(), targetType->Describe());
    }
  }
  return hints;
}

void ValueStore::Flush() { bs->Flush(); }

d::ErrorPtr ValueStore::Close() {
  Flush();
  return bs->Close();
}

}  // namespace tarn::types
