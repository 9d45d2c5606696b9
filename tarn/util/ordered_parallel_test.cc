#include "tarn/util/ordered_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/util/sync/task_pool.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// An input channel already holding items and closed.
template <class T>
std::shared_ptr<Channel<T>> ClosedInput(std::vector<T> items) {
  auto in = std::make_shared<Channel<T>>(items.size());
  for (auto& item : items) in->Send(std::move(item));
  in->Close();
  return in;
}

// Takes every result; checks before each Receive that the output is still
// open (it closes only after the last result has been taken).
template <class T>
std::vector<T> Drain(const std::shared_ptr<Channel<T>>& out, size_t expected) {
  std::vector<T> got;
  for (size_t i = 0; i < expected; i++) {
    EXPECT_FALSE(out->Closed()) << "closed before result " << i;
    std::optional<T> v = out->Receive();
    if (!v) {
      ADD_FAILURE() << "output ended after " << i << " results";
      return got;
    }
    got.push_back(std::move(*v));
  }
  EXPECT_EQ(out->Receive(), std::nullopt) << "more results than items";
  return got;
}

std::vector<int> UpTo(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; i++) v.push_back(i);
  return v;
}

TEST(OrderedParallelConcurrent, EmptyInputGivesAClosedOutput) {
  for (std::ptrdiff_t p : {1, 8}) {
    auto out = NewOrderedParallel(
        ClosedInput<int>({}), [](int x) { return x; }, p);
    EXPECT_EQ(out->Receive(), std::nullopt);
  }
}

TEST(OrderedParallelConcurrent, ResultsComeInInputOrderWhateverTheTimings) {
  for (std::ptrdiff_t p : {1, 3, 16, 200}) {
    SCOPED_TRACE(p);
    auto fn = [](int x) {
      std::this_thread::sleep_for(std::chrono::microseconds((x * 7919) % 400));
      return std::to_string(x);
    };
    auto out = NewOrderedParallel(ClosedInput(UpTo(120)), fn, p);
    std::vector<std::string> got = Drain(out, 120);
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], std::to_string(i));
  }
}

TEST(OrderedParallelConcurrent, InputFedWhileRunningIsOrderedToo) {
  auto in = std::make_shared<Channel<int>>(0);
  auto out = NewOrderedParallel(
      in, [](int x) { return x * 2; }, 4);
  std::thread feeder([&] {
    for (int i = 0; i < 500; i++) in->Send(i);
    in->Close();
  });
  std::vector<int> got = Drain(out, 500);
  feeder.join();
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], 2 * static_cast<int>(i));
}

// Item 0 finishes only after items 1 to 5 have: they wait in the heap and
// come out right behind it, in order.
TEST(OrderedParallelConcurrent, SlowFirstItemHoldsBackTheLaterResults) {
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  auto fn = [&](int x) {
    std::unique_lock<std::mutex> l(mu);
    if (x == 0) {
      bool all = cv.wait_for(l, 10s, [&] { return finished == 5; });
      EXPECT_TRUE(all) << "items 1 to 5 did not all finish while item 0 ran";
    } else {
      finished++;
      cv.notify_all();
    }
    return x;
  };
  auto out = NewOrderedParallel(ClosedInput(UpTo(6)), fn, 6);
  EXPECT_EQ(Drain(out, 6), UpTo(6));
}

TEST(OrderedParallelConcurrent, NoMoreThanParallelismItemsRunAtOnce) {
  std::atomic<int> running{0}, most{0};
  auto fn = [&](int x) {
    int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(200us);
    running--;
    return x;
  };
  auto out = NewOrderedParallel(ClosedInput(UpTo(200)), fn, 4);
  EXPECT_EQ(Drain(out, 200), UpTo(200));
  EXPECT_LE(most.load(), 4);
}

