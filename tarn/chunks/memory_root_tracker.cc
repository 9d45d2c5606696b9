/*
 * Compares and replaces the root under one hold of mu_, so no other update can come in between.
 */
#include "tarn/chunks/memory_root_tracker.h"

namespace tarn {

Hash MemoryRootTracker::Root() {
  MutexLock l(mu_);
  return root_;
}

bool MemoryRootTracker::UpdateRoot(const Hash& current, const Hash& last) {
  MutexLock l(mu_);
  if (root_ != last) return false;
  root_ = current;
  return true;
}

}  // namespace tarn
