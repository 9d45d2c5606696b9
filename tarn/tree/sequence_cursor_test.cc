#include "tarn/tree/sequence_cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "tarn/base/failure.h"
#include "tarn/testing/sequence_test_helpers.h"

namespace tarn {
namespace {

using testutil::fakeStore;
using testutil::numbers;
using testutil::tupleOf;
using testutil::twoLevelList;

double num(const sequenceItem& item) { return Number(itemValue(item)).value(); }
double num(const sequenceCursor& c) { return Number(c.currentValue()).value(); }

std::vector<double> nums(const std::vector<sequenceItem>& items) {
  std::vector<double> out;
  for (const sequenceItem& it : items) out.push_back(num(it));
  return out;
}

TEST(SequenceCursor, NegativePositionsCountFromTheEnd) {
  auto leaf = newListLeafSequence(nullptr, numbers(0, 5));
  EXPECT_EQ(newSequenceCursor(nullptr, leaf, -1)->idx(), 4);
  EXPECT_EQ(newSequenceCursor(nullptr, leaf, -5)->idx(), 0);
  EXPECT_THROW(newSequenceCursor(nullptr, leaf, -6), CheckFailure);
  EXPECT_EQ(newSequenceCursor(nullptr, leaf, 9)->idx(), 9);  // accepted, not valid
  EXPECT_FALSE(newSequenceCursor(nullptr, leaf, 9)->valid());
}

TEST(SequenceCursor, AdvancePastTheEndOnceAndRetreatBack) {
  auto leaf = newListLeafSequence(nullptr, numbers(0, 5));
  cursorPtr c = newSequenceCursor(nullptr, leaf, 4);
  EXPECT_FALSE(c->advanceMaybeAllowPastEnd(false));
  EXPECT_EQ(c->idx(), 4);
  EXPECT_FALSE(c->advance());
  EXPECT_EQ(c->idx(), 5);
  EXPECT_FALSE(c->valid());
  EXPECT_FALSE(c->advance());
  EXPECT_EQ(c->idx(), 5);
  EXPECT_TRUE(c->retreat());
  EXPECT_EQ(c->idx(), 4);
}

TEST(SequenceCursor, RetreatBeforeTheStartOnce) {
  auto leaf = newListLeafSequence(nullptr, numbers(0, 5));
  cursorPtr c = newSequenceCursor(nullptr, leaf, 0);
  EXPECT_FALSE(c->retreatMaybeAllowBeforeStart(false));
  EXPECT_EQ(c->idx(), 0);
  EXPECT_FALSE(c->retreat());
  EXPECT_EQ(c->idx(), -1);
  EXPECT_FALSE(c->retreat());
  EXPECT_EQ(c->idx(), -1);
  EXPECT_TRUE(c->advance());
  EXPECT_EQ(c->idx(), 0);
  c->setIdx(-2);
  EXPECT_THROW(c->retreat(), CheckFailure);
}

TEST(SequenceCursor, MovesCrossLeavesThroughTheParent) {
  auto meta = twoLevelList({3, 4, 2});
  cursorPtr c = newCursorAtIndex(meta, 2);
  EXPECT_TRUE(c->advance());
  EXPECT_EQ(c->parent()->idx(), 1);
  EXPECT_EQ(c->idx(), 0);
  EXPECT_EQ(num(*c), 3);
  EXPECT_TRUE(c->retreat());
  EXPECT_EQ(c->parent()->idx(), 0);
  EXPECT_EQ(c->idx(), 2);
  EXPECT_EQ(num(*c), 2);
}

TEST(SequenceCursor, AncestorsStayOnTheirLastItemWhenTheTreeEnds) {
  auto meta = twoLevelList({3, 2});
  cursorPtr c = newCursorAtIndex(meta, 4);
  EXPECT_FALSE(c->advance());
  EXPECT_EQ(c->idx(), 2);  // past the end of the last leaf
  EXPECT_EQ(c->parent()->idx(), 1);
  EXPECT_TRUE(c->retreat());
  EXPECT_EQ(num(*c), 4);

  cursorPtr s = newCursorAtIndex(meta, 0);
  EXPECT_FALSE(s->retreat());
  EXPECT_EQ(s->idx(), -1);
  EXPECT_EQ(s->parent()->idx(), 0);
  EXPECT_TRUE(s->advance());
  EXPECT_EQ(num(*s), 0);
}

TEST(SequenceCursor, WalksAStoredTreeLoadingEachLeafOnEntry) {
  auto store = std::make_shared<fakeStore>();
  auto meta = twoLevelList({3, 4, 2}, store);
  cursorPtr c = newCursorAtIndex(meta, 0);
  std::vector<double> seen;
  c->iter([&](const sequenceItem& it) {
    seen.push_back(num(it));
    return false;
  });
  EXPECT_EQ(seen, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(store->reads(), 3);
  EXPECT_FALSE(c->valid());
}

TEST(SequenceCursor, IterStopsOnTheItemTheCallbackStopsAt) {
  int calls = 0;
  newSequenceCursor(nullptr, newListLeafSequence(nullptr, {}), 0)->iter([&](const sequenceItem&) {
    calls++;
    return false;
  });
  EXPECT_EQ(calls, 0);

  cursorPtr c = newCursorAtIndex(twoLevelList({2, 2}), 0);
  c->iter([&](const sequenceItem&) { return ++calls == 3; });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(num(*c), 2);
}

TEST(SequenceCursor, IterValuesWalksWholeLeavesAndStops) {
  auto meta = twoLevelList({3, 4, 2});
  std::vector<double> seen;
  cursorPtr c = newCursorAtIndex(meta, 1);
  c->iterValues([&](const Value& v) {
    seen.push_back(Number(v).value());
    return false;
  });
  EXPECT_EQ(seen, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(c->valid());
  EXPECT_TRUE(c->retreat());
  EXPECT_EQ(num(*c), 8);

  cursorPtr d = newCursorAtIndex(meta, 0);
  d->iterValues([&](const Value& v) { return Number(v).value() == 5; });
  EXPECT_EQ(num(*d), 5);
  EXPECT_THROW(newCursorAtIndex(newBlobLeafSequence(nullptr, {1}), 0)->iterValues([](const Value&) {
    return false;
  }),
               CheckFailure);
}

TEST(SequenceCursor, MaxNPrevItemsReachesIntoEarlierLeavesWithoutMoving) {
  auto meta = twoLevelList({4, 3, 2});
  cursorPtr c = newCursorAtIndex(meta, 1);
  EXPECT_EQ(nums(c->maxNPrevItems(3)), (std::vector<double>{0}));
  c = newCursorAtIndex(meta, 4);  // position 0 of the second leaf
  EXPECT_EQ(nums(c->maxNPrevItems(3)), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(c->parent()->idx(), 1);
  EXPECT_EQ(c->idx(), 0);
  EXPECT_EQ(nums(c->maxNPrevItems(5)), (std::vector<double>{0, 1, 2, 3}));
  EXPECT_TRUE(c->maxNPrevItems(0).empty());
  c = newCursorAtIndex(meta, 9);  // past the end
  EXPECT_EQ(nums(c->maxNPrevItems(4)), (std::vector<double>{5, 6, 7, 8}));
  EXPECT_EQ(c->idx(), 2);
}

TEST(SequenceCursor, CloneMovesIndependently) {
  auto meta = twoLevelList({2, 2});
  cursorPtr c = newCursorAtIndex(meta, 1);
  cursorPtr k = c->clone();
  EXPECT_TRUE(k->advance());
  EXPECT_EQ(num(*k), 2);
  EXPECT_EQ(k->parent()->idx(), 1);
  EXPECT_EQ(num(*c), 1);
  EXPECT_EQ(c->parent()->idx(), 0);
}

TEST(SequenceCursor, DepthIsTheTreeHeight) {
  metaSequenceData top{tupleOf(twoLevelList({2, 2})), tupleOf(twoLevelList({1, 3}))};
  auto root = newListMetaSequence(std::move(top), nullptr);
  cursorPtr c = newCursorAtIndex(root, 5);
  EXPECT_EQ(c->depth(), 3);
  EXPECT_EQ(num(*c), 1);  // the second subtree counts from 0 again
  EXPECT_EQ(c->parent()->parent()->idx(), 1);
  EXPECT_EQ(c->parent()->depth(), 2);
}

TEST(SequenceCursor, CurrentAndTypedAccessorsCheckPositionAndKind) {
  auto meta = twoLevelList({2, 2});
  cursorPtr c = newCursorAtIndex(meta, 4);
  EXPECT_THROW(c->current(), CheckFailure);
  EXPECT_THROW(c->currentValue(), CheckFailure);
  c->retreat();
  EXPECT_THROW(c->currentEntry(), CheckFailure);
  EXPECT_THROW(c->currentTuple(), CheckFailure);
  EXPECT_THROW(c->currentByte(), CheckFailure);
  EXPECT_EQ(c->parent()->currentTuple().numLeaves, 2u);
  EXPECT_EQ(itemTuple(c->parent()->current()).numLeaves, 2u);
  EXPECT_EQ(c->getChildSequence(), nullptr);
  EXPECT_EQ(c->parent()->getChildSequence(), c->seq());

  cursorPtr root = newSequenceCursor(nullptr, meta, 0);
  EXPECT_THROW(root->sync(), CheckFailure);
  EXPECT_EQ(newCursorAtIndex(newBlobLeafSequence(nullptr, {9, 8}), 1)->currentByte(), 8);
}

TEST(SequenceCursor, CurrentKeyNeedsAnOrderedSequence) {
  cursorPtr c = newCursorAtIndex(newListLeafSequence(nullptr, numbers(0, 2)), 0);
  try {
    getCurrentKey(*c);
    FAIL() << "no failure";
  } catch (const CheckFailure& f) {
    EXPECT_NE(std::string(f.what()).find("need an ordered sequence here"), std::string::npos) << f.what();
  }
  cursorPtr s = newSequenceCursor(nullptr, newSetLeafSequence(nullptr, numbers(0, 2)), 1);
  EXPECT_TRUE(getCurrentKey(*s).v.Equals(Number(1)));
}

}  // namespace
}  // namespace tarn
