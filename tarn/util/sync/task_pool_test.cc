/*
 * Drives the pool through StartTask and judges it by GetTaskPoolStats. The tests run bursts of
 * tasks that block until the whole burst is running, then look at how many threads exist, are idle
 * or were created. The pool is process-wide and its counters carry over between tests, so the
 * checks are bounds or before-and-after comparisons.
 */
#include "tarn/util/sync/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "tarn/util/sync/wait_group.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// Waits until at least n pooled threads are idle (they go idle just after
// their task returns), failing after a generous bound.
void WaitForIdle(size_t n) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (GetTaskPoolStats().idle < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(GetTaskPoolStats().idle, n);
}

// Runs n tasks that all must be running at once to finish.
void RunTogether(int n) {
  std::latch all_started(n);
  WaitGroup wg;
  wg.Add(n);
  for (int i = 0; i < n; i++) {
    StartTask([&] {
      // The latch opens once n tasks are in here together, so a pool that kept one task queued
      // behind the blocked ones would hang.
      all_started.arrive_and_wait();
      wg.Done();
    });
  }
  wg.Wait();
}

TEST(TaskPoolConcurrent, EveryTaskStartsAtOnceEvenBeyondTheIdleThreads) {
  RunTogether(static_cast<int>(kMaxIdleThreads) + 20);
}

TEST(TaskPoolConcurrent, RepeatedRunsReuseIdleThreads) {
  RunTogether(64);
  // A thread still returning from its task is not idle yet, and the next round would create
  // another in its place.
  WaitForIdle(64);
  uint64_t created = GetTaskPoolStats().threads_created;
  for (int round = 0; round < 3; round++) {
    RunTogether(64);
    WaitForIdle(64);
  }
  EXPECT_EQ(GetTaskPoolStats().threads_created, created);
}

TEST(TaskPoolConcurrent, TasksWaitingOnTasksTheyStartDoNotDeadlock) {
  std::atomic<int> leaves{0};
  std::function<void(int)> tree = [&](int depth) {
    if (depth == 0) {
      leaves++;
      return;
    }
    WaitGroup wg;
    wg.Add(6);
    for (int i = 0; i < 6; i++) {
      StartTask([&, depth] {
        tree(depth - 1);
        wg.Done();
      });
    }
    wg.Wait();
  };
  // Starts 6 + 36 + 216 = 258 tasks, 42 of which block on tasks they started.
  tree(3);
  EXPECT_EQ(leaves.load(), 6 * 6 * 6);
}

TEST(TaskPoolConcurrent, IdleThreadsBeyondTheLimitEnd) {
  RunTogether(static_cast<int>(kMaxIdleThreads) + 40);
  WaitForIdle(kMaxIdleThreads);
  // The idle count can reach 128 while surplus threads are still finishing, so the thread count
  // needs its own wait.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (GetTaskPoolStats().threads > kMaxIdleThreads &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LE(GetTaskPoolStats().threads, kMaxIdleThreads);
}

}  // namespace
}  // namespace tarn
