/*
 * Checks cursor movement over small list trees in which the values usually equal their leaf
 * indexes, so a value read back shows where the cursor landed. Trees are built in memory or
 * written to a fake store; in the stored ones a cursor loads a node when a move or placement first
 * needs it. The read-ahead tests put a logging reader between tree and store: its log shows how
 * reads were grouped into batches, while the store's own counter shows how many values were
 * fetched. Comparing the two separates a change in batching from a chunk read twice.
 */
#include "tarn/tree/sequence_cursor.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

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

// Works on a copied item, as callbacks and MaxNPrevItems hand them out.
double Num(const SequenceItem& item) { return Number(ItemValue(item)).value(); }
// Goes through CurrentValue, so it raises when the cursor is off the items or its node is not a
// list or set leaf.
double Num(const SequenceCursor& c) { return Number(c.CurrentValue()).value(); }

// Reads through a FakeStore and logs how many values each read asks for:
// 1 for ReadValue, the batch's size for ReadValues.
class LoggingReader final : public ValueReader {
 public:
  // Shares ownership of the store, so a tree that holds this reader keeps the store alive too.
  explicit LoggingReader(std::shared_ptr<FakeStore> store) : store_(std::move(store)) {}
  Value ReadValue(const Hash& h) override {
    log_.push_back(1);
    return store_->ReadValue(h);
  }
  size_t ReadValues(std::span<const Hash> hs, Value* out) override {
    // One entry per batch, whatever its size. The loop below still fetches value by value, so a
    // batch of 8 adds one log entry here but eight to the store's Reads().
    log_.push_back(hs.size());
    for (size_t i = 0; i < hs.size(); ++i) {
      out[i] = store_->ReadValue(hs[i]);
      // A null value ends the batch: the result is the number of values read before it, and later
      // slots of out are left untouched. With the third of eight values null, this returns 2.
      if (out[i].IsNull()) return i;
    }
    return hs.size();
  }
  std::vector<size_t> log_;

 private:
  std::shared_ptr<FakeStore> store_;
};

// A stored two-level list of n one-number leaves (leaf i holds i), read
// through a LoggingReader.
struct LoggedList {
  explicit LoggedList(int n) {
    // Runs after the member initializers, so store and reader already exist. Leaves are written
    // straight to the store and read back through the reader, which keeps writes out of the log.
    meta = TwoLevelList(std::vector<int>(static_cast<size_t>(n), 1), store.get(), reader);
  }
  // Must stay declared before reader, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<LoggingReader> reader = std::make_shared<LoggingReader>(store);
  SequencePtr meta;
};

std::vector<double> Nums(const std::vector<SequenceItem>& items) {
  std::vector<double> out;
  for (const SequenceItem& it : items) out.push_back(Num(it));
  return out;
}

TEST(SequenceCursor, NegativePositionsCountFromTheEnd) {
  auto leaf = NewListLeafSequence(nullptr, Numbers(0, 5));
  // With five items, -1 becomes 4 and -5 becomes 0, while -6 becomes -1 and is still negative, so
  // it raises.
  EXPECT_EQ(NewSequenceCursor(nullptr, leaf, -1)->Idx(), 4);
  EXPECT_EQ(NewSequenceCursor(nullptr, leaf, -5)->Idx(), 0);
  EXPECT_THROW(NewSequenceCursor(nullptr, leaf, -6), InvariantError);
  EXPECT_EQ(NewSequenceCursor(nullptr, leaf, 9)->Idx(), 9);  // accepted, not valid
  EXPECT_FALSE(NewSequenceCursor(nullptr, leaf, 9)->Valid());
}

TEST(SequenceCursor, AdvancePastTheEndOnceAndRetreatBack) {
  auto leaf = NewListLeafSequence(nullptr, Numbers(0, 5));
  CursorPtr c = NewSequenceCursor(nullptr, leaf, 4);
  // Without permission to pass the end, the cursor stays on the last item, yet the result is still
  // false: it reports whether a move landed on an item, not whether the position is valid.
  EXPECT_FALSE(c->AdvanceMaybeAllowPastEnd(false));
  EXPECT_EQ(c->Idx(), 4);
  EXPECT_FALSE(c->Advance());
  EXPECT_EQ(c->Idx(), 5);
  EXPECT_FALSE(c->Valid());
  // A second advance past the end must not count further, or one Retreat would no longer lead back
  // to the last item.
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
  // From -1 a single step reaches item 0, the mirror of retreating from the end.
  EXPECT_TRUE(c->Advance());
  EXPECT_EQ(c->Idx(), 0);
  // SetIdx stores any position unchecked, so the error comes from the later Retreat.
  c->SetIdx(-2);
  EXPECT_THROW(c->Retreat(), InvariantError);
}

