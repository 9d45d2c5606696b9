/*
 * Checks how two-level trees locate, load and join their children, and how the chunk functions
 * make a parent tuple from child tuples. Most trees come from TwoLevelList, whose leaves hold
 * consecutive numbers from 0, so an item's value equals its index and a misplaced item shows.
 * Given a store, the tuples keep no child and loading goes through the store, which can forget or
 * delay a chunk and records its reads. The expected errors differ by cause: InvariantError for
 * misuse, MissingChunkError for an absent chunk, CorruptDataError for a target of the wrong kind.
 */
#include "tarn/tree/meta_sequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tarn/base/error.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/ordered_meta_sequence.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/util/sync/task_pool.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::FakeStore;
using testutil::Numbers;
using testutil::NumbersOf;
using testutil::TupleOf;
using testutil::TwoLevelList;

// Offsets are the sums 3, 3+4 and 7+5. GetOffset gives the index of the last item below a child,
// one less than its sum, so child 1 ends at 6.
TEST(IndexedMetaSequence, OffsetsAreRunningLeafCounts) {
  auto meta = TwoLevelList({3, 4, 5});
  EXPECT_EQ(meta->Offsets(), (std::vector<uint64_t>{3, 7, 12}));
  EXPECT_EQ(meta->NumLeaves(), 12u);
  EXPECT_EQ(meta->SeqLen(), 3);
  EXPECT_EQ(meta->GetOffset(0), 2u);
  EXPECT_EQ(meta->GetOffset(1), 6u);
  EXPECT_EQ(meta->GetOffset(2), 11u);
  EXPECT_THROW(meta->GetOffset(3), InvariantError);
  EXPECT_TRUE(meta->IsIndexed() && meta->IsMeta() && !meta->IsOrdered());
  // A meta sequence needs at least one tuple.
  EXPECT_THROW(NewIndexedMetaSequence({}, MakeListType(NumberType()), nullptr), InvariantError);
}

// An index equal to a running count belongs to the next child: 3 is position 0 of child 1, and 6
// is position 6-3 = 3 there. From 12 on, the cursor rests one past the last item of the last
// child, at position 5, and is not valid. UINT64_MAX shows that a huge index ends there too and
// does not wrap.
TEST(IndexedMetaSequence, CursorAtIndexChoosesTheChildAndTheRelativePosition) {
  auto meta = TwoLevelList({3, 4, 5});
  struct Case {
    uint64_t idx;
    int64_t child, leaf_idx;
    bool valid;
  };
  for (const Case& c :
       {Case{0, 0, 0, true}, Case{2, 0, 2, true}, Case{3, 1, 0, true}, Case{6, 1, 3, true},
        Case{7, 2, 0, true}, Case{11, 2, 4, true}, Case{12, 2, 5, false}, Case{100, 2, 5, false},
        Case{UINT64_MAX, 2, 5, false}}) {
    SCOPED_TRACE(c.idx);
    CursorPtr cur = NewCursorAtIndex(meta, c.idx);
    ASSERT_EQ(cur->Depth(), 2);
    EXPECT_EQ(cur->Parent()->Idx(), c.child);
    EXPECT_EQ(cur->Idx(), c.leaf_idx);
    EXPECT_EQ(cur->Valid(), c.valid);
    // Past the end there is no current value to compare.
    if (c.valid) {
      EXPECT_EQ(Number(cur->CurrentValue()).value(), static_cast<double>(c.idx));
    }
  }
}

// With no items, position 0 is already one past the end, so any index gives 0 and an invalid
// cursor. A set leaf is refused even for index 0, because it is not an indexed sequence.
TEST(IndexedMetaSequence, CursorAtIndexOnAnEmptyLeafIsNotValid) {
  CursorPtr cur = NewCursorAtIndex(NewListLeafSequence(nullptr, {}), 5);
  EXPECT_EQ(cur->Idx(), 0);
  EXPECT_FALSE(cur->Valid());
  EXPECT_EQ(cur->Depth(), 1);
  EXPECT_THROW(NewCursorAtIndex(NewSetLeafSequence(nullptr, {}), 0), InvariantError);
}

