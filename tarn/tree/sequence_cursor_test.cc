#include "tarn/tree/sequence_cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "tarn/base/error.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/set_leaf_sequence.h"

namespace tarn {
namespace {

using testutil::FakeStore;
using testutil::Numbers;
using testutil::TupleOf;
using testutil::TwoLevelList;

double Num(const SequenceItem& item) { return Number(ItemValue(item)).value(); }
double Num(const SequenceCursor& c) { return Number(c.CurrentValue()).value(); }

std::vector<double> Nums(const std::vector<SequenceItem>& items) {
  std::vector<double> out;
  for (const SequenceItem& it : items) out.push_back(Num(it));
  return out;
}

TEST(SequenceCursor, NegativePositionsCountFromTheEnd) {
  auto leaf = NewListLeafSequence(nullptr, Numbers(0, 5));
  EXPECT_EQ(NewSequenceCursor(nullptr, leaf, -1)->Idx(), 4);
  EXPECT_EQ(NewSequenceCursor(nullptr, leaf, -5)->Idx(), 0);
  EXPECT_THROW(NewSequenceCursor(nullptr, leaf, -6), InvariantError);
  EXPECT_EQ(NewSequenceCursor(nullptr, leaf, 9)->Idx(), 9);  // accepted, not valid
  EXPECT_FALSE(NewSequenceCursor(nullptr, leaf, 9)->Valid());
}

TEST(SequenceCursor, AdvancePastTheEndOnceAndRetreatBack) {
  auto leaf = NewListLeafSequence(nullptr, Numbers(0, 5));
  CursorPtr c = NewSequenceCursor(nullptr, leaf, 4);
  EXPECT_FALSE(c->AdvanceMaybeAllowPastEnd(false));
  EXPECT_EQ(c->Idx(), 4);
  EXPECT_FALSE(c->Advance());
  EXPECT_EQ(c->Idx(), 5);
  EXPECT_FALSE(c->Valid());
  EXPECT_FALSE(c->Advance());
  EXPECT_EQ(c->Idx(), 5);
  EXPECT_TRUE(c->Retreat());
  EXPECT_EQ(c->Idx(), 4);
}

TEST(SequenceCursor, RetreatBeforeTheStartOnce) {
  auto leaf = NewListLeafSequence(nullptr, Numbers(0, 5));
  CursorPtr c = NewSequenceCursor(nullptr, leaf, 0);
  EXPECT_FALSE(c->RetreatMaybeAllowBeforeStart(false));
  EXPECT_EQ(c->Idx(), 0);
  EXPECT_FALSE(c->Retreat());
  EXPECT_EQ(c->Idx(), -1);
  EXPECT_FALSE(c->Retreat());
  EXPECT_EQ(c->Idx(), -1);
  EXPECT_TRUE(c->Advance());
  EXPECT_EQ(c->Idx(), 0);
  c->SetIdx(-2);
  EXPECT_THROW(c->Retreat(), InvariantError);
}

TEST(SequenceCursor, MovesCrossLeavesThroughTheParent) {
  auto meta = TwoLevelList({3, 4, 2});
  CursorPtr c = NewCursorAtIndex(meta, 2);
  EXPECT_TRUE(c->Advance());
  EXPECT_EQ(c->Parent()->Idx(), 1);
  EXPECT_EQ(c->Idx(), 0);
  EXPECT_EQ(Num(*c), 3);
  EXPECT_TRUE(c->Retreat());
  EXPECT_EQ(c->Parent()->Idx(), 0);
  EXPECT_EQ(c->Idx(), 2);
  EXPECT_EQ(Num(*c), 2);
}

TEST(SequenceCursor, AncestorsStayOnTheirLastItemWhenTheTreeEnds) {
  auto meta = TwoLevelList({3, 2});
  CursorPtr c = NewCursorAtIndex(meta, 4);
  EXPECT_FALSE(c->Advance());
  EXPECT_EQ(c->Idx(), 2);  // past the end of the last leaf
  EXPECT_EQ(c->Parent()->Idx(), 1);
  EXPECT_TRUE(c->Retreat());
  EXPECT_EQ(Num(*c), 4);

  CursorPtr s = NewCursorAtIndex(meta, 0);
  EXPECT_FALSE(s->Retreat());
  EXPECT_EQ(s->Idx(), -1);
  EXPECT_EQ(s->Parent()->Idx(), 0);
  EXPECT_TRUE(s->Advance());
  EXPECT_EQ(Num(*s), 0);
}

TEST(SequenceCursor, WalksAStoredTreeLoadingEachLeafOnEntry) {
  auto store = std::make_shared<FakeStore>();
  auto meta = TwoLevelList({3, 4, 2}, store);
  CursorPtr c = NewCursorAtIndex(meta, 0);
  std::vector<double> seen;
  c->Iter([&](const SequenceItem& it) {
    seen.push_back(Num(it));
    return false;
  });
  EXPECT_EQ(seen, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(store->Reads(), 3);
  EXPECT_FALSE(c->Valid());
}

TEST(SequenceCursor, IterStopsOnTheItemTheCallbackStopsAt) {
  int calls = 0;
  NewSequenceCursor(nullptr, NewListLeafSequence(nullptr, {}), 0)->Iter([&](const SequenceItem&) {
    calls++;
    return false;
  });
  EXPECT_EQ(calls, 0);

  CursorPtr c = NewCursorAtIndex(TwoLevelList({2, 2}), 0);
  c->Iter([&](const SequenceItem&) { return ++calls == 3; });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Num(*c), 2);
}

TEST(SequenceCursor, IterValuesWalksWholeLeavesAndStops) {
  auto meta = TwoLevelList({3, 4, 2});
  std::vector<double> seen;
  CursorPtr c = NewCursorAtIndex(meta, 1);
  c->IterValues([&](const Value& v) {
    seen.push_back(Number(v).value());
    return false;
  });
  EXPECT_EQ(seen, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(c->Valid());
  EXPECT_TRUE(c->Retreat());
  EXPECT_EQ(Num(*c), 8);

  CursorPtr d = NewCursorAtIndex(meta, 0);
  d->IterValues([&](const Value& v) { return Number(v).value() == 5; });
  EXPECT_EQ(Num(*d), 5);
  EXPECT_THROW(NewCursorAtIndex(NewBlobLeafSequence(nullptr, {1}), 0)->IterValues([](const Value&) {
    return false;
  }),
               InvariantError);
}

TEST(SequenceCursor, MaxNPrevItemsReachesIntoEarlierLeavesWithoutMoving) {
  auto meta = TwoLevelList({4, 3, 2});
  CursorPtr c = NewCursorAtIndex(meta, 1);
  EXPECT_EQ(Nums(c->MaxNPrevItems(3)), (std::vector<double>{0}));
  c = NewCursorAtIndex(meta, 4);  // position 0 of the second leaf
  EXPECT_EQ(Nums(c->MaxNPrevItems(3)), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(c->Parent()->Idx(), 1);
  EXPECT_EQ(c->Idx(), 0);
  EXPECT_EQ(Nums(c->MaxNPrevItems(5)), (std::vector<double>{0, 1, 2, 3}));
  EXPECT_TRUE(c->MaxNPrevItems(0).empty());
  c = NewCursorAtIndex(meta, 9);  // past the end
  EXPECT_EQ(Nums(c->MaxNPrevItems(4)), (std::vector<double>{5, 6, 7, 8}));
  EXPECT_EQ(c->Idx(), 2);
}

TEST(SequenceCursor, CloneMovesIndependently) {
  auto meta = TwoLevelList({2, 2});
  CursorPtr c = NewCursorAtIndex(meta, 1);
  CursorPtr k = c->Clone();
  EXPECT_TRUE(k->Advance());
  EXPECT_EQ(Num(*k), 2);
  EXPECT_EQ(k->Parent()->Idx(), 1);
  EXPECT_EQ(Num(*c), 1);
  EXPECT_EQ(c->Parent()->Idx(), 0);
}

TEST(SequenceCursor, DepthIsTheTreeHeight) {
  MetaSequenceData top{TupleOf(TwoLevelList({2, 2})), TupleOf(TwoLevelList({1, 3}))};
  auto root = NewListMetaSequence(std::move(top), nullptr);
  CursorPtr c = NewCursorAtIndex(root, 5);
  EXPECT_EQ(c->Depth(), 3);
  EXPECT_EQ(Num(*c), 1);  // the second subtree counts from 0 again
  EXPECT_EQ(c->Parent()->Parent()->Idx(), 1);
  EXPECT_EQ(c->Parent()->Depth(), 2);
}

TEST(SequenceCursor, CurrentAndTypedAccessorsCheckPositionAndKind) {
  auto meta = TwoLevelList({2, 2});
  CursorPtr c = NewCursorAtIndex(meta, 4);
  EXPECT_THROW(c->Current(), InvariantError);
  EXPECT_THROW(c->CurrentValue(), InvariantError);
  c->Retreat();
  EXPECT_THROW(c->CurrentEntry(), InvariantError);
  EXPECT_THROW(c->CurrentTuple(), InvariantError);
  EXPECT_THROW(c->CurrentByte(), InvariantError);
  EXPECT_EQ(c->Parent()->CurrentTuple().num_leaves, 2u);
  EXPECT_EQ(ItemTuple(c->Parent()->Current()).num_leaves, 2u);
  EXPECT_EQ(c->GetChildSequence(), nullptr);
  EXPECT_EQ(c->Parent()->GetChildSequence(), c->Seq());

  CursorPtr root = NewSequenceCursor(nullptr, meta, 0);
  EXPECT_THROW(root->sync(), InvariantError);
  EXPECT_EQ(NewCursorAtIndex(NewBlobLeafSequence(nullptr, {9, 8}), 1)->CurrentByte(), 8);
}

TEST(SequenceCursor, CurrentKeyNeedsAnOrderedSequence) {
  CursorPtr c = NewCursorAtIndex(NewListLeafSequence(nullptr, Numbers(0, 2)), 0);
  try {
    GetCurrentKey(*c);
    FAIL() << "no failure";
  } catch (const InvariantError& f) {
    EXPECT_NE(std::string(f.what()).find("need an ordered sequence here"), std::string::npos)
        << f.what();
  }
  CursorPtr s = NewSequenceCursor(nullptr, NewSetLeafSequence(nullptr, Numbers(0, 2)), 1);
  EXPECT_TRUE(GetCurrentKey(*s).v.Equals(Number(1)));
}

}  // namespace
}  // namespace tarn
