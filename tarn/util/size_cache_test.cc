/*
 * Checks SizeCache in three ways: short scripted sequences with known survivors, a long random run
 * compared with a plain list, and several threads working on one cache. The scripted and random
 * tests depend on the exact order of use, so even a lookup made to check a result counts as a use.
 * The threaded tests cannot predict that order and check only what must hold in whatever way the
 * threads interleave.
 */
#include "tarn/util/size_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarn {
namespace {

using Cache = SizeCache<std::string, int>;

// For 'g' the size is ignored.
struct Step {
  char op;  // 'a' Add, 'g' Get
  std::string key;
  uint64_t size;
};

struct EdgeCase {
  const char* name;
  uint64_t budget;
  std::vector<Step> steps;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(SizeCache, EvictsLeastRecentlyUsedToFitTheBudget) {
  // With a budget of 25, a third entry of 10 brings the total to 30, so the oldest is dropped and
  // 20 remain. In the last case 5+5+5+10 is 25 and "big" makes it 45; dropping the three fives
  // gives exactly 30, which fits, so "4" stays.
  const std::vector<EdgeCase> cases = {
      {"budget 0 takes size 0 only", 0, {{'a', "zero", 0}, {'a', "one", 1}}, {"zero"}, {"one"}},
      {"entry as large as the budget evicts the rest",
       25,
       {{'a', "a", 10}, {'a', "b", 10}, {'a', "all", 25}},
       {"all"},
       {"a", "b"}},
      {"entry larger than the budget is ignored",
       25,
       {{'a', "a", 10}, {'a', "huge", 26}},
       {"a"},
       {"huge"}},
      {"three of 10 in 25 keep the last two",
       25,
       {{'a', "1", 10}, {'a', "2", 10}, {'a', "3", 10}},
       {"2", "3"},
       {"1"}},
      {"a Get before the third Add saves the first",
       25,
       {{'a', "1", 10}, {'a', "2", 10}, {'g', "1", 0}, {'a', "3", 10}},
       {"1", "3"},
       {"2"}},
      {"re-adding a present key makes it most recent",
       25,
       {{'a', "1", 10}, {'a', "2", 10}, {'a', "1", 10}, {'a', "3", 10}},
       {"1", "3"},
       {"2"}},
      {"a Get of an absent key changes nothing",
       25,
       {{'a', "1", 10}, {'a', "2", 10}, {'g', "x", 0}, {'a', "3", 10}},
       {"2", "3"},
       {"1", "x"}},
      {"eviction drops several small entries for one large",
       30,
       {{'a', "1", 5}, {'a', "2", 5}, {'a', "3", 5}, {'a', "4", 10}, {'a', "big", 20}},
       {"4", "big"},
       {"1", "2", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cache cache(c.budget);
    for (const auto& s : c.steps) {
      if (s.op == 'a') {
        // The value is the same throughout because these cases look only at presence.
        cache.Add(s.key, s.size, 1);
      } else {
        cache.Get(s.key);
      }
    }
    // Checking presence moves keys, so check only after all steps.
    for (const auto& k : c.present) EXPECT_TRUE(cache.Get(k).has_value()) << k;
    for (const auto& k : c.absent) EXPECT_FALSE(cache.Get(k).has_value()) << k;
    EXPECT_LE(cache.TotalSize(), c.budget);
  }
}

// The second Add must not replace anything: had it taken the new size, the total would be 50, and
// had it made a second entry, 60.
TEST(SizeCache, AddOfAPresentKeyKeepsTheOldValueAndSize) {
  Cache cache(100);
  cache.Add("k", 10, 1);
  cache.Add("k", 50, 2);
  EXPECT_EQ(cache.Get("k"), 1);
  EXPECT_EQ(cache.TotalSize(), 10u);
  EXPECT_EQ(cache.Len(), 1u);
}

// Against a plain list model: every Get agrees, and so do the count and the
// total size, over a long random run with frequent evictions. Batches of
// GetMany and AddMany must act as their single calls in order.
TEST(SizeCache, MatchesASimpleLruModel) {
  constexpr uint64_t kBudget = 40;
  SizeCache<int, int> cache(kBudget);
  std::list<std::pair<int, uint64_t>> model;  // (key, size), least recent first
  uint64_t model_total = 0;
  // The fixed seed repeats the same sequence on each run, so a reported step number can be
  // reproduced.
  std::mt19937 rng(7);
  // Models a lookup: a key that is found moves to the back, and the result says whether it was
  // there.
  auto touch = [&](int key) {
    auto it =
        std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
    if (it == model.end()) return false;
    model.splice(model.end(), model, it);
    return true;
  };
  // The size test comes before touch, as in the cache: an Add over the budget returns early and
  // does not even refresh a key that is present.
  auto add = [&](int key, uint64_t size) {
    if (size <= kBudget && !touch(key)) {
      model.emplace_back(key, size);
      model_total += size;
      while (model_total > kBudget) {
        model_total -= model.front().second;
        model.pop_front();
      }
    }
  };
  for (int i = 0; i < 5000; i++) {
    // Twenty keys with sizes of 0 to 12 average about 120 bytes together, three times the budget,
    // so evictions are frequent.
    int key = static_cast<int>(rng() % 20);
    switch (rng() % 4) {
      case 0: {
        std::optional<int> got = cache.Get(key);
        // touch has to run on each lookup, hit or miss, to keep the model's order in step with the
        // cache.
        bool want = touch(key);
        ASSERT_EQ(got.has_value(), want) << "step " << i << " key " << key;
        if (want) {
          ASSERT_EQ(*got, key * 10);
        }
        break;
      }
      case 1: {
        uint64_t size = rng() % 13;
        cache.Add(key, size, key * 10);
        add(key, size);
        break;
      }
      case 2: {
        // Keys may repeat within a batch.
        std::vector<int> keys(1 + rng() % 4);
        for (int& k : keys) k = static_cast<int>(rng() % 20);
        // Stored values are key * 10 and so never negative, which lets -1 mark a key that found
        // was not called for.
        std::vector<int> got(keys.size(), -1);
        cache.GetMany(keys, [&](size_t j, const int& v) { got[j] = v; });
        for (size_t j = 0; j < keys.size(); ++j) {
          ASSERT_EQ(got[j] >= 0, touch(keys[j])) << "step " << i << " key " << keys[j];
          if (got[j] >= 0) {
            ASSERT_EQ(got[j], keys[j] * 10);
          }
        }
        break;
      }
      default: {
        std::vector<int> keys(1 + rng() % 4), values;
        std::vector<uint64_t> sizes;
        for (int& k : keys) {
          k = static_cast<int>(rng() % 20);
          // About one size in eight is 41, just over the budget, which AddMany must skip while
          // still adding the rest of the batch.
          sizes.push_back(rng() % 8 == 0 ? kBudget + 1 : rng() % 13);
          values.push_back(k * 10);
        }
        cache.AddMany(keys, sizes, values);
        // The model evicts after each single add. Four new entries of 12 make 48, so the last of a
        // batch can push out the first.
        for (size_t j = 0; j < keys.size(); ++j) add(keys[j], sizes[j]);
      }
    }
    ASSERT_EQ(cache.Len(), model.size()) << "step " << i;
    ASSERT_EQ(cache.TotalSize(), model_total) << "step " << i;
  }
}

TEST(SizeCacheConcurrent, RacingAddsOfOneAbsentKeyLeaveOneEntry) {
  constexpr int kKeys = 2000, kThreads = 4;
  // The budget is far above the 6000 bytes added, so nothing is evicted and the final count is
  // exact.
  SizeCache<int, int> cache(1 << 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; k++) cache.Add(k, 3, t);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cache.Len(), static_cast<size_t>(kKeys));
  EXPECT_EQ(cache.TotalSize(), 3u * kKeys);
  for (int k = 0; k < kKeys; k++) {
    std::optional<int> v = cache.Get(k);
    ASSERT_TRUE(v.has_value());
    // The first thread to add a key sets its value, and which one that is varies, so any thread
    // index is accepted.
    EXPECT_GE(*v, 0);
    EXPECT_LT(*v, kThreads);
  }
}

TEST(SizeCacheConcurrent, MixedUseKeepsTheBudget) {
  constexpr uint64_t kBudget = 500;
  SizeCache<int, std::string> cache(kBudget);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 3000; i++) {
        int key = static_cast<int>(rng() % 200);
        if (rng() % 3 == 0) {
          // Each value is the text of its own key, so a lookup that returned another key's entry
          // would show up below.
          cache.Add(key, rng() % 40, std::to_string(key));
        } else if (auto v = cache.Get(key)) {
          EXPECT_EQ(*v, std::to_string(key));
        }
        // Add evicts before it releases the lock, so other threads cannot observe a total above
        // the budget.
        EXPECT_LE(cache.TotalSize(), kBudget);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.TotalSize(), kBudget);
}

}  // namespace
}  // namespace tarn
