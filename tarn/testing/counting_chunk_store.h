// A test double: a ChunkStore that forwards to a MemoryStore while counting
// calls, with a settable version and a hook that runs just before a root
// swap. Safe from several threads (counters are atomic, the hook is set
// before use).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"

namespace tarn::testutil {

class CountingChunkStore final : public ChunkStore {
 public:
  explicit CountingChunkStore(std::string version = kTarnVersion) : version(std::move(version)) {}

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

}  // namespace tarn::testutil
