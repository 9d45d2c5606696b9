// CachingChunkHaver: answers "is this chunk in the store?" and remembers
// every answer, present or absent, for its whole life (nothing is evicted,
// so a chunk put into the store after an absent answer stays absent here).
//
// Safe from any number of threads: lookups share a reader/writer lock,
// recording an answer takes it exclusively. Not copyable.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/hash/hash.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {

class CachingChunkHaver {
 public:
  explicit CachingChunkHaver(std::shared_ptr<ChunkStore> backing) : backing_(std::move(backing)) {}
  CachingChunkHaver(const CachingChunkHaver&) = delete;
  CachingChunkHaver& operator=(const CachingChunkHaver&) = delete;

  // The remembered answer for h, else the store's (which is then
  // remembered).
  bool Has(const Hash& h);
  // Has of each hash of hs, in order: the remembered answers, and one
  // HasMany of the store for the others (which are then remembered). The
  // cache is taken once to look up and once to record.
  std::vector<bool> HasMany(std::span<const Hash> hs);

  // The remembered answer for h, if there is one.
  std::optional<bool> CheckCache(const Hash& h);
  void SetCache(const Hash& h, bool has);
  // SetCache of each hash of hs, under one lock.
  void SetCacheMany(std::span<const Hash> hs, bool has);

 private:
  std::shared_ptr<ChunkStore> backing_;
  absl::flat_hash_map<Hash, bool, std::hash<Hash>> has_cache_ ABSL_GUARDED_BY(mu_);
  SharedMutex mu_;
};

}  // namespace tarn
