// Key search in ordered trees: cursor placement by key in sets and maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tarn/base/error.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/ordered_meta_sequence.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::TupleOf;

// Groups the nodes `per` at a time under ordered meta nodes, level by level,
// until one root is left.
SequencePtr BuildOrderedTree(std::vector<SequencePtr> nodes, size_t per, TarnKind kind) {
  // With no sink, each tuple keeps its child in memory, so the finished tree can be walked without
  // a reader.
  MakeChunkFn fn = NewOrderedMetaSequenceChunkFn(kind, nullptr, nullptr);
  std::vector<MetaTuple> tuples;
  for (const SequencePtr& n : nodes) tuples.push_back(TupleOf(n));
  while (true) {
    std::vector<MetaTuple> next;
    SequencePtr last;
    // The last group of a level may be shorter than per; std::min keeps its end inside tuples.
    for (size_t i = 0; i < tuples.size(); i += per) {
      std::vector<SequenceItem> items(tuples.begin() + i,
                                      tuples.begin() + std::min(tuples.size(), i + per));
      auto [mt, seq] = fn(items);
      next.push_back(mt);
      last = seq;
    }
    // A single tuple means that the node just made covers the whole level, so it is the root. This
    // needs at least one starting node, and a per of two or more whenever there are several;
    // otherwise the level count never shrinks to one.
    if (next.size() == 1) return last;
    tuples = std::move(next);
  }
}

// The set of the numbers 1 to 1000: leaves of 10, nodes of 10 tuples, three
// levels.
SequencePtr ThousandSet() {
  // The upper bound given to Numbers is exclusive: the first leaf holds 1 to 10, the last 991 to
  // 1000.
  std::vector<SequencePtr> leaves;
  for (int i = 1; i <= 1000; i += 10)
    leaves.push_back(NewSetLeafSequence(nullptr, testutil::Numbers(i, i + 10)));
  // The 100 leaves become 10 nodes and then one root, which gives the depth of 3 that the tests
  // below expect.
  return BuildOrderedTree(std::move(leaves), 10, kSetKind);
}

TEST(OrderedKeySearch, LookupStandsOnTheFirstItemNotBelowTheKey) {
  SequencePtr set = ThousandSet();
  ASSERT_EQ(set->NumLeaves(), 1000u);
  struct Case {
    double v;
    double found;
  };
  // Each tuple key is the largest key of its child, so the search takes the first child whose key
  // is not below the target. For 10.5 the first leaf's key, 10, is too small and the second's, 20,
  // is not; inside that leaf the first item not below 10.5 is 11.
  for (const Case& c : {Case{500, 500}, Case{500.5, 501}, Case{1, 1}, Case{0, 1}, Case{1000, 1000},
                        Case{999.5, 1000}, Case{10.5, 11}}) {
    SCOPED_TRACE(c.v);
    CursorPtr cur = NewCursorAtValue(set, Number(c.v), false, false);
    EXPECT_EQ(cur->Depth(), 3);
    ASSERT_TRUE(cur->Valid());
    EXPECT_EQ(Number(cur->CurrentValue()).value(), c.found);
    EXPECT_TRUE(GetCurrentKey(*cur).v.Equals(Number(c.found)));
  }
}

TEST(OrderedKeySearch, LookupBeyondEveryKeyStopsPastTheRootsEnd) {
  SequencePtr set = ThousandSet();
  CursorPtr cur = NewCursorAtValue(set, Number(2000), false, false);
  // The root's largest tuple key is 1000, so no child can hold 2000 and the search ends in the
  // root, one past its ten tuples, without going down.
  EXPECT_EQ(cur->Depth(), 1);
  EXPECT_FALSE(cur->Valid());
  EXPECT_EQ(cur->Idx(), set->SeqLen());
  // Every string sorts after every number.
  EXPECT_EQ(NewCursorAtValue(set, String(""), false, false)->Depth(), 1);
}

TEST(OrderedKeySearch, InsertionBeyondEveryKeyGoesPastTheEndOfTheLastLeaf) {
  SequencePtr set = ThousandSet();
  // With the insertion flag set, a key above all others still leads down through the last child of
  // each level, so the cursor ends in a leaf, where a new item would keep the order.
  CursorPtr cur = NewCursorAtValue(set, Number(2000), true, false);
  EXPECT_EQ(cur->Depth(), 3);
  EXPECT_EQ(cur->Idx(), cur->Length());
  EXPECT_FALSE(cur->Valid());
  EXPECT_TRUE(cur->Retreat());
  EXPECT_EQ(Number(cur->CurrentValue()).value(), 1000);

  // Inside the range the flag does not change the place: 20.5 stands on 21, the item it would go
  // in front of.
  CursorPtr mid = NewCursorAtValue(set, Number(20.5), true, false);
  EXPECT_EQ(mid->Depth(), 3);
  EXPECT_EQ(Number(mid->CurrentValue()).value(), 21);
}

