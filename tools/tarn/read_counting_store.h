// ReadCountingStore: a ChunkStore that passes every operation to another
// and counts the chunks read from it, for the figures of `tarn diff
// --stats`. As thread-safe as the store beneath; the count is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tarn/chunks/chunk_store.h"

namespace tarn::cli {

class ReadCountingStore final : public ChunkStore {
 public:
  explicit ReadCountingStore(std::shared_ptr<ChunkStore> base) : base_(std::move(base)) {}
  ReadCountingStore(const ReadCountingStore&) = delete;
  ReadCountingStore& operator=(const ReadCountingStore&) = delete;

  // The chunks asked for by Get and GetMany so far.
  uint64_t ChunksRead() const { return reads_.load(); }

  Chunk Get(const Hash& h) override {
    reads_.fetch_add(1);
    return base_->Get(h);
  }
  std::vector<Chunk> GetMany(std::span<const Hash> hs) override {
    reads_.fetch_add(hs.size());
    return base_->GetMany(hs);
  }
  bool Has(const Hash& h) override { return base_->Has(h); }
  std::vector<bool> HasMany(std::span<const Hash> hs) override { return base_->HasMany(hs); }
  void Put(const Chunk& c) override { base_->Put(c); }
  BackpressureError PutMany(const std::vector<Chunk>& chunks) override {
    return base_->PutMany(chunks);
  }
  Hash Root() override { return base_->Root(); }
  bool UpdateRoot(const Hash& current, const Hash& last) override {
    return base_->UpdateRoot(current, last);
  }
  std::string Version() override { return base_->Version(); }
  void Close() override { base_->Close(); }

 private:
  std::shared_ptr<ChunkStore> base_;
  std::atomic<uint64_t> reads_{0};
};

}  // namespace tarn::cli
