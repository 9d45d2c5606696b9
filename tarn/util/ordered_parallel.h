// The ordered parallel pipeline: New applies one function to every item of an
// input channel on several worker tasks at once and delivers the results on
// an output channel in exactly the order the items arrived.
//
//   auto in = std::make_shared<Channel<Block>>(16);
//   auto out = NewOrderedParallel(in, makeLeaf, 16);
//   ... another task sends blocks on `in`, then closes it ...
//   while (auto leaf = out->Receive()) append(*leaf);
//
// Items are numbered on entry; results that finish ahead of an earlier one
// wait in a min-heap until the gap is filled, and the worker that fills it
// emits every result behind it that is ready. Both internal queues (feeder to
// workers, and the output) have capacity 0, so at most `parallelism` items
// are in `fn` at once and a slow consumer paces the whole stage.
//
// Tasks run on the process-wide pool of util/sync/task_pool.h, which starts
// every task at once and grows when none of its threads is idle: a pipeline
// whose `fn` runs a pipeline of its own never waits for a pooled thread, so
// nesting cannot deadlock, and repeated runs reuse the same threads. The
// output is closed by the last of the pipeline's 1 + parallelism tasks to
// end, after it has dropped the pipeline's state (and with it `fn`): once the
// consumer sees the end of the output, no task of the pipeline is running
// the caller's code any more.
//
// There is no cancellation: a consumer that stops reading `out` early leaves
// the tasks blocked for good. A failure raised in `fn` ends the process.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/util/sync/channel.h"
#include "tarn/util/sync/mutex.h"
#include "tarn/util/sync/task_pool.h"

namespace tarn {

// The function a pipeline applies to each item.
template <class In, class Out>
using ProcessFn = std::function<Out(In)>;

namespace internal {

// One numbered item: order is its position in the input, from 0.
template <class T>
struct WorkItem {
  uint64_t order;
  T data;
};

// A min-heap of WorkItem by order.
template <class T>
class WorkQueue {
 public:
  size_t Len() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  // REQUIRES: !Empty().
  const WorkItem<T>& Peek() const { return items_.front(); }
  void Push(WorkItem<T> w) {
    items_.push_back(std::move(w));
    std::push_heap(items_.begin(), items_.end(), Greater);
  }
  // Removes and returns the minimum. REQUIRES: !Empty().
  WorkItem<T> Pop() {
    std::pop_heap(items_.begin(), items_.end(), Greater);
    WorkItem<T> w = std::move(items_.back());
    items_.pop_back();
    return w;
  }

 private:
  static bool Greater(const WorkItem<T>& a, const WorkItem<T>& b) { return a.order > b.order; }
  std::vector<WorkItem<T>> items_;
};

template <class In, class Out, class Fn>
struct Pipeline {
  Pipeline(std::shared_ptr<Channel<In>> in, Fn f, int64_t tasks)
      : input(std::move(in)), fn(std::move(f)), live(tasks) {}

  Mutex mu;  // guards out_heap, out_count, and emission on out
  // Written by the feeder alone, and read only by the last task to end,
  // which the acquire-release count `live` orders after the feeder's end.
  uint64_t in_count = 0;
  uint64_t out_count ABSL_GUARDED_BY(mu) = 0;  // order of the next result to emit
  Channel<WorkItem<In>> wq{0};
  WorkQueue<Out> out_heap ABSL_GUARDED_BY(mu);
  std::shared_ptr<Channel<In>> input;
  const std::shared_ptr<Channel<Out>> out = std::make_shared<Channel<Out>>(0);
  const Fn fn;
  std::atomic<int64_t> live;  // tasks not yet ended
};

template <class In, class Out, class Fn>
void InsertAndProcessHeap(Pipeline<In, Out, Fn>& p, WorkItem<Out> w) {
  MutexLock l(p.mu);
  p.out_heap.Push(std::move(w));
  // The send blocks with mu held until the consumer takes the result, so
  // results leave strictly in order.
  while (!p.out_heap.Empty() && p.out_heap.Peek().order == p.out_count) {
    p.out->Send(std::move(p.out_heap.Pop().data));
    p.out_count++;
  }
}

// Ends one task. The last one checks that every result went out, drops the
// state (and fn) and then closes out, so the consumer sees the end only
// after nothing of the pipeline runs any more.
template <class In, class Out, class Fn>
void EndTask(std::shared_ptr<Pipeline<In, Out, Fn>>& p) {
  if (p->live.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    p.reset();
    return;
  }
  std::shared_ptr<Channel<Out>> out = p->out;
  {
    MutexLock l(p->mu);
    if (p->out_count != p->in_count || !p->out_heap.Empty()) {
      Chk.Fail(absl::StrFormat("orderedparallel: %llu of %llu results emitted at the end",
                               static_cast<unsigned long long>(p->out_count),
                               static_cast<unsigned long long>(p->in_count)));
    }
  }
  p.reset();
  out->Close();
}

}  // namespace internal

// Starts a pipeline that applies fn to every item received from input on
// `parallelism` workers and returns its output channel (capacity 0): the
// k-th result received from it is fn applied to the k-th item received from
// input, and it is closed after the last result, once input is closed and
// drained. Returns at once. fn is called from several threads at the same
// time and must allow that. Raises a Chk failure when parallelism < 1.
template <class In, class Fn, class Out = std::decay_t<std::invoke_result_t<const Fn&, In>>>
std::shared_ptr<Channel<Out>> NewOrderedParallel(std::shared_ptr<Channel<In>> input, Fn fn,
                                                 std::ptrdiff_t parallelism) {
  using State = internal::Pipeline<In, Out, Fn>;
  if (parallelism < 1) {
    Chk.Fail(absl::StrFormat("orderedparallel: parallelism must be at least 1, got %lld",
                             static_cast<long long>(parallelism)));
  }
  Chk.True(input != nullptr, "orderedparallel: no input channel");
  auto p = std::make_shared<State>(std::move(input), std::move(fn), parallelism + 1);
  std::shared_ptr<Channel<Out>> out = p->out;

  // Workers first: if the system cannot give a thread, a pipeline with at
  // least one worker still runs (with fewer), and one with none raises
  // before anything was started.
  for (std::ptrdiff_t i = 0; i < parallelism; i++) {
    try {
      StartTask([p]() mutable {
        while (std::optional<internal::WorkItem<In>> w = p->wq.Receive()) {
          Out r = std::invoke(p->fn, std::move(w->data));
          internal::InsertAndProcessHeap(*p, internal::WorkItem<Out>{w->order, std::move(r)});
        }
        internal::EndTask(p);
      });
    } catch (...) {
      if (i == 0) throw;
      p->live.fetch_sub(parallelism - i, std::memory_order_acq_rel);
      break;
    }
  }
  try {
    StartTask([p]() mutable {
      while (std::optional<In> item = p->input->Receive()) {
        p->wq.Send(internal::WorkItem<In>{p->in_count, std::move(*item)});
        p->in_count++;
      }
      p->wq.Close();
      internal::EndTask(p);
    });
  } catch (...) {
    // Let the workers end; the caller gets the failure instead of out.
    p->live.fetch_sub(1, std::memory_order_acq_rel);
    p->wq.Close();
    throw;
  }
  return out;
}

}  // namespace tarn
