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

namespace tarn::types::testing {

class wrappedStore final : public chunks::ChunkStore {
 public:
  explicit wrappedStore(std::string version = chunks::kTarnVersion) : version(std::move(version)) {}

  chunks::Chunk Get(const hash::Hash& h) override {
    gets++;
    return inner.Get(h);
  }
  bool Has(const hash::Hash& h) override {
    hasCalls++;
    return inner.Has(h);
  }
  void Put(const chunks::Chunk& c) override {
    puts++;
    inner.Put(c);
  }
  chunks::BackpressureError PutMany(const std::vector<chunks::Chunk>& cs) override {
    for (const chunks::Chunk& c : cs) Put(c);
    return {};
  }
  hash::Hash Root() override { return inner.Root(); }
  bool UpdateRoot(const hash::Hash& current, const hash::Hash& last) override {
    if (beforeUpdateRoot) {
      // Runs once; an UpdateRoot made inside the hook goes straight through.
      auto hook = std::move(beforeUpdateRoot);
      beforeUpdateRoot = nullptr;
      hook();
    }
    return inner.UpdateRoot(current, last);
  }
  std::string Version() override {
    versionCalls++;
    return version;
  }
  d::ErrorPtr Close() override { return nullptr; }

  chunks::MemoryStore inner;
  std::string version;
  std::function<void()> beforeUpdateRoot;
  std::atomic<int> gets{0}, hasCalls{0}, puts{0}, versionCalls{0};
};

class countingBatchStore final : public BatchStore {
 public:
  explicit countingBatchStore(std::shared_ptr<chunks::ChunkStore> cs)
      : inner(NewBatchStoreAdaptor(std::move(cs))) {}

  void AddHints(const Hints& h) override { inner->AddHints(h); }
  d::ErrorPtr Close() override { return inner->Close(); }
  void Flush() override {
    flushes++;
    inner->Flush();
  }
  chunks::Chunk Get(const hash::Hash& h) override {
    gets++;
    return inner->Get(h);
  }
  void SchedulePut(const chunks::Chunk& c, uint64_t refHeight, const Hints& hints) override {
    puts++;
    lastHints = hints;
    lastRefHeight = refHeight;
    inner->SchedulePut(c, refHeight, hints);
  }

  BatchStorePtr inner;
  std::atomic<int> gets{0}, puts{0}, flushes{0};
  // Only for single-threaded tests.
  Hints lastHints;
  uint64_t lastRefHeight = 0;
};

}  // namespace tarn::types::testing
