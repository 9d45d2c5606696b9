// How the diffs run: a diff is a body that calls emit with each change in
// order and polls a stop signal in its longer loops. StartDiffTask runs a
// body on a task of its own, sending into a change queue (diff_task.h has
// the contract); CollectDiff runs it on the calling thread into an array.
// Internal to the diffs.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "absl/functional/function_ref.h"
#include "tarn/base/assertions.h"
#include "tarn/base/error.h"
#include "tarn/collections/collected_diff.h"
#include "tarn/collections/diff_item.h"
#include "tarn/collections/diff_task.h"
#include "tarn/collections/internal/diff_state.h"
#include "tarn/util/sync/channel.h"
#include "tarn/util/sync/task_pool.h"

namespace tarn::internal {

// Raised inside a diff body when it must end early: the caller stopped it,
// or a collecting call has all it wants. Never leaves the diff.
struct DiffStopped {};

// A stop signal as a body polls it; a null signal is never raised.
class StopPoll {
 public:
  explicit StopPoll(const std::atomic<bool>* signal) : signal_(signal) {}
  bool Raised() const { return signal_ != nullptr && signal_->load(std::memory_order_relaxed); }
  // Raises DiffStopped when the signal is raised.
  void Check() const {
    if (Raised()) throw DiffStopped{};
  }

 private:
  const std::atomic<bool>* signal_;
};

// Delivers one change; raises DiffStopped when the diff must end.
template <class C>
using DiffEmit = absl::FunctionRef<void(C)>;
template <class C>
using DiffBody = std::function<void(DiffEmit<C> emit, StopPoll stop)>;

template <class C>
DiffTask StartDiffTask(std::shared_ptr<Channel<DiffItem<C>>> changes, DiffBody<C> body) {
  if (changes == nullptr) throw InvalidArgumentError("diff: no change queue");
  if (changes->Closed()) throw InvalidArgumentError("diff: the change queue is closed");
  auto state = std::make_shared<DiffState>([changes] {
    while (changes->Receive()) {
    }
  });
  auto task = [state, changes, body = std::move(body)]() mutable {
    // The caller closing the queue counts as a stop.
    auto stopped = [&] { return state->StopRaised() || changes->Closed(); };
    auto emit = [&](C c) {
      if (stopped()) throw DiffStopped{};
      changes->Send(DiffItem<C>(std::move(c)));
      // A change the stopper drained was not delivered: end at once.
      if (state->StopRaised()) throw DiffStopped{};
    };
    DiffStatus status = DiffStatus::kComplete;
    std::exception_ptr failure;
    try {
      body(DiffEmit<C>(emit), StopPoll(state->stop_signal()));
    } catch (const DiffStopped&) {
      status = DiffStatus::kStopped;
    } catch (...) {
      if (stopped()) {
        status = DiffStatus::kStopped;
      } else {
        status = DiffStatus::kFailed;
        failure = std::current_exception();
      }
    }
    // What the body holds (the trees, their stores) goes before the task
    // counts as ended.
    body = nullptr;
    if (failure) {
      try {
        if (!stopped()) changes->Send(DiffItem<C>::Failure(failure));
      } catch (...) {
        // The caller closed the queue meanwhile: nobody is listening.
      }
      failure = nullptr;
    }
    changes->Close();
    state->Finish(status);
  };
  try {
    StartTask(std::move(task));
  } catch (...) {
    changes->Close();
    throw;
  }
  return DiffTask(std::move(state));
}

template <class C>
CollectedDiff<C> CollectDiff(size_t max_changes, const DiffBody<C>& body) {
  CollectedDiff<C> out;
  auto emit = [&](C c) {
    if (out.changes.size() == max_changes) {
      out.complete = false;
      throw DiffStopped{};
    }
    out.changes.push_back(std::move(c));
  };
  try {
    body(DiffEmit<C>(emit), StopPoll(nullptr));
  } catch (const DiffStopped&) {
  }
  return out;
}

}  // namespace tarn::internal
