/*
 * Checks the builders, the readers and the timed rows over every pairing of collection kind and
 * element kind. Builders are compared with each other by hash, so no expected hash is written down
 * here; entry order and pairing are checked separately through lookups.
 */
#include "tools/valuebench/collection_rows.h"

#include <gtest/gtest.h>

#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/testing/test_support.h"
#include "tarn/value/struct.h"

namespace tarn::valuebench {
namespace {

TEST(CollectionRows, BatchAndIncrementalBuildersMakeTheSameCollection) {
  for (size_t i = 0; i < kCollectionKinds; i++) {
    for (size_t j = 0; j < kElementKinds; j++) {
      for (uint64_t n : {0, 1, 300}) {
        Collection batch = kBuildFns[i](n, kValueFns[j]);
        Collection incr = kBuildIncrFns[i](n, kValueFns[j]);
        // Len counts entries, not values: the map for n = 300 consumes 600 values and still has
        // length 300.
        EXPECT_EQ(batch.Len(), n) << i << "/" << j;
        EXPECT_EQ(batch.Hash(), incr.Hash()) << i << "/" << j << " n=" << n;
      }
    }
  }
}

TEST(CollectionRows, MapEntriesPairEvenKeysWithOddValues) {
  Map m(BuildMap(3, CreateNumber));
  ASSERT_EQ(m.Len(), 3u);
  for (int k = 0; k < 3; k++) {
    // For k = 2 this looks up key 4 and expects 5.
    EXPECT_TRUE(m.Get(Number(2 * k)).Equals(Number(2 * k + 1))) << k;
  }
  List l(BuildList(4, CreateStruct));
  EXPECT_TRUE(Struct(l.Get(0)).Get("bool").Equals(Bool(true)));
  EXPECT_TRUE(Struct(l.Get(1)).Get("bool").Equals(Bool(false)));
}

TEST(CollectionRows, ReadersRefuseOtherKinds) {
  // The set and the list hold the same numbers, so only the kind can make a reader refuse one of
  // them.
  Collection s = BuildSet(3, CreateNumber);
  Collection l = BuildList(3, CreateNumber);
  ReadSet(s);
  ReadList(l);
  ReadMap(BuildMap(3, CreateString));
  EXPECT_THROW(ReadList(s), InvariantError);
  EXPECT_THROW(ReadMap(l), InvariantError);
  EXPECT_THROW(ReadSet(l), InvariantError);
}

// count 0 (every collection empty), count 99 (one insertion), and a count
// large enough for chunked trees on every row.
TEST(CollectionRows, EveryRowRunsAtTheEdgeCounts) {
  for (uint64_t count : {0, 99, 2000}) {
    Counts c = CountsFor(count);
    for (size_t i = 0; i < kCollectionKinds; i++) {
      for (size_t j = 0; j < kElementKinds; j++) {
        CollectionDurations d = RunCollectionRow(i, j, c.build_count, c.insert_count);
        EXPECT_GT(d.build_duration, 0);
        EXPECT_GT(d.read_duration, 0);
        EXPECT_GT(d.incr_duration, 0);
      }
    }
  }
  // Index 3 is one past Map, the last collection kind.
  EXPECT_THROW(RunCollectionRow(3, 0, 1, 1), InvariantError);
}

}  // namespace
}  // namespace tarn::valuebench
