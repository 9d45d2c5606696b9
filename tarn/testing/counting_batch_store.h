// A test double: a BatchStore over a BatchStoreAdaptor that counts calls.
// Safe from several threads: counters are atomic and the recorded hints and
// height are kept under a lock; the accessors return copies.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/store/batch_store.h"
#include "tarn/store/batch_store_adaptor.h"
#include "tarn/util/sync/mutex.h"

namespace tarn::testutil {

class CountingBatchStore final : public BatchStore {
 public:
  explicit CountingBatchStore(std::shared_ptr<ChunkStore> cs)
      : inner(NewBatchStoreAdaptor(std::move(cs))) {}

  void AddHints(const Hints& h) override {
    {
      MutexLock lock(mu_);
      added_hints_.insert(h.begin(), h.end());
    }
    inner->AddHints(h);
  }
  void Close() override { inner->Close(); }
  void Flush() override {
    flushes++;
    inner->Flush();
  }
  Chunk Get(const Hash& h) override {
    gets++;
    return inner->Get(h);
  }
  void SchedulePut(const Chunk& c, uint64_t ref_height, const Hints& hints) override {
    puts++;
    {
      MutexLock lock(mu_);
      last_hints_ = hints;
      last_ref_height_ = ref_height;
    }
    inner->SchedulePut(c, ref_height, hints);
  }

  // The hints of the last SchedulePut, every hint given to AddHints since
  // the last ClearAddedHints, and the last SchedulePut's ref height.
  Hints LastHints() const {
    MutexLock lock(mu_);
    return last_hints_;
  }
  Hints AddedHints() const {
    MutexLock lock(mu_);
    return added_hints_;
  }
  void ClearAddedHints() {
    MutexLock lock(mu_);
    added_hints_.clear();
  }
  uint64_t LastRefHeight() const {
    MutexLock lock(mu_);
    return last_ref_height_;
  }

  BatchStorePtr inner;
  std::atomic<int> gets{0}, puts{0}, flushes{0};

 private:
  mutable Mutex mu_;
  Hints last_hints_ ABSL_GUARDED_BY(mu_);
  Hints added_hints_ ABSL_GUARDED_BY(mu_);
  uint64_t last_ref_height_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace tarn::testutil
