// The list diff through its queue and its collecting call: the letter
// examples, the splices of whole children, the reads it makes of a stored
// tree, stopping, missing chunks and refused arguments.
#include "tarn/collections/list_diff.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/collections/set.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/counting_chunk_store.h"
#include "tarn/testing/diff_test_helpers.h"
#include "tarn/testing/tree_shape_test_helpers.h"

namespace tarn {
namespace {

using testutil::ApplySplices;
using testutil::LeavesOf;
using testutil::NumberValues;
using testutil::ReadBack;
using testutil::SameValues;
using testutil::TakeAll;
using testutil::TreeHeight;

Blob BlobOf(std::string_view bytes) {
  MemoryByteSource src(bytes);
  return NewBlob(src);
}

// One value per letter, so a position in a splice is an index into the string.
List Letters(const std::string& s) {
  std::vector<Value> vs;
  for (char c : s) vs.push_back(String(std::string(1, c)));
  return NewList(std::move(vs));
}

// The splices of a diff through the queue, checked against the collecting
// call.
std::vector<Splice> Streamed(const List& last, const List& current,
                             uint64_t limit = kDefaultMaxSpliceMatrixSize) {
  // The queue is drained before Wait, so the task is not left with unsent splices while this
  // thread waits for it.
  auto changes = std::make_shared<SpliceChannel>(0);
  DiffTask diff = current.DiffWithLimit(last, changes, limit);
  std::vector<Splice> got = TakeAll(*changes);
  EXPECT_EQ(diff.Wait(), DiffStatus::kComplete);
  // The limit is far above the number of splices these tests produce, so the collected diff must
  // be complete and equal the streamed one in content and order.
  const CollectedDiff<Splice> all = CollectListDiff(last, current, 1000000, limit);
  EXPECT_TRUE(all.complete);
  EXPECT_EQ(all.changes, got);
  return got;
}

// A splice reads {at, removed, added, from}, with at counted in the previous list and from in the
// current one. In "abcdef" to "azced", {5, 1, 1, 4} replaces f, at 5 in the old list although one
// letter before it was removed, by the d at 4 in the new one. The last case allows no matrix
// cells, yet the common a and bc stay outside its covering splice.
TEST(ListDiff, LetterExamples) {
  struct Case {
    std::string last, current;
    uint64_t limit;
    std::vector<Splice> want;
  };
  const uint64_t kDef = kDefaultMaxSpliceMatrixSize;
  const std::vector<Case> cases = {
      {"abc", "abc", kDef, {}},
      {"abc", "ac", kDef, {{1, 1, 0, 0}}},
      {"ac", "abc", kDef, {{1, 0, 1, 1}}},
      {"a", "b", kDef, {{0, 1, 1, 0}}},
      {"abcde", "axcye", kDef, {{1, 1, 1, 1}, {3, 1, 1, 3}}},
      {"abcd", "ba", kDef, {{0, 1, 0, 0}, {2, 2, 1, 1}}},
      {"abcdef", "azced", kDef, {{1, 1, 1, 1}, {3, 1, 0, 0}, {5, 1, 1, 4}}},
      {"ab", "ba", kDef, {{0, 0, 1, 0}, {1, 1, 0, 0}}},
      {"", "ab", kDef, {{0, 0, 2, 0}}},
      {"abc", "", kDef, {{0, 3, 0, 0}}},
      {"axbc", "aybc", 0, {{1, 1, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last + " to " + c.current);
    EXPECT_EQ(Streamed(Letters(c.last), Letters(c.current), c.limit), c.want);
  }
}

// A list of three levels and the same list with one leaf's items removed,
// such that every other leaf stays as it was: the level above the leaves
// then differs by one child that is only removed (or, the other way round,
// only added). The splice counts items, not children.
TEST(ListDiff, WholeChildrenCountInItems) {
  const std::vector<Value> nums = NumberValues(20000);
  const List full = NewList(nums);
  // With three levels there is a meta level under the root, where a whole leaf can appear as one
  // removed child.
  ASSERT_EQ(TreeHeight(full.Sequence()), 3);
  const std::vector<testutil::NodeInfo> leaves = LeavesOf(full.Sequence());
  // The first and last leaf are left out, so the candidate has neighbours on both sides.
  for (size_t k = 1; k + 1 < leaves.size(); ++k) {
    std::vector<Value> fewer = nums;
    // start and leaves of a leaf are its first list position and its number of items, so this
    // erases exactly the items of leaf k.
    fewer.erase(fewer.begin() + leaves[k].start,
                fewer.begin() + leaves[k].start + leaves[k].leaves);
    const List cut = NewList(fewer);
    const std::vector<testutil::NodeInfo> left = LeavesOf(cut.Sequence());
    bool intact = left.size() + 1 == leaves.size();
    for (size_t i = 0; intact && i < left.size(); ++i) {
      // Before k the leaves line up, and from k on they are shifted by one: with k = 2, left[2]
      // has to equal leaves[3].
      intact = left[i].h == leaves[i < k ? i : i + 1].h;
    }
    // Removing these items changed the leaves around them, so this k would not give a splice of
    // one whole child; the next one is tried.
    if (!intact) continue;

    // A removal keeps from at 0. In the opposite direction at and from are equal, because the
    // items before the leaf are the same in both lists.
    const Splice removed{leaves[k].start, leaves[k].leaves, 0, 0};
    const Splice added{leaves[k].start, 0, leaves[k].leaves, leaves[k].start};
    EXPECT_EQ(Streamed(full, cut), std::vector<Splice>{removed});
    EXPECT_EQ(Streamed(cut, full), std::vector<Splice>{added});
    // The same splices are expected from lists read back through a store, not just from trees
    // built in memory.
    auto vs = NewValueStore(NewMemoryStore());
    const List full_stored(ReadBack(full, vs, vs));
    const List cut_stored(ReadBack(cut, vs, vs));
    EXPECT_EQ(Streamed(full_stored, cut_stored), std::vector<Splice>{removed});
    EXPECT_EQ(Streamed(cut_stored, full_stored), std::vector<Splice>{added});
    // One suitable leaf is enough. Leaving the loop without one fails the test, so it cannot pass
    // without having compared anything.
    return;
  }
  FAIL() << "no leaf whose removal leaves the other leaves intact";
}

// A covering splice on every level still describes the change in items.
TEST(ListDiff, RefusedMatricesCoverTheChangeInItems) {
  const std::vector<Value> nums = NumberValues(20000);
  std::vector<Value> edited = nums;
  edited[12345] = String("x");
  // The limit of 0 refuses a matrix on both meta and leaf levels, yet the equal items around the
  // change are left out, so the splice is one item wide.
  EXPECT_EQ(Streamed(NewList(nums), NewList(edited), 0),
            (std::vector<Splice>{{12345, 1, 1, 12345}}));
}

// Lists of different heights: the taller one is flattened first.
TEST(ListDiff, TreesOfDifferentHeights) {
  const std::vector<Value> big = NumberValues(20000);
  // The small list is a run from inside the big one, values 100 to 109, so the two lists share
  // values but not their height.
  const std::vector<Value> small(big.begin() + 100, big.begin() + 110);
  const List a = NewList(big);
  const List b = NewList(small);
  // With equal heights neither flattening loop would run and the test would show nothing.
  ASSERT_NE(TreeHeight(a.Sequence()), TreeHeight(b.Sequence()));
  // The exact splices are not fixed here, just that applying them gives the other list. Diffing in
  // both directions makes each of the two flattening loops in Run do its work.
  EXPECT_TRUE(SameValues(ApplySplices(big, small, Streamed(a, b)), small));
  EXPECT_TRUE(SameValues(ApplySplices(small, big, Streamed(b, a)), big));
}

// Equal subtrees are not loaded: one changed element of a stored list of
// three levels costs at most two chunks per level per side below the roots.
TEST(ListDiff, ReadsOnlyTheChangedPath) {
  auto counting = std::make_shared<testutil::CountingChunkStore>();
  auto writer = NewValueStore(counting);
  std::vector<Value> nums = NumberValues(20000);
  const Ref last_ref = writer->WriteValue(NewList(nums));
  nums[7777] = Number(-1);
  const Ref current_ref = writer->WriteValue(NewList(nums));
  // The lists are read through another value store below, so their chunks must have reached the
  // shared chunk store first.
  writer->Flush();

  // A separate value store reads the lists, so nothing the writer still holds can stand in for a
  // read that should be counted.
  auto reader = NewValueStore(counting);
  counting->gets = 0;
  const List last(reader->ReadValue(last_ref.TargetHash()));
  const List current(reader->ReadValue(current_ref.TargetHash()));
  const int height = TreeHeight(last.Sequence());
  // Reading the roots and measuring the height also fetch chunks, so the count starts again right
  // before the diff.
  counting->gets = 0;
  EXPECT_EQ(CollectListDiff(last, current, 10).changes, (std::vector<Splice>{{7777, 1, 1, 7777}}));
  // For three levels the bound is 2 * 2 * 2 = 8 chunks: two per level, on two sides, for the two
  // levels below the root. The lower bound expects at least one read per side.
  EXPECT_LE(counting->gets.load(), 2 * 2 * (height - 1));
  EXPECT_GE(counting->gets.load(), 2);
}

// Many splices: every seventh value of 1500 replaced.
std::pair<List, List> ManyChanges() {
  std::vector<Value> nums = NumberValues(1500);
  const List last = NewList(nums);
  // This replaces indexes 0, 7, up to 1498, which is 215 values with six unchanged ones between
  // neighbours, so the change does not melt into a few wide splices.
  for (size_t i = 0; i < nums.size(); i += 7) nums[i] = String("x");
  return {last, NewList(nums)};
}

TEST(ListDiff, StopEndsTheDiffAndEmptiesTheQueue) {
  const auto [last, current] = ManyChanges();
  // With room for 4, splices may already be waiting in the queue when the stop comes; Receive must
  // not hand them out afterwards.
  for (size_t capacity : {0, 4}) {
    auto changes = std::make_shared<SpliceChannel>(capacity);
    DiffTask diff = current.Diff(last, changes);
    // A first received splice shows that the diff was under way, so Stop interrupts a running diff
    // and not one yet to begin.
    ASSERT_TRUE(changes->Receive().has_value());
    diff.Stop();
    EXPECT_FALSE(changes->Receive().has_value());
    EXPECT_TRUE(changes->Closed());
    EXPECT_EQ(diff.Wait(), DiffStatus::kStopped);
    // Wait is called a second time here and must give the same status.
    EXPECT_STREQ(DiffStatusText(diff.Wait()), "Change channel closed");
  }
}

TEST(ListDiff, HandleEndsTheDiffItDropsOrReplaces) {
  const auto [last, current] = ManyChanges();
  // Nobody receives from this queue, so the handle leaving its scope has to end the diff on its
  // own.
  auto unread = std::make_shared<SpliceChannel>(0);
  { DiffTask diff = current.Diff(last, unread); }
  EXPECT_TRUE(unread->Closed());
  // The one splice against an empty list, too, gives way to the stop.
  auto from_empty = std::make_shared<SpliceChannel>(0);
  { DiffTask diff = current.Diff(NewList(), from_empty); }
  EXPECT_TRUE(from_empty->Closed());

  auto first = std::make_shared<SpliceChannel>(0);
  auto second = std::make_shared<SpliceChannel>(0);
  DiffTask diff = current.Diff(last, first);
  // Assigning over a running handle ends the first diff and closes its queue, while the second
  // must still deliver its full set of splices.
  diff = current.Diff(last, second);
  EXPECT_TRUE(first->Closed());
  EXPECT_EQ(TakeAll(*second).size(), CollectListDiff(last, current, 100000).changes.size());
}

TEST(ListDiff, CallerClosingTheQueueStopsIt) {
  const auto [last, current] = ManyChanges();
  auto changes = std::make_shared<SpliceChannel>(0);
  DiffTask diff = current.Diff(last, changes);
  ASSERT_TRUE(changes->Receive().has_value());
  changes->Close();
  // Splices may still come out after the close; the loop must nevertheless come to an end.
  while (changes->Receive()) {
  }
  // Closing from the receiving side counts as a stop, not as completion or failure.
  EXPECT_EQ(diff.Wait(), DiffStatus::kStopped);
}

TEST(ListDiff, StopFromAnotherThreadWakesTheConsumer) {
  const auto [last, current] = ManyChanges();
  auto changes = std::make_shared<SpliceChannel>(0);
  DiffTask diff = current.Diff(last, changes);
  size_t taken = 0;
  // taken is written by the consumer thread and read here after join, so it needs no lock.
  std::thread consumer([&] {
    while (changes->Receive()) taken++;
  });
  diff.Stop();
  consumer.join();
  EXPECT_TRUE(changes->Closed());
  // The stop can fall at any moment, so the test accepts a count from zero up to the full number
  // of splices.
  EXPECT_LT(taken, CollectListDiff(last, current, 100000).changes.size() + 1);
}

TEST(ListDiff, CollectingStopsAtItsLimit) {
  const auto [last, current] = ManyChanges();
  const CollectedDiff<Splice> all = CollectListDiff(last, current, 100000);
  ASSERT_TRUE(all.complete);
  ASSERT_GT(all.changes.size(), 10u);
  const CollectedDiff<Splice> few = CollectListDiff(last, current, 10);
  EXPECT_FALSE(few.complete);
  // A limited diff yields the beginning of the full one, in the same order.
  EXPECT_EQ(few.changes, std::vector<Splice>(all.changes.begin(), all.changes.begin() + 10));
  // A limit equal to the number of splices is still complete; there must be one more for complete
  // to become false.
  EXPECT_TRUE(CollectListDiff(last, current, all.changes.size()).complete);
}

TEST(ListDiff, MissingChunkReachesTheCaller) {
  auto mem = NewMemoryStore();
  // The writer uses the plain store and the reader goes through the hiding one, so storing the
  // lists succeeds and just the reader misses the chunk.
  auto hiding = std::make_shared<testutil::HidingChunkStore>(mem);
  auto writer = NewValueStore(mem);
  std::vector<Value> nums = NumberValues(20000);
  const List last_mem = NewList(nums);
  nums[5000] = Number(-1);
  const List current_mem = NewList(nums);
  // Hide the changed leaf of the current version.
  for (const testutil::NodeInfo& leaf : LeavesOf(current_mem.Sequence())) {
    // A leaf covers start up to but not including start + leaves, so exactly one leaf holds index
    // 5000, as the assertion below confirms.
    if (leaf.start <= 5000 && 5000 < leaf.start + leaf.leaves) hiding->hidden.insert(leaf.h);
  }
  ASSERT_EQ(hiding->hidden.size(), 1u);
  auto reader = NewValueStore(hiding);
  const List last(ReadBack(last_mem, writer, reader));
  const List current(ReadBack(current_mem, writer, reader));

  // On the calling thread the failure comes straight out of the call.
  EXPECT_THROW(CollectListDiff(last, current, 100), MissingChunkError);

  auto changes = std::make_shared<SpliceChannel>(0);
  DiffTask diff = current.Diff(last, changes);
  // Through the queue the failure arrives as an item whose Get raises it. It is the first item,
  // since the one changed value cannot be reported before its leaf is loaded, and the queue ends
  // after it.
  std::optional<DiffItem<Splice>> item = changes->Receive();
  ASSERT_TRUE(item.has_value());
  EXPECT_TRUE(item->Failed());
  EXPECT_THROW(item->Get(), MissingChunkError);
  EXPECT_FALSE(changes->Receive().has_value());
  EXPECT_EQ(diff.Wait(), DiffStatus::kFailed);
}

TEST(ListDiff, RefusedArguments) {
  const List numbers = NewList(NumberValues(3));
  const List strings = Letters("abc");
  std::vector<Value> mixed_values = NumberValues(3);
  mixed_values.push_back(String("a"));
  const List mixed = NewList(mixed_values);
  struct Case {
    const char* name;
    Value last, current;
  };
  // Two sets are refused although their kinds agree, because the list diff takes lists alone.
  // Numbers against strings are both lists, but their element types have nothing in common.
  const std::vector<Case> refused = {
      {"list against set", numbers, NewSet(NumberValues(3))},
      {"set against set", NewSet(NumberValues(3)), NewSet(NumberValues(4))},
      {"number against list", Number(1), numbers},
      {"list against null", numbers, Value()},
      {"blob", BlobOf("abc"), BlobOf("abd")},
      {"numbers against strings", numbers, strings},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(CollectListDiff(c.last, c.current, 10), InvalidArgumentError);
    // A fresh open queue is passed each time, so the pair of values is the one reason to raise.
    EXPECT_THROW(StartListDiff(c.last, c.current, std::make_shared<SpliceChannel>(0)),
                 InvalidArgumentError);
  }
  // Types that meet are diffed: an added element of a new type, an empty
  // list.
  EXPECT_EQ(CollectListDiff(numbers, mixed, 10).changes, (std::vector<Splice>{{3, 0, 1, 3}}));
  // An empty list has no element type that could conflict, so it can be diffed against strings.
  EXPECT_EQ(CollectListDiff(NewList(), strings, 10).changes, (std::vector<Splice>{{0, 0, 3, 0}}));

  // The pair is valid from here on, so the error must come from the queue: first a null one, then
  // a closed one.
  EXPECT_THROW(StartListDiff(numbers, mixed, nullptr), InvalidArgumentError);
  auto closed = std::make_shared<SpliceChannel>(0);
  closed->Close();
  EXPECT_THROW(mixed.Diff(numbers, closed), InvalidArgumentError);
}

}  // namespace
}  // namespace tarn
