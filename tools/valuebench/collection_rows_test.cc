#include "tools/valuebench/collection_rows.h"

#include <gtest/gtest.h>

#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/value/struct.h"
#include "tarn/testing/test_support.h"

namespace tarn::valuebench {
namespace {


TEST(CollectionRows, BatchAndIncrementalBuildersMakeTheSameCollection) {
  for (size_t i = 0; i < kCollectionKinds; i++) {
    for (size_t j = 0; j < kElementKinds; j++) {
      for (uint64_t n : {0, 1, 300}) {
        Collection batch = buildFns[i](n, valueFns[j]);
        Collection incr = buildIncrFns[i](n, valueFns[j]);
        EXPECT_EQ(batch.Len(), n) << i << "/" << j;
        EXPECT_EQ(batch.Hash(), incr.Hash()) << i << "/" << j << " n=" << n;
      }
    }
  }
}

TEST(CollectionRows, MapEntriesPairEvenKeysWithOddValues) {
  Map m(buildMap(3, createNumber));
  ASSERT_EQ(m.Len(), 3u);
  for (int k = 0; k < 3; k++) {
    EXPECT_TRUE(m.Get(Number(2 * k)).Equals(Number(2 * k + 1))) << k;
  }
  List l(buildList(4, createStruct));
  EXPECT_TRUE(Struct(l.Get(0)).Get("bool").Equals(Bool(true)));
  EXPECT_TRUE(Struct(l.Get(1)).Get("bool").Equals(Bool(false)));
}

TEST(CollectionRows, ReadersRefuseOtherKinds) {
  Collection s = buildSet(3, createNumber);
  Collection l = buildList(3, createNumber);
  readSet(s);
  readList(l);
  readMap(buildMap(3, createString));
  EXPECT_THROW(readList(s), CheckFailure);
  EXPECT_THROW(readMap(l), CheckFailure);
  EXPECT_THROW(readSet(l), CheckFailure);
}

// count 0 (every collection empty), count 99 (one insertion), and a count
// large enough for chunked trees on every row.
TEST(CollectionRows, EveryRowRunsAtTheEdgeCounts) {
  for (uint64_t count : {0, 99, 2000}) {
    Counts c = countsFor(count);
    for (size_t i = 0; i < kCollectionKinds; i++) {
      for (size_t j = 0; j < kElementKinds; j++) {
        collectionDurations d = runCollectionRow(i, j, c.buildCount, c.insertCount);
        EXPECT_GT(d.buildDuration, 0);
        EXPECT_GT(d.readDuration, 0);
        EXPECT_GT(d.incrDuration, 0);
      }
    }
  }
  EXPECT_THROW(runCollectionRow(3, 0, 1, 1), CheckFailure);
}

}  // namespace
}  // namespace tarn::valuebench
