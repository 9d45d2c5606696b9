/*
 * Checks maps for lookup, order, duplicate keys, refused input and edits. The tree tests compare
 * hashes: a map must hash the same whether it is built in one batch, set key by key in shuffled
 * order, or changed and changed back. Pairs supplies the data, with key i at index 2i of the flat
 * vector and its value at 2i + 1, and the tests index into it by that rule.
 */
#include "tarn/collections/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/format.h"
#include "tarn/collections/list.h"
#include "tarn/testing/test_support.h"
#include "tarn/testing/tree_shape_test_helpers.h"
#include "tarn/value/type.h"

namespace tarn {
namespace {

using testutil::FailureText;
using testutil::LeavesOf;
using testutil::TreeHeight;

// Alternating keys and values: key i is Number(i), value "v<i>".
std::vector<Value> Pairs(int n) {
  std::vector<Value> kv;
  for (int i = 0; i < n; ++i) {
    kv.push_back(Number(i));
    kv.push_back(String(absl::StrFormat("v%d", i)));
  }
  return kv;
}

TEST(MapCollection, EmptyMap) {
  Map m = NewMap();
  EXPECT_EQ(m.Len(), 0u);
  EXPECT_TRUE(m.Empty());
  auto [k, v] = m.First();
  EXPECT_TRUE(k.IsNull() && v.IsNull());
  EXPECT_TRUE(m.Get(Number(1)).IsNull());
  EXPECT_FALSE(m.MaybeGet(Number(1)));
  EXPECT_FALSE(m.Has(String("a")));
  // Removing an absent key must return the receiver itself, which an equal hash alone would not
  // show.
  EXPECT_EQ(m.Remove(Number(1)).hash_slot(), m.hash_slot());
}

TEST(MapCollection, PairsAreSortedByKeyAndTheLastGivenWins) {
  Map m = NewMap({String("a"), Number(1), String("a"), Number(2)});
  EXPECT_EQ(m.Len(), 1u);
  EXPECT_TRUE(m.Get(String("a")).Equals(Number(2)));

  Map two = NewMap({String("b"), Number(2), String("a"), Number(1)});
  EXPECT_TRUE(ValuesEqual(two.ChildValues(), {String("a"), Number(1), String("b"), Number(2)}));
  auto [k, v] = two.First();
  EXPECT_TRUE(k.Equals(String("a")) && v.Equals(Number(1)));
  EXPECT_EQ(two.ElemTypes(), std::make_pair(StringType(), NumberType()));

  std::vector<std::string> keys;
  two.Iter([&](const Value& key, const Value&) {
    keys.push_back(std::string(String(key).value()));
    // True ends the walk at once, so only the smallest key is collected.
    return true;
  });
  EXPECT_EQ(keys, std::vector<std::string>{"a"});
}

TEST(MapCollection, OddArgumentCountsRaise) {
  EXPECT_NE(FailureText([] {
              NewMap({String("a")});
            }).find("Must specify even number of key/value pairs"),
            std::string::npos);
  // Three values make one full pair and a key without a value. Only the fact of a failure is
  // checked here, not its text.
  EXPECT_NE(FailureText([] { NewMap().SetM({String("a"), Number(1), String("b")}); }), "");
}

TEST(MapCollection, NullKeysAndValuesRaise) {
  EXPECT_NE(FailureText([] { NewMap({Value(), Number(1)}); }), "");
  EXPECT_NE(FailureText([] { NewMap({Number(1), Value()}); }), "");
  EXPECT_NE(FailureText([] { NewMap(Pairs(3)).Set(Value(), Number(1)); }), "");
  EXPECT_NE(FailureText([] { NewMap(Pairs(3)).Set(Number(7), Value()); }), "");
}

TEST(MapCollection, ChangingAValueKeepsTheLeafBoundaries) {
  Map m = NewMap(Pairs(3000));
  ASSERT_GE(TreeHeight(m.Sequence()), 2);
  // Swaps a string for a list, so the type of the value changes along with its content.
  Map changed = m.Set(Number(1234), NewList({Number(1), Number(2)}));
  EXPECT_EQ(changed.Len(), m.Len());
  EXPECT_TRUE(changed.Get(Number(1234)).Equals(NewList({Number(1), Number(2)})));
  EXPECT_NE(changed.Hash(), m.Hash());
  auto before = LeavesOf(m.Sequence()), after = LeavesOf(changed.Sequence());
  ASSERT_EQ(before.size(), after.size());
  // Compares the trees leaf by leaf: a new value under an old key must not move a boundary.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].leaves, after[i].leaves) << i;
  // Setting it back restores the tree.
  EXPECT_EQ(changed.Set(Number(1234), String("v1234")).Hash(), m.Hash());
}

TEST(MapCollection, SettingInAnyOrderGivesTheBatchTree) {
  std::vector<Value> kv = Pairs(1000);
  // kv is copied into NewMap because the loops below still read from it.
  const Hash want = NewMap(kv).Hash();
  std::vector<int> order(1000);
  for (int i = 0; i < 1000; ++i) order[i] = i;
  // The shuffled order is only a sample; the expected hash does not depend on it.
  std::mt19937 rng(5);
  std::shuffle(order.begin(), order.end(), rng);

  Map m = NewMap();
  std::vector<Value> shuffled;
  for (int i : order) {
    m = m.Set(kv[2 * i], kv[2 * i + 1]);
    shuffled.push_back(kv[2 * i]);
    shuffled.push_back(kv[2 * i + 1]);
  }
  EXPECT_EQ(m.Hash(), want);
  EXPECT_EQ(NewMap(shuffled).Hash(), want);
  // SetM takes the pairs one at a time too.
  std::vector<Value> first_pairs(shuffled.begin(), shuffled.begin() + 600);
  EXPECT_EQ(NewMap().SetM(first_pairs).Hash(), NewMap(first_pairs).Hash());
  // The first key, one from the middle and the last.
  for (int i : {0, 777, 999}) {
    std::optional<Value> v = m.MaybeGet(Number(i));
    EXPECT_TRUE(v && v->Equals(kv[2 * i + 1])) << i;
  }
  EXPECT_FALSE(m.Has(Number(1000)));
  // The string "0" is a different key from the number 0, which is present.
  EXPECT_FALSE(m.Has(String("0")));

  // A remove followed by the re-insert restores the hash.
  Map fewer = m.Remove(Number(10)).Remove(Number(999)).Remove(Number(-1));
  // Key -1 was never there, so only two of the three removals count: 1000 - 2 = 998.
  EXPECT_EQ(fewer.Len(), 998u);
  EXPECT_FALSE(fewer.Has(Number(10)));
  // kv[21] is the value of key 10, as 2 * 10 + 1 = 21.
  EXPECT_EQ(fewer.SetM({Number(999), kv[2 * 999 + 1], Number(10), kv[21]}).Hash(), want);

  // Removing everything gives the empty map.
  for (int i : order) m = m.Remove(Number(i));
  EXPECT_EQ(m.Hash(), NewMap().Hash());
}

}  // namespace
}  // namespace tarn
