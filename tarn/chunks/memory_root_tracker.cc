#include "tarn/chunks/memory_root_tracker.h"

namespace tarn::chunks {

hash::Hash memoryRootTracker::Root() {
  sync::MutexLock l(mu);
  return root;
}

bool memoryRootTracker::UpdateRoot(const hash::Hash& current, const hash::Hash& last) {
  sync::MutexLock l(mu);
  if (root != last) return false;
  root = current;
  return true;
}

}  // namespace tarn::chunks
