// StartTask: runs a task on its own thread at once, reusing the idle threads
// of a process-wide pool instead of creating one thread per task.
//
// Every task starts running immediately: when no pooled thread is idle a new
// one is created, so tasks that block on each other (a task waiting for
// results of tasks it started, to any depth) can never starve the pool and
// deadlock. A thread whose task returns goes back to the pool idle; beyond
// kMaxIdleThreads idle threads the surplus ones end. A failure a task lets
// escape ends the process, as on a thread of its own.
//
// Safe to call from any thread, including from inside a task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarn {

// How many idle threads the pool keeps for reuse.
inline constexpr size_t kMaxIdleThreads = 128;

// Runs task on a pool thread, starting now. The pool drops its copy of the
// task (and whatever it captured) before the thread counts as idle again.
void StartTask(std::function<void()> task);

struct TaskPoolStats {
  uint64_t threads_created;  // threads the pool ever created
  size_t threads;            // threads alive now
  size_t idle;               // of those, idle now
};

// A snapshot of the pool's counters.
TaskPoolStats GetTaskPoolStats();

}  // namespace tarn
