#include "tarn/tree/meta_sequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tarn/base/failure.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"
#include "tarn/util/sync/task_pool.h"

namespace tarn {
namespace {

using testutil::fakeStore;
using testutil::numbers;
using testutil::numbersOf;
using testutil::tupleOf;
using testutil::twoLevelList;

TEST(IndexedMetaSequence, OffsetsAreRunningLeafCounts) {
  auto meta = twoLevelList({3, 4, 5});
  EXPECT_EQ(meta->offsets(), (std::vector<uint64_t>{3, 7, 12}));
  EXPECT_EQ(meta->numLeaves(), 12u);
  EXPECT_EQ(meta->seqLen(), 3);
  EXPECT_EQ(meta->getOffset(0), 2u);
  EXPECT_EQ(meta->getOffset(1), 6u);
  EXPECT_EQ(meta->getOffset(2), 11u);
  EXPECT_THROW(meta->getOffset(3), CheckFailure);
  EXPECT_TRUE(meta->isIndexed() && meta->isMeta() && !meta->isOrdered());
  EXPECT_THROW(newIndexedMetaSequence({}, MakeListType(NumberType()), nullptr), CheckFailure);
}

TEST(IndexedMetaSequence, CursorAtIndexChoosesTheChildAndTheRelativePosition) {
  auto meta = twoLevelList({3, 4, 5});
  struct Case {
    uint64_t idx;
    int64_t child, leafIdx;
    bool valid;
  };
  for (const Case& c : {Case{0, 0, 0, true}, Case{2, 0, 2, true}, Case{3, 1, 0, true}, Case{6, 1, 3, true},
                        Case{7, 2, 0, true}, Case{11, 2, 4, true}, Case{12, 2, 5, false},
                        Case{100, 2, 5, false}, Case{UINT64_MAX, 2, 5, false}}) {
    SCOPED_TRACE(c.idx);
    cursorPtr cur = newCursorAtIndex(meta, c.idx);
    ASSERT_EQ(cur->depth(), 2);
    EXPECT_EQ(cur->parent()->idx(), c.child);
    EXPECT_EQ(cur->idx(), c.leafIdx);
    EXPECT_EQ(cur->valid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(Number(cur->currentValue()).value(), static_cast<double>(c.idx));
    }
  }
}

TEST(IndexedMetaSequence, CursorAtIndexOnAnEmptyLeafIsNotValid) {
  cursorPtr cur = newCursorAtIndex(newListLeafSequence(nullptr, {}), 5);
  EXPECT_EQ(cur->idx(), 0);
  EXPECT_FALSE(cur->valid());
  EXPECT_EQ(cur->depth(), 1);
  EXPECT_THROW(newCursorAtIndex(newSetLeafSequence(nullptr, {}), 0), CheckFailure);
}

TEST(IndexedMetaSequence, ListMetaTypeIsTheUnionOfTheChildElementTypes) {
  metaSequenceData ts{tupleOf(newListLeafSequence(nullptr, {Number(1)})),
                      tupleOf(newListLeafSequence(nullptr, {String("a"), Number(2)}))};
  auto meta = newListMetaSequence(std::move(ts), nullptr);
  EXPECT_EQ(meta->Type(), MakeListType(MakeUnionType({NumberType(), StringType()})));
  EXPECT_EQ(newBlobMetaSequence({tupleOf(newBlobLeafSequence(nullptr, {1}))}, nullptr)->Type(), BlobType());
  // A set child in a list tree is refused.
  EXPECT_THROW(newListMetaSequence({tupleOf(newSetLeafSequence(nullptr, {Number(1)}))}, nullptr),
               CheckFailure);
}

TEST(IndexedMetaSequence, ChunksAreTheTupleRefs) {
  auto meta = twoLevelList({2, 2});
  RefSlice refs = meta->Chunks();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].TargetHash(), meta->tuples()[0].ref.TargetHash());
  EXPECT_EQ(refs[1].TargetHash(), meta->tuples()[1].ref.TargetHash());
  EXPECT_EQ(refs[0].Type(), MakeRefType(MakeListType(NumberType())));
}

TEST(MetaSequence, CompareFnComparesTupleRefs) {
  auto a = twoLevelList({2, 3});
  auto b = twoLevelList({2, 4});
  compareFn eq = a->getCompareFn(b);
  EXPECT_TRUE(eq(0, 0));
  EXPECT_FALSE(eq(1, 1));
  EXPECT_THROW(eq(2, 0), CheckFailure);
  EXPECT_THROW(a->getCompareFn(newListLeafSequence(nullptr, {})), CheckFailure);
}

