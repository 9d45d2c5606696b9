// Test doubles for the value store and the database: a ChunkStore that
// forwards to a MemoryStore while counting calls, with a settable version
// and a hook that runs just before a root swap; and a BatchStore that
// counts calls. Safe from several threads (counters are atomic, the hook is
// set before use).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/store/batch_store.h"

namespace tarn::testutil {

class WrappedStore final : public ChunkStore {
 public:
  explicit WrappedStore(std::string version = kTarnVersion) : version(std::move(version)) {}

  Chunk Get(const Hash& h) override {
    gets++;
    return inner.Get(h);
  }
  bool Has(const Hash& h) override {
    has_calls++;
    return inner.Has(h);
  }
  void Put(const Chunk& c) override {
    puts++;
    inner.Put(c);
  }
  BackpressureError PutMany(const std::vector<Chunk>& cs) override {
    for (const Chunk& c : cs) Put(c);
    return {};
  }
  Hash Root() override { return inner.Root(); }
  bool UpdateRoot(const Hash& current, const Hash& last) override {
    if (before_update_root) {
      // Runs once; an UpdateRoot made inside the hook goes straight through.
      auto hook = std::move(before_update_root);
      before_update_root = nullptr;
      hook();
    }
    return inner.UpdateRoot(current, last);
  }
  std::string Version() override {
    version_calls++;
    return version;
  }
  void Close() override {}

  MemoryStore inner;
  std::string version;
  std::function<void()> before_update_root;
  std::atomic<int> gets{0}, has_calls{0}, puts{0}, version_calls{0};
};

class CountingBatchStore final : public BatchStore {
 public:
  explicit CountingBatchStore(std::shared_ptr<ChunkStore> cs)
      : inner(NewBatchStoreAdaptor(std::move(cs))) {}

  void AddHints(const Hints& h) override { inner->AddHints(h); }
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
  // Only for single-threaded tests.
  Hints last_hints;
  uint64_t last_ref_height = 0;
};

}  // namespace tarn::testutil
