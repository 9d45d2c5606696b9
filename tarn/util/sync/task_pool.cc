#include "tarn/util/sync/task_pool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "tarn/util/sync/block_profile.h"

namespace tarn {
namespace {

struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  // Tasks given to StartTask that no thread has taken yet. Invariant under
  // mu: pending.size() <= idle + starting, so each has a thread on its way.
  std::deque<std::function<void()>> pending;
  size_t idle = 0;      // threads waiting on cv
  size_t starting = 0;  // threads created that have not yet taken mu
  size_t threads = 0;
  uint64_t created = 0;
};

// Never destroyed: pooled threads may still be waiting on it at exit.
std::atomic<Pool*> current{nullptr};

// A child made by fork() has none of the parent's pooled threads, so it
// starts with a fresh pool (the parent's, locked across the fork so that its
// state is consistent, is abandoned in the child). Death tests fork.
void BeforeFork() { current.load(std::memory_order_acquire)->mu.lock(); }
void AfterForkInParent() { current.load(std::memory_order_acquire)->mu.unlock(); }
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
  std::unique_lock<std::mutex> l(p->mu);
  p->starting--;
  for (;;) {
    while (p->pending.empty()) {
      if (p->idle >= kMaxIdleThreads) {
        p->threads--;
        return;
      }
      p->idle++;
      p->cv.wait(l);
      p->idle--;
    }
    std::function<void()> task = std::move(p->pending.front());
    p->pending.pop_front();
    l.unlock();
    task();
    task = nullptr;
    l.lock();
  }
}

}  // namespace

void StartTask(std::function<void()> task) {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> l(p.mu);
  p.pending.push_back(std::move(task));
  if (p.pending.size() <= p.idle + p.starting) {
    p.cv.notify_one();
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
  std::lock_guard<std::mutex> l(p.mu);
  return TaskPoolStats{p.created, p.threads, p.idle};
}

}  // namespace tarn
