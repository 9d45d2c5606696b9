/*
 * Exercises the locks under contention, through the project's guards and the standard ones, and
 * the WaitGroup that counts threads down. Exclusion is judged by unsynchronised counters that
 * would lose updates, and sharing and fairness by flags that threads raise while they hold a lock
 * or after they got it.
 */
#include "tarn/util/sync/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/util/sync/wait_group.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

TEST(SyncMutexConcurrent, MutexAndGuardsExcludeEachOther) {
  Mutex mu;
  SharedMutex rw;
  long plain = 0, shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; i++) {
        // Even threads use the project's guards and odd ones the standard guards on the same
        // locks, so the totals of 16000 hold only if both kinds exclude each other.
        if (t % 2 == 0) {
          MutexLock l(mu);
          plain++;
        } else {
          std::lock_guard<Mutex> l(mu);
          plain++;
        }
        if (t % 2 == 0) {
          WriterLock l(rw);
          shared++;
        } else {
          std::unique_lock<SharedMutex> l(rw);
          shared++;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(plain, 8 * 2000);
  EXPECT_EQ(shared, 8 * 2000);
}

TEST(SyncMutexConcurrent, ReadersShareAndWritersWaitForThem) {
  SharedMutex rw;
  std::atomic<bool> reader_in{false}, release{false};
  std::thread reader([&] {
    ReaderLock l(rw);
    reader_in = true;
    while (!release) std::this_thread::yield();
  });
  while (!reader_in) std::this_thread::yield();
  std::thread other([&] {
    EXPECT_TRUE(rw.try_lock_shared());  // a second reader gets in
    // Given back before the next line, so that the refused try_lock is due to the first reader
    // alone.
    rw.unlock_shared();
    EXPECT_FALSE(rw.try_lock());  // a writer does not
  });
  other.join();
  release = true;
  reader.join();
  WriterLock l(rw);  // and gets in once the reader left
}

// Readers that overlap so that some reader always holds the lock must not
// keep a writer out for good.
TEST(SyncMutexConcurrent, ContinuousReadersDoNotStarveAWriter) {
  SharedMutex rw;
  std::atomic<bool> stop{false}, written{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; i++) {
    readers.emplace_back([&, i] {
      // Starts are staggered by 0, 250, 500 and 750 microseconds against holds of 1 ms, so the
      // readers' holds overlap and the lock is rarely free by chance.
      std::this_thread::sleep_for(std::chrono::microseconds(250 * i));
      while (!stop) {
        ReaderLock l(rw);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  std::this_thread::sleep_for(5ms);
  std::thread writer([&] {
    WriterLock l(rw);
    written = true;
  });
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!written && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(written.load());
  // Set before the writer is joined: a starved writer gets in once the readers leave, so a failure
  // is reported without a hang.
  stop = true;
  for (auto& t : readers) t.join();
  writer.join();
}

TEST(SyncMutexConcurrent, WorksWithConditionVariableAny) {
  Mutex mu;
  std::condition_variable_any cv;
  bool ready = false;
  std::thread t([&] {
    std::lock_guard<Mutex> l(mu);
    ready = true;
    cv.notify_all();
  });
  {
    std::unique_lock<Mutex> l(mu);
    // The wait releases and retakes the Mutex through its own lock and unlock. The predicate
    // covers a thread that set ready and notified before this wait began.
    cv.wait(l, [&] { return ready; });
  }
  t.join();
  EXPECT_TRUE(ready);
}

TEST(SyncMutexConcurrent, WaitGroupWaitsForEveryDone) {
  WaitGroup wg;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  // Added before the threads start, so Wait cannot find the count at zero too early.
  wg.Add(5);
  for (int i = 0; i < 5; i++) {
    threads.emplace_back([&] {
      std::this_thread::sleep_for(5ms);
      // Counted before Done, so that Wait returning implies all five increments; the joins come
      // later and cannot hide an early return.
      done++;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(done.load(), 5);
  for (auto& t : threads) t.join();
  wg.Wait();  // at zero: returns at once
}

TEST(SyncMutex, WaitGroupBelowZeroRaises) {
  WaitGroup wg;
  wg.Add(1);
  wg.Done();
  EXPECT_THROW(wg.Done(), InvariantError);
}

}  // namespace
}  // namespace tarn
