#include "tarn/chunks/memory_store.h"

#include "tarn/util/prefetch.h"

namespace tarn {

Chunk MemoryStore::Get(const Hash& h) {
  MutexLock l(mu);
  auto it = data.find(h);
  return it == data.end() ? EmptyChunk : Chunk(h, it->second);
}

std::vector<Chunk> MemoryStore::GetMany(std::span<const Hash> hs) {
  // Three passes, so that the cache misses of one pass overlap: the keys'
  // table slots, then the chunks' shared byte handles (whose reference
  // counts the copies change), then the copies.
  std::vector<Chunk> out(hs.size());
  std::vector<const std::shared_ptr<const std::string>*> found(hs.size(), nullptr);
  MutexLock l(mu);
  for (const Hash& h : hs) data.prefetch(h);
  for (size_t i = 0; i < hs.size(); ++i) {
    auto it = data.find(hs[i]);
    if (it == data.end()) continue;
    found[i] = &it->second;
    Line(it->second.get());
  }
  for (size_t i = 0; i < hs.size(); ++i) {
    if (found[i] != nullptr) out[i] = Chunk(hs[i], *found[i]);
  }
  return out;
}

bool MemoryStore::Has(const Hash& h) {
  MutexLock l(mu);
  return data.find(h) != data.end();
}

void MemoryStore::Put(const Chunk& c) {
  MutexLock l(mu);
  data.insert_or_assign(c.Hash(), c.DataPtr());
}

BackpressureError MemoryStore::PutMany(const std::vector<Chunk>& chunks) {
  MutexLock l(mu);
  data.reserve(data.size() + chunks.size());
  for (const Chunk& c : chunks) data.prefetch(c.Hash());
  for (const Chunk& c : chunks) data.insert_or_assign(c.Hash(), c.DataPtr());
  return BackpressureError();
}

size_t MemoryStore::Len() {
  MutexLock l(mu);
  return data.size();
}

}  // namespace tarn
