/*
 * Checks the list collection for reads, bounds, element types and edits, on lists from empty up to
 * 20000 values. Several edit tests make the same change to a list and to a plain vector, then
 * compare the list's hash with that of NewList over the vector. Equal hashes show that the tree
 * depends on the contents alone, not on the edits that led to it. NumberValues supplies values
 * equal to their own index, so a wrong position shows up as a wrong number.
 */
#include "tarn/collections/list.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/format.h"
#include "tarn/testing/test_support.h"
#include "tarn/testing/tree_shape_test_helpers.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::FailureText;
using testutil::NumberValues;
using testutil::TreeHeight;

// Collects the elements in walk order; meant for lists that hold nothing but numbers.
std::vector<double> NumbersIn(const List& l) {
  std::vector<double> out;
  l.IterAll([&](const Value& v, uint64_t) { out.push_back(Number(v).value()); });
  return out;
}

TEST(ListCollection, EmptyList) {
  List l = NewList();
  EXPECT_EQ(l.Len(), 0u);
  EXPECT_TRUE(l.Empty());
  EXPECT_EQ(l.Sequence()->SeqKind(), SequenceKind::kListLeaf);
  EXPECT_EQ(l.Sequence()->SeqLen(), 0);
  int calls = 0;
  // The comma expression counts the call and returns false, which lets the walk go on, so further
  // calls would be counted too.
  l.Iter([&](const Value&, uint64_t) { return ++calls, false; });
  l.IterAll([&](const Value&, uint64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(l.ChildValues().empty());
  EXPECT_NE(FailureText([&] { l.Get(0); }), "");
  // An empty range at index 0 is valid even with no elements.
  EXPECT_EQ(l.Remove(0, 0).Hash(), l.Hash());
}

TEST(ListCollection, ReadsAManyLevelTree) {
  List l = NewList(NumberValues(20000));
  // Guards the test itself: in a lower tree the reads below would not cross levels.
  ASSERT_GE(TreeHeight(l.Sequence()), 2);
  EXPECT_EQ(l.Len(), 20000u);
  for (uint64_t i : {0u, 1u, 63u, 64u, 9999u, 19999u})
    EXPECT_EQ(Number(l.Get(i)).value(), double(i));
  EXPECT_NE(FailureText([&] { l.Get(20000); }), "");

  std::vector<double> seen = NumbersIn(l);
  ASSERT_EQ(seen.size(), 20000u);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], double(i));

  // Value i minus index i is 0 at each position; a shifted index would leave a nonzero result.
  std::vector<uint64_t> idx =
      l.Map([](const Value& v, uint64_t i) { return uint64_t(Number(v).value()) - i; });
  EXPECT_EQ(idx, std::vector<uint64_t>(20000, 0));
  EXPECT_TRUE(ValuesEqual(l.ChildValues(), NumberValues(20000)));

  std::vector<uint64_t> visited;
  l.Iter([&](const Value&, uint64_t i) {
    visited.push_back(i);
    // True stops the walk after the current element, so index 2 is still recorded and 3 is not.
    return i == 2;
  });
  EXPECT_EQ(visited, (std::vector<uint64_t>{0, 1, 2}));
}

TEST(ListCollection, ElementTypeIsTheUnionOfValueTypes) {
  EXPECT_EQ(NewList({Number(1), Number(2)}).ElemType(), NumberType());
  // The second number adds nothing to the union.
  EXPECT_EQ(NewList({Number(1), String("a"), Number(2)}).ElemType(),
            MakeUnionType({NumberType(), StringType()}));
}

TEST(ListCollection, EditsCheckTheirBounds) {
  List l = NewList(NumberValues(10));
  // Index 10 would be an append; 11 lies past the end.
  EXPECT_NE(FailureText([&] { l.Splice(11, 0, {Number(1)}); }), "");
  // 8 + 3 = 11 runs one past the length of 10.
  EXPECT_NE(FailureText([&] { l.Splice(8, 3); }), "");
  // 1 plus the largest uint64_t wraps to 0, so a bounds check on the plain sum would let this
  // through.
  EXPECT_NE(FailureText([&] { l.Splice(1, ~uint64_t{0}); }), "");
  EXPECT_NE(FailureText([&] { l.Set(10, Number(1)); }), "");
  // The end index 3 lies before the start index 4.
  EXPECT_NE(FailureText([&] { l.Remove(4, 3); }), "");
  EXPECT_NE(FailureText([&] { l.Insert(3, {Value()}); }), "");
  EXPECT_NE(FailureText([] { NewList({Number(1), Value()}); }), "");
  // Nothing to remove or insert: the receiver itself, hash slot included.
  EXPECT_EQ(l.Splice(3, 0).hash_slot(), l.hash_slot());
  EXPECT_EQ(l.Remove(3, 3).hash_slot(), l.hash_slot());
  EXPECT_EQ(l.Insert(10, {Number(10)}).Hash(), NewList(NumberValues(11)).Hash());
}

