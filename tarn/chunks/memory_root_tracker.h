// MemoryRootTracker: a root hash held in memory, initially the empty hash.
// UpdateRoot is a true compare-and-set: of any number of threads racing to
// replace the same old root, exactly one succeeds. All operations are safe
// from any thread; not copyable.
#pragma once

#include "tarn/chunks/chunk_store.h"
#include "tarn/hash/hash.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {

class MemoryRootTracker final : public RootTracker {
 public:
  MemoryRootTracker() = default;
  MemoryRootTracker(const MemoryRootTracker&) = delete;
  MemoryRootTracker& operator=(const MemoryRootTracker&) = delete;

  Hash Root() override;
  bool UpdateRoot(const Hash& current, const Hash& last) override;

 private:
  // A 20-byte value has no lock-free atomic form, so a small lock of its own
  // guards it (independent of any store lock).
  Mutex mu_;
  Hash root_ ABSL_GUARDED_BY(mu_);
};

}  // namespace tarn