TEST(IndexedMetaSequence, ListMetaTypeIsTheUnionOfTheChildElementTypes) {
  MetaSequenceData ts{TupleOf(NewListLeafSequence(nullptr, {Number(1)})),
                      TupleOf(NewListLeafSequence(nullptr, {String("a"), Number(2)}))};
  auto meta = NewListMetaSequence(std::move(ts), nullptr);
  // Number occurs in both leaves but once in the union. Types are compared by pointer here, so
  // equal types have to be one shared object.
  EXPECT_EQ(meta->Type(), MakeListType(MakeUnionType({NumberType(), StringType()})));
  EXPECT_EQ(NewBlobMetaSequence({TupleOf(NewBlobLeafSequence(nullptr, {1}))}, nullptr)->Type(),
            BlobType());
  // A set child in a list tree is refused.
  EXPECT_THROW(NewListMetaSequence({TupleOf(NewSetLeafSequence(nullptr, {Number(1)}))}, nullptr),
               InvariantError);
}

TEST(IndexedMetaSequence, ChunksAreTheTupleRefs) {
  auto meta = TwoLevelList({2, 2});
  std::vector<Ref> refs = meta->Chunks();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].TargetHash(), meta->Tuples()[0].ref.TargetHash());
  EXPECT_EQ(refs[1].TargetHash(), meta->Tuples()[1].ref.TargetHash());
  // The ref carries the type of the child list it points to.
  EXPECT_EQ(refs[0].Type(), MakeRefType(MakeListType(NumberType())));
}

// The first leaves both hold 0 and 1 and so share a hash; the second hold three and four numbers
// and differ. Index 2 is past the end of a, and a leaf cannot be compared with a meta node.
TEST(MetaSequence, CompareFnComparesTupleRefs) {
  auto a = TwoLevelList({2, 3});
  auto b = TwoLevelList({2, 4});
  CompareFn eq = a->GetCompareFn(b);
  EXPECT_TRUE(eq(0, 0));
  EXPECT_FALSE(eq(1, 1));
  EXPECT_THROW(eq(2, 0), InvariantError);
  EXPECT_THROW(a->GetCompareFn(NewListLeafSequence(nullptr, {})), InvariantError);
}

TEST(MetaSequence, ChildComesFromMemoryOrThroughTheReader) {
  auto store = std::make_shared<FakeStore>();
  auto in_memory = TwoLevelList({2, 3});
  // Pointer equality: the in-memory child is handed out as it is, not rebuilt.
  EXPECT_EQ(in_memory->GetChildSequence(1), CollectionSequence(in_memory->Tuples()[1].child));

  auto stored = TwoLevelList({2, 3}, store);
  EXPECT_TRUE(stored->Tuples()[1].child.IsNull());
  SequencePtr child = stored->GetChildSequence(1);
  EXPECT_EQ(NumbersOf(static_cast<const ListLeafSequence&>(*child).Values()),
            (std::vector<double>{2, 3, 4}));
  // One read in all, so neither making the tree nor looking at its tuples touched the store.
  EXPECT_EQ(store->Reads(), 1);
  EXPECT_THROW(stored->GetChildSequence(2), InvariantError);
}

TEST(MetaSequence, MissingUnreadableOrNonCollectionChildRaises) {
  auto store = std::make_shared<FakeStore>();
  auto stored = TwoLevelList({2, 3}, store);
  store->Forget(stored->Tuples()[0].ref.TargetHash());
  // A plain try block, because the message is examined as well: it has to name the hash of the
  // chunk that is gone.
  try {
    stored->GetChildSequence(0);
    FAIL() << "no failure";
  } catch (const MissingChunkError& f) {
    EXPECT_NE(f.Message().find(stored->Tuples()[0].ref.TargetHash().ToString() + " not found"),
              std::string::npos)
        << f.what();
  }

  // No reader at all.
  MetaSequenceData ts{TupleOf(NewListLeafSequence(nullptr, {Number(1)}), store.get())};
  // The leaf was written to the store, so its tuple has no child, yet the node itself gets a null
  // reader. That is a misuse by the caller and not a missing chunk.
  auto no_reader = NewListMetaSequence(std::move(ts), nullptr);
  EXPECT_THROW(no_reader->GetChildSequence(0), InvariantError);

  // A ref whose target is a number.
  Ref to_number = store->WriteValue(Number(1));
  const Type* list_ref = MakeRefType(MakeListType(NumberType()));
  // The ref claims a list while its hash leads to a Number. The null child forces a read, and the
  // kind of the loaded value decides, not the type of the ref.
  MetaSequenceData bad{NewMetaTuple(ConstructRef(list_ref, to_number.TargetHash(), 1),
                                    OrderedKeyFromInt(1), 1, Value())};
  auto bad_meta = NewIndexedMetaSequence(std::move(bad), MakeListType(NumberType()), store);
  EXPECT_THROW(bad_meta->GetChildSequence(0), CorruptDataError);
}