TEST(ListCollection, EditsGiveTheTreeOfABuildFromScratch) {
  // Appending one value at a time through edits, then in runs.
  List l = NewList();
  std::vector<Value> want = NumberValues(10000);
  for (int i = 0; i < 1500; ++i) l = l.Insert(l.Len(), {want[i]});
  EXPECT_TRUE(l.Equals(NewList(std::vector<Value>(want.begin(), want.begin() + 1500))));
  // Runs of 97 start at 1500; the 88th starts at 9939, and min cuts it to the 61 values left.
  for (size_t i = 1500; i < want.size(); i += 97) {
    l = l.Append(
        std::vector<Value>(want.begin() + i, want.begin() + std::min(want.size(), i + 97)));
  }
  ASSERT_GE(TreeHeight(l.Sequence()), 2);
  EXPECT_EQ(l.Hash(), NewList(want).Hash());
  EXPECT_TRUE(NewList().Append({Number(7)}).Equals(NewList({Number(7)})));
  EXPECT_FALSE(l.Equals(Value()));
}

// Edits re-read the digests of the numbers and strings before them through
// a memo keyed by content: values whose bytes look alike, repeated values
// and strings too long for the memo must still give the tree of a build.
TEST(ListCollection, EditsOverLookAlikeValuesGiveTheTreeOfABuild) {
  std::vector<Value> want;
  for (int i = 0; i < 1200; ++i) {
    // Each round adds a number from 0 to 6, a string of that double's own eight bytes, and a run
    // of one letter, 80 long in every third round and 64 otherwise. The numbers repeat after 7
    // rounds.
    const double d = i % 7;
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    want.push_back(Number(d));
    want.push_back(String(std::string_view(reinterpret_cast<const char*>(&bits), sizeof bits)));
    want.push_back(String(std::string(i % 3 == 0 ? 80 : 64, char('a' + i % 5))));
  }
  List l = NewList();
  for (const Value& v : want) l = l.Insert(l.Len(), {v});
  EXPECT_EQ(l.Hash(), NewList(want).Hash());
}

TEST(ListCollection, RandomSplicesMatchAPlainArray) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(42);
  std::vector<Value> model = NumberValues(6000);
  List l = NewList(model);
  int next = 100000;
  for (int op = 0; op < 300; ++op) {
    // The + 1 lets idx equal the length, which is an insert at the end; del is then cut to 0.
    uint64_t idx = rng() % (model.size() + 1);
    uint64_t del = std::min<uint64_t>(rng() % 4, model.size() - idx);
    std::vector<Value> ins;
    for (unsigned k = rng() % 4; k > 0; --k) ins.push_back(Number(next++));
    if (op % 7 == 0)
      ins.push_back(
          String(absl::StrFormat("s%u", static_cast<unsigned>(op))));  // mixed element types
    l = l.Splice(idx, del, ins);
    model.erase(model.begin() + idx, model.begin() + idx + del);
    model.insert(model.begin() + idx, ins.begin(), ins.end());
    ASSERT_EQ(l.Len(), model.size());
    // The model cannot become empty here: 300 rounds drop at most 3 values each from 6000, so the
    // modulus stays at 5100 or more.
    uint64_t probe = rng() % model.size();
    ASSERT_TRUE(l.Get(probe).Equals(model[probe])) << "op " << op;
    // A rebuild of the whole list costs far more than one splice, so hashes are compared only at
    // rounds 99, 199 and 299.
    if (op % 100 == 99) {
      ASSERT_EQ(l.Hash(), NewList(model).Hash()) << "op " << op;
    }
  }
  // Set, RemoveAt and Remove are splices too.
  l = l.Set(17, String("x")).RemoveAt(5).Remove(100, 300);
  model[17] = String("x");
  model.erase(model.begin() + 5);
  model.erase(model.begin() + 100, model.begin() + 300);
  EXPECT_EQ(l.Hash(), NewList(model).Hash());
}

TEST(ListCollection, RemovingEverythingGivesTheEmptyList) {
  List l = NewList(NumberValues(5000));
  EXPECT_EQ(l.Remove(0, 5000).Hash(), NewList().Hash());
  // From the back in runs, crossing leaves and levels.
  for (uint64_t n = l.Len(); n > 0; n = l.Len()) l = l.Remove(n > 300 ? n - 300 : 0, n);
  EXPECT_EQ(l.Hash(), NewList().Hash());
  EXPECT_EQ(l.Sequence()->SeqLen(), 0);
}

}  // namespace
}  // namespace tarn
