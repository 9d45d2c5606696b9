/*
 * Tests the boundary checkers against their settings and against a plain BuzHash fed the same
 * bytes. Further tests hold the direct entry points to the answers of Write, expect failures for
 * items or settings that do not fit, and, where gperftools is present, count heap allocations
 * while items are fed. Checkers carry state from item to item, so compared checkers start fresh
 * and get the same items in the same order.
 */
#include "tarn/tree/boundary_checker.h"

#include <gtest/gtest.h>

#include "tarn/tree/buzhash_boundary_checker.h"

#ifdef TARN_HAVE_GPERFTOOLS
#include <gperftools/malloc_hook.h>
#endif

#include "tarn/collections/list.h"
#include "tarn/testing/test_support.h"
#include "tarn/tree/buzhash.h"
#include "tarn/tree/meta_tuple.h"

namespace tarn {
namespace {

using testutil::FailureText;

TEST(BoundaryChecker, SettingsOfEveryLevel) {
  struct Case {
    const char* name;
    NewBoundaryCheckerFn make;
    int64_t window, value_size;
    uint32_t pattern;
  };
  const Case cases[] = {
      {"list leaf", NewListLeafBoundaryChecker, 64, 20, 0x3F},
      {"set leaf", NewSetLeafBoundaryChecker, 1, 20, 0x3F},
      {"map leaf", NewMapLeafBoundaryChecker, 1, 20, 0x3F},
      {"indexed meta", NewIndexedMetaSequenceBoundaryChecker, 8, 20, 0x3F},
      {"ordered meta", NewOrderedMetaSequenceBoundaryChecker, 1, 20, 0x3F},
      {"blob leaf", NewBlobLeafBoundaryChecker, 64, 1, 0x7FF},
  };
  for (const Case& c : cases) {
    BoundaryCheckerPtr b = c.make();
    // The cast holds because every maker builds a BuzHashBoundaryChecker; the base class has no
    // access to the item size or pattern.
    auto& bz = static_cast<BuzHashBoundaryChecker&>(*b);
    EXPECT_EQ(b->WindowSize(), c.window) << c.name;
    EXPECT_EQ(bz.ValueSize(), c.value_size) << c.name;
    EXPECT_EQ(bz.Pattern(), c.pattern) << c.name;
    // The hash counts its window in bytes: 64 x 20 = 1280 for list leaves, 1 x 20 = 20 for set
    // leaves.
    EXPECT_EQ(bz.RollingHash().WindowLen(), uint32_t(c.window * c.value_size)) << c.name;
  }
}

// The checker's answer for each item is the pattern test of a plain
// rolling hash fed the item's digest.
TEST(BoundaryChecker, FeedsEachItemsDigestAndMatchesThePattern) {
  BoundaryCheckerPtr list = NewListLeafBoundaryChecker();
  BoundaryCheckerPtr map = NewMapLeafBoundaryChecker();
  BoundaryCheckerPtr meta = NewIndexedMetaSequenceBoundaryChecker();
  // The reference windows are in bytes too: 1280, 20 and 160.
  BuzHash list_ref(64 * 20), map_ref(20), meta_ref(8 * 20);
  int boundaries = 0;
  for (int i = 0; i < 2000; ++i) {
    Number n(i);
    const Hash h = n.Hash();
    // The reference steps through the digest's bytes, while the checker moves its sum by a whole
    // digest, so this also compares the two ways of computing one hash.
    bool want = (list_ref.Write(h.data(), 20) & 0x3F) == 0x3F;
    EXPECT_EQ(list->Write(n), want) << i;
    boundaries += want;
    // A map entry is cut by its key alone.
    bool want_map = (map_ref.Write(h.data(), 20) & 0x3F) == 0x3F;
    // The entry's value changes with i but is left out of want_map, so a checker that hashed it
    // would disagree.
    EXPECT_EQ(map->Write(MapEntry{n, String(std::to_string(i))}), want_map) << i;
    // A tuple by its ref's target.
    Ref r = NewRef(NewList({n}));
    bool want_meta = (meta_ref.Write(r.TargetHash().data(), 20) & 0x3F) == 0x3F;
    EXPECT_EQ(meta->Write(NewMetaTuple(r, OrderedKeyFromInt(1), 1, Value())), want_meta) << i;
  }
  // About one in 64.
  EXPECT_GT(boundaries, 10);
  // 2000 / 64 is about 31, so the limits of 10 and 70 leave wide room on both sides.
  EXPECT_LT(boundaries, 70);
}

TEST(BoundaryChecker, FastPathsAgreeWithWrite) {
  BoundaryCheckerPtr a = NewBlobLeafBoundaryChecker(), b = NewBlobLeafBoundaryChecker();
  auto& fast = static_cast<BuzHashBoundaryChecker&>(*b);
  for (int i = 0; i < 5000; ++i) {
    // The product alone would repeat every 256 bytes; the shifted term stretches the period to
    // 2048. 5000 bytes cover both the filling of the 64-byte window and the steps after it is
    // full.
    uint8_t x = uint8_t(i * 131 + (i >> 3));
    ASSERT_EQ(a->Write(SequenceItem(x)), fast.WriteByte(x)) << i;
  }
  BoundaryCheckerPtr c = NewSetLeafBoundaryChecker(), d = NewSetLeafBoundaryChecker();
  auto& digest = static_cast<BuzHashBoundaryChecker&>(*d);
  for (int i = 0; i < 500; ++i) {
    String s(std::to_string(i));
    ASSERT_EQ(c->Write(s), digest.WriteDigest(s.Hash())) << i;
  }
  // Each fast path only fits its own item size.
  EXPECT_NE(FailureText([&] { fast.WriteDigest(Hash()); }), "");
}

// The first four cases feed an item of the wrong alternative, which the level's byte image
// function has to reject. The last two break the constructor's own requirements: a window of no
// items and a null image function.
TEST(BoundaryChecker, RejectsItemsOfAnotherKind) {
  EXPECT_NE(FailureText([] {
              NewListLeafBoundaryChecker()->Write(MapEntry{Number(1), Number(2)});
            }),
            "");
  EXPECT_NE(FailureText([] { NewMapLeafBoundaryChecker()->Write(Number(1)); }), "");
  EXPECT_NE(FailureText([] { NewOrderedMetaSequenceBoundaryChecker()->Write(Number(1)); }), "");
  EXPECT_NE(FailureText([] { NewBlobLeafBoundaryChecker()->Write(Number(1)); }), "");
  EXPECT_NE(FailureText([] { BuzHashBoundaryChecker(0, 20, 1, ValueHashBytes); }), "");
  EXPECT_NE(FailureText([] { BuzHashBoundaryChecker(1, 20, 1, nullptr); }), "");
}

#ifdef TARN_HAVE_GPERFTOOLS
// The malloc hook is called for allocations on any thread, so the flag and the count are per
// thread: only this thread's allocations, and only while the flag is set, are counted.
thread_local bool tCounting = false;
thread_local int tAllocations = 0;
// Runs inside the allocator, so it must not allocate itself.
void CountAllocation(const void*, size_t) {
  if (tCounting) ++tAllocations;
}

// Items are fed as digests copied from where they are kept, on the stack:
// cutting a level costs no heap memory.
TEST(BoundaryChecker, FeedingTuplesAndDigestsDoesNotAllocate) {
  // Tuples, items, digests and checkers are all made before counting starts, because making them
  // allocates.
  std::vector<MetaTuple> tuples;
  for (int i = 0; i < 200; ++i) {
    tuples.push_back(NewMetaTuple(NewRef(NewList({Number(i)})), OrderedKeyFromInt(1), 1, Value()));
  }
  std::vector<SequenceItem> items(tuples.begin(), tuples.end());
  std::vector<Hash> digests;
  for (const MetaTuple& t : tuples) digests.push_back(t.ref.TargetHash());
  BoundaryCheckerPtr meta = NewIndexedMetaSequenceBoundaryChecker();
  BoundaryCheckerPtr set = NewSetLeafBoundaryChecker();
  auto& digest = static_cast<BuzHashBoundaryChecker&>(*set);

  ASSERT_TRUE(MallocHook::AddNewHook(&CountAllocation));
  tCounting = true;
  int boundaries = 0;
  for (const SequenceItem& item : items) boundaries += meta->Write(item);
  for (const Hash& h : digests) boundaries += digest.WriteDigest(h);
  // Cleared before the hook is removed and the results are checked, so that allocations made there
  // do not count.
  tCounting = false;
  MallocHook::RemoveNewHook(&CountAllocation);
  EXPECT_EQ(tAllocations, 0);
  EXPECT_GE(boundaries, 0);
}
#endif

}  // namespace
}  // namespace tarn
