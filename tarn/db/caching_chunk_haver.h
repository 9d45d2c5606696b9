// cachingChunkHaver: answers "is this chunk in the store?" and remembers
// every answer, present or absent, for its whole life (nothing is evicted,
// so a chunk put into the store after an absent answer stays absent here).
//
// Safe from any number of threads: lookups share a reader/writer lock,
// recording an answer takes it exclusively. Not copyable.
#pragma once

#include <memory>
#include <unordered_map>
#include <utility>

#include "tarn/chunks/chunk_store.h"
#include "tarn/hash/hash.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {

class cachingChunkHaver {
 public:
  explicit cachingChunkHaver(std::shared_ptr<ChunkStore> backing)
      : backing(std::move(backing)) {}
  cachingChunkHaver(const cachingChunkHaver&) = delete;
  cachingChunkHaver& operator=(const cachingChunkHaver&) = delete;

  // The remembered answer for h, else the store's (which is then
  // remembered).
  bool Has(const Hash& h);

  // (answer, true) when an answer for h is remembered, else (false, false).
  std::pair<bool, bool> checkCache(const Hash& h);
  void setCache(const Hash& h, bool has);

 private:
  std::shared_ptr<ChunkStore> backing;
  std::unordered_map<Hash, bool> hasCache;  // guarded by mu
  SharedMutex mu;
};

}  // namespace tarn