TEST(SequenceCursor, MovesCrossLeavesThroughTheParent) {
  auto meta = TwoLevelList({3, 4, 2});
  // The leaves hold 0 to 2, 3 to 6 and 7 to 8, so index 2 is the last item of the first leaf and
  // the next step has to move the parent.
  CursorPtr c = NewCursorAtIndex(meta, 2);
  EXPECT_TRUE(c->Advance());
  EXPECT_EQ(c->Parent()->Idx(), 1);
  EXPECT_EQ(c->Idx(), 0);
  EXPECT_EQ(Num(*c), 3);
  // Crossing backwards lands on the last item of the earlier leaf, position 2, not on its first.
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
  // The parent does not run past its own end, so it still stands on the tuple of the loaded leaf
  // and Retreat can go back within that leaf.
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
  // The root is in memory, so the three reads are the three leaves, once each.
  EXPECT_EQ(store->Reads(), 3);
  EXPECT_FALSE(c->Valid());
}

TEST(SequenceCursor, AWalkReadsTheNextLeavesAheadInGrowingBatches) {
  using Log = std::vector<size_t>;
  // Each leaf is read once, the first two crossed alone, then batches of
  // twice the last up to the bound, cut at the end of the node.
  static_assert(SequenceCursor::kMaxReadAhead == 256);
  // The first 1 places the cursor on leaf 0 and the second crosses into leaf 1. The next batches
  // start at leaves 2, 4, 8 and so on; the one of 256 covers leaves 256 to 511, which leaves 88 of
  // the 600.
  const Log ramp = {1, 1, 2, 4, 8, 16, 32, 64, 128, 256, 88};
  {
    LoggedList t(600);
    CursorPtr c = NewCursorAtIndex(t.meta, 0);
    std::vector<double> seen;
    c->IterValues([&](const Value& v) {
      seen.push_back(Number(v).value());
      return false;
    });
    ASSERT_EQ(seen.size(), 600u);
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<double>(i));
    EXPECT_EQ(t.reader->log_, ramp);
    EXPECT_EQ(t.store->Reads(), 600);
  }
  {
    LoggedList t(600);
    // Starting on the last leaf, the walk backwards must produce the same batch sizes as the walk
    // forwards.
    CursorPtr c = NewCursorAtIndex(t.meta, 599);
    double expect = 599;
    while (c->Valid()) {
      ASSERT_EQ(Num(*c), expect--);
      c->Retreat();
    }
    // The loop lowers expect once per item, from 599 down to -1, so this shows that all 600 items
    // were visited.
    EXPECT_EQ(expect, -1);
    EXPECT_EQ(t.reader->log_, ramp);
  }
  {
    LoggedList t(600);
    CursorPtr c = NewCursorAtIndex(t.meta, 0);
    c->ExpectLongWalk();
    int n = 0;
    // Counts without stopping: n is at least 1 after the increment, so the comparison is false for
    // every item.
    c->IterValues([&](const Value&) { return ++n == 0; });
    EXPECT_EQ(n, 600);
    // Placement happened before the hint, so leaf 0 is read alone; 599 leaves remain, which is 256
    // + 256 + 87.
    EXPECT_EQ(t.reader->log_, (Log{1, 256, 256, 87}));
  }
}

TEST(SequenceCursor, ABatchGoesOnIntoTheNextNodesTheLevelAboveHasRead) {
  // Ten stored nodes of five stored leaves each, under a root in memory.
  auto store = std::make_shared<FakeStore>();
  auto reader = std::make_shared<LoggingReader>(store);
  MetaSequenceData top;
  for (int i = 0; i < 10; ++i) {
    MetaSequenceData leaves;
    for (int j = 0; j < 5; ++j) {
      // Numbers the leaves across the whole tree: leaf j of node i holds 5 * i + j, from 0 to 49.
      const double k = 5 * i + j;
      leaves.push_back(TupleOf(NewListLeafSequence(nullptr, Numbers(k, k + 1)), store.get()));
    }
    // Kept inside the store, so not owning the reader (no cycle).
    const ValueReaderPtr unowned(ValueReaderPtr(), reader.get());
    top.push_back(TupleOf(NewListMetaSequence(std::move(leaves), unowned), store.get()));
  }
  auto root = NewListMetaSequence(std::move(top), reader);
  CursorPtr c = NewCursorAtIndex(root, 0);
  double expect = 0;
  // Returns true at the first number out of order, which stops the walk there.
  c->IterValues([&](const Value& v) { return Number(v).value() != expect++; });
  EXPECT_EQ(expect, 50);
  // Ten nodes and fifty leaves; the root itself is never read.
  EXPECT_EQ(store->Reads(), 60);  // each chunk once
  // Per node crossed: the root's batch (1, 1, 2, 4, then 2 cut at its
  // end), and the leaves' batch, which runs on into the nodes the root has
  // read: 5 + 5 in node 2 (node 3 read with it), 5 + 15 in node 4.
  EXPECT_EQ(reader->log_, (std::vector<size_t>{1, 1, 1, 2, 1, 1, 5, 2, 10, 4, 20, 2, 10}));
}

