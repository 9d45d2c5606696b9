// Key search in ordered trees: cursor placement by key in sets and maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tarn/base/failure.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::tupleOf;

// Groups the nodes `per` at a time under ordered meta nodes, level by level,
// until one root is left.
sequencePtr buildOrderedTree(std::vector<sequencePtr> nodes, size_t per, TarnKind kind) {
  makeChunkFn fn = newOrderedMetaSequenceChunkFn(kind, nullptr, nullptr);
  std::vector<metaTuple> tuples;
  for (const sequencePtr& n : nodes) tuples.push_back(tupleOf(n));
  while (true) {
    std::vector<metaTuple> next;
    sequencePtr last;
    for (size_t i = 0; i < tuples.size(); i += per) {
      std::vector<sequenceItem> items(tuples.begin() + i, tuples.begin() + std::min(tuples.size(), i + per));
      auto [mt, seq] = fn(items);
      next.push_back(mt);
      last = seq;
    }
    if (next.size() == 1) return last;
    tuples = std::move(next);
  }
}

// The set of the numbers 1 to 1000: leaves of 10, nodes of 10 tuples, three
// levels.
sequencePtr thousandSet() {
  std::vector<sequencePtr> leaves;
  for (int i = 1; i <= 1000; i += 10) leaves.push_back(newSetLeafSequence(nullptr, testutil::numbers(i, i + 10)));
  return buildOrderedTree(std::move(leaves), 10, SetKind);
}

TEST(OrderedKeySearch, LookupStandsOnTheFirstItemNotBelowTheKey) {
  sequencePtr set = thousandSet();
  ASSERT_EQ(set->numLeaves(), 1000u);
  struct Case {
    double v;
    double found;
  };
  for (const Case& c : {Case{500, 500}, Case{500.5, 501}, Case{1, 1}, Case{0, 1}, Case{1000, 1000},
                        Case{999.5, 1000}, Case{10.5, 11}}) {
    SCOPED_TRACE(c.v);
    cursorPtr cur = newCursorAtValue(set, Number(c.v), false, false);
    EXPECT_EQ(cur->depth(), 3);
    ASSERT_TRUE(cur->valid());
    EXPECT_EQ(Number(cur->currentValue()).value(), c.found);
    EXPECT_TRUE(getCurrentKey(*cur).v.Equals(Number(c.found)));
  }
}

TEST(OrderedKeySearch, LookupBeyondEveryKeyStopsPastTheRootsEnd) {
  sequencePtr set = thousandSet();
  cursorPtr cur = newCursorAtValue(set, Number(2000), false, false);
  EXPECT_EQ(cur->depth(), 1);
  EXPECT_FALSE(cur->valid());
  EXPECT_EQ(cur->idx(), set->seqLen());
  // Every string sorts after every number.
  EXPECT_EQ(newCursorAtValue(set, String(""), false, false)->depth(), 1);
}

TEST(OrderedKeySearch, InsertionBeyondEveryKeyGoesPastTheEndOfTheLastLeaf) {
  sequencePtr set = thousandSet();
  cursorPtr cur = newCursorAtValue(set, Number(2000), true, false);
  EXPECT_EQ(cur->depth(), 3);
  EXPECT_EQ(cur->idx(), cur->length());
  EXPECT_FALSE(cur->valid());
  EXPECT_TRUE(cur->retreat());
  EXPECT_EQ(Number(cur->currentValue()).value(), 1000);

  cursorPtr mid = newCursorAtValue(set, Number(20.5), true, false);
  EXPECT_EQ(mid->depth(), 3);
  EXPECT_EQ(Number(mid->currentValue()).value(), 21);
}

TEST(OrderedKeySearch, EmptyKeyStandsOnTheFirstOrLastItem) {
  sequencePtr set = thousandSet();
  cursorPtr first = newCursorAt(set, emptyKey, false, false);
  EXPECT_EQ(first->depth(), 3);
  EXPECT_EQ(Number(first->currentValue()).value(), 1);
  cursorPtr last = newCursorAt(set, emptyKey, false, true);
  EXPECT_EQ(Number(last->currentValue()).value(), 1000);
  EXPECT_EQ(Number(newCursorAtValue(set, Value(), false, true)->currentValue()).value(), 1000);
}

