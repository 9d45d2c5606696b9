// The contract of every diff, on random edits of collections of three
// levels or more, built in memory and read back from a store: the splices
// applied in order to the previous list give the current list, and the
// changes applied to the previous set or map give the current one.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/collections/list_diff.h"
#include "tarn/collections/ordered_diff.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/diff_test_helpers.h"
#include "tarn/testing/tree_shape_test_helpers.h"

namespace tarn {
namespace {

using testutil::TreeHeight;

constexpr int kSize = 20000;
constexpr int kRounds = 4;

// Random edits of a collection's items: runs removed, runs inserted,
// single items replaced.
class Edits {
 public:
  explicit Edits(uint32_t seed) : rng_(seed) {}

  int Below(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // A run length: mostly short, sometimes whole chunks.
  int Run() { return Below(4) == 0 ? Below(1500) : 1 + Below(40); }
  // A new item: a fresh number, now and then a string.
  Value Fresh() {
    const int n = next_++;
    return Below(8) == 0 ? Value(String("s" + std::to_string(n))) : Value(Number(-1 - n));
  }

 private:
  std::mt19937 rng_;
  int next_ = 0;
};

// The two versions as given, and as read back from a store.
template <class C>
std::vector<std::pair<C, C>> BothWays(const C& last, const C& current) {
  auto vs = NewValueStore(NewMemoryStore());
  auto reader = NewValueStore(vs->batch_store());
  return {{last, current},
          {C(testutil::ReadBack(last, vs, reader)), C(testutil::ReadBack(current, vs, reader))}};
}

template <class C>
std::vector<C> Streamed(const Value& last, const Value& current) {
  auto changes = std::make_shared<Channel<DiffItem<C>>>(8);
  DiffTask diff;
  if constexpr (std::is_same_v<C, Splice>) {
    diff = StartListDiff(last, current, changes);
  } else {
    diff = StartOrderedDiff(last, current, changes);
  }
  std::vector<C> got = testutil::TakeAll(*changes);
  EXPECT_EQ(diff.Wait(), DiffStatus::kComplete);
  return got;
}

TEST(DiffProperty, ListSplicesRebuildTheCurrentList) {
  const std::vector<Value> base = testutil::NumberValues(kSize);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Edits e(100 + round);
    std::vector<Value> edited = base;
    for (int n = 1 + e.Below(8); n > 0; --n) {
      const int at = e.Below(static_cast<int>(edited.size()) + 1);
      const int removed =
          std::min(e.Below(3) == 0 ? 0 : e.Run(), static_cast<int>(edited.size()) - at);
      edited.erase(edited.begin() + at, edited.begin() + at + removed);
      std::vector<Value> ins;
      for (int k = e.Below(3) == 0 ? 0 : e.Run(); k > 0; --k) ins.push_back(e.Fresh());
      edited.insert(edited.begin() + at, ins.begin(), ins.end());
    }
    // A limit now and then, so that covering splices are checked as well.
    const uint64_t limit = round == 3 ? 1000 : kDefaultMaxSpliceMatrixSize;
    const List last = NewList(base);
    const List current = NewList(edited);
    ASSERT_GE(TreeHeight(last.Sequence()), 3);
    for (const auto& [a, b] : BothWays(last, current)) {
      const CollectedDiff<Splice> d = CollectListDiff(a, b, 1000000, limit);
      ASSERT_TRUE(d.complete);
      EXPECT_TRUE(testutil::SameValues(testutil::ApplySplices(base, edited, d.changes), edited));
      if (limit == kDefaultMaxSpliceMatrixSize) {
        EXPECT_EQ(Streamed<Splice>(a, b), d.changes);
      }
    }
  }
}

TEST(DiffProperty, SetChangesRebuildTheCurrentSet) {
  std::vector<Value> base;
  for (int i = 0; i < kSize; ++i) base.push_back(Number(2 * i));
  const Set last = NewSet(base);
  ASSERT_GE(TreeHeight(last.Sequence()), 3);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Edits e(200 + round);
    std::vector<bool> gone(kSize);
    std::vector<Value> elems;
    for (int n = 1 + e.Below(6); n > 0; --n) {
      const int from = e.Below(kSize);
      for (int k = std::min(e.Run(), kSize - from); k > 0; k -= 1 + e.Below(3)) {
        gone[from + k - 1] = true;
      }
      for (int k = e.Below(30); k > 0; --k) {
        elems.push_back(e.Below(5) == 0 ? Value(String(std::to_string(e.Below(1000))))
                                        : Value(Number(2 * e.Below(kSize) + 1)));
      }
    }
    for (int i = 0; i < kSize; ++i) {
      if (!gone[i]) elems.push_back(base[i]);
    }
    const Set current = NewSet(std::move(elems));
    for (const auto& [a, b] : BothWays(last, current)) {
      const CollectedDiff<ValueChanged> d = CollectOrderedDiff(a, b, 1000000);
      ASSERT_TRUE(d.complete);
      testutil::ExpectKeyOrder(d.changes);
      EXPECT_EQ(testutil::ApplyChanges(last, current, d.changes).Hash(), current.Hash());
      EXPECT_EQ(Streamed<ValueChanged>(a, b).size(), d.changes.size());
    }
  }
}

TEST(DiffProperty, MapChangesRebuildTheCurrentMap) {
  std::vector<Value> kv;
  for (int i = 0; i < kSize; ++i) {
    kv.push_back(Number(i));
    kv.push_back(String("v" + std::to_string(i)));
  }
  const Map last = NewMap(kv);
  ASSERT_GE(TreeHeight(last.Sequence()), 3);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Edits e(300 + round);
    Map current = last;
    for (int n = 1 + e.Below(40); n > 0; --n) {
      switch (e.Below(3)) {
        case 0:
          current = current.Set(Number(e.Below(kSize)), e.Fresh());
          break;
        case 1:
          current = current.Remove(Number(e.Below(kSize)));
          break;
        default:
          current = current.Set(Number(kSize + e.Below(100) + 0.5), String("new"));
          break;
      }
    }
    for (const auto& [a, b] : BothWays(last, current)) {
      const CollectedDiff<ValueChanged> d = CollectOrderedDiff(a, b, 1000000);
      ASSERT_TRUE(d.complete);
      testutil::ExpectKeyOrder(d.changes);
      EXPECT_EQ(testutil::ApplyChanges(last, current, d.changes).Hash(), current.Hash());
      EXPECT_EQ(Streamed<ValueChanged>(a, b).size(), d.changes.size());
    }
  }
}

}  // namespace
}  // namespace tarn