TEST(SequenceCursor, ALookupOrAShortWalkReadsNothingAhead) {
  LoggedList t(200);
  CursorPtr c = NewCursorAtIndex(t.meta, 50);
  EXPECT_EQ(Num(*c), 50);
  EXPECT_TRUE(c->Advance());
  EXPECT_EQ(Num(*c), 51);
  EXPECT_EQ(t.reader->log_, (std::vector<size_t>{1, 1}));
  // Placing the level starts its ramp over.
  c->Parent()->SetIdx(100);
  // Moving the parent does not change the leaf already loaded; sync loads leaf 100, and the leaf
  // position must then be set by hand.
  c->sync();
  c->SetIdx(0);
  EXPECT_TRUE(c->Advance());
  EXPECT_EQ(Num(*c), 101);
  // The last two entries are leaf 100 from sync and leaf 101 from the crossing. Had the ramp gone
  // on from the earlier crossing, the last would be 2.
  EXPECT_EQ(t.reader->log_, (std::vector<size_t>{1, 1, 1, 1}));
}

TEST(SequenceCursor, AClonePicksUpTheBatchesReadSoFarAndWalksAlone) {
  LoggedList t(40);
  CursorPtr c = NewCursorAtIndex(t.meta, 0);
  for (int i = 0; i < 9; ++i) c->Advance();  // on leaf 9 of the batch 8..15
  const std::vector<size_t> before = t.reader->log_;
  CursorPtr k = c->Clone();
  // Six steps from leaf 9 reach leaf 15, the last of the shared batch, so no read is due.
  for (int i = 0; i < 6; ++i) k->Advance();
  EXPECT_EQ(Num(*k), 15);
  EXPECT_EQ(t.reader->log_, before);
  EXPECT_EQ(Num(*c), 9);
  c->Retreat();
  EXPECT_EQ(Num(*c), 8);
  k->Advance();
  EXPECT_EQ(Num(*k), 16);
  // Leaf 16 lies outside the batch and accounts for the one new entry, so the original's step back
  // to leaf 8 was served without a read.
  EXPECT_EQ(t.reader->log_.size(), before.size() + 1);
}

// A walk whose batch would reach a leaf that does not load fails only when
// it reaches that leaf, as a walk without reading ahead does.
TEST(SequenceCursor, ABadChildAheadFailsTheWalkOnlyWhenReached) {
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "too high");
    // Three levels: a root over 20 stored nodes of one stored leaf each;
    // node 10 is missing, or its ref claims no more height than its leaf's.
    auto store = std::make_shared<FakeStore>();
    MetaSequenceData top;
    for (int i = 0; i < 20; ++i) {
      // The node is kept in the store, so it refers back to the store without owning it.
      auto node = NewListMetaSequence(
          {TupleOf(NewListLeafSequence(nullptr, Numbers(i, i + 1)), store.get())},
          NonOwning(store));
      MetaTuple mt = TupleOf(node, store.get());
      if (i == 10) {
        if (missing) store->Forget(mt.ref.TargetHash());
        if (!missing) {
          // Keeps the hash, key and leaf count and lowers just the claimed height to 1. The chunk
          // is still there and readable, so the failure has to come from the height check.
          mt = NewMetaTuple(ConstructRef(mt.ref.Type(), mt.ref.TargetHash(), 1), mt.key,
                            mt.num_leaves, Value());
        }
      }
      top.push_back(mt);
    }
    auto root = NewListMetaSequence(std::move(top), store);
    CursorPtr c = NewCursorAtIndex(root, 0);
    // By the doubling ramp, the batch begun at node 8 would take in node 10, yet the steps onto
    // nodes 8 and 9 must still succeed.
    for (int i = 1; i < 10; ++i) ASSERT_TRUE(c->Advance());
    EXPECT_EQ(Num(*c), 9);
    if (missing) {
      // The bad child must raise its own kind of error when reached, not end the walk as if the
      // tree were over.
      EXPECT_THROW(c->Advance(), MissingChunkError);
    } else {
      EXPECT_THROW(c->Advance(), CorruptDataError);
    }
  }
}

