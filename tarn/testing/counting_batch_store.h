// A test double: a BatchStore over a BatchStoreAdaptor that counts calls.
// Safe from several threads (counters are atomic); last_hints and
// last_ref_height only for single-threaded tests.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/store/batch_store.h"
#include "tarn/store/batch_store_adaptor.h"

namespace tarn::testutil {

class CountingBatchStore final : public BatchStore {
 public:
  explicit CountingBatchStore(std::shared_ptr<ChunkStore> cs)
      : inner(NewBatchStoreAdaptor(std::move(cs))) {}

  void AddHints(const Hints& h) override {
    added_hints.insert(h.begin(), h.end());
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
    last_hints = hints;
    last_ref_height = ref_height;
    inner->SchedulePut(c, ref_height, hints);
  }

  BatchStorePtr inner;
  std::atomic<int> gets{0}, puts{0}, flushes{0};
  // Only for single-threaded tests (or read once the threads are done).
  Hints last_hints;
  Hints added_hints;  // every hint given to AddHints
  uint64_t last_ref_height = 0;
};

}  // namespace tarn::testutil
