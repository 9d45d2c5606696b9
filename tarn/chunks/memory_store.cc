/*
 * Splits each chunk into its hash and shared byte handle on the way into one hash map, and joins
 * the two again on the way out. The batch calls take mu_ once and prefetch the slots of their
 * hashes before the first lookup or insert.
 */
#include "tarn/chunks/memory_store.h"

#include "tarn/util/prefetch.h"

namespace tarn {

Chunk MemoryStore::Get(const Hash& h) {
  MutexLock l(mu_);
  auto it = data_.find(h);
  // A stored empty chunk looks the same as a miss here; Has tells them apart.
  return it == data_.end() ? kEmptyChunk : Chunk(h, it->second);
}

std::vector<Chunk> MemoryStore::GetMany(std::span<const Hash> hs) {
  // Three passes, so that the cache misses of one pass overlap: the keys'
  // table slots, then the chunks' shared byte handles (whose reference
  // counts the copies change), then the copies.
  std::vector<Chunk> out(hs.size());
  // These point into the table's own slots, so they hold only while nothing is inserted; keeping
  // mu_ through all passes ensures that. Null marks a miss, which leaves a default Chunk in out.
  std::vector<const std::shared_ptr<const std::string>*> found(hs.size(), nullptr);
  MutexLock l(mu_);
  for (const Hash& h : hs) data_.prefetch(h);
  for (size_t i = 0; i < hs.size(); ++i) {
    auto it = data_.find(hs[i]);
    if (it == data_.end()) continue;
    found[i] = &it->second;
    Line(it->second.get());
  }
  for (size_t i = 0; i < hs.size(); ++i) {
    if (found[i] != nullptr) out[i] = Chunk(hs[i], *found[i]);
  }
  return out;
}

bool MemoryStore::Has(const Hash& h) {
  MutexLock l(mu_);
  return data_.find(h) != data_.end();
}

std::vector<bool> MemoryStore::HasMany(std::span<const Hash> hs) {
  std::vector<bool> out(hs.size());
  MutexLock l(mu_);
  for (const Hash& h : hs) data_.prefetch(h);
  for (size_t i = 0; i < hs.size(); ++i) out[i] = data_.contains(hs[i]);
  return out;
}

void MemoryStore::Put(const Chunk& c) {
  MutexLock l(mu_);
  // A second Put under the same hash replaces the handle, so Len does not grow.
  data_.insert_or_assign(c.Hash(), c.DataPtr());
}

BackpressureError MemoryStore::PutMany(const std::vector<Chunk>& chunks) {
  MutexLock l(mu_);
  // Room for the case where no chunk is stored yet. Reserving before the prefetches matters: a
  // rehash during the inserts would move the slots just fetched.
  data_.reserve(data_.size() + chunks.size());
  for (const Chunk& c : chunks) data_.prefetch(c.Hash());
  for (const Chunk& c : chunks) data_.insert_or_assign(c.Hash(), c.DataPtr());
  return BackpressureError();
}

size_t MemoryStore::Len() {
  MutexLock l(mu_);
  return data_.size();
}

}  // namespace tarn
