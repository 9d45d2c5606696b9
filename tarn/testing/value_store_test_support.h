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

class wrappedStore final : public ChunkStore {
 public:
  explicit wrappedStore(std::string version = kTarnVersion) : version(std::move(version)) {}

  Chunk Get(const Hash& h) override {
    gets++;
    return inner.Get(h);
  }
  bool Has(const Hash& h) override {
    hasCalls++;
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
  ErrorPtr Close() override { return nullptr; }

  MemoryStore inner;
  std::string version;
  std::function<void()> beforeUpdateRoot;
  std::atomic<int> gets{0}, hasCalls{0}, puts{0}, versionCalls{0};
};

class countingBatchStore final : public BatchStore {
 public:
  explicit countingBatchStore(std::shared_ptr<ChunkStore> cs)
      : inner(NewBatchStoreAdaptor(std::move(cs))) {}

  void AddHints(const Hints& h) override { inner->AddHints(h); }
  ErrorPtr Close() override { return inner->Close(); }
  void Flush() override {
    flushes++;
    inner->Flush();
  }
  Chunk Get(const Hash& h) override {
    gets++;
    return inner->Get(h);
  }
  void SchedulePut(const Chunk& c, uint64_t refHeight, const Hints& hints) override {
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

}  // namespace tarn::testutil
