#include "tarn/tree/boundary_checker.h"

#include <gtest/gtest.h>

#ifdef TARN_HAVE_GPERFTOOLS
#include <gperftools/malloc_hook.h>
#endif

#include "tarn/tree/buzhash.h"
#include "tarn/collections/list.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/testing/test_support.h"

namespace tarn {
namespace {

using testutil::failureText;

TEST(BoundaryChecker, SettingsOfEveryLevel) {
  struct Case {
    const char* name;
    newBoundaryCheckerFn make;
    int64_t window, valueSize;
    uint32_t pattern;
  };
  const Case cases[] = {
      {"list leaf", newListLeafBoundaryChecker, 64, 20, 0x3F},
      {"set leaf", newSetLeafBoundaryChecker, 1, 20, 0x3F},
      {"map leaf", newMapLeafBoundaryChecker, 1, 20, 0x3F},
      {"indexed meta", newIndexedMetaSequenceBoundaryChecker, 8, 20, 0x3F},
      {"ordered meta", newOrderedMetaSequenceBoundaryChecker, 1, 20, 0x3F},
      {"blob leaf", newBlobLeafBoundaryChecker, 64, 1, 0x7FF},
  };
  for (const Case& c : cases) {
    boundaryCheckerPtr b = c.make();
    auto& bz = static_cast<buzHashBoundaryChecker&>(*b);
    EXPECT_EQ(b->WindowSize(), c.window) << c.name;
    EXPECT_EQ(bz.valueSize(), c.valueSize) << c.name;
    EXPECT_EQ(bz.pattern(), c.pattern) << c.name;
    EXPECT_EQ(bz.rollingHash().windowLen(), uint32_t(c.window * c.valueSize)) << c.name;
  }
}

// The checker's answer for each item is the pattern test of a plain
// rolling hash fed the item's digest.
TEST(BoundaryChecker, FeedsEachItemsDigestAndMatchesThePattern) {
  boundaryCheckerPtr list = newListLeafBoundaryChecker();
  boundaryCheckerPtr map = newMapLeafBoundaryChecker();
  boundaryCheckerPtr meta = newIndexedMetaSequenceBoundaryChecker();
  buzHash listRef(64 * 20), mapRef(20), metaRef(8 * 20);
  int boundaries = 0;
  for (int i = 0; i < 2000; ++i) {
    Number n(i);
    const Hash h = n.Hash();
    bool want = (listRef.write(h.data(), 20) & 0x3F) == 0x3F;
    EXPECT_EQ(list->Write(n), want) << i;
    boundaries += want;
    // A map entry is cut by its key alone.
    bool wantMap = (mapRef.write(h.data(), 20) & 0x3F) == 0x3F;
    EXPECT_EQ(map->Write(mapEntry{n, String(std::to_string(i))}), wantMap) << i;
    // A tuple by its ref's target.
    Ref r = NewRef(NewList({n}));
    bool wantMeta = (metaRef.write(r.TargetHash().data(), 20) & 0x3F) == 0x3F;
    EXPECT_EQ(meta->Write(newMetaTuple(r, orderedKeyFromInt(1), 1, Value())), wantMeta) << i;
  }
  // About one in 64.
  EXPECT_GT(boundaries, 10);
  EXPECT_LT(boundaries, 70);
}

TEST(BoundaryChecker, FastPathsAgreeWithWrite) {
  boundaryCheckerPtr a = newBlobLeafBoundaryChecker(), b = newBlobLeafBoundaryChecker();
  auto& fast = static_cast<buzHashBoundaryChecker&>(*b);
  for (int i = 0; i < 5000; ++i) {
    uint8_t x = uint8_t(i * 131 + (i >> 3));
    ASSERT_EQ(a->Write(sequenceItem(x)), fast.writeByte(x)) << i;
  }
  boundaryCheckerPtr c = newSetLeafBoundaryChecker(), d = newSetLeafBoundaryChecker();
  auto& digest = static_cast<buzHashBoundaryChecker&>(*d);
  for (int i = 0; i < 500; ++i) {
    String s(std::to_string(i));
    ASSERT_EQ(c->Write(s), digest.writeDigest(s.Hash())) << i;
  }
  // Each fast path only fits its own item size.
  EXPECT_NE(failureText([&] { fast.writeDigest(Hash()); }), "");
}

TEST(BoundaryChecker, RejectsItemsOfAnotherKind) {
  EXPECT_NE(failureText([] {
              newListLeafBoundaryChecker()->Write(mapEntry{Number(1), Number(2)});
            }),
            "");
  EXPECT_NE(failureText([] { newMapLeafBoundaryChecker()->Write(Number(1)); }), "");
  EXPECT_NE(failureText([] { newOrderedMetaSequenceBoundaryChecker()->Write(Number(1)); }), "");
  EXPECT_NE(failureText([] { newBlobLeafBoundaryChecker()->Write(Number(1)); }), "");
  EXPECT_NE(failureText([] { buzHashBoundaryChecker(0, 20, 1, valueHashBytes); }), "");
  EXPECT_NE(failureText([] { buzHashBoundaryChecker(1, 20, 1, nullptr); }), "");
}

#ifdef TARN_HAVE_GPERFTOOLS
thread_local bool tCounting = false;
thread_local int tAllocations = 0;
void countAllocation(const void*, size_t) {
  if (tCounting) ++tAllocations;
}

// Items are fed as digests copied from where they are kept, on the stack:
// cutting a level costs no heap memory.
TEST(BoundaryChecker, FeedingTuplesAndDigestsDoesNotAllocate) {
  std::vector<metaTuple> tuples;
  for (int i = 0; i < 200; ++i) {
    tuples.push_back(newMetaTuple(NewRef(NewList({Number(i)})), orderedKeyFromInt(1), 1, Value()));
  }
  std::vector<sequenceItem> items(tuples.begin(), tuples.end());
  std::vector<Hash> digests;
  for (const metaTuple& t : tuples) digests.push_back(t.ref.TargetHash());
  boundaryCheckerPtr meta = newIndexedMetaSequenceBoundaryChecker();
  boundaryCheckerPtr set = newSetLeafBoundaryChecker();
  auto& digest = static_cast<buzHashBoundaryChecker&>(*set);

  ASSERT_TRUE(MallocHook::AddNewHook(&countAllocation));
  tCounting = true;
  int boundaries = 0;
  for (const sequenceItem& item : items) boundaries += meta->Write(item);
  for (const Hash& h : digests) boundaries += digest.writeDigest(h);
  tCounting = false;
  MallocHook::RemoveNewHook(&countAllocation);
  EXPECT_EQ(tAllocations, 0);
  EXPECT_GE(boundaries, 0);
}
#endif

}  // namespace
}  // namespace tarn
