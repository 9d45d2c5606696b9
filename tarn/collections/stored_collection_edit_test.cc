// Edits of collections read back from a value store: their nodes hold only
// refs, the chunker loads the nodes around the edit through the store, and
// the result must equal the collection built from scratch while the
// untouched subtrees stay references into the store.
#include <gtest/gtest.h>

#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/tree_shape_test_helpers.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/meta_sequence.h"

namespace tarn {
namespace {

using testutil::TreeHeight;

Value RoundTrip(const ValueStorePtr& vs, const Value& v) {
  Ref r = vs->WriteValue(v);
  vs->Flush();
  return vs->ReadValue(r.TargetHash());
}

// Subtrees of the in-memory part of the tree that are still references into
// the store (tuples without a child in memory).
int StoredSubtrees(const SequencePtr& node) {
  if (!node->IsMeta()) return 0;
  int n = 0;
  for (const MetaTuple& t : static_cast<const MetaSequence&>(*node).Tuples()) {
    n += t.child.IsNull() ? 1 : StoredSubtrees(CollectionSequence(t.child));
  }
  return n;
}

TEST(StoredCollectionEdits, GiveTheTreeOfABuildFromScratch) {
  auto vs = NewValueStore(NewMemoryStore());
  std::vector<Value> nums;
  for (int i = 0; i < 6000; ++i) nums.push_back(Number(i));

  List list = List(RoundTrip(vs, NewList(nums)));
  ASSERT_GE(TreeHeight(list.Sequence()), 2);
  List edited = list.Splice(3000, 2, {String("x"), String("y"), String("z")});
  std::vector<Value> want = nums;
  want.erase(want.begin() + 3000, want.begin() + 3002);
  want.insert(want.begin() + 3000, {String("x"), String("y"), String("z")});
  EXPECT_EQ(edited.Hash(), NewList(want).Hash());
  EXPECT_GT(StoredSubtrees(edited.Sequence()), 0);
  EXPECT_EQ(list.Append({Number(-1)}).Hash(), NewList(nums).Append({Number(-1)}).Hash());

  Set set = Set(RoundTrip(vs, NewSet(nums)));
  Set fewer = set.Remove({Number(10), Number(4000)}).Insert({Number(0.5)});
  std::vector<Value> set_want = nums;
  set_want.erase(set_want.begin() + 4000);
  set_want.erase(set_want.begin() + 10);
  set_want.push_back(Number(0.5));
  EXPECT_EQ(fewer.Hash(), NewSet(set_want).Hash());
  EXPECT_GT(StoredSubtrees(fewer.Sequence()), 0);

  std::vector<Value> kv;
  for (int i = 0; i < 3000; ++i) {
    kv.push_back(Number(i));
    kv.push_back(Number(-i));
  }
  Map map = Map(RoundTrip(vs, NewMap(kv)));
  Map changed = map.Set(Number(1234), String("v")).Remove(Number(7));
  std::vector<Value> map_want = kv;
  map_want[2 * 1234 + 1] = String("v");
  map_want.erase(map_want.begin() + 14, map_want.begin() + 16);
  EXPECT_EQ(changed.Hash(), NewMap(map_want).Hash());
  EXPECT_TRUE(changed.Get(Number(1234)).Equals(String("v")));
  EXPECT_GT(StoredSubtrees(changed.Sequence()), 0);
}

}  // namespace
}  // namespace tarn
