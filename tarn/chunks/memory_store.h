// MemoryStore: a ChunkStore that keeps every chunk in memory for its own
// lifetime (chunks are never removed) and its root in a MemoryRootTracker.
// Everything that shares one MemoryStore sees the same chunks and root.
//
// Every operation is safe from any number of threads. Get, GetMany, Has,
// Put, PutMany and Len each hold mu for their whole run. Root and UpdateRoot do
// not take mu (the root tracker has its own lock). Not copyable.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "tarn/chunks/chunk.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/chunks/memory_root_tracker.h"
#include "tarn/hash/hash.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {

class MemoryStore final : public ChunkStore {
 public:
  // An empty store: no chunks, root = the empty hash.
  MemoryStore() = default;
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  // The stored chunk, or kEmptyChunk.
  Chunk Get(const Hash& h) override;
  // Under one hold of mu, with every key's slot asked for ahead.
  std::vector<Chunk> GetMany(std::span<const Hash> hs) override;
  bool Has(const Hash& h) override;
  // Under one hold of mu.
  std::vector<bool> HasMany(std::span<const Hash> hs) override;
  // Stores c under c.Hash() as given; the bytes are not hashed again.
  void Put(const Chunk& c) override;
  // Puts each chunk in order; always returns an empty BackpressureError.
  BackpressureError PutMany(const std::vector<Chunk>& chunks) override;
  // The number of stored chunks.
  size_t Len();

  Hash Root() override { return root_tracker_.Root(); }
  bool UpdateRoot(const Hash& current, const Hash& last) override {
    return root_tracker_.UpdateRoot(current, last);
  }
  // kTarnVersion.
  std::string Version() override { return kTarnVersion; }
  // Does nothing and returns null; the store stays usable.
  void Close() override {}

 private:
  // An empty table allocates nothing, so it costs nothing until the first
  // Put. The chunks lie in the table's own array, each as its key and its
  // shared bytes (a Chunk is made of the two on the way out): a lookup
  // touches the control bytes and one slot of 40 bytes instead of a chain
  // of nodes.
  absl::flat_hash_map<Hash, std::shared_ptr<const std::string>, std::hash<Hash>> data_
      ABSL_GUARDED_BY(mu_);
  MemoryRootTracker root_tracker_;
  Mutex mu_;
};

// A new empty MemoryStore.
inline std::shared_ptr<MemoryStore> NewMemoryStore() { return std::make_shared<MemoryStore>(); }

}  // namespace tarn
