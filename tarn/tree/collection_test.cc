#include "tarn/tree/collection.h"

#include <gtest/gtest.h>

#include "tarn/base/failure.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/collections/set.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::numbers;
using testutil::numbersOf;
using testutil::tupleOf;

TEST(Collection, HandleOverARootSequence) {
  auto meta = testutil::twoLevelList({3, 2});
  List l = newList(meta);
  EXPECT_EQ(l.Kind(), ListKind);
  EXPECT_EQ(l.Type(), MakeListType(NumberType()));
  EXPECT_EQ(l.Len(), 5u);
  EXPECT_FALSE(l.Empty());
  EXPECT_EQ(l.sequence(), meta);
  EXPECT_EQ(l.Chunks().size(), 2u);
  EXPECT_TRUE(newList(newListLeafSequence(nullptr, {})).Empty());

  Blob b = newBlob(newBlobLeafSequence(nullptr, {1, 2, 3}));
  EXPECT_EQ(b.Type(), BlobType());
  EXPECT_EQ(b.Len(), 3u);
}

TEST(Collection, CopiesShareTheNodeAndItsHashSlot) {
  Set s = newSet(newSetLeafSequence(nullptr, numbers(0, 3)));
  Value v = s;
  Set back(v);
  EXPECT_EQ(back.hashSlot(), s.hashSlot());
  EXPECT_NE(newSet(s.sequence()).hashSlot(), s.hashSlot());  // a new handle gets a fresh slot
  EXPECT_TRUE(back.Equals(s));
}

TEST(Collection, KindsAreChecked) {
  Value list = newList(newListLeafSequence(nullptr, {}));
  EXPECT_THROW(Set{list}, CheckFailure);
  EXPECT_THROW(Map{list}, CheckFailure);
  EXPECT_THROW(List{Value(Number(1))}, CheckFailure);
  EXPECT_THROW(Collection{Value()}, CheckFailure);
  EXPECT_THROW(newList(newSetLeafSequence(nullptr, {})), CheckFailure);
  EXPECT_THROW(newBlob(nullptr), CheckFailure);
  EXPECT_THROW(collectionSequence(String("s")), CheckFailure);
}

TEST(Collection, ChildValuesWalkTheWholeTree) {
  EXPECT_EQ(numbersOf(collectionChildValues(newList(testutil::twoLevelList({3, 1, 2})))),
            (std::vector<double>{0, 1, 2, 3, 4, 5}));

  auto setMeta = newSetMetaSequence({tupleOf(newSetLeafSequence(nullptr, numbers(0, 2))),
                                     tupleOf(newSetLeafSequence(nullptr, numbers(2, 5)))},
                                    nullptr);
  EXPECT_EQ(numbersOf(collectionChildValues(newSet(setMeta))), (std::vector<double>{0, 1, 2, 3, 4}));

  auto mapMeta = newMapMetaSequence({tupleOf(newMapLeafSequence(nullptr, {{Number(1), Number(10)}})),
                                     tupleOf(newMapLeafSequence(nullptr, {{Number(2), Number(20)}}))},
                                    nullptr);
  EXPECT_EQ(numbersOf(collectionChildValues(newMap(mapMeta))), (std::vector<double>{1, 10, 2, 20}));

  EXPECT_TRUE(collectionChildValues(newBlob(newBlobLeafSequence(nullptr, {1}))).empty());
  EXPECT_TRUE(collectionChildValues(newMap(newMapLeafSequence(nullptr, {}))).empty());
}

TEST(Collection, ChunksAreTheRootNodesRefs) {
  Ref r = NewRef(Number(1));
  RefSlice out{r};
  collectionChunks(newList(newListLeafSequence(nullptr, {r, Number(2), r})), &out);
  EXPECT_EQ(out.size(), 3u);
  out.clear();
  collectionChunks(newBlob(newBlobLeafSequence(nullptr, {1})), &out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tarn