// A sink that keeps each value in memory in the order written and answers with a ref computed from
// it, so a test can compare the tuple with what was written.
class RecordingWriter : public ValueWriter {
 public:
  Ref WriteValue(const Value& v) override {
    written.push_back(v);
    return NewRef(v);
  }
  std::vector<Value> written;
};

TEST(MetaSequenceChunkFn, WithASinkTheTupleHasNoChildAndTheWrittenRef) {
  RecordingWriter sink;
  MakeChunkFn fn = NewIndexedMetaSequenceChunkFn(kListKind, nullptr, &sink);
  std::vector<SequenceItem> items{TupleOf(NewListLeafSequence(nullptr, Numbers(0, 3))),
                                  TupleOf(NewListLeafSequence(nullptr, Numbers(3, 7)))};
  auto [mt, seq] = fn(items);
  // Only the new node is written; the leaves below it are not written again.
  ASSERT_EQ(sink.written.size(), 1u);
  EXPECT_TRUE(mt.child.IsNull());
  EXPECT_EQ(mt.ref.TargetHash(), sink.written[0].Hash());
  EXPECT_EQ(mt.num_leaves, 7u);
  // For a list the key is the sum of the child keys, 3 + 4, and so equals num_leaves.
  EXPECT_EQ(mt.key.Uint64Value(), 7u);
  EXPECT_EQ(seq->SeqKind(), SequenceKind::kIndexedMeta);
  EXPECT_EQ(CollectionSequence(sink.written[0]), seq);
}

// The sets hold 0 to 2 and 3 to 4, so the key is the largest item, 4, while num_leaves is 3 + 2 =
// 5. The two differing numbers show that an ordered tuple's key is not a count.
TEST(MetaSequenceChunkFn, WithoutASinkTheTupleKeepsTheNewCollection) {
  MakeChunkFn fn = NewOrderedMetaSequenceChunkFn(kSetKind, nullptr, nullptr);
  std::vector<SequenceItem> items{TupleOf(NewSetLeafSequence(nullptr, Numbers(0, 3))),
                                  TupleOf(NewSetLeafSequence(nullptr, Numbers(3, 5)))};
  auto [mt, seq] = fn(items);
  ASSERT_FALSE(mt.child.IsNull());
  EXPECT_EQ(mt.child.Kind(), kSetKind);
  EXPECT_EQ(CollectionSequence(mt.child), seq);
  EXPECT_EQ(mt.ref.TargetHash(), NewRef(mt.child).TargetHash());
  EXPECT_EQ(mt.ref.Type(), MakeRefType(MakeSetType(NumberType())));
  EXPECT_TRUE(mt.key.v.Equals(Number(4)));  // the last tuple's key
  EXPECT_EQ(mt.num_leaves, 5u);
  EXPECT_EQ(seq->Type(), MakeSetType(NumberType()));
}

// The keys are a Number and a String, the values a String and a Bool. Each side gets its own
// union, so Bool must not appear among the key types.
TEST(MetaSequenceChunkFn, MapMetaTypeUnitesKeyAndValueTypesSeparately) {
  MakeChunkFn fn = NewOrderedMetaSequenceChunkFn(kMapKind, nullptr, nullptr);
  std::vector<SequenceItem> items{
      TupleOf(NewMapLeafSequence(nullptr, {{Number(1), String("a")}})),
      TupleOf(NewMapLeafSequence(nullptr, {{String("k"), Bool(true)}}))};
  auto [mt, seq] = fn(items);
  EXPECT_EQ(seq->Type(), MakeMapType(MakeUnionType({NumberType(), StringType()}),
                                     MakeUnionType({StringType(), BoolType()})));
  EXPECT_TRUE(mt.key.v.Equals(String("k")));
}

// Making a chunk function with an unsuitable kind succeeds; the error comes at the first call.
// Items that are not tuples are refused even when the kind is right.
TEST(MetaSequenceChunkFn, WrongKindsRaiseWhenCalled) {
  std::vector<SequenceItem> items{TupleOf(NewListLeafSequence(nullptr, Numbers(0, 1)))};
  MakeChunkFn indexed = NewIndexedMetaSequenceChunkFn(kSetKind, nullptr, nullptr);
  EXPECT_THROW(indexed(items), InvariantError);
  MakeChunkFn ordered = NewOrderedMetaSequenceChunkFn(kListKind, nullptr, nullptr);
  EXPECT_THROW(ordered(items), InvariantError);
  std::vector<SequenceItem> not_tuples{Value(Number(1))};
  EXPECT_THROW(NewIndexedMetaSequenceChunkFn(kListKind, nullptr, nullptr)(not_tuples),
               InvariantError);
}

