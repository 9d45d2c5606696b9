// A test double: a ChunkStore that forwards to a MemoryStore while counting
// calls, with a settable version and a hook that runs just before a root
// swap. It also records the hash of every Get and Put and the size of every
// PutMany; a GetMany counts once and goes on as a Get of each hash. Safe from several threads (counters are atomic, the records are
// under a lock, the hook is set before use).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/util/sync/mutex.h"

namespace tarn::testutil {

class CountingChunkStore final : public ChunkStore {
 public:
  explicit CountingChunkStore(std::string version = kTarnVersion) : version(std::move(version)) {}

  Chunk Get(const Hash& h) override {
    gets++;
    {
      MutexLock l(mu_);
      got_.push_back(h);
    }
    return inner.Get(h);
  }
  // Counted as a call, and as a Get of each hash.
  std::vector<Chunk> GetMany(std::span<const Hash> hs) override {
    get_many_calls++;
    get_many_hashes += static_cast<int>(hs.size());
    return ChunkStore::GetMany(hs);
  }
  bool Has(const Hash& h) override {
    has_calls++;
    return inner.Has(h);
  }
  void Put(const Chunk& c) override {
    puts++;
    {
      MutexLock l(mu_);
      put_.push_back(c.Hash());
    }
    inner.Put(c);
  }
  BackpressureError PutMany(const std::vector<Chunk>& cs) override {
    {
      MutexLock l(mu_);
      put_many_sizes_.push_back(cs.size());
    }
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

  // The hashes of every Get and every Put so far, in call order, and the
  // sizes of the PutMany calls; ResetRecords forgets them (not the counters).
  std::vector<Hash> GotHashes() {
    MutexLock l(mu_);
    return got_;
  }
  std::vector<Hash> PutHashes() {
    MutexLock l(mu_);
    return put_;
  }
  std::vector<size_t> PutManySizes() {
    MutexLock l(mu_);
    return put_many_sizes_;
  }
  void ResetRecords() {
    MutexLock l(mu_);
    got_.clear();
    put_.clear();
    put_many_sizes_.clear();
  }

  MemoryStore inner;
  std::string version;
  std::function<void()> before_update_root;
  std::atomic<int> gets{0}, has_calls{0}, puts{0}, version_calls{0};
  std::atomic<int> get_many_calls{0}, get_many_hashes{0};

 private:
  Mutex mu_;
  std::vector<Hash> got_ ABSL_GUARDED_BY(mu_);
  std::vector<Hash> put_ ABSL_GUARDED_BY(mu_);
  std::vector<size_t> put_many_sizes_ ABSL_GUARDED_BY(mu_);
};

}  // namespace tarn::testutil