TEST(OrderedKeySearch, EmptyKeyStandsOnTheFirstOrLastItem) {
  SequencePtr set = ThousandSet();
  CursorPtr first = NewCursorAt(set, kEmptyKey, false, false);
  EXPECT_EQ(first->Depth(), 3);
  EXPECT_EQ(Number(first->CurrentValue()).value(), 1);
  CursorPtr last = NewCursorAt(set, kEmptyKey, false, true);
  EXPECT_EQ(Number(last->CurrentValue()).value(), 1000);
  // A null Value makes the empty key, so searching by value reaches the last item in the same way.
  EXPECT_EQ(Number(NewCursorAtValue(set, Value(), false, true)->CurrentValue()).value(), 1000);
}

TEST(OrderedKeySearch, EmptyLeafGivesAnInvalidCursorAndNoLastPosition) {
  auto empty = NewSetLeafSequence(nullptr, {});
  for (bool last : {false, true}) {
    CursorPtr cur = NewCursorAt(empty, kEmptyKey, false, last);
    EXPECT_FALSE(cur->Valid());
    // Asking for the last item of an empty leaf gives index 0, not -1.
    EXPECT_EQ(cur->Idx(), 0);
  }
  EXPECT_FALSE(NewCursorAtValue(empty, Number(1), true, false)->Valid());
  CursorPtr cur = NewSequenceCursor(nullptr, empty, 0);
  // The last argument of SeekTo asks it to settle on the last item when the key is beyond the end.
  // An empty leaf has no such item, so the call raises; without the flag it only reports that
  // nothing was found.
  EXPECT_THROW(SeekTo(*cur, OrderedKeyFromInt(1), true), InvariantError);
  EXPECT_FALSE(SeekTo(*cur, OrderedKeyFromInt(1), false));
}

TEST(OrderedKeySearch, NumbersSortBeforeListsAndListsByHash) {
  std::vector<Value> values;
  for (int i = 0; i < 20; i++) {
    values.push_back(Number(i));
    values.push_back(NewList(NewListLeafSequence(nullptr, {Number(i)})));
  }
  std::stable_sort(values.begin(), values.end(), ValueLess());
  for (size_t i = 0; i < 20; i++) EXPECT_EQ(values[i].Kind(), kNumberKind);
  // Starts at 21 because index 20 is the first list; comparing it with index 19 would set a list
  // against a number.
  for (size_t i = 21; i < values.size(); i++)
    EXPECT_TRUE(values[i - 1].Hash().Less(values[i].Hash()));

  std::vector<SequencePtr> leaves;
  // The 40 values fill ten leaves of four exactly, which the unclamped end of the slice relies on.
  // The first five leaves hold only numbers, the other five only lists.
  for (size_t i = 0; i < values.size(); i += 4) {
    leaves.push_back(NewSetLeafSequence(
        nullptr, std::vector<Value>(values.begin() + i, values.begin() + i + 4)));
  }
  // Ten leaves in groups of three give 4 nodes, then 2, then the root, so some inner nodes hold
  // both by-value and by-hash keys.
  SequencePtr set = BuildOrderedTree(std::move(leaves), 3, kSetKind);
  for (const Value& v : values) {
    CursorPtr cur = NewCursorAtValue(set, v, false, false);
    ASSERT_TRUE(cur->Valid());
    EXPECT_TRUE(cur->CurrentValue().Equals(v));
  }
  // Tuple keys of list children are by hash, and ascend.
  const auto& meta = static_cast<const MetaSequence&>(*set);
  for (int64_t i = 1; i < meta.SeqLen(); i++) EXPECT_TRUE(meta.GetKey(i - 1).Less(meta.GetKey(i)));
}

TEST(OrderedKeySearch, MapEntriesAreFoundByKey) {
  std::vector<SequencePtr> leaves;
  for (int i = 0; i < 30; i += 5) {
    std::vector<MapEntry> es;
    // Keys are doubled, so odd numbers are missing from the map, and the value shows which j made
    // the entry: key 24 carries "12".
    for (int j = i; j < i + 5; j++) es.push_back({Number(j * 2), String(std::to_string(j))});
    leaves.push_back(NewMapLeafSequence(nullptr, std::move(es)));
  }
  SequencePtr map = BuildOrderedTree(std::move(leaves), 2, kMapKind);
  CursorPtr cur = NewCursorAtValue(map, Number(24), false, false);
  ASSERT_TRUE(cur->Valid());
  EXPECT_TRUE(cur->CurrentEntry().value.Equals(String("12")));
  // 25 lies between two entries, so the cursor stands on the next one, 26.
  cur = NewCursorAtValue(map, Number(25), false, false);
  EXPECT_TRUE(cur->CurrentEntry().key.Equals(Number(26)));
  EXPECT_EQ(map->Type(), MakeMapType(NumberType(), StringType()));
}

TEST(OrderedKeySearch, KeySearchNeedsAnOrderedTree) {
  auto list = NewListLeafSequence(nullptr, {Number(1)});
  // A list node has positions but no sort keys, so both the search from the root and a seek on one
  // existing cursor must raise.
  EXPECT_THROW(NewCursorAtValue(list, Number(1), false, false), InvariantError);
  CursorPtr cur = NewSequenceCursor(nullptr, list, 0);
  EXPECT_THROW(SeekTo(*cur, OrderedKeyFromInt(1), false), InvariantError);
}

}  // namespace
}  // namespace tarn
