/*
 * Keeps chunks in a map keyed by hash, each lookup, insert or count holding one mutex.
 */
#include "chunks/memory_store.h"

namespace tarn::chunks {

Chunk MemoryStore::Get(const hash::Hash& h) {
  sync::MutexLock l(mu);
  auto it = data.find(h);
  // A miss returns EmptyChunk, not an error.
  return it == data.end() ? EmptyChunk : it->second;
}

bool MemoryStore::Has(const hash::Hash& h) {
  sync::MutexLock l(mu);
  return data.find(h) != data.end();
}

void MemoryStore::Put(const Chunk& c) {
  sync::MutexLock l(mu);
  data.insert_or_assign(c.Hash(), c);
}

// Put locks per chunk, so other threads can see a batch partly stored.
BackpressureError MemoryStore::PutMany(const std::vector<Chunk>& chunks) {
  for (const Chunk& c : chunks) Put(c);
  return BackpressureError();
}

size_t MemoryStore::Len() {
  sync::MutexLock l(mu);
  return data.size();
}

}  // namespace tarn::chunks