TEST(OrderedParallelConcurrent, ManyMoreWorkersThanItemsEndAndCloseOnce) {
  auto out = NewOrderedParallel(
      ClosedInput(UpTo(3)), [](int x) { return x + 1; }, 64);
  EXPECT_EQ(Drain(out, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(out->Receive(), std::nullopt);
}

TEST(OrderedParallelConcurrent, EmptyResultsAndMoveOnlyItemsKeepTheirPlace) {
  std::vector<std::unique_ptr<int>> items;
  for (int i = 0; i < 20; i++) items.push_back(std::make_unique<int>(i));
  auto fn = [](std::unique_ptr<int> p) { return *p % 3 == 0 ? nullptr : std::move(p); };
  auto out = NewOrderedParallel(ClosedInput(std::move(items)), fn, 5);
  std::vector<std::unique_ptr<int>> got = Drain(out, 20);
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 20; i++) {
    if (i % 3 == 0) {
      EXPECT_EQ(got[i], nullptr) << i;
    } else {
      ASSERT_NE(got[i], nullptr) << i;
      EXPECT_EQ(*got[i], i);
    }
  }
}

TEST(OrderedParallelConcurrent, FunctionIsReleasedBeforeTheOutputEnds) {
  auto token = std::make_shared<int>(0);
  auto out = NewOrderedParallel(
      ClosedInput(UpTo(10)), [token](int x) { return x + *token; }, 10);
  EXPECT_EQ(Drain(out, 10), UpTo(10));
  EXPECT_EQ(token.use_count(), 1);
}

// A pipeline whose work starts pipelines whose work starts pipelines, each
// with one worker per item: far more tasks blocked on inner results than a
// fixed pool would hold.
TEST(OrderedParallelConcurrent, NestedPipelinesDoNotDeadlock) {
  auto leaf_sum = [](int base) {
    auto out = NewOrderedParallel(
        ClosedInput(UpTo(4)), [base](int x) { return base + x; }, 4);
    int sum = 0;
    while (auto v = out->Receive()) sum += *v;
    return sum;
  };
  auto middle = [&](int base) {
    auto out = NewOrderedParallel(
        ClosedInput(UpTo(8)), [&, base](int x) { return leaf_sum(base * 8 + x); }, 8);
    int sum = 0;
    while (auto v = out->Receive()) sum += *v;
    return sum;
  };
  auto out = NewOrderedParallel(ClosedInput(UpTo(8)), middle, 8);
  std::vector<int> got = Drain(out, 8);
  for (int i = 0; i < 8; i++) {
    int want = 0;
    for (int m = 0; m < 8; m++) want += 4 * (i * 8 + m) + 6;
    EXPECT_EQ(got[i], want) << i;
  }
}

TEST(OrderedParallelConcurrent, RepeatedRunsDoNotCreateThreadsEachTime) {
  auto run = [] {
    auto out = NewOrderedParallel(
        ClosedInput(UpTo(64)), [](int x) { return x; }, 64);
    EXPECT_EQ(Drain(out, 64), UpTo(64));
    // Pool threads go idle just after their task ends.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (GetTaskPoolStats().idle < 65 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  };
  run();
  uint64_t created = GetTaskPoolStats().threads_created;
  for (int i = 0; i < 5; i++) run();
  EXPECT_EQ(GetTaskPoolStats().threads_created, created);
}

// The child of the death test is forked while this process has idle pooled
// threads; it must still get workers of its own.
TEST(OrderedParallelDeathTest, FailureInTheFunctionEndsTheProcess) {
  // The child runs the test anew in a fresh process: it starts threads, and
  // a forked copy of this many-threaded process may not.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto warm = NewOrderedParallel(
      ClosedInput(UpTo(4)), [](int x) { return x; }, 4);
  while (warm->Receive()) {
  }
  auto failing = [](int x) {
    if (x == 2) Chk.Fail("boom in fn");
    return x;
  };
  EXPECT_DEATH(
      {
        auto out = NewOrderedParallel(ClosedInput(UpTo(4)), failing, 2);
        while (out->Receive()) {
        }
      },
      "boom in fn");
}

TEST(OrderedParallel, ParallelismBelowOneRaises) {
  for (std::ptrdiff_t p : {0, -1}) {
    try {
      NewOrderedParallel(
          ClosedInput(UpTo(1)), [](int x) { return x; }, p);
      ADD_FAILURE() << "no failure for parallelism " << p;
    } catch (const InvariantError& f) {
      EXPECT_NE(std::string(f.what()).find("parallelism must be at least 1"), std::string::npos)
          << f.what();
    }
  }
}

}  // namespace
}  // namespace tarn
