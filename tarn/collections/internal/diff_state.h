// DiffState: what a running diff task and its DiffTask handle share: the
// stop signal, the way to empty the diff's change queue, and how the task
// ended. Internal to the diffs.
//
// Thread safety: every member may be used from any thread at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "tarn/collections/diff_task.h"
#include "tarn/util/sync/mutex.h"

namespace tarn::internal {

class DiffState {
 public:
  // drain receives and drops items of the change queue until it is closed.
  explicit DiffState(std::function<void()> drain) : drain_(std::move(drain)) {}
  DiffState(const DiffState&) = delete;
  DiffState& operator=(const DiffState&) = delete;

  void RaiseStop() { stop_.store(true, std::memory_order_relaxed); }
  bool StopRaised() const { return stop_.load(std::memory_order_relaxed); }
  // The signal itself, for the diff's loops to poll.
  const std::atomic<bool>* stop_signal() const { return &stop_; }

  // Empties the change queue until the task closes it.
  void Drain() const { drain_(); }

  // Called once by the task as its last step.
  void Finish(DiffStatus status);
  // Returns once Finish has been called, with its status.
  DiffStatus WaitFinished();

 private:
  std::atomic<bool> stop_{false};
  const std::function<void()> drain_;
  Mutex mu_;
  CondVar cv_;
  bool finished_ ABSL_GUARDED_BY(mu_) = false;
  DiffStatus status_ ABSL_GUARDED_BY(mu_) = DiffStatus::kComplete;
};

}  // namespace tarn::internal
