// Pinned root hashes of multi-chunk trees. The other tests compare trees with
// one another (serial and parallel builds, any insertion order); these pin
// the trees themselves, so that a change of the tree layout, the boundaries
// or the encoding that stays self-consistent still fails. The expectations
// were computed by this code and by the code before the source tree was
// reorganised (commit 64d0c78), which agreed on every one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/collections/blob.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/collections/set.h"
#include "tarn/testing/tree_shape_test_helpers.h"
#include "tarn/tree/collection.h"
#include "tools/valuebench/blob_bytes.h"
#include "tools/valuebench/collection_rows.h"
#include "tools/valuebench/values.h"

namespace tarn::valuebench {
namespace {

struct Shape {
  std::string hash;
  size_t leaves;
  int height;
};

Shape ShapeOf(const Value& v) {
  const SequencePtr& root = CollectionSequence(v);
  return {v.Hash().ToString(), testutil::LeavesOf(root).size(), testutil::TreeHeight(root)};
}

TEST(GoldenHashes, BenchmarkCollectionsAndTheirShapes) {
  struct Case {
    const char* name;
    Collection (*build)(uint64_t, CreateValueFn);
    CreateValueFn make;
    uint64_t count;
    Shape want;
  };
  const Case cases[] = {
      // The benchmark's nine collections at its default count.
      {"list of numbers",
       BuildList,
       CreateNumber,
       100000,
       {"sha1-217ff2bbe113509a11d542d658a7755be230449b", 1625, 3}},
      {"list of strings",
       BuildList,
       CreateString,
       100000,
       {"sha1-f0c14ba9a20312c8a77203020f558780946baee6", 1578, 4}},
      {"list of structs",
       BuildList,
       CreateStruct,
       100000,
       {"sha1-c69574f297c8bfed9de4994d8b4ef605c8ee65d5", 1558, 3}},
      {"set of numbers",
       BuildSet,
       CreateNumber,
       100000,
       {"sha1-774d2ea61c1886c8361e6d5bea13df53da285bee", 1589, 4}},
      {"set of strings",
       BuildSet,
       CreateString,
       100000,
       {"sha1-3e312c39de9e33c04cc2283d36f23efe5ee5e896", 1560, 4}},
      {"set of structs",
       BuildSet,
       CreateStruct,
       100000,
       {"sha1-871bd4904727a6e8b6fd66323e7ae83dfa94d6eb", 1532, 4}},
      {"map of numbers",
       BuildMap,
       CreateNumber,
       100000,
       {"sha1-90ef71d9686e0d455e9e4687b0f576634d938a6a", 1584, 3}},
      {"map of strings",
       BuildMap,
       CreateString,
       100000,
       {"sha1-ece1daf7e163b976859d51d342451df1548970b1", 1557, 4}},
      {"map of structs",
       BuildMap,
       CreateStruct,
       100000,
       {"sha1-f09e2bd9ea41e1b149923fd9ede6c213dc9f0f8d", 1532, 3}},
      // Smaller trees of several levels, built by single insertions.
      {"list of 10000 numbers, inserted",
       BuildListIncrementally,
       CreateNumber,
       10000,
       {"sha1-6bb3cd4b798b95435c88a0514b3b12182bbadba1", 145, 2}},
      {"set of 10000 strings, inserted",
       BuildSetIncrementally,
       CreateString,
       10000,
       {"sha1-54733587d8c00f0ca715f983274d554456cf66d3", 140, 3}},
      {"map of 10000 structs, inserted",
       BuildMapIncrementally,
       CreateStruct,
       10000,
       {"sha1-fc8a0692bba2fd25f95d7ea712f8dcfc806f3af6", 169, 3}},
  };
  for (const Case& c : cases) {
    Shape got = ShapeOf(c.build(c.count, c.make));
    EXPECT_EQ(got.hash, c.want.hash) << c.name;
    EXPECT_EQ(got.leaves, c.want.leaves) << c.name;
    EXPECT_EQ(got.height, c.want.height) << c.name;
  }
}

TEST(GoldenHashes, BenchmarkBlob) {
  const std::vector<uint8_t> bytes = MakeBlobBytes(32 << 20);
  MemoryByteSource src(bytes.data(), bytes.size());
  Shape got = ShapeOf(NewBlob(src));
  EXPECT_EQ(got.hash, "sha1-9c88249e3b9f1099c1df5e7b1f31fda6ffc8d7a7");
  EXPECT_EQ(got.leaves, 16772u);
  EXPECT_EQ(got.height, 4);
}

}  // namespace
}  // namespace tarn::valuebench