TEST(SequenceCursor, IterStopsOnTheItemTheCallbackStopsAt) {
  int calls = 0;
  // Position 0 of an empty leaf equals its length, so the cursor starts off the items and the
  // callback is not called.
  NewSequenceCursor(nullptr, NewListLeafSequence(nullptr, {}), 0)->Iter([&](const SequenceItem&) {
    calls++;
    return false;
  });
  EXPECT_EQ(calls, 0);

  CursorPtr c = NewCursorAtIndex(TwoLevelList({2, 2}), 0);
  // calls is still 0 here, so the walk stops at the third item, value 2, which is the first of the
  // second leaf.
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
  // The leaf walk must leave the cursor just past the last item, where one step back finds 8.
  EXPECT_TRUE(c->Retreat());
  EXPECT_EQ(Num(*c), 8);

  CursorPtr d = NewCursorAtIndex(meta, 0);
  d->IterValues([&](const Value& v) { return Number(v).value() == 5; });
  EXPECT_EQ(Num(*d), 5);
  // A blob leaf has no values to walk, so the kind check raises before the callback runs.
  EXPECT_THROW(NewCursorAtIndex(NewBlobLeafSequence(nullptr, {1}), 0)->IterValues([](const Value&) {
    return false;
  }),
               InvariantError);
}

TEST(SequenceCursor, MaxNPrevItemsReachesIntoEarlierLeavesWithoutMoving) {
  auto meta = TwoLevelList({4, 3, 2});
  CursorPtr c = NewCursorAtIndex(meta, 1);
  // One item precedes index 1, so asking for three returns that one.
  EXPECT_EQ(Nums(c->MaxNPrevItems(3)), (std::vector<double>{0}));
  c = NewCursorAtIndex(meta, 4);  // position 0 of the second leaf
  EXPECT_EQ(Nums(c->MaxNPrevItems(3)), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(c->Parent()->Idx(), 1);
  EXPECT_EQ(c->Idx(), 0);
  EXPECT_EQ(Nums(c->MaxNPrevItems(5)), (std::vector<double>{0, 1, 2, 3}));
  EXPECT_TRUE(c->MaxNPrevItems(0).empty());
  c = NewCursorAtIndex(meta, 9);  // past the end
  // Takes 7 and 8 from the last leaf and 5 and 6 from the one before, and returns them oldest
  // first.
  EXPECT_EQ(Nums(c->MaxNPrevItems(4)), (std::vector<double>{5, 6, 7, 8}));
  EXPECT_EQ(c->Idx(), 2);
}

TEST(SequenceCursor, CloneMovesIndependently) {
  auto meta = TwoLevelList({2, 2});
  CursorPtr c = NewCursorAtIndex(meta, 1);
  CursorPtr k = c->Clone();
  EXPECT_TRUE(k->Advance());
  EXPECT_EQ(Num(*k), 2);
  // The copy has its own parent: sharing one would have moved the original's parent to the second
  // leaf as well.
  EXPECT_EQ(k->Parent()->Idx(), 1);
  EXPECT_EQ(Num(*c), 1);
  EXPECT_EQ(c->Parent()->Idx(), 0);
}

TEST(SequenceCursor, DepthIsTheTreeHeight) {
  MetaSequenceData top{TupleOf(TwoLevelList({2, 2})), TupleOf(TwoLevelList({1, 3}))};
  auto root = NewListMetaSequence(std::move(top), nullptr);
  // The first subtree has four items, so index 5 becomes 1 in the second. Its first leaf holds one
  // item, which puts the cursor at the start of its second leaf.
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
  // Back on a list item the position is valid, so the failures below come from the node kind
  // alone.
  c->Retreat();
  EXPECT_THROW(c->CurrentEntry(), InvariantError);
  EXPECT_THROW(c->CurrentTuple(), InvariantError);
  EXPECT_THROW(c->CurrentByte(), InvariantError);
  EXPECT_EQ(c->Parent()->CurrentTuple().num_leaves, 2u);
  EXPECT_EQ(ItemTuple(c->Parent()->Current()).num_leaves, 2u);
  EXPECT_EQ(c->GetChildSequence(), nullptr);
  // Compares pointers: the child held in memory is the very node the leaf cursor stands on, not a
  // copy.
  EXPECT_EQ(c->Parent()->GetChildSequence(), c->Seq());

  CursorPtr root = NewSequenceCursor(nullptr, meta, 0);
  EXPECT_THROW(root->sync(), InvariantError);
  EXPECT_EQ(NewCursorAtIndex(NewBlobLeafSequence(nullptr, {9, 8}), 1)->CurrentByte(), 8);
}

TEST(SequenceCursor, CurrentKeyNeedsAnOrderedSequence) {
  CursorPtr c = NewCursorAtIndex(NewListLeafSequence(nullptr, Numbers(0, 2)), 0);
  // Caught by hand so that the message can be checked as well as the type.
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
