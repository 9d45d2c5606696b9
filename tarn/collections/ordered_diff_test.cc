// The set and map diff through its queue and its collecting call: the
// examples, the reads it makes of stored trees, stopping, missing chunks
// and refused arguments.
#include "tarn/collections/ordered_diff.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/counting_chunk_store.h"
#include "tarn/testing/diff_test_helpers.h"
#include "tarn/testing/tree_shape_test_helpers.h"

namespace tarn {
namespace {

using testutil::LeavesOf;
using testutil::NumberValues;
using testutil::ReadBack;
using testutil::TakeAll;
using testutil::TreeHeight;

// One expected change. v is the element of a set or the key of a map, so a modified map entry is
// listed by its key and its new value is not compared.
struct Change {
  DiffChangeType type;
  Value v;
};

// Adds a test failure unless got holds the wanted changes in order.
void ExpectChanges(const std::vector<ValueChanged>& got, const std::vector<Change>& want) {
  // ASSERT leaves this helper on a length mismatch, so the loop cannot index want past its end.
  // The calling test still goes on after the failure.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].change_type, want[i].type) << i;
    EXPECT_TRUE(got[i].v.Equals(want[i].v)) << i << ": " << got[i];
  }
}

// The changes of a diff through the queue, checked against the collecting
// call.
template <class C>
std::vector<ValueChanged> Streamed(const C& last, const C& current) {
  // The queue is drained before Wait. The diff sends into a queue of capacity 0, so waiting first
  // would leave nobody to receive its changes.
  auto changes = std::make_shared<ChangeChannel>(0);
  DiffTask diff = current.Diff(last, changes);
  std::vector<ValueChanged> got = TakeAll(*changes);
  EXPECT_EQ(diff.Wait(), DiffStatus::kComplete);
  // The limit of 1000000 is far above the largest diff in these tests (19999 changes), so complete
  // has to be true. The two calls are compared by count; the callers check the changes themselves.
  const CollectedDiff<ValueChanged> all = CollectOrderedDiff(last, current, 1000000);
  EXPECT_TRUE(all.complete);
  EXPECT_EQ(all.changes.size(), got.size());
  testutil::ExpectKeyOrder(got);
  return got;
}

// Maps each key i below n to i + value_offset. NumberMap(3, 1) holds 0 to 1, 1 to 2 and 2 to 3, so
// two maps of one size with different offsets share their keys and differ in each value.
Map NumberMap(int n, int value_offset = 0) {
  std::vector<Value> kv;
  for (int i = 0; i < n; ++i) {
    kv.push_back(Number(i));
    kv.push_back(Number(i + value_offset));
  }
  return NewMap(std::move(kv));
}

TEST(OrderedDiff, Examples) {
  const DiffChangeType kAdded = DiffChangeType::kAdded;
  const DiffChangeType kRemoved = DiffChangeType::kRemoved;
  const DiffChangeType kModified = DiffChangeType::kModified;
  // Streamed takes the previous version first. 1 is only in the previous set and counts as
  // removed, 4 is only in the current one and counts as added; swapping the arguments would swap
  // the two types.
  ExpectChanges(Streamed(NewSet({Number(1), Number(2), Number(3)}),
                         NewSet({Number(2), Number(3), Number(4)})),
                {{kRemoved, Number(1)}, {kAdded, Number(4)}});
  // Numbers sort before strings, so 2 is reported ahead of "a" although it is given second.
  ExpectChanges(Streamed(NewSet(), NewSet({String("a"), Number(2)})),
                {{kAdded, Number(2)}, {kAdded, String("a")}});
  ExpectChanges(Streamed(NewSet({Number(1)}), NewSet({Number(1)})), {});
  const Map m = NewMap({String("a"), Number(1), String("b"), Number(2)});
  ExpectChanges(Streamed(m, m.Set(String("b"), Number(3))), {{kModified, String("b")}});
  // Replacing one key by another gives a removal and an addition; only a key present on both sides
  // can be modified.
  ExpectChanges(Streamed(m, m.Remove(String("a")).Set(String("c"), Number(0))),
                {{kRemoved, String("a")}, {kAdded, String("c")}});
  ExpectChanges(Streamed(m, NewMap()), {{kRemoved, String("a")}, {kRemoved, String("b")}});
  EXPECT_STREQ(DiffChangeTypeName(kModified), "modified");
}

// A set of three levels against a much smaller one, and a map against a
// copy with every value changed.
TEST(OrderedDiff, TreesOfDifferentHeightsAndEveryItemChanged) {
  const Set big = NewSet(NumberValues(20000));
  const Set small = NewSet({Number(5), Number(19999), Number(-1)});
  // Guards the premise of the test: with a lower tree the cursors would not start on such
  // different levels.
  ASSERT_GE(TreeHeight(big.Sequence()), 3);
  // Applied to the elements' hashes, for speed.
  auto hashes = [](const Set& s) {
    std::set<Hash> out;
    s.IterAll([&](const Value& v) { out.insert(v.Hash()); });
    return out;
  };
  auto apply = [](std::set<Hash> hs, const std::vector<ValueChanged>& changes) {
    for (const ValueChanged& c : changes) {
      // Any type other than kAdded is applied as a removal. The insert and erase results also
      // expose a change that does not fit, such as adding an element that is already there or
      // removing one that is not.
      const bool added = c.change_type == DiffChangeType::kAdded;
      EXPECT_EQ(added ? hs.insert(c.v.Hash()).second : hs.erase(c.v.Hash()) == 1, true) << c;
    }
    return hs;
  };
  std::vector<ValueChanged> got = Streamed(big, small);
  // 5 and 19999 are in both sets, so 19998 elements are removed, and -1 is added: 19999 changes.
  EXPECT_EQ(got.size(), 20000u - 2 + 1);
  EXPECT_EQ(apply(hashes(big), got), hashes(small));
  EXPECT_EQ(apply(hashes(small), Streamed(small, big)), hashes(big));

  const Map a = NumberMap(5000);
  const Map b = NumberMap(5000, 1);
  // The keys are the same 5000 numbers and key i holds i on one side and i + 1 on the other, so no
  // entry can be skipped or reported as added or removed.
  got = Streamed(a, b);
  EXPECT_EQ(got.size(), 5000u);
  for (const ValueChanged& c : got) EXPECT_EQ(c.change_type, DiffChangeType::kModified);
}

// Equal subtrees are not loaded: one changed entry or element of a stored
// collection of three levels or more costs at most two chunks per level per side
// below the roots.
TEST(OrderedDiff, ReadsOnlyTheChangedPath) {
  auto counting = std::make_shared<testutil::CountingChunkStore>();
  auto writer = NewValueStore(counting);
  const Map m = NumberMap(20000);
  const Set s = NewSet(NumberValues(20000));
  struct Case {
    const char* name;
    Value last, current;
    size_t changes;
  };
  // 15000.5 lies between two whole numbers and so is new to the set. Removing 0 and 19999 changes
  // the two outer edges of the tree, which takes two separate paths down.
  const std::vector<Case> cases = {
      {"map value", m, m.Set(Number(7777), String("x")), 1},
      {"map key removed", m, m.Remove(Number(123)), 1},
      {"set element added", s, s.Insert({Number(15000.5)}), 1},
      {"set first and last removed", s, s.Remove({Number(0), Number(19999)}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reads through a reader of its own, so nothing that an earlier case's reader holds
    // can lower the count.
    auto reader = NewValueStore(counting);
    const Value last = ReadBack(c.last, writer, reader);
    const Value current = ReadBack(c.current, writer, reader);
    // The height is taken from the tree in memory, not from the one read back, so measuring it
    // loads nothing through the counting store.
    const int height = TreeHeight(CollectionSequence(c.last));
    ASSERT_GE(height, 3);
    // Reset after both collections are read back, so only the reads of the diff count. For a
    // height of 3 the bound below is 2 * 2 * 2 = 8 chunks.
    counting->gets = 0;
    EXPECT_EQ(CollectOrderedDiff(last, current, 10).changes.size(), c.changes);
    EXPECT_LE(counting->gets.load(), 2 * 2 * (height - 1));
  }
}

TEST(OrderedDiff, StopEndsTheDiffAndEmptiesTheQueue) {
  // The sets hold 0 to 2999 and 1500 to 4499, so a full diff has 3000 changes. That is far more
  // than either capacity can hold, so the diff is still under way after one Receive.
  const Set last = NewSet(NumberValues(3000));
  const Set current = NewSet(NumberValues(3000, 1500));
  for (size_t capacity : {0, 4}) {
    auto changes = std::make_shared<ChangeChannel>(capacity);
    DiffTask diff = current.Diff(last, changes);
    ASSERT_TRUE(changes->Receive().has_value());
    diff.Stop();
    // With capacity 4 further changes may already be queued when Stop is called; the receiver must
    // not get them.
    EXPECT_FALSE(changes->Receive().has_value());
    EXPECT_EQ(diff.Wait(), DiffStatus::kStopped);
  }
  // Here nothing is ever received. Leaving the scope of the DiffTask must still end the diff and
  // close the queue.
  auto unread = std::make_shared<ChangeChannel>(0);
  { DiffTask diff = current.Diff(last, unread); }
  EXPECT_TRUE(unread->Closed());

  const CollectedDiff<ValueChanged> few = CollectOrderedDiff(last, current, 5);
  EXPECT_FALSE(few.complete);
  ASSERT_EQ(few.changes.size(), 5u);
  // Changes come in key order and 0 to 1499 are the removed elements, so the first five are 0 to
  // 4.
  EXPECT_TRUE(few.changes[4].v.Equals(Number(4)));
}

TEST(OrderedDiff, MissingChunkReachesTheCaller) {
  auto mem = NewMemoryStore();
  auto hiding = std::make_shared<testutil::HidingChunkStore>(mem);
  auto writer = NewValueStore(mem);
  const Map last_mem = NumberMap(20000);
  const Map current_mem = last_mem.Set(Number(5000), String("x"));
  // Hides the leaves that only the current map has. The leaves shared with the previous map stay
  // readable, and the assertion below makes sure that the one edit replaced exactly one leaf.
  std::set<Hash> old;
  for (const testutil::NodeInfo& leaf : LeavesOf(last_mem.Sequence())) old.insert(leaf.h);
  for (const testutil::NodeInfo& leaf : LeavesOf(current_mem.Sequence())) {
    if (!old.count(leaf.h)) hiding->hidden.insert(leaf.h);
  }
  ASSERT_EQ(hiding->hidden.size(), 1u);
  auto reader = NewValueStore(hiding);
  const Map last(ReadBack(last_mem, writer, reader));
  const Map current(ReadBack(current_mem, writer, reader));

  EXPECT_THROW(CollectOrderedDiff(last, current, 100), MissingChunkError);

  auto changes = std::make_shared<ChangeChannel>(0);
  DiffTask diff = current.Diff(last, changes);
  // The failure travels through the queue as an item whose Get throws. It is the first item
  // because the only changed entry lies in the hidden leaf, so no change can come before it.
  std::optional<DiffItem<ValueChanged>> item = changes->Receive();
  ASSERT_TRUE(item.has_value());
  EXPECT_THROW(item->Get(), MissingChunkError);
  EXPECT_FALSE(changes->Receive().has_value());
  EXPECT_EQ(diff.Wait(), DiffStatus::kFailed);
}

TEST(OrderedDiff, RefusedArguments) {
  const Set numbers = NewSet(NumberValues(3));
  const Set strings = NewSet({String("a")});
  const Map by_number = NumberMap(3);
  const Map by_string = NewMap({String("a"), Number(1)});
  const Map string_values = NewMap({Number(0), String("a")});
  struct Case {
    const char* name;
    Value last, current;
  };
  const std::vector<Case> refused = {
      {"set against map", numbers, by_number},
      {"map against set", by_number, numbers},
      {"list against list", NewList(NumberValues(2)), NewList(NumberValues(3))},
      {"set against number", numbers, Number(1)},
      {"numbers against strings", numbers, strings},
      {"number keys against string keys", by_number, by_string},
      {"number values against string values", by_number, string_values},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(CollectOrderedDiff(c.last, c.current, 10), InvalidArgumentError);
    EXPECT_THROW(StartOrderedDiff(c.last, c.current, std::make_shared<ChangeChannel>(0)),
                 InvalidArgumentError);
  }
  // A mixed set of numbers and strings shares the number type with numbers, so this pair is
  // accepted; the added string is the one change. An empty set is accepted against strings too.
  EXPECT_EQ(CollectOrderedDiff(numbers, numbers.Insert({String("a")}), 10).changes.size(), 1u);
  EXPECT_EQ(CollectOrderedDiff(NewSet(), strings, 10).changes.size(), 1u);
  EXPECT_THROW(StartOrderedDiff(numbers, strings, nullptr), InvalidArgumentError);
}

}  // namespace
}  // namespace tarn
