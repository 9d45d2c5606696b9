// BatchStore: where a ValueStore sends the chunks it writes and asks for the
// chunks it reads. BatchStoreAdaptor is the BatchStore over a local
// ChunkStore: it puts each chunk straight into the store, after checking
// once that the store holds data of this system's version.
//
// Hints are hashes of chunks whose reading taught a store about other
// chunks; a receiver that reads the hinted chunks first learns the same and
// can validate the writes that follow.
//
// BatchStoreAdaptor is safe from any number of threads when its ChunkStore
// is (MemoryStore is). Not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "tarn/chunks/chunk.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/base/error.h"
#include "tarn/hash/hash.h"

namespace tarn {

using Hints = std::unordered_set<Hash>;

class BatchStore {
 public:
  virtual ~BatchStore() = default;
  // Offers hints ahead of the writes they help validate.
  virtual void AddHints(const Hints& hints) = 0;
  // Releases the store beneath; returns its error value (null on success).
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
  virtual void SchedulePutMany(const std::vector<Chunk>& cs, uint64_t ref_height, const Hints& hints) {
    for (const Chunk& c : cs) SchedulePut(c, ref_height, hints);
  }
};

using BatchStorePtr = std::shared_ptr<BatchStore>;

class BatchStoreAdaptor final : public BatchStore {
 public:
  explicit BatchStoreAdaptor(std::shared_ptr<ChunkStore> cs) : cs_(std::move(cs)) {}
  BatchStoreAdaptor(const BatchStoreAdaptor&) = delete;
  BatchStoreAdaptor& operator=(const BatchStoreAdaptor&) = delete;

  // All four raise a VersionMismatchError "SDK version 2 incompatible with data of
  // version %s" when the store's Version() is not "2".
  Chunk Get(const Hash& h) override;
  std::vector<Chunk> GetMany(std::span<const Hash> hs) override;
  // Puts c into the store at once; ref_height and hints are not used.
  void SchedulePut(const Chunk& c, uint64_t ref_height, const Hints& hints) override;
  // One PutMany of the store.
  void SchedulePutMany(const std::vector<Chunk>& cs, uint64_t ref_height, const Hints& hints) override;
  // Nothing to do: chunks are never held back.
  void AddHints(const Hints&) override {}
  void Flush() override {}
  void Close() override { cs_->Close(); }

  const std::shared_ptr<ChunkStore>& chunk_store() const { return cs_; }

 private:
  // Asks the store for its version the first time only. A mismatch is
  // remembered and raised on every later use too: data of another version
  // must never be read or written, not merely complained about once.
  void ExpectVersion();

  std::shared_ptr<ChunkStore> cs_;
  std::once_flag once_;
  std::string mismatched_version_;  // written once under `once`
  bool mismatch_ = false;          // written once under `once`
};

inline BatchStorePtr NewBatchStoreAdaptor(std::shared_ptr<ChunkStore> cs) {
  return std::make_shared<BatchStoreAdaptor>(std::move(cs));
}

}  // namespace tarn
