// CachingChunkHaver: answers "is this chunk in the store?" and remembers
// every answer, present or absent, for its whole life (nothing is evicted,
// so a chunk put into the store after an absent answer stays absent here).
//
// Safe from any number of threads: the answers are kept in shards by hash,
// each under a reader/writer lock of its own; lookups share it, recording
// an answer takes it exclusively, so the workers of a pull asking about
// different chunks seldom meet. Not copyable.
#pragma once

#include <array>
#include <cstddef>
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
  static constexpr size_t kShards = 16;

  explicit CachingChunkHaver(std::shared_ptr<ChunkStore> backing) : backing_(std::move(backing)) {}
  CachingChunkHaver(const CachingChunkHaver&) = delete;
  CachingChunkHaver& operator=(const CachingChunkHaver&) = delete;

  // The remembered answer for h, else the store's (which is then
  // remembered).
  bool Has(const Hash& h);
  // Has of each hash of hs, in order: the remembered answers, and one
  // HasMany of the store for the others (which are then remembered). Each
  // shard is taken once to look up and once to record.
  std::vector<bool> HasMany(std::span<const Hash> hs);

  // The remembered answer for h, if there is one.
  std::optional<bool> CheckCache(const Hash& h);
  void SetCache(const Hash& h, bool has);
  // SetCache of each hash of hs, each shard taken once.
  void SetCacheMany(std::span<const Hash> hs, bool has);

 private:
  struct Shard {
    SharedMutex mu;
    absl::flat_hash_map<Hash, bool, std::hash<Hash>> answers ABSL_GUARDED_BY(mu);
  };

  static size_t ShardOf(const Hash& h) { return h.data()[0] % kShards; }
  // Positions of hs grouped by shard: order[start[s]] .. order[start[s+1]-1]
  // are those of shard s.
  static void GroupByShard(std::span<const Hash> hs, std::vector<size_t>* order,
                           std::array<size_t, kShards + 1>* start);

  std::shared_ptr<ChunkStore> backing_;
  std::array<Shard, kShards> shards_;
};

}  // namespace tarn
