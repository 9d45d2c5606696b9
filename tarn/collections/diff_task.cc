/*
 * Ties a running diff to the life of its handle: destroying a task or assigning over it stops its
 * diff and waits for the finish, whereas Wait leaves the diff to run and returns its status.
 */
#include "tarn/collections/diff_task.h"

#include <utility>

#include "tarn/collections/internal/diff_state.h"

namespace tarn {

const char* DiffStatusText(DiffStatus s) {
  switch (s) {
    case DiffStatus::kComplete:
      return "complete";
    case DiffStatus::kStopped:
      return "Change channel closed";
    case DiffStatus::kFailed:
      return "failed";
  }
  return "unknown diff status";
}

DiffTask::DiffTask(std::shared_ptr<internal::DiffState> state) : state_(std::move(state)) {}

DiffTask& DiffTask::operator=(DiffTask&& other) noexcept {
  // Self-assignment must be skipped, or the task would stop its own diff.
  if (this != &other) {
    Stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

DiffTask::~DiffTask() { Stop(); }

void DiffTask::Stop() {
  if (!state_) return;
  state_->RaiseStop();
  state_->Drain();
  state_->WaitFinished();
}

DiffStatus DiffTask::Wait() {
  if (!state_) return DiffStatus::kComplete;
  return state_->WaitFinished();
}

}  // namespace tarn
