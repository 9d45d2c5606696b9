// BatchStore: where a ValueStore sends the chunks it writes and asks for the
// chunks it reads; BatchStoreAdaptor (batch_store_adaptor.h) is the one over
// a local ChunkStore.
//
// Hints are hashes of chunks whose reading taught a store about other
// chunks; a receiver that reads the hinted chunks first learns the same and
// can validate the writes that follow.
//
// Implementations say which of their operations are safe from several
// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "tarn/chunks/chunk.h"
#include "tarn/hash/hash.h"

namespace tarn {

using Hints = std::unordered_set<Hash>;

class BatchStore {
 public:
  virtual ~BatchStore() = default;
  // Offers hints ahead of the writes they help validate.
  virtual void AddHints(const Hints& hints) = 0;
  // Releases the store beneath; raises its failure.
  virtual void Close() = 0;
  // Pushes out whatever has been scheduled.
  virtual void Flush() = 0;
  // The chunk with hash h, or kEmptyChunk when there is none.
  virtual Chunk Get(const Hash& h) = 0;
  // The chunks of hs, in order, each as Get gives it. The default asks Get
  // for each.
  virtual std::vector<Chunk> GetMany(std::span<const Hash> hs) {
    std::vector<Chunk> out;
    out.reserve(hs.size());
    for (const Hash& h : hs) out.push_back(Get(h));
    return out;
  }
  // Schedules c to be stored. ref_height is the height of a ref to c's value;
  // hints are those gathered while validating it.
  virtual void SchedulePut(const Chunk& c, uint64_t ref_height, const Hints& hints) = 0;
  // SchedulePut of each chunk in order, all with these ref_height and hints.
  // The default calls SchedulePut for each.
  virtual void SchedulePutMany(const std::vector<Chunk>& cs, uint64_t ref_height,
                               const Hints& hints) {
    for (const Chunk& c : cs) SchedulePut(c, ref_height, hints);
  }
};

using BatchStorePtr = std::shared_ptr<BatchStore>;

}  // namespace tarn
