#include "tarn/chunks/memory_root_tracker.h"

namespace tarn {

Hash memoryRootTracker::Root() {
  MutexLock l(mu);
  return root;
}

bool memoryRootTracker::UpdateRoot(const Hash& current, const Hash& last) {
  MutexLock l(mu);
  if (root != last) return false;
  root = current;
  return true;
}

}  // namespace tarn
