// DiffTask: the handle of one running diff (List::Diff, Set::Diff,
// Map::Diff, StartListDiff, StartOrderedDiff). The diff runs on a task of
// its own and sends its changes, in order, into the caller's queue, which it
// closes exactly once when it ends: after the last change, after the failure
// that ended it (sent as the last item, see DiffItem), or when stopped.
//
// Stopping: Stop() raises the diff's stop signal. The diff ends at its next
// send, or sooner where it polls the signal (between the rows of an edit
// distance, between the items of an ordered walk); a send it is blocked in
// is released. Changes still in the queue are dropped: once Stop returns,
// the task has ended and the queue is closed and empty, so a consumer that
// stopped sees no change after the one it last took. A caller that closes
// the queue itself also stops the diff.
//
// No task outlives its handle: the destructor stops the diff and waits for
// its task. A handle is moved, never copied. Stop and Wait may be called
// from any thread, also at once, and more than once.
#pragma once

#include <cstdint>
#include <memory>

namespace tarn {

// How a diff ended.
enum class DiffStatus : uint8_t {
  kComplete,  // every change was sent
  kStopped,   // the caller stopped it first
  kFailed,    // a failure ended it; the queue's last item carries it
};

// "complete", "Change channel closed" or "failed".
const char* DiffStatusText(DiffStatus s);

namespace internal {
class DiffState;
}

class DiffTask {
 public:
  // A handle of no diff: Stop and Wait return at once (Wait: kComplete).
  DiffTask() = default;
  explicit DiffTask(std::shared_ptr<internal::DiffState> state);
  DiffTask(DiffTask&& other) noexcept = default;
  // Stops this handle's diff first.
  DiffTask& operator=(DiffTask&& other) noexcept;
  ~DiffTask();

  // Raises the stop signal, drops what is left in the queue, and returns
  // once the diff's task has ended.
  void Stop();
  // Returns once the diff's task has ended, with how it ended. Does not stop
  // the diff: the caller (or another thread) must be taking the changes,
  // or Wait blocks until someone does.
  DiffStatus Wait();

 private:
  std::shared_ptr<internal::DiffState> state_;
};

}  // namespace tarn
