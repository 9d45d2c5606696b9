/*
 * Checks that a set depends only on its elements and not on how it was made. Most tests build one
 * set in a batch and another by single edits or from shuffled input, then compare root hashes,
 * which covers the shape of the tree as well as its contents. Others cover order, lookups, early
 * stops and refused elements. The shuffles use fixed seeds, so a failure can be repeated.
 */
#include "tarn/collections/set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/testing/test_support.h"
#include "tarn/testing/tree_shape_test_helpers.h"

namespace tarn {
namespace {

using testutil::NumberValues;
using testutil::TreeHeight;

// Collects through IterAll, while other checks use ChildValues, so both ways of listing the
// elements are exercised.
std::vector<Value> ElementsOf(const Set& s) {
  std::vector<Value> out;
  s.IterAll([&](const Value& v) { out.push_back(v); });
  return out;
}

TEST(SetCollection, EmptySet) {
  Set s = NewSet();
  EXPECT_EQ(s.Len(), 0u);
  EXPECT_TRUE(s.Empty());
  EXPECT_TRUE(s.First().IsNull());
  EXPECT_FALSE(s.Has(Number(1)));
  EXPECT_FALSE(s.Has(NewList()));
  EXPECT_TRUE(s.ChildValues().empty());
  // An empty set still has a root: a leaf without elements, not a null sequence.
  EXPECT_EQ(s.Sequence()->SeqKind(), SequenceKind::kSetLeaf);
}

TEST(SetCollection, HoldsEachDistinctValueOnceInValueOrder) {
  Set s = NewSet({Number(3), Number(1), Number(2), Number(1)});
  EXPECT_EQ(s.Len(), 3u);
  EXPECT_TRUE(ValuesEqual(ElementsOf(s), NumberValues(3, 1)));
  EXPECT_TRUE(s.First().Equals(Number(1)));

  // Numbers, then strings byte-wise, then everything else by hash.
  List a = NewList({Number(1)}), b = NewList({Number(2)});
  // The input is deliberately out of order. "B" comes before "b" because upper-case letters have
  // the smaller byte values.
  Set mixed =
      NewSet({a, String("b"), Number(10), String("B"), b, Number(-1), Bool(true), Bool(false)});
  std::vector<Value> want = {Bool(false), Bool(true),  Number(-1),
                             Number(10),  String("B"), String("b")};
  // Lists are ordered by hash, so which of a and b comes first is worked out here and not written
  // down as fixed.
  want.push_back(a.Hash() < b.Hash() ? Value(a) : Value(b));
  want.push_back(a.Hash() < b.Hash() ? Value(b) : Value(a));
  EXPECT_TRUE(ValuesEqual(mixed.ChildValues(), want));
  EXPECT_TRUE(mixed.Has(a) && mixed.Has(String("B")) && !mixed.Has(String("c")) &&
              !mixed.Has(NewList()));

  // 0 and -0 are Equals: of the two, the last in (stable) sorted order stays.
  Set zeros = NewSet({Number(0.0), Number(-0.0)});
  EXPECT_EQ(zeros.Len(), 1u);
  EXPECT_EQ(zeros.Hash(), NewSet({Number(-0.0)}).Hash());
}

TEST(SetCollection, NullElementsRaise) {
  // Only the fact that something is raised is checked, not its text, once for the batch build and
  // once for the insertion.
  EXPECT_NE(testutil::FailureText([] { NewSet({Number(1), Value()}); }), "");
  EXPECT_NE(testutil::FailureText([] { NewSet({Number(1)}).Insert({Value()}); }), "");
}

TEST(SetCollection, IterStopsWhenTheCallbackSaysSo) {
  Set s = NewSet(NumberValues(500));
  int calls = 0;
  // The comma expression counts the call and then returns true, so a walk over 500 elements must
  // end after the first.
  s.Iter([&](const Value&) { return ++calls, true; });
  EXPECT_EQ(calls, 1);
}

TEST(SetCollection, InsertingInAnyOrderGivesTheBatchTree) {
  // The 1300 distinct values cover the three orderings: numbers by value, strings by bytes and
  // lists by hash. NewSet takes its array by value, so vs keeps this order and vs.back() stays the
  // list of 99.
  std::vector<Value> vs = NumberValues(1000);
  for (int i = 0; i < 200; ++i) vs.push_back(String("str" + std::to_string(i)));
  for (int i = 0; i < 100; ++i) vs.push_back(NewList({Number(i)}));
  const Hash want = NewSet(vs).Hash();

  std::mt19937 rng(1);
  std::vector<Value> shuffled = vs;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  Set s = NewSet();
  for (const Value& v : shuffled) s = s.Insert({v});
  EXPECT_EQ(s.Len(), vs.size());
  EXPECT_EQ(s.Hash(), want);
  EXPECT_EQ(NewSet(shuffled).Hash(), want);

  // Present values change nothing; absent ones are not removed.
  Set same = s.Insert({Number(5), String("str7")}).Remove({Number(-5), String("nope")});
  // Compares the root sequences themselves, which is stricter than equal hashes: edits without
  // effect must not rebuild anything.
  EXPECT_EQ(same.Sequence(), s.Sequence());

  // A remove followed by the re-insert restores the hash.
  Set fewer = s.Remove({Number(500), String("str3"), vs.back()});
  EXPECT_EQ(fewer.Len(), vs.size() - 3);
  EXPECT_FALSE(fewer.Has(Number(500)));
  EXPECT_EQ(fewer.Insert({vs.back(), Number(500), String("str3")}).Hash(), want);
}

TEST(SetCollection, RemovingEverythingGivesTheEmptySet) {
  std::vector<Value> vs = NumberValues(700);
  Set s = NewSet(vs);
  std::mt19937 rng(3);
  std::shuffle(vs.begin(), vs.end(), rng);
  // Shrinks the tree one element at a time in random order. What is left must have the same hash
  // as a set that never held anything, with no remains of the former levels.
  for (const Value& v : vs) s = s.Remove({v});
  EXPECT_EQ(s.Len(), 0u);
  EXPECT_EQ(s.Hash(), NewSet().Hash());
}

TEST(SetCollection, LargeSetHasSeveralLevels) {
  std::vector<Value> vs = NumberValues(100000);
  std::mt19937 rng(9);
  std::vector<Value> shuffled = vs;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  Set s = NewSet(shuffled);
  EXPECT_GE(TreeHeight(s.Sequence()), 3);
  EXPECT_EQ(s.Len(), 100000u);
  EXPECT_EQ(s.Hash(), NewSet(vs).Hash());
  // Probes both ends and places inside the tree. The misses below are one value past the last
  // element and one that falls between two neighbours.
  for (double n : {0.0, 1.0, 4095.0, 65536.0, 99999.0}) EXPECT_TRUE(s.Has(Number(n))) << n;
  EXPECT_FALSE(s.Has(Number(100000)));
  EXPECT_FALSE(s.Has(Number(0.5)));
  // Edits deep in the tree, undone.
  Set edited = s.Remove({Number(0), Number(50000), Number(99999)}).Insert({Number(0.5)});
  EXPECT_EQ(edited.Len(), 99998u);
  EXPECT_EQ(edited.Remove({Number(0.5)}).Insert({Number(99999), Number(0), Number(50000)}).Hash(),
            s.Hash());
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// Equal elements give one set whatever the order they come in, built at
// once or inserted; NaN, which breaks the order (after it, Has(1) of
// {1, 2, 3} was false), is refused as an element or key and found by no
// lookup; -0 is kept as 0. Lists and map values keep both as they are.
TEST(Set, NaNIsRefusedAndZeroesAreOneElementInAnyOrder) {
  const double nan = std::nan("");
  // The four orders put the zeroes before and after 1 and each zero ahead of the other, so a
  // result that depended on which came first would show.
  for (std::vector<double> order : {std::vector<double>{0.0, -0.0, 1}, {-0.0, 0.0, 1},
                                    {1, -0.0, 0.0}, {1, 0.0, -0.0}}) {
    std::vector<Value> values;
    for (double d : order) values.push_back(Number(d));
    Set built = NewSet(values);
    Set inserted = NewSet().Insert(values);
    Map map = NewMap({values[0], String("a"), values[1], String("b"), values[2], String("c")});
    std::vector<Value> zeros;
    for (const Value& v : values) {
      // 0 == -0 holds for doubles, so zeros gets both zeroes in the order given, and indexes 0 and
      // 1 below are valid.
      if (Number(v).value() == 0) zeros.push_back(v);
    }
    Map set_one_by_one = NewMap().Set(zeros[0], Bool(true)).Set(zeros[1], Bool(true));
    EXPECT_EQ(built.Hash(), NewSet({Number(0), Number(1)}).Hash());
    EXPECT_EQ(inserted.Hash(), built.Hash());
    // Two of the three keys are zeroes and fall together, which leaves 0 and 1.
    EXPECT_EQ(map.Len(), 2u);
    // The sign bit is read because an ordinary comparison cannot tell -0 from 0. The zero is the
    // first child as it sorts before 1.
    EXPECT_FALSE(std::signbit(Number(map.ChildValues()[0]).value()));
    EXPECT_EQ(set_one_by_one.Hash(), NewMap().Set(Number(0), Bool(true)).Hash());
  }
  Set s = NewSet({Number(1), Number(2), Number(3)});
  EXPECT_THROW(NewSet({Number(1), Number(nan)}), InvalidArgumentError);
  EXPECT_TRUE(testutil::Raises([&] { s.Insert({Number(nan)}); }, "NaN cannot be a set element"));
  EXPECT_THROW(NewMap({Number(nan), Number(1)}), InvalidArgumentError);
  EXPECT_TRUE(testutil::Raises([&] { NewMap().Set(Number(nan), Number(1)); },
                               "NaN cannot be a map key"));
  EXPECT_TRUE(s.Has(Number(1)) && s.Has(Number(3)));
  EXPECT_FALSE(s.Has(Number(nan)));
  // Remove only looks the value up, so unlike Insert it accepts NaN and leaves the set as it was.
  EXPECT_EQ(s.Remove({Number(nan)}).Hash(), s.Hash());
  EXPECT_EQ(NewMap({String("k"), Number(nan)}).Len(), 1u);
  EXPECT_EQ(NewList({Number(nan), Number(-0.0)}).Len(), 2u);
}

}  // namespace
}  // namespace tarn
