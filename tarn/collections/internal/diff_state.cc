/*
 * Hands the task's end status to every waiting thread, with flag and status guarded by one mutex.
 */
#include "tarn/collections/internal/diff_state.h"

namespace tarn::internal {

void DiffState::Finish(DiffStatus status) {
  MutexLock l(mu_);
  finished_ = true;
  status_ = status;
  cv_.SignalAll();
}

DiffStatus DiffState::WaitFinished() {
  MutexLock l(mu_);
  while (!finished_) cv_.Wait(&mu_);
  return status_;
}

}  // namespace tarn::internal