TEST(OrderedKeySearch, EmptyLeafGivesAnInvalidCursorAndNoLastPosition) {
  auto empty = newSetLeafSequence(nullptr, {});
  for (bool last : {false, true}) {
    cursorPtr cur = newCursorAt(empty, emptyKey, false, last);
    EXPECT_FALSE(cur->valid());
    EXPECT_EQ(cur->idx(), 0);
  }
  EXPECT_FALSE(newCursorAtValue(empty, Number(1), true, false)->valid());
  cursorPtr cur = newSequenceCursor(nullptr, empty, 0);
  EXPECT_THROW(seekTo(*cur, orderedKeyFromInt(1), true), CheckFailure);
  EXPECT_FALSE(seekTo(*cur, orderedKeyFromInt(1), false));
}

TEST(OrderedKeySearch, NumbersSortBeforeListsAndListsByHash) {
  ValueSlice values;
  for (int i = 0; i < 20; i++) {
    values.push_back(Number(i));
    values.push_back(newList(newListLeafSequence(nullptr, {Number(i)})));
  }
  std::stable_sort(values.begin(), values.end(), ValueLess());
  for (size_t i = 0; i < 20; i++) EXPECT_EQ(values[i].Kind(), NumberKind);
  for (size_t i = 21; i < values.size(); i++) EXPECT_TRUE(values[i - 1].Hash().Less(values[i].Hash()));

  std::vector<sequencePtr> leaves;
  for (size_t i = 0; i < values.size(); i += 4) {
    leaves.push_back(newSetLeafSequence(nullptr, ValueSlice(values.begin() + i, values.begin() + i + 4)));
  }
  sequencePtr set = buildOrderedTree(std::move(leaves), 3, SetKind);
  for (const Value& v : values) {
    cursorPtr cur = newCursorAtValue(set, v, false, false);
    ASSERT_TRUE(cur->valid());
    EXPECT_TRUE(cur->currentValue().Equals(v));
  }
  // Tuple keys of list children are by hash, and ascend.
  const auto& meta = static_cast<const metaSequence&>(*set);
  for (int64_t i = 1; i < meta.seqLen(); i++) EXPECT_TRUE(meta.getKey(i - 1).Less(meta.getKey(i)));
}

TEST(OrderedKeySearch, MapEntriesAreFoundByKey) {
  std::vector<sequencePtr> leaves;
  for (int i = 0; i < 30; i += 5) {
    mapEntrySlice es;
    for (int j = i; j < i + 5; j++) es.push_back({Number(j * 2), String(std::to_string(j))});
    leaves.push_back(newMapLeafSequence(nullptr, std::move(es)));
  }
  sequencePtr map = buildOrderedTree(std::move(leaves), 2, MapKind);
  cursorPtr cur = newCursorAtValue(map, Number(24), false, false);
  ASSERT_TRUE(cur->valid());
  EXPECT_TRUE(cur->currentEntry().value.Equals(String("12")));
  cur = newCursorAtValue(map, Number(25), false, false);
  EXPECT_TRUE(cur->currentEntry().key.Equals(Number(26)));
  EXPECT_EQ(map->Type(), MakeMapType(NumberType(), StringType()));
}

TEST(OrderedKeySearch, KeySearchNeedsAnOrderedTree) {
  auto list = newListLeafSequence(nullptr, {Number(1)});
  EXPECT_THROW(newCursorAtValue(list, Number(1), false, false), CheckFailure);
  cursorPtr cur = newSequenceCursor(nullptr, list, 0);
  EXPECT_THROW(seekTo(*cur, orderedKeyFromInt(1), false), CheckFailure);
}

}  // namespace
}  // namespace tarn