TEST(MetaSequenceChunkFn, BlobTupleKeyIsTheByteCount) {
  MakeChunkFn fn = NewIndexedMetaSequenceChunkFn(kBlobKind, nullptr, nullptr);
  std::vector<SequenceItem> items{TupleOf(NewBlobLeafSequence(nullptr, {1, 2, 3})),
                                  TupleOf(NewBlobLeafSequence(nullptr, {4}))};
  auto [mt, seq] = fn(items);
  // 3 + 1 bytes, not the number of leaves, which is 2.
  EXPECT_EQ(mt.key.Uint64Value(), 4u);
  EXPECT_EQ(mt.child.Kind(), kBlobKind);
  EXPECT_EQ(seq->Type(), BlobType());
}

TEST(MetaSequenceConcurrent, CompositeChildSequenceKeepsChildOrderWhenLoadedOutOfOrder) {
  auto store = std::make_shared<FakeStore>();
  auto meta = TwoLevelList({3, 4, 5}, store);
  // Child 1 answers last, so child 2 is loaded first.
  store->Delay(meta->Tuples()[1].ref.TargetHash(), std::chrono::milliseconds(50));
  // Child 1 holds 3 to 6 and child 2 holds 7 to 11, so results joined in order of arrival would
  // begin with 7.
  SequencePtr run = meta->GetCompositeChildSequence(1, 2);
  ASSERT_EQ(run->SeqKind(), SequenceKind::kListLeaf);
  EXPECT_EQ(NumbersOf(static_cast<const ListLeafSequence&>(*run).Values()),
            (std::vector<double>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(run->Type(), MakeListType(NumberType()));
  std::vector<Hash> order = store->ReadOrder();
  ASSERT_EQ(order.size(), 2u);
  // Confirms that child 2 really was read first; otherwise the order checked above would prove
  // nothing.
  EXPECT_EQ(order[0], meta->Tuples()[2].ref.TargetHash());
}

// Each of the three children is a meta node with two tuples over 2 + 3 items, so the joined node
// has 3 * 2 = 6 tuples and 3 * 5 = 15 leaf items, one level lower than the root.
TEST(MetaSequenceConcurrent, CompositeOfMetaChildrenJoinsTheirTuples) {
  auto store = std::make_shared<FakeStore>();
  MetaSequenceData top;
  for (int i = 0; i < 3; i++) {
    // Nodes kept in the store must not own it.
    top.push_back(
        TupleOf(TwoLevelList({2, 3}, store.get(), testutil::NonOwning(store)), store.get()));
  }
  // An owning reader here would form a cycle of shared pointers between store and nodes, and
  // neither would ever be freed.
  auto root = NewListMetaSequence(std::move(top), testutil::NonOwning(store));
  SequencePtr run = root->GetCompositeChildSequence(0, 3);
  ASSERT_EQ(run->SeqKind(), SequenceKind::kIndexedMeta);
  EXPECT_EQ(run->SeqLen(), 6);
  EXPECT_EQ(run->NumLeaves(), 15u);
  EXPECT_EQ(run->Type(), root->Type());
}

TEST(MetaSequenceConcurrent, CompositeOfManyChildrenReusesPooledThreads) {
  std::vector<int> sizes(64, 2);
  auto meta = TwoLevelList(sizes);
  meta->GetCompositeChildSequence(0, 64);  // warm the pool
  // Taken after the first call, so that only threads created by the second one count. One new
  // thread per child would make the difference 64; the bound still leaves the pool room to grow a
  // little.
  uint64_t before = GetTaskPoolStats().threads_created;
  SequencePtr run = meta->GetCompositeChildSequence(0, 64);
  EXPECT_EQ(run->NumLeaves(), 128u);
  EXPECT_LT(GetTaskPoolStats().threads_created - before, 64u);
}

// The read fails on a worker, but the exception has to reach the calling thread with its type
// intact.
TEST(MetaSequenceConcurrent, CompositeRaisesOnTheCallerWhenAChildIsMissing) {
  auto store = std::make_shared<FakeStore>();
  auto meta = TwoLevelList({3, 4, 5}, store);
  store->Forget(meta->Tuples()[2].ref.TargetHash());
  EXPECT_THROW(meta->GetCompositeChildSequence(0, 3), MissingChunkError);
  EXPECT_THROW(meta->GetCompositeChildSequence(0, 0), InvariantError);
  // Children 2 and 3 are asked for, but 2 is the last. The range is checked before any read, so
  // this gives InvariantError although child 2 is also missing from the store.
  EXPECT_THROW(meta->GetCompositeChildSequence(2, 2), InvariantError);
}

}  // namespace
}  // namespace tarn
