#include "tarn/chunks/memory_store.h"

#include "tarn/util/prefetch.h"

namespace tarn::chunks {

Chunk MemoryStore::Get(const hash::Hash& h) {
  sync::MutexLock l(mu);
  auto it = data.find(h);
  return it == data.end() ? EmptyChunk : Chunk(h, it->second);
}

std::vector<Chunk> MemoryStore::GetMany(std::span<const hash::Hash> hs) {
  // Three passes, so that the cache misses of one pass overlap: the keys'
  // table slots, then the chunks' shared byte handles (whose reference
  // counts the copies change), then the copies.
  std::vector<Chunk> out(hs.size());
  std::vector<const std::shared_ptr<const std::string>*> found(hs.size(), nullptr);
  sync::MutexLock l(mu);
  for (const hash::Hash& h : hs) data.prefetch(h);
  for (size_t i = 0; i < hs.size(); ++i) {
    auto it = data.find(hs[i]);
    if (it == data.end()) continue;
    found[i] = &it->second;
    prefetch::Line(it->second.get());
  }
  for (size_t i = 0; i < hs.size(); ++i) {
    if (found[i] != nullptr) out[i] = Chunk(hs[i], *found[i]);
  }
  return out;
}

bool MemoryStore::Has(const hash::Hash& h) {
  sync::MutexLock l(mu);
  return data.find(h) != data.end();
}

void MemoryStore::Put(const Chunk& c) {
  sync::MutexLock l(mu);
  data.insert_or_assign(c.Hash(), c.DataPtr());
}

BackpressureError MemoryStore::PutMany(const std::vector<Chunk>& chunks) {
  sync::MutexLock l(mu);
  data.reserve(data.size() + chunks.size());
  for (const Chunk& c : chunks) data.prefetch(c.Hash());
  for (const Chunk& c : chunks) data.insert_or_assign(c.Hash(), c.DataPtr());
  return BackpressureError();
}

size_t MemoryStore::Len() {
  sync::MutexLock l(mu);
  return data.size();
}

}  // namespace tarn::chunks
