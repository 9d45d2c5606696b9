/*
 * Exercises collection handles over in-memory trees and over trees read back from a store. The
 * in-memory cases build leaves and two-level trees by hand, then check length, type, refs, child
 * order and the sharing of hash slots. The stored case counts chunk reads to show that full walks
 * fetch in batches. Wrong kinds and null roots are expected to raise InvariantError.
 */
#include "tarn/tree/collection.h"

#include <gtest/gtest.h>

#include "tarn/base/error.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/counting_chunk_store.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/ordered_meta_sequence.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::Numbers;
using testutil::NumbersOf;
using testutil::TupleOf;

// Whole walks of stored collections read their chunks in batches: a few
// reads for the levels on the way down, then far fewer reads than chunks.
TEST(Collection, WholeWalksOfAStoredCollectionReadInBatches) {
  // The map takes these numbers as alternating keys and values, so 40000 of them make 20000
  // entries. The list and the set get the first 20000, which gives all three cases the same item
  // count.
  std::vector<Value> kv;
  for (int i = 0; i < 40000; ++i) kv.push_back(Number(i));
  const std::vector<Value> half(kv.begin(), kv.begin() + 20000);
  const std::vector<std::pair<const char*, Value>> cases = {
      {"list", NewList(half)}, {"set", NewSet(half)}, {"map", NewMap(kv)}};
  for (const auto& [name, built] : cases) {
    SCOPED_TRACE(name);
    auto cs = std::make_shared<testutil::CountingChunkStore>();
    const Hash h = NewValueStore(cs)->WriteValue(built).TargetHash();
    // Writing must not read chunks, or the counts checked below would include more than the read
    // and the walks.
    ASSERT_EQ(cs->gets, 0);
    ValueStorePtr vs = NewValueStore(cs);  // nothing cached
    const Value stored = vs->ReadValue(h);
    int n = 0;
    switch (stored.Kind()) {
      case kListKind:
        List(stored).IterAll([&](const Value&, uint64_t) { n++; });
        break;
      case kSetKind:
        Set(stored).IterAll([&](const Value&) { n++; });
        break;
      default:
        Map(stored).IterAll([&](const Value&, const Value&) { n++; });
        break;
    }
    EXPECT_EQ(n, 20000);
    // This is a second full walk, and its reads are added to the same counters. A map gives key
    // and value separately, hence twice the count.
    EXPECT_EQ(CollectionChildValues(stored).size(), stored.Kind() == kMapKind ? 40000u : 20000u);
    // One read a chunk, before the walks read ahead.
    const int singles = cs->gets - cs->get_many_hashes;
    EXPECT_GT(cs->gets, 300);
    // Single reads plus batch calls are the trips made to the store. With 400 chunks read, 19
    // trips pass (380 < 400) and 20 do not.
    EXPECT_LT((singles + cs->get_many_calls) * 20, cs->gets) << singles << " single reads";
  }
}

TEST(Collection, HandleOverARootSequence) {
  // Two leaves of 3 and 2 items: Len() counts the 5 leaf items, while Chunks() has one ref for
  // each of the 2 children.
  auto meta = testutil::TwoLevelList({3, 2});
  List l = NewList(meta);
  EXPECT_EQ(l.Kind(), kListKind);
  EXPECT_EQ(l.Type(), MakeListType(NumberType()));
  EXPECT_EQ(l.Len(), 5u);
  EXPECT_FALSE(l.Empty());
  EXPECT_EQ(l.Sequence(), meta);
  EXPECT_EQ(l.Chunks().size(), 2u);
  EXPECT_TRUE(NewList(NewListLeafSequence(nullptr, {})).Empty());

  Blob b = NewBlob(NewBlobLeafSequence(nullptr, {1, 2, 3}));
  EXPECT_EQ(b.Type(), BlobType());
  EXPECT_EQ(b.Len(), 3u);
}

TEST(Collection, CopiesShareTheNodeAndItsHashSlot) {
  Set s = NewSet(NewSetLeafSequence(nullptr, Numbers(0, 3)));
  // Going through a plain Value and back keeps the node, so a hash stored by one handle is seen by
  // the others.
  Value v = s;
  Set back(v);
  EXPECT_EQ(back.hash_slot(), s.hash_slot());
  EXPECT_NE(NewSet(s.Sequence()).hash_slot(), s.hash_slot());  // a new handle gets a fresh slot
  EXPECT_TRUE(back.Equals(s));
}

TEST(Collection, KindsAreChecked) {
  Value list = NewList(NewListLeafSequence(nullptr, {}));
  EXPECT_THROW(Set{list}, InvariantError);
  EXPECT_THROW(Map{list}, InvariantError);
  EXPECT_THROW(List{Value(Number(1))}, InvariantError);
  // A default Value is null and has no kind to compare, so it meets the separate null check.
  EXPECT_THROW(Collection{Value()}, InvariantError);
  EXPECT_THROW(NewList(NewSetLeafSequence(nullptr, {})), InvariantError);
  EXPECT_THROW(NewBlob(nullptr), InvariantError);
  EXPECT_THROW(CollectionSequence(String("s")), InvariantError);
}

TEST(Collection, ChildValuesWalkTheWholeTree) {
  // The numbers run on from leaf to leaf (0 1 2, 3, 4 5), so a skipped or swapped leaf would show
  // in the result.
  EXPECT_EQ(NumbersOf(CollectionChildValues(NewList(testutil::TwoLevelList({3, 1, 2})))),
            (std::vector<double>{0, 1, 2, 3, 4, 5}));

  // The upper bound of Numbers is exclusive: the leaves hold 0, 1 and 2, 3, 4.
  auto set_meta = NewSetMetaSequence({TupleOf(NewSetLeafSequence(nullptr, Numbers(0, 2))),
                                      TupleOf(NewSetLeafSequence(nullptr, Numbers(2, 5)))},
                                     nullptr);
  EXPECT_EQ(NumbersOf(CollectionChildValues(NewSet(set_meta))),
            (std::vector<double>{0, 1, 2, 3, 4}));

  auto map_meta =
      NewMapMetaSequence({TupleOf(NewMapLeafSequence(nullptr, {{Number(1), Number(10)}})),
                          TupleOf(NewMapLeafSequence(nullptr, {{Number(2), Number(20)}}))},
                         nullptr);
  EXPECT_EQ(NumbersOf(CollectionChildValues(NewMap(map_meta))),
            (std::vector<double>{1, 10, 2, 20}));

  EXPECT_TRUE(CollectionChildValues(NewBlob(NewBlobLeafSequence(nullptr, {1}))).empty());
  EXPECT_TRUE(CollectionChildValues(NewMap(NewMapLeafSequence(nullptr, {}))).empty());
}

TEST(Collection, ChunksAreTheRootNodesRefs) {
  Ref r = NewRef(Number(1));
  std::vector<Ref> out{r};
  CollectionChunks(NewList(NewListLeafSequence(nullptr, {r, Number(2), r})), &out);
  // One ref was there before and two are appended. The repeated r is kept twice and Number(2) adds
  // nothing.
  EXPECT_EQ(out.size(), 3u);
  // CollectionChunks appends, so the earlier refs must go before the blob can be seen to add none.
  out.clear();
  CollectionChunks(NewBlob(NewBlobLeafSequence(nullptr, {1})), &out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tarn