TEST(MetaSequence, ChildComesFromMemoryOrThroughTheReader) {
  auto store = std::make_shared<fakeStore>();
  auto inMemory = twoLevelList({2, 3});
  EXPECT_EQ(inMemory->getChildSequence(1), collectionSequence(inMemory->tuples()[1].child));

  auto stored = twoLevelList({2, 3}, store);
  EXPECT_TRUE(stored->tuples()[1].child.IsNull());
  sequencePtr child = stored->getChildSequence(1);
  EXPECT_EQ(numbersOf(static_cast<const listLeafSequence&>(*child).values()), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(store->reads(), 1);
  EXPECT_THROW(stored->getChildSequence(2), CheckFailure);
}

TEST(MetaSequence, MissingUnreadableOrNonCollectionChildRaises) {
  auto store = std::make_shared<fakeStore>();
  auto stored = twoLevelList({2, 3}, store);
  store->forget(stored->tuples()[0].ref.TargetHash());
  try {
    stored->getChildSequence(0);
    FAIL() << "no failure";
  } catch (const CheckFailure& f) {
    EXPECT_NE(std::string(f.what()).find("not found"), std::string::npos) << f.what();
  }

  // No reader at all.
  metaSequenceData ts{tupleOf(newListLeafSequence(nullptr, {Number(1)}), store.get())};
  auto noReader = newListMetaSequence(std::move(ts), nullptr);
  EXPECT_THROW(noReader->getChildSequence(0), CheckFailure);

  // A ref whose target is a number.
  Ref toNumber = store->WriteValue(Number(1));
  const Type* listRef = MakeRefType(MakeListType(NumberType()));
  metaSequenceData bad{newMetaTuple(constructRef(listRef, toNumber.TargetHash(), 1), orderedKeyFromInt(1), 1,
                                    Value())};
  auto badMeta = newIndexedMetaSequence(std::move(bad), MakeListType(NumberType()), store);
  EXPECT_THROW(badMeta->getChildSequence(0), CheckFailure);
}

class recordingWriter : public ValueWriter {
 public:
  Ref WriteValue(const Value& v) override {
    written.push_back(v);
    return NewRef(v);
  }
  ValueSlice written;
};

TEST(MetaSequenceChunkFn, WithASinkTheTupleHasNoChildAndTheWrittenRef) {
  recordingWriter sink;
  makeChunkFn fn = newIndexedMetaSequenceChunkFn(ListKind, nullptr, &sink);
  std::vector<sequenceItem> items{tupleOf(newListLeafSequence(nullptr, numbers(0, 3))),
                                  tupleOf(newListLeafSequence(nullptr, numbers(3, 7)))};
  auto [mt, seq] = fn(items);
  ASSERT_EQ(sink.written.size(), 1u);
  EXPECT_TRUE(mt.child.IsNull());
  EXPECT_EQ(mt.ref.TargetHash(), sink.written[0].Hash());
  EXPECT_EQ(mt.numLeaves, 7u);
  EXPECT_EQ(mt.key.uint64Value(), 7u);
  EXPECT_EQ(seq->seqKind(), sequenceKind::indexedMeta);
  EXPECT_EQ(collectionSequence(sink.written[0]), seq);
}

TEST(MetaSequenceChunkFn, WithoutASinkTheTupleKeepsTheNewCollection) {
  makeChunkFn fn = newOrderedMetaSequenceChunkFn(SetKind, nullptr, nullptr);
  std::vector<sequenceItem> items{tupleOf(newSetLeafSequence(nullptr, numbers(0, 3))),
                                  tupleOf(newSetLeafSequence(nullptr, numbers(3, 5)))};
  auto [mt, seq] = fn(items);
  ASSERT_FALSE(mt.child.IsNull());
  EXPECT_EQ(mt.child.Kind(), SetKind);
  EXPECT_EQ(collectionSequence(mt.child), seq);
  EXPECT_EQ(mt.ref.TargetHash(), NewRef(mt.child).TargetHash());
  EXPECT_EQ(mt.ref.Type(), MakeRefType(MakeSetType(NumberType())));
  EXPECT_TRUE(mt.key.v.Equals(Number(4)));  // the last tuple's key
  EXPECT_EQ(mt.numLeaves, 5u);
  EXPECT_EQ(seq->Type(), MakeSetType(NumberType()));
}

TEST(MetaSequenceChunkFn, MapMetaTypeUnitesKeyAndValueTypesSeparately) {
  makeChunkFn fn = newOrderedMetaSequenceChunkFn(MapKind, nullptr, nullptr);
  std::vector<sequenceItem> items{tupleOf(newMapLeafSequence(nullptr, {{Number(1), String("a")}})),
                                  tupleOf(newMapLeafSequence(nullptr, {{String("k"), Bool(true)}}))};
  auto [mt, seq] = fn(items);
  EXPECT_EQ(seq->Type(), MakeMapType(MakeUnionType({NumberType(), StringType()}),
                                     MakeUnionType({StringType(), BoolType()})));
  EXPECT_TRUE(mt.key.v.Equals(String("k")));
}

TEST(MetaSequenceChunkFn, WrongKindsRaiseWhenCalled) {
  std::vector<sequenceItem> items{tupleOf(newListLeafSequence(nullptr, numbers(0, 1)))};
  makeChunkFn indexed = newIndexedMetaSequenceChunkFn(SetKind, nullptr, nullptr);
  EXPECT_THROW(indexed(items), CheckFailure);
  makeChunkFn ordered = newOrderedMetaSequenceChunkFn(ListKind, nullptr, nullptr);
  EXPECT_THROW(ordered(items), CheckFailure);
  std::vector<sequenceItem> notTuples{Value(Number(1))};
  EXPECT_THROW(newIndexedMetaSequenceChunkFn(ListKind, nullptr, nullptr)(notTuples), CheckFailure);
}

TEST(MetaSequenceChunkFn, BlobTupleKeyIsTheByteCount) {
  makeChunkFn fn = newIndexedMetaSequenceChunkFn(BlobKind, nullptr, nullptr);
  std::vector<sequenceItem> items{tupleOf(newBlobLeafSequence(nullptr, {1, 2, 3})),
                                  tupleOf(newBlobLeafSequence(nullptr, {4}))};
  auto [mt, seq] = fn(items);
  EXPECT_EQ(mt.key.uint64Value(), 4u);
  EXPECT_EQ(mt.child.Kind(), BlobKind);
  EXPECT_EQ(seq->Type(), BlobType());
}

TEST(MetaSequenceConcurrent, CompositeChildSequenceKeepsChildOrderWhenLoadedOutOfOrder) {
  auto store = std::make_shared<fakeStore>();
  auto meta = twoLevelList({3, 4, 5}, store);
  // Child 1 answers last, so child 2 is loaded first.
  store->delay(meta->tuples()[1].ref.TargetHash(), std::chrono::milliseconds(50));
  sequencePtr run = meta->getCompositeChildSequence(1, 2);
  ASSERT_EQ(run->seqKind(), sequenceKind::listLeaf);
  EXPECT_EQ(numbersOf(static_cast<const listLeafSequence&>(*run).values()),
            (std::vector<double>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(run->Type(), MakeListType(NumberType()));
  std::vector<Hash> order = store->readOrder();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], meta->tuples()[2].ref.TargetHash());
}

TEST(MetaSequenceConcurrent, CompositeOfMetaChildrenJoinsTheirTuples) {
  auto store = std::make_shared<fakeStore>();
  metaSequenceData top;
  for (int i = 0; i < 3; i++) {
    // Nodes kept in the store must not own it.
    top.push_back(tupleOf(twoLevelList({2, 3}, store.get(), testutil::nonOwning(store)), store.get()));
  }
  auto root = newListMetaSequence(std::move(top), testutil::nonOwning(store));
  sequencePtr run = root->getCompositeChildSequence(0, 3);
  ASSERT_EQ(run->seqKind(), sequenceKind::indexedMeta);
  EXPECT_EQ(run->seqLen(), 6);
  EXPECT_EQ(run->numLeaves(), 15u);
  EXPECT_EQ(run->Type(), root->Type());
}

TEST(MetaSequenceConcurrent, CompositeOfManyChildrenReusesPooledThreads) {
  std::vector<int> sizes(64, 2);
  auto meta = twoLevelList(sizes);
  meta->getCompositeChildSequence(0, 64);  // warm the pool
  uint64_t before = GetTaskPoolStats().threadsCreated;
  sequencePtr run = meta->getCompositeChildSequence(0, 64);
  EXPECT_EQ(run->numLeaves(), 128u);
  EXPECT_LT(GetTaskPoolStats().threadsCreated - before, 64u);
}

TEST(MetaSequenceConcurrent, CompositeRaisesOnTheCallerWhenAChildIsMissing) {
  auto store = std::make_shared<fakeStore>();
  auto meta = twoLevelList({3, 4, 5}, store);
  store->forget(meta->tuples()[2].ref.TargetHash());
  EXPECT_THROW(meta->getCompositeChildSequence(0, 3), CheckFailure);
  EXPECT_THROW(meta->getCompositeChildSequence(0, 0), CheckFailure);
  EXPECT_THROW(meta->getCompositeChildSequence(2, 2), CheckFailure);
}

}  // namespace
}  // namespace tarn
