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

struct pool {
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
std::atomic<pool*> current{nullptr};

// A child made by fork() has none of the parent's pooled threads, so it
// starts with a fresh pool (the parent's, locked across the fork so that its
// state is consistent, is abandoned in the child). Death tests fork.
void beforeFork() { current.load(std::memory_order_acquire)->mu.lock(); }
void afterForkInParent() { current.load(std::memory_order_acquire)->mu.unlock(); }
void afterForkInChild() { current.store(new pool, std::memory_order_release); }

pool& thePool() {
  static std::once_flag once;
  std::call_once(once, [] {
    current.store(new pool, std::memory_order_release);
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
  });
  return *current.load(std::memory_order_acquire);
}

void poolThread(pool* p, uint64_t number) {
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
  pool& p = thePool();
  std::lock_guard<std::mutex> l(p.mu);
  p.pending.push_back(std::move(task));
  if (p.pending.size() <= p.idle + p.starting) {
    p.cv.notify_one();
    return;
  }
  p.starting++;
  p.threads++;
  try {
    std::thread(poolThread, &p, p.created).detach();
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
  pool& p = thePool();
  std::lock_guard<std::mutex> l(p.mu);
  return TaskPoolStats{p.created, p.threads, p.idle};
}

}  // namespace tarn
