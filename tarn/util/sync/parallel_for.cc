#include "tarn/util/sync/parallel_for.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "tarn/base/assertions.h"
#include "tarn/util/sync/mutex.h"
#include "tarn/util/sync/task_pool.h"
#include "tarn/util/sync/wait_group.h"

namespace tarn {

namespace {

// Past this many threads the gain of hashing in parallel is lost to the
// serial work the caller does between batches.
constexpr size_t kMaxWidth = 16;

size_t ProcessorsAllowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// The processors of the machine, which the load average counts over.
size_t ProcessorsOnline() {
  static const size_t kOnline = [] {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<size_t>(n) : ProcessorsAllowed();
  }();
  return kOnline;
}

// The first failure of the ranges, kept for the caller.
class FirstFailure {
 public:
  void Keep(std::exception_ptr e) {
    MutexLock l(mu_);
    if (!e_) e_ = std::move(e);
  }
  void RethrowIfAny() {
    MutexLock l(mu_);
    if (e_) std::rethrow_exception(e_);
  }

 private:
  Mutex mu_;
  std::exception_ptr e_ ABSL_GUARDED_BY(mu_);
};

}  // namespace

size_t ParallelWidth() {
  static const size_t kProcessors = std::min(ProcessorsAllowed(), kMaxWidth);
  // On a machine that other work keeps busy, threads of ours wait their
  // turn and the caller waits on them: a parallel build then measured
  // slower than a serial one (load 28 on 15 processors). Count only the
  // processors the run queue leaves free, as far as the last minute tells.
  double load = 0;
  if (getloadavg(&load, 1) != 1 || load < 0) return kProcessors;
  const double idle = static_cast<double>(ProcessorsOnline()) - load;
  if (idle < 2) return 1;
  return std::min(kProcessors, static_cast<size_t>(idle));
}

void ParallelFor(size_t n, size_t min_per_range,
                 const std::function<void(size_t begin, size_t end)>& fn) {
  if (min_per_range == 0) Chk.Fail("ParallelFor with ranges of no items");
  if (n == 0) return;
  const size_t threads = std::max<size_t>(1, std::min(ParallelWidth(), n / min_per_range));
  if (threads == 1) {
    fn(0, n);
    return;
  }
  // Several ranges a thread, taken in turn from a shared counter: a thread
  // that the system leaves waiting (the machine is shared) holds up at most
  // the one range it has, the others take the rest.
  constexpr size_t kRangesPerThread = 4;
  const size_t per = std::max(min_per_range, n / (threads * kRangesPerThread));
  std::atomic<size_t> next{0};
  FirstFailure failure;
  auto work = [&] {
    for (;;) {
      const size_t begin = next.fetch_add(per, std::memory_order_relaxed);
      if (begin >= n) return;
      try {
        fn(begin, std::min(n, begin + per));
      } catch (...) {
        failure.Keep(std::current_exception());
      }
    }
  };
  WaitGroup done;
  done.Add(static_cast<int64_t>(threads - 1));
  for (size_t t = 1; t < threads; ++t) {
    StartTask([&work, &done] {
      work();
      done.Done();
    });
  }
  work();
  done.Wait();
  failure.RethrowIfAny();
}

}  // namespace tarn
