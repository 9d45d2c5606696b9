#include "tarn/util/sync/task_pool.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <mutex>  // std::call_once
#include <string>
#include <thread>

#include "tarn/util/sync/block_profile.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {
namespace {

struct Pool {
  // Unprofiled: a wait for a task is an idle thread, not a blocked one.
  Mutex mu{Mutex::kUnprofiled};
  CondVar cv;
  // Tasks given to StartTask that no thread has taken yet. Invariant under
  // mu: pending.size() <= idle + starting, so each has a thread on its way.
  std::deque<std::function<void()>> pending ABSL_GUARDED_BY(mu);
  size_t idle ABSL_GUARDED_BY(mu) = 0;      // threads waiting on cv
  size_t starting ABSL_GUARDED_BY(mu) = 0;  // threads created that have not yet taken mu
  size_t threads ABSL_GUARDED_BY(mu) = 0;
  uint64_t created ABSL_GUARDED_BY(mu) = 0;
};

// Never destroyed: pooled threads may still be waiting on it at exit.
std::atomic<Pool*> current{nullptr};

// A child made by fork() has none of the parent's pooled threads, so it
// starts with a fresh pool (the parent's, locked across the fork so that its
// state is consistent, is abandoned in the child). Death tests fork.
// The analysis cannot pair a lock taken in one handler with its release in
// another.
void BeforeFork() ABSL_NO_THREAD_SAFETY_ANALYSIS {
  current.load(std::memory_order_acquire)->mu.lock();
}
void AfterForkInParent() ABSL_NO_THREAD_SAFETY_ANALYSIS {
  current.load(std::memory_order_acquire)->mu.unlock();
}
void AfterForkInChild() { current.store(new Pool, std::memory_order_release); }

Pool& ThePool() {
  static std::once_flag once;
  std::call_once(once, [] {
    current.store(new Pool, std::memory_order_release);
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
  });
  return *current.load(std::memory_order_acquire);
}

void PoolThread(Pool* p, uint64_t number) {
  SetThreadName("pool-" + std::to_string(number));
  p->mu.lock();
  p->starting--;
  for (;;) {
    while (p->pending.empty()) {
      if (p->idle >= kMaxIdleThreads) {
        p->threads--;
        p->mu.unlock();
        return;
      }
      p->idle++;
      p->cv.Wait(&p->mu);
      p->idle--;
    }
    std::function<void()> task = std::move(p->pending.front());
    p->pending.pop_front();
    p->mu.unlock();
    task();
    task = nullptr;
    p->mu.lock();
  }
}

}  // namespace

void StartTask(std::function<void()> task) {
  Pool& p = ThePool();
  MutexLock l(p.mu);
  p.pending.push_back(std::move(task));
  if (p.pending.size() <= p.idle + p.starting) {
    p.cv.Signal();
    return;
  }
  p.starting++;
  p.threads++;
  try {
    std::thread(PoolThread, &p, p.created).detach();
  } catch (...) {
    // Nothing has taken mu since the push, so the task is still the last.
    p.starting--;
    p.threads--;
    p.pending.pop_back();
    throw;
  }
  p.created++;
}

TaskPoolStats GetTaskPoolStats() {
  Pool& p = ThePool();
  MutexLock l(p.mu);
  return TaskPoolStats{p.created, p.threads, p.idle};
}

}  // namespace tarn
