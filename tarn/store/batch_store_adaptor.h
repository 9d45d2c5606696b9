// BatchStoreAdaptor: the BatchStore over a local ChunkStore. It puts each
// chunk straight into the store, after checking once that the store holds
// data of this system's version. Safe from any number of threads when its
// ChunkStore is (MemoryStore is). Not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tarn/chunks/chunk.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/hash/hash.h"
#include "tarn/store/batch_store.h"

namespace tarn {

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
  void SchedulePutMany(const std::vector<Chunk>& cs, uint64_t ref_height,
                       const Hints& hints) override;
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
  bool mismatch_ = false;           // written once under `once`
};

inline BatchStorePtr NewBatchStoreAdaptor(std::shared_ptr<ChunkStore> cs) {
  return std::make_shared<BatchStoreAdaptor>(std::move(cs));
}

}  // namespace tarn
